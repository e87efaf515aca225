import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { saveAllDirty } from "../../base/session/projectSession";
import { countWords } from "../../base/session/textStats";
import { EditorStateCache } from "../../base/stores/editorStateCache";
import { flattenChapters, type FlatChapter } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { CodexEntry, Project } from "../../base/types";
import { CodexRefInput, kindLabelKey } from "../../common/chips/CodexRefInput";
import { confidenceTitle, threadSuggestionsOf, type ThreadSuggestion } from "../../common/chips/confidence";
import { SuggestionChips } from "../../common/chips/SuggestionChips";
import { TagInput } from "../../common/chips/TagInput";
import { GlossaryTerm } from "../glossary";
import { useTranslation } from "../../common/useTranslation";
import { BUILT_IN_FRAMEWORKS, customFrameworks, frameworkById } from "../../common/frameworks";
import { compactWordCount } from "../../common/format";
import { nextChapterStatus } from "../write";
import {
  annotationId,
  annotationsOf,
  lineOfPosition,
  manuscriptFigures,
  noteAge,
  noteQuote,
  quoteForAssistant,
  readingMinutes,
  sortNotesNewestFirst,
  timesWord,
  todoMarkers,
  todoTag,
  type Annotation,
  type TodoMarker,
} from "./revisionLogic";
import { useSuggestedLinks } from "./suggestedLinks";
import { DateField } from "../../common/DateField";
import "./inspector.css";

/** The editable copy of the active chapter's metadata. */
export interface WorkingCopy {
  notes: string;
  timeline: string;
  pov: string;
  setting: string;
  purpose: string;
  characters: string[];
  tags: string[];
  threads: string[];
  revision_round: number;
  needs_work: boolean;
  codex_refs: string[];
  codex_link_ignores: string[];
  tension: number | null;
  beat: string;
  story_date: string;
  thread_suggestions: ThreadSuggestion[];
}

export function workingCopyOf(c: FlatChapter | undefined): WorkingCopy {
  return {
    notes: c?.notes ?? "",
    timeline: c?.timeline ?? "",
    pov: c?.pov ?? "",
    setting: c?.setting ?? "",
    purpose: c?.purpose ?? "",
    characters: [...(c?.characters ?? [])],
    tags: [...(c?.tags ?? [])],
    threads: [...(c?.threads ?? [])],
    revision_round: c?.revision_round ?? 0,
    needs_work: c?.needs_work ?? false,
    codex_refs: [...(c?.codex_refs ?? [])],
    codex_link_ignores: [...(c?.codex_link_ignores ?? [])],
    tension: typeof c?.tension === "number" ? c.tension : null,
    beat: c?.beat ?? "",
    story_date: c?.story_date ?? "",
    thread_suggestions: threadSuggestionsOf(c?.thread_suggestions),
  };
}

/** The patch of "Save changes": a cleared tension is removed from the chapter. */
export function metadataPatch(w: WorkingCopy): Record<string, unknown> {
  const patch: Record<string, unknown> = {
    notes: w.notes,
    timeline: w.timeline,
    pov: w.pov,
    setting: w.setting,
    purpose: w.purpose,
    characters: w.characters,
    tags: w.tags,
    revision_round: w.revision_round,
    needs_work: w.needs_work,
    codex_refs: w.codex_refs,
    codex_link_ignores: w.codex_link_ignores,
    threads: w.threads,
    beat: w.beat,
    story_date: w.story_date,
  };
  if (w.tension === null) patch.clear_tension = true;
  else patch.tension = w.tension;
  return patch;
}

type MarginItem =
  | { kind: "note"; note: Annotation; line: number | null }
  | { kind: "todo"; id: string; body: string; line: number; tag: string };

const STATUS_DOT: Record<string, string> = { draft: "var(--muted)", revised: "#e6a757", final: "#8fb58a" };

const tryParse = (key: string) => JSON.parse(key) as unknown;

function Heading({ term, children }: { term?: string; children: ReactNode }) {
  return <div className="inspector-heading">{term ? <GlossaryTerm term={term}>{children}</GlossaryTerm> : children}</div>;
}

function Value({ text }: { text: string }) {
  return text.trim() === "" ? <em className="inspector-muted">—</em> : <span>{text}</span>;
}

