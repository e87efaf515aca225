import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../base/bridge";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import type { CodexEntry, SearchHit } from "../../base/types";
import { kindLabelKey } from "../../common/chips/CodexRefInput";
import { TagInput } from "../../common/chips/TagInput";
import { GlossaryTerm } from "../glossary";
import { useTranslation } from "../../common/useTranslation";
import { codexIdOf } from "../../common/codexFileId";
import { goToHit } from "../write";
import { readCodexEntry, saveCodexEntry } from "./actions";
import { mentionTerms, searchMentions } from "./codexMentions";
import "./inspector.css";

export const CODEX_SAVE_DELAY_MS = 600;
export const SAVED_SHOWN_MS = 1200;
export const MENTION_SEARCH_DELAY_MS = 150;

type SaveStatus = "idle" | "saving" | "saved" | "error";

interface Draft {
  name: string;
  aliases: string[];
  tags: string[];
  body: string;
}

interface PendingSave {
  projectPath: string;
  id: string;
}

export interface CodexEntryEditorProps {
  fileId: string;
  readOnly?: boolean;
}

/** One codex entry: name, aliases, tags and body, saved shortly after each change; with its chapters and prose mentions. */
export function CodexEntryEditor({ fileId, readOnly = false }: CodexEntryEditorProps) {
  const id = codexIdOf(fileId);
  if (id === null) return null;
  return <EntryEditor id={id} readOnly={readOnly} />;
}