/** The author's desk for the active chapter. */
export function RevisionPanel() {
  const project = useProjectStore((s) => s.project);
  if (!project) return null;
  return <RevisionBody project={project} />;
}

function RevisionBody({ project }: { project: Project }) {
  const { t, tc, n, locale, wordLabel } = useTranslation();
  const activeFile = useProjectStore((s) => s.activeFile);
  const activeSelection = useProjectStore((s) => s.activeSelection);
  const wordCounts = useProjectStore((s) => s.chapterWordCounts);
  const codexEntries = useProjectStore((s) => s.codexEntries);
  const customRaw = useSettingsStore((s) => s.settings.custom_beat_frameworks);

  const chapters = useMemo(() => flattenChapters(project.structure), [project.structure]);
  const index = chapters.findIndex((c) => c.file === activeFile);
  const chapter = index >= 0 ? chapters[index] : undefined;
  const file = chapter?.file ?? null;

  const [work, setWork] = useState<WorkingCopy>(() => workingCopyOf(chapter));
  const [noteText, setNoteText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [promoting, setPromoting] = useState(false);
  const promotingRef = useRef(false);
  const [scanning, setScanning] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [todos, setTodos] = useState<TodoMarker[]>([]);
  const editorOpenRef = useRef(editorOpen);
  editorOpenRef.current = editorOpen;

  const path = project.path;
  const replaceProject = useCallback(
    (next: Project) => {
      const store = useProjectStore.getState();
      if (store.project?.path !== path) return;
      store.setProject({ ...next, path });
    },
    [path],
  );

  // Refills of the working copy.
  const textKey = JSON.stringify([file, chapter?.notes, chapter?.timeline, chapter?.pov, chapter?.setting, chapter?.purpose]);
  useEffect(() => {
    setWork(workingCopyOf(chapter));
    setNoteText("");
    setError(null);
    // the key holds every field read here
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [textKey]);
  const refsKey = JSON.stringify([chapter?.codex_refs ?? [], chapter?.codex_link_ignores ?? []]);
  useEffect(() => {
    const [codex_refs, codex_link_ignores] = tryParse(refsKey) as [string[], string[]];
    setWork((w) => ({ ...w, codex_refs, codex_link_ignores }));
  }, [refsKey]);
  const suggestionsKey = JSON.stringify(chapter?.thread_suggestions ?? []);
  useEffect(() => {
    setWork((w) => ({ ...w, thread_suggestions: threadSuggestionsOf(tryParse(suggestionsKey) as unknown[]) }));
  }, [suggestionsKey]);
  const threadsKey = JSON.stringify(chapter?.threads ?? []);
  useEffect(() => {
    if (!editorOpenRef.current) setWork((w) => ({ ...w, threads: tryParse(threadsKey) as string[] }));
  }, [threadsKey]);

  // TODO markers of the whole book.
  const scanTodos = useCallback(async () => {
    const list = flattenChapters(useProjectStore.getState().project?.structure);
    if (list.length === 0) {
      setTodos([]);
      return;
    }
    setScanning(true);
    try {
      await saveAllDirty();
      const found: TodoMarker[] = [];
      for (const c of list) {
        const text = chapterText(c.file) ?? (await BackendApi.readChapter(path, c.file));
        found.push(...todoMarkers(c.file, c.title, text));
      }
      if (useProjectStore.getState().project?.path === path) setTodos(found);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setScanning(false);
    }
  }, [path]);
  useEffect(() => {
    void scanTodos();
  }, [scanTodos, chapters.length]);

  const figures = useMemo(
    () => manuscriptFigures(chapters, wordCounts, project.target_word_count as number | null | undefined),
    [chapters, wordCounts, project.target_word_count],
  );
  const target = typeof project.target_word_count === "number" && project.target_word_count > 0 ? project.target_word_count : 0;

  const framework = useMemo(
    () => frameworkById(typeof project.beats_framework === "string" ? project.beats_framework : "", customFrameworks(customRaw)),
    [project.beats_framework, customRaw],
  );

  // Suggested links, searched again when the counted words change, once typing pauses.
  const chapterWords = file ? wordCounts[file] : undefined;
  const suggestions = useSuggestedLinks(file, chapterWords, codexEntries, work.codex_refs, work.codex_link_ignores);

  const sendPatch = async (patch: Record<string, unknown>): Promise<boolean> => {
    if (!file) return false;
    try {
      const next = await BackendApi.updateChapterMetadata(path, file, patch);
      replaceProject(next);
      return true;
    } catch (err) {
      setError(errorText(err));
      return false;
    }
  };

  // ---- Summary ---------------------------------------------------------------------------
  const statusWord = (s: string) => t(`status.${s}`).toLowerCase();
  const flags = [
    figures.needsWork > 0 ? tc("revision.needWorkCount", figures.needsWork) : null,
    figures.openNotes > 0 ? tc("revision.openNotes", figures.openNotes) : null,
    todos.length > 0 ? tc("revision.todoCount", todos.length) : null,
  ].filter((x): x is string => x !== null);
  const summary = (
    <section className="revision-section" data-testid="manuscript-summary">
      <Heading>{t("revision.manuscript")}</Heading>
      <div className="revision-progress-row">
        <span>
          {n(figures.total)}{" "}
          {target > 0 ? `/ ${compactWordCount(target, locale)} ${t("common.words")}` : t("common.words")}
        </span>
        {target > 0 && <span>{Math.round(figures.progress * 100)}%</span>}
      </div>
      <div className="revision-bar">
        <div className="revision-bar-fill" style={{ width: `${(figures.progress * 100).toFixed(1)}%` }} />
      </div>
      <div className="inspector-muted">
        {(["final", "revised", "draft"] as const).map((s) => `${figures.chapters[s]} ${statusWord(s)}`).join(" · ")}
      </div>
      {flags.length > 0 && <div className="inspector-muted">{flags.join(" · ")}</div>}
    </section>
  );

  if (!chapter || !file) {
    return (
      <div className="revision-panel">
        {summary}
        <div className="inspector-empty">
          <div>{t("revision.noChapterSelected")}</div>
          <div className="inspector-muted">{t("revision.openChapter")}</div>
        </div>
        {error && <div className="inspector-error">{error}</div>}
      </div>
    );
  }

  // ---- Selection notes -------------------------------------------------------------------
  const selection = activeSelection && activeSelection.file === file ? activeSelection : null;
  const annotations = annotationsOf(chapter.annotations);
  const saveNote = async () => {
    if (!selection) {
      setError(t("revision.selectTextError"));
      return;
    }
    const body = noteText.trim();
    if (body === "") {
      setError(t("revision.writeNoteError"));
      return;
    }
    setError(null);
    const now = Date.now();
    const note: Annotation = {
      id: annotationId(now),
      from: selection.from,
      to: selection.to,
      quote: noteQuote(selection.text),
      body,
      done: false,
      created: new Date(now).toISOString(),
    };
    if (await sendPatch({ annotations: [...(chapter.annotations ?? []), note] })) setNoteText("");
  };
  const askAssistant = () => {
    if (!selection) return;
    const ui = useUiStore.getState();
    ui.setPendingAiPrompt(quoteForAssistant(selection.text));
    ui.setRightPanelTab("ai");
  };
  const dismissSelection = () => {
    setNoteText("");
    if (selection) useProjectStore.getState().requestSelection({ file, from: selection.from, to: selection.from });
  };
  const selectionWords = selection ? countWords(selection.text) : 0;
  const notesSection = (
    <section className="revision-section" data-testid="selection-notes">
      {!selection ? (
        <div className="inspector-muted">{t("revision.selectText")}</div>
      ) : (
        <>
          <div className="revision-eyebrow">
            <span>{t("revision.selectionEyebrow", { count: n(selectionWords), label: wordLabel(selectionWords) })}</span>
            <span className="inspector-muted">{t("revision.cmdEnterHint")}</span>
          </div>
          <blockquote className="revision-quote">{selection.text}</blockquote>
          <textarea
            rows={2}
            value={noteText}
            placeholder={t("revision.notePlaceholder")}
            aria-label={t("revision.notePlaceholder")}
            onChange={(e) => setNoteText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void saveNote();
              } else if (e.key === "Escape") {
                e.preventDefault();
                dismissSelection();
              }
            }}
          />
          <div className="revision-buttons">
            <button type="button" className="btn btn-primary" onClick={() => void saveNote()}>
              {t("revision.saveNote")}
            </button>
            <button type="button" className="btn" onClick={askAssistant}>
              {t("revision.askVeyra")}
            </button>
            <button
              type="button"
              className="btn"
              title={t("revision.dismissSelection")}
              aria-label={t("revision.dismissSelection")}
              onClick={dismissSelection}
            >
              ×
            </button>
          </div>
        </>
      )}
    </section>
  );

  // ---- Header ----------------------------------------------------------------------------
  const words = wordCounts[file] ?? 0;
  const minutes = readingMinutes(words);
  const status = chapter.status === "revised" || chapter.status === "final" ? chapter.status : "draft";
  const promote = async () => {
    if (promotingRef.current) return;
    promotingRef.current = true;
    setPromoting(true);
    setError(null);
    try {
      replaceProject(await BackendApi.setChapterStatus(path, file, nextChapterStatus(status)));
    } catch (err) {
      setError(errorText(err));
    } finally {
      promotingRef.current = false;
      setPromoting(false);
    }
  };
  const header = (
    <section className="revision-section revision-header">
      <div className="revision-header-row">
        <span className="inspector-muted">{t("revision.chapterNumber", { n: index + 1 })}</span>
        <span className="revision-title">{chapter.title}</span>
        <span className="revision-status">
          <span className="revision-dot" style={{ background: STATUS_DOT[status] }} />
          {t(`status.${status}`)}
        </span>
      </div>
      <div className="inspector-muted" data-testid="chapter-words">
        {n(words)} {t("common.words").toLowerCase()}
        {minutes > 0 && ` · ${t("revision.minutesShort", { m: minutes })}`}
        {chapter.needs_work && <span className="revision-needs-work"> ● {t("revision.needsWork")}</span>}
      </div>
      {status !== "final" && (
        <button type="button" className="btn" disabled={promoting} onClick={() => void promote()}>
          {t("revision.promote")} →
        </button>
      )}
    </section>
  );

  // ---- Metadata --------------------------------------------------------------------------
  const set = <K extends keyof WorkingCopy>(key: K, value: WorkingCopy[K]) => setWork((w) => ({ ...w, [key]: value }));
  const metadata = (
    <section className="revision-section">
      <div className="inspector-heading-row">
        <Heading term="metadata">{t("revision.metadata")}</Heading>
        <button
          type="button"
          className="btn btn-small"
          aria-pressed={editorOpen}
          title={editorOpen ? t("revision.hideEditor") : t("revision.editMeta")}
          aria-label={editorOpen ? t("revision.hideEditor") : t("revision.editMeta")}
          onClick={() => setEditorOpen((o) => !o)}
        >
          ✎
        </button>
      </div>
      {!editorOpen ? (
        <>
          <div className="revision-cells">
            <div>
              <div className="inspector-label"><GlossaryTerm term="pov">{t("revision.pov")}</GlossaryTerm></div>
              <Value text={work.pov} />
            </div>
            <div>
              <div className="inspector-label"><GlossaryTerm term="setting">{t("revision.setting")}</GlossaryTerm></div>
              <Value text={work.setting} />
            </div>
            <div>
              <div className="inspector-label">{t("revision.timeline")}</div>
              <Value text={work.timeline} />
            </div>
            <div>
              <div className="inspector-label">{t("revision.storyDate")}</div>
              <Value text={work.story_date} />
            </div>
          </div>
          <div>
            <div className="inspector-label"><GlossaryTerm term="purpose">{t("revision.purpose")}</GlossaryTerm></div>
            <Value text={work.purpose} />
          </div>
          {work.tags.length > 0 && (
            <div className="chip-row">
              {work.tags.map((tag) => (
                <span key={tag} className="chip">#{tag}</span>
              ))}
            </div>
          )}
          {work.revision_round > 0 ? (
            <div className="inspector-muted">
              {t("revision.round")} {work.revision_round}
              {chapter.needs_work && ` · ${t("revision.needsWork")}`}
            </div>
          ) : chapter.needs_work ? (
            <div className="inspector-muted">{t("revision.needsWork")}</div>
          ) : null}
        </>
      ) : (
        <div className="revision-form">
          <label>
            {t("revision.pov")}
            <input value={work.pov} placeholder="—" onChange={(e) => set("pov", e.target.value)} />
          </label>
          <label>
            {t("revision.setting")}
            <input value={work.setting} placeholder="—" onChange={(e) => set("setting", e.target.value)} />
          </label>
          <label>
            {t("revision.timeline")}
            <input value={work.timeline} placeholder="—" onChange={(e) => set("timeline", e.target.value)} />
          </label>
          <label>
            {t("revision.storyDate")}
            <DateField value={work.story_date} placeholder="—" onChange={(v) => set("story_date", v)} />
          </label>
          <label>
            {t("revision.purpose")}
            <textarea rows={2} value={work.purpose} onChange={(e) => set("purpose", e.target.value)} />
          </label>
          <TagInput values={work.tags} onChange={(v) => set("tags", v)} placeholder={t("revision.tags")} />
        </div>
      )}
    </section>
  );

  // ---- Structure -------------------------------------------------------------------------
  const acceptSuggestion = (name: string) => {
    setWork((w) => ({
      ...w,
      thread_suggestions: w.thread_suggestions.filter((s) => s.name !== name),
      threads: w.threads.includes(name) ? w.threads : [...w.threads, name],
    }));
    BackendApi.applyThreadSuggestions(path, file, [name]).catch((err) => setError(errorText(err)));
  };
  const dismissSuggestion = (name: string) => {
    setWork((w) => ({ ...w, thread_suggestions: w.thread_suggestions.filter((s) => s.name !== name) }));
    BackendApi.dismissThreadSuggestions(path, file, [name]).catch((err) => setError(errorText(err)));
  };
  const beatName = work.beat === "" ? "—" : (framework.beats.find((b) => b.id === work.beat)?.name ?? work.beat);
  const tensionText = work.tension === null ? t("revision.noBeatShort") : `${work.tension}/10`;
  const structure = (
    <section className="revision-section">
      <Heading term="metadata">{t("revision.structure")}</Heading>
      {!editorOpen ? (
        <>
          <div className="revision-kv">
            <span className="inspector-label"><GlossaryTerm term="tension">{t("revision.tension")}</GlossaryTerm></span>
            <span data-testid="tension-value">{tensionText}</span>
          </div>
          <div className="tension-bar">
            {work.tension !== null && <div className="tension-marker" style={{ left: `${work.tension * 10}%` }} />}
          </div>
          <div className="revision-kv">
            <span className="inspector-label"><GlossaryTerm term="beat">{t("revision.beat")}</GlossaryTerm></span>
            <span>{beatName}</span>
          </div>
          <div className="revision-kv">
            <span className="inspector-label"><GlossaryTerm term="thread">{t("revision.threads")}</GlossaryTerm></span>
            {work.threads.length === 0 ? (
              <span>—</span>
            ) : (
              <span className="chip-row">
                {work.threads.map((th) => (
                  <span key={th} className="chip">{th}</span>
                ))}
              </span>
            )}
          </div>
          <SuggestionChips
            suggestions={work.thread_suggestions}
            confirmed={work.threads}
            onAccept={acceptSuggestion}
            onDismiss={dismissSuggestion}
          />
        </>
      ) : (
        <div className="revision-form">
          <div className="revision-kv">
            <span>{t("revision.tension")} {tensionText}</span>
            {work.tension !== null && (
              <button type="button" className="btn btn-small" onClick={() => set("tension", null)}>
                {t("revision.clear")}
              </button>
            )}
          </div>
          <input
            type="range"
            min={0}
            max={10}
            step={1}
            value={work.tension ?? 0}
            aria-label={t("revision.tension")}
            onChange={(e) => set("tension", Number(e.target.value))}
          />
          <label>
            {t("revision.beat")}
            <select value={work.beat} onChange={(e) => set("beat", e.target.value)}>
              <option value="">{t("revision.noBeat")}</option>
              {framework.beats.map((b) => (
                <option key={b.id} value={b.id}>
                  {b.name} · {b.pct}%
                </option>
              ))}
            </select>
          </label>
          <TagInput
            values={work.threads}
            onChange={(v) => set("threads", v)}
            placeholder={t("revision.threads")}
            suggestions={work.thread_suggestions}
            onAcceptSuggestion={acceptSuggestion}
            onDismissSuggestion={dismissSuggestion}
            confidenceTitle={confidenceTitle}
          />
          <div className="inspector-muted">
            <GlossaryTerm term="framework">{t("revision.frameworks")}</GlossaryTerm>: {BUILT_IN_FRAMEWORKS.map((f) => f.label).join(", ")}
          </div>
        </div>
      )}
    </section>
  );

  // ---- Details and save ------------------------------------------------------------------
  const createEntry = async (name: string, kind: string): Promise<CodexEntry> => {
    try {
      const entry = await BackendApi.createCodexEntry(path, kind, name);
      useProjectStore.getState().upsertCodexEntry(entry);
      return entry;
    } catch (err) {
      setError(errorText(err));
      throw err;
    }
  };
  const saveChanges = async () => {
    if (saving) return;
    setSaving(true);
    setError(null);
    try {
      replaceProject(await BackendApi.updateChapterMetadata(path, file, metadataPatch(work)));
      setEditorOpen(false);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  const details = editorOpen && (
    <section className="revision-section revision-form">
      <div className="inspector-label">{t("revision.characters")}</div>
      <CodexRefInput
        values={work.characters}
        onChange={(v) => set("characters", v)}
        entries={codexEntries}
        linkedIds={work.codex_refs}
        onLink={(id) => setWork((w) => (w.codex_refs.includes(id) ? w : { ...w, codex_refs: [...w.codex_refs, id] }))}
        onUnlink={(id) => setWork((w) => ({ ...w, codex_refs: w.codex_refs.filter((x) => x !== id) }))}
        onCreate={createEntry}
        kinds={["character"]}
        placeholder={t("revision.characters")}
      />
      <label>
        <GlossaryTerm term="metadata">{t("revision.chapterNotes")}</GlossaryTerm>
        <textarea
          rows={3}
          value={work.notes}
          placeholder={t("revision.notesPlaceholder")}
          onChange={(e) => set("notes", e.target.value)}
        />
      </label>
      <label>
        <GlossaryTerm term="revision-round">{t("revision.round")}</GlossaryTerm>
        <input
          type="number"
          min={0}
          value={work.revision_round}
          onChange={(e) => {
            const v = Number.parseInt(e.target.value, 10);
            set("revision_round", Number.isNaN(v) || v < 0 ? 0 : v);
          }}
        />
      </label>
      <label className="revision-check">
        <input type="checkbox" checked={work.needs_work} onChange={(e) => set("needs_work", e.target.checked)} />
        <GlossaryTerm term="needs-work">{t("revision.needsWork")}</GlossaryTerm>
      </label>
      <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void saveChanges()}>
        {saving ? t("common.saving") : t("common.saveChanges")}
      </button>
    </section>
  );

  // ---- Marginalia ------------------------------------------------------------------------
  const editorText = EditorStateCache.text(file);
  const items: MarginItem[] = [
    ...sortNotesNewestFirst(annotations).map(
      (note): MarginItem => ({ kind: "note", note, line: editorText === undefined ? null : lineOfPosition(editorText, note.from) }),
    ),
    ...todos
      .filter((m) => m.file === file)
      .sort((a, b) => a.line - b.line)
      .map((m): MarginItem => ({ kind: "todo", id: `${m.file}:${m.line}`, body: m.text, line: m.line, tag: todoTag(m.text) })),
  ];
  const toggleDone = (id: string, done: boolean) =>
    void sendPatch({
      annotations: (chapter.annotations ?? []).map((a) =>
        a && typeof a === "object" && (a as Annotation).id === id ? { ...(a as object), done } : a,
      ),
    });
  const openQuote = (note: Annotation) => {
    const s = useProjectStore.getState();
    s.openChapterTab(file);
    s.requestSelection({ file, from: note.from, to: note.to });
  };
  const marginalia = items.length > 0 && (
    <section className="revision-section" data-testid="marginalia">
      <div className="inspector-heading-row">
        <Heading term="marginalia">
          {t("revision.marginalia")} <span className="inspector-muted">{items.length}</span>
        </Heading>
        <button type="button" className="btn btn-small" disabled={scanning} title={t("revision.todos")} onClick={() => void scanTodos()}>
          {scanning ? "…" : "↻"}
        </button>
      </div>
      {items.map((item) =>
        item.kind === "note" ? (
          <div key={item.note.id} className="margin-item" data-kind="note">
            <div className="inspector-muted">
              NOTE · {noteAge(item.note.created)}
              {item.line !== null && ` · L${item.line}`}
            </div>
            <label className="revision-check">
              <input type="checkbox" checked={item.note.done} onChange={(e) => toggleDone(item.note.id, e.target.checked)} />
              <span style={item.note.done ? { textDecoration: "line-through" } : undefined}>{item.note.body}</span>
            </label>
            {item.note.quote !== "" && (
              <button type="button" className="margin-quote" onClick={() => openQuote(item.note)}>
                "{item.note.quote}"
              </button>
            )}
          </div>
        ) : (
          <div key={item.id} className="margin-item" data-kind="todo">
            <span className="margin-tag">{item.tag}</span> <span>{item.body}</span>
          </div>
        ),
      )}
    </section>
  );

  // ---- Linked codex and suggested links --------------------------------------------------
  const linked = codexEntries.filter((e) => work.codex_refs.includes(e.id));
  const peek = (id: string) => useUiStore.getState().setCodexPeek(id);
  const changeLinks = async (codex_refs: string[], codex_link_ignores: string[]) => {
    setError(null);
    if (await sendPatch({ codex_refs, codex_link_ignores })) setWork((w) => ({ ...w, codex_refs, codex_link_ignores }));
  };
  const link = (id: string) => {
    if (work.codex_refs.includes(id)) return;
    void changeLinks([...work.codex_refs, id], work.codex_link_ignores.filter((x) => x !== id));
  };
  const linkAll = () => {
    const ids = suggestions.map((s) => s.entry.id);
    const refs = [...work.codex_refs];
    for (const id of ids) if (!refs.includes(id)) refs.push(id);
    void changeLinks(refs, work.codex_link_ignores.filter((x) => !ids.includes(x)));
  };
  const dismissLink = (id: string) => {
    if (work.codex_link_ignores.includes(id)) return;
    void changeLinks(work.codex_refs, [...work.codex_link_ignores, id]);
  };
  const linkedSection = codexEntries.length > 0 && (
    <section className="revision-section" data-testid="linked-codex">
      <Heading>
        {t("revision.linkedCodex")} <span className="inspector-muted">{linked.length}</span>
      </Heading>
      {linked.length === 0 ? (
        <div className="inspector-muted">{t("revision.noLinkedCodex")}</div>
      ) : (
        linked.map((e) => (
          <div key={e.id} className="revision-kv">
            <span className="inspector-label">{t(kindLabelKey(e.kind))}</span>
            <button type="button" className="link-button" onClick={() => peek(e.id)}>
              {e.name}
            </button>
          </div>
        ))
      )}
    </section>
  );
  const suggestedSection = suggestions.length > 0 && (
    <section className="revision-section" data-testid="suggested-links">
      <div className="inspector-heading-row">
        <Heading>{t("revision.suggestedLinks")}</Heading>
        <button type="button" className="btn btn-small" onClick={linkAll}>
          {t("revision.linkAll")}
        </button>
      </div>
      {suggestions.map((s) => (
        <div key={s.entry.id} className="suggested-link">
          <div className="revision-kv">
            <span className="inspector-label">{t(kindLabelKey(s.entry.kind))}</span>
            <button type="button" className="link-button" onClick={() => peek(s.entry.id)}>
              {s.entry.name}
            </button>
          </div>
          <div className="inspector-muted">
            {t("revision.foundTimes", { match: s.matchedText, count: n(s.matchCount), timeWord: timesWord(locale, s.matchCount) })}
          </div>
          <div className="revision-buttons">
            <button type="button" className="btn btn-small" onClick={() => link(s.entry.id)}>
              {t("revision.link")}
            </button>
            <button type="button" className="btn btn-small" onClick={() => dismissLink(s.entry.id)}>
              {t("common.dismiss")}
            </button>
          </div>
          {s.evidence.slice(0, 3).map((ev, i) => (
            <div key={i} className="suggested-preview">
              {ev.preview}
            </div>
          ))}
        </div>
      ))}
    </section>
  );

  return (
    <div className="revision-panel">
      {summary}
      {notesSection}
      {header}
      {metadata}
      {structure}
      {details}
      {marginalia}
      {linkedSection}
      {suggestedSection}
      {error && <div className="inspector-error">{error}</div>}
    </div>
  );
}