function EntryEditor({ id, readOnly }: { id: string; readOnly: boolean }) {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const projectPath = project?.path ?? null;
  const [loaded, setLoaded] = useState<CodexEntry | null>(null);
  const [draft, setDraft] = useState<Draft>({ name: "", aliases: [], tags: [], body: "" });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<SaveStatus>("idle");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [openGroups, setOpenGroups] = useState<Set<string>>(new Set());

  // What is shown now, and the edits that wait for their save (bound to their entry).
  const shownId = useRef(id);
  shownId.current = id;
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const pending = useRef<PendingSave | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const send = (target: PendingSave, values: Draft) => {
    const isShown = () => shownId.current === target.id && useProjectStore.getState().project?.path === target.projectPath;
    if (isShown()) setStatus("saving");
    const name = values.name.trim() === "" ? t("common.untitled") : values.name.trim();
    saveCodexEntry(target.projectPath, target.id, { name, aliases: values.aliases, tags: values.tags }, values.body)
      .then((entry) => {
        if (entry === null || !isShown()) return;
        setLoaded(entry);
        setError(null);
        setStatus("saved");
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setStatus((s) => (s === "saved" ? "idle" : s)), SAVED_SHOWN_MS);
      })
      .catch((err) => {
        if (!isShown()) return;
        setError(errorText(err));
        setStatus("error");
      });
  };

  const flush = () => {
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    const target = pending.current;
    pending.current = null;
    if (target) send(target, draftRef.current);
  };

  // Loading; a pending save of the entry shown before goes out first, for that entry.
  useEffect(() => {
    setLoading(true);
    setError(null);
    setLoaded(null);
    setStatus("idle");
    setHits([]);
    setOpenGroups(new Set());
    if (!projectPath) return;
    let live = true;
    readCodexEntry(projectPath, id)
      .then((entry) => {
        if (!live) return;
        setLoaded(entry);
        setDraft({ name: entry.name, aliases: entry.aliases ?? [], tags: entry.tags ?? [], body: entry.body ?? "" });
      })
      .catch((err) => live && setError(errorText(err)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
      flush();
    };
    // flush reads refs only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projectPath, id]);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  const edit = (change: Partial<Draft>) => {
    const next = { ...draftRef.current, ...change };
    draftRef.current = next;
    setDraft(next);
    if (readOnly || !loaded || !projectPath) return;
    pending.current = { projectPath, id };
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = setTimeout(flush, CODEX_SAVE_DELAY_MS);
  };

  // Mentions of the loaded (or last saved) name and aliases.
  const termsKey = loaded ? JSON.stringify(mentionTerms(loaded.name, loaded.aliases)) : "[]";
  useEffect(() => {
    const terms = JSON.parse(termsKey) as string[];
    if (!projectPath || terms.length === 0) {
      setHits([]);
      setSearching(false);
      return;
    }
    let live = true;
    setSearching(true);
    const timer = setTimeout(() => {
      searchMentions(projectPath, terms)
        .then((found) => live && setHits(found))
        .catch(() => live && setHits([]))
        .finally(() => live && setSearching(false));
    }, MENTION_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [project, termsKey, projectPath]);

  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const appearsIn = chapters.filter((c) => (c.codex_refs ?? []).includes(id));
  const groups = useMemo(() => {
    const map = new Map<string, SearchHit[]>();
    for (const hit of hits) {
      const list = map.get(hit.file);
      if (list) list.push(hit);
      else map.set(hit.file, [hit]);
    }
    return [...map.entries()];
  }, [hits]);

  if (loading) return <div className="inspector-muted">{t("codex.editor.loading")}</div>;
  if (!loaded) return <div className="inspector-error">{error}</div>;

  const titleOf = (file: string) => chapters.find((c) => c.file === file)?.title ?? file;
  const openChapter = (file: string) => useProjectStore.getState().openChapterTab(file);
  const toggleGroup = (file: string) =>
    setOpenGroups((s) => {
      const next = new Set(s);
      if (next.has(file)) next.delete(file);
      else next.add(file);
      return next;
    });

  const statusText =
    status === "saving"
      ? t("common.saving")
      : status === "saved"
        ? `${t("common.saved")} ✓`
        : status === "error"
          ? t("codex.editor.saveFailed")
          : "";

  const chipList = (values: string[], label: string, onChange: (v: string[]) => void) =>
    readOnly ? (
      values.length === 0 ? (
        <em className="inspector-muted">{label}</em>
      ) : (
        <div className="chip-row">
          {values.map((v) => (
            <span key={v} className="chip">
              {v}
            </span>
          ))}
        </div>
      )
    ) : (
      <TagInput values={values} onChange={onChange} placeholder={label} />
    );

  return (
    <div className="codex-editor">
      <div className="codex-editor-header">
        <GlossaryTerm term="codex">{t(kindLabelKey(loaded.kind))}</GlossaryTerm>
        <span className="codex-editor-status">{statusText}</span>
      </div>
      <input
        className="codex-editor-name"
        value={draft.name}
        placeholder={t("codex.editor.name")}
        aria-label={t("codex.editor.name")}
        readOnly={readOnly}
        onChange={(e) => edit({ name: e.target.value })}
      />
      <div className="codex-editor-field">
        <div className="inspector-label">{t("codex.editor.aliases")}</div>
        {chipList(draft.aliases, t("codex.editor.aliases"), (aliases) => edit({ aliases }))}
      </div>
      <div className="codex-editor-field">
        <div className="inspector-label">{t("codex.editor.tags")}</div>
        {chipList(draft.tags, t("codex.editor.tags"), (tags) => edit({ tags }))}
      </div>
      {appearsIn.length > 0 && (
        <div className="codex-editor-field">
          <div className="inspector-label">{t("codex.editor.appearsIn")}</div>
          <div className="chip-row">
            {appearsIn.map((c) => (
              <button key={c.file} type="button" className="btn btn-small" onClick={() => openChapter(c.file)}>
                {c.title}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="codex-editor-field">
        <div className="inspector-label">
          {t("codex.editor.mentions")}
          {searching && <span className="inspector-muted"> {t("codex.editor.searching")}</span>}
        </div>
        {hits.length === 0 && !searching ? (
          <div className="inspector-muted">{t("codex.editor.noMentions")}</div>
        ) : (
          groups.map(([file, list]) => {
            const open = openGroups.has(file);
            return (
              <div key={file} className="mention-group">
                <button type="button" className="mention-group-head" aria-expanded={open} onClick={() => toggleGroup(file)}>
                  {open ? "▾" : "▸"} {titleOf(file)} <span className="inspector-muted">{list.length}</span>
                </button>
                {open &&
                  list.map((hit) => (
                    <button
                      key={`${hit.line}:${hit.match_start}`}
                      type="button"
                      className="mention-hit"
                      title={hit.preview}
                      onClick={() => void goToHit(hit)}
                    >
                      <span className="inspector-muted">{hit.line}:</span> {hit.preview}
                    </button>
                  ))}
              </div>
            );
          })
        )}
      </div>
      <textarea
        className="codex-editor-body"
        value={draft.body}
        placeholder={t("codex.editor.bodyPlaceholder")}
        aria-label={t("codex.editor.bodyPlaceholder")}
        readOnly={readOnly}
        onChange={(e) => edit({ body: e.target.value })}
      />
      {error && <div className="inspector-error">{error}</div>}
    </div>
  );
}
