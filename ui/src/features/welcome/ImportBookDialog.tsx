import { useState } from "react";
import { errorText } from "../../base/bridge";
import { openDialog } from "../../base/session/dialogs";
import { openProjectSession } from "../../base/session/projectSession";
import { useTranslation } from "../../common/useTranslation";
import { ModalOverlay } from "../../common/ModalOverlay";
import { checkImportLocation, importEpubProject, previewEpub } from "./actions";
import { type EpubLeftOut, type EpubNotImported, ImportLeftOut, readLeftOut, readNotImported } from "./ImportLeftOut";

export interface EpubPreview {
  title: string;
  author: string;
  language: string;
  description: string;
  chapters: { title: string; word_count: number; part: number | null }[];
  /** The book's parts, each in the part `parent` names (by index), or at the top. */
  parts: { title: string; parent: number | null }[];
  left_out: EpubLeftOut[];
  not_imported: EpubNotImported;
}

type Phase =
  | { kind: "pick" }
  | { kind: "loading" }
  | { kind: "preview"; epubPath: string; preview: EpubPreview }
  | { kind: "importing"; epubPath: string; preview: EpubPreview };

const asText = (v: unknown) => (typeof v === "string" ? v : "");
const asIndex = (v: unknown, length: number) =>
  typeof v === "number" && Number.isInteger(v) && v >= 0 && v < length ? v : null;

/** The parts holding part `part`, outermost first (a part naming a later one as its parent is taken as at the top). */
function partChain(parts: EpubPreview["parts"], part: number | null): number[] {
  const chain: number[] = [];
  for (let p = part; p !== null && chain.length < parts.length; p = parts[p].parent) chain.unshift(p);
  return chain;
}

/** Each chapter with the parts that begin at it (outermost first) and how deep it stands. */
function withParts(preview: EpubPreview) {
  let open: number[] = [];
  return preview.chapters.map((chapter, index) => {
    const chain = partChain(preview.parts, chapter.part);
    let same = 0;
    while (same < open.length && same < chain.length && open[same] === chain[same]) same++;
    const starts = chain.slice(same).map((p, k) => ({ title: preview.parts[p].title, depth: same + k }));
    open = chain;
    return { chapter, index, starts, depth: chain.length };
  });
}

/** The preview as the back end sends it, with missing fields made empty. */
function readPreview(raw: unknown): EpubPreview {
  const o = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const chapters = Array.isArray(o.chapters) ? o.chapters : [];
  const rawParts = Array.isArray(o.parts) ? o.parts : [];
  const parts = rawParts.map((p, i) => {
    const r = (p && typeof p === "object" ? p : {}) as Record<string, unknown>;
    // A parent stands before its parts; anything else is read as the top.
    const parent = asIndex(r.parent, i);
    return { title: asText(r.title), parent };
  });
  return {
    title: asText(o.title),
    author: asText(o.author),
    language: asText(o.language),
    description: asText(o.description),
    chapters: chapters.map((c) => {
      const r = (c && typeof c === "object" ? c : {}) as Record<string, unknown>;
      return {
        title: asText(r.title),
        word_count: typeof r.word_count === "number" ? r.word_count : 0,
        part: asIndex(r.part, parts.length),
      };
    }),
    parts,
    left_out: readLeftOut(o.left_out),
    not_imported: readNotImported(o.not_imported),
  };
}

/** Previews an EPUB book, lets the author leave chapters out, and imports it as a new project. */
export function ImportBookDialog({ onClose }: { onClose: () => void }) {
  const { t, n } = useTranslation();
  const [phase, setPhase] = useState<Phase>({ kind: "pick" });
  const [title, setTitle] = useState("");
  const [author, setAuthor] = useState("");
  const [location, setLocation] = useState("");
  const [excluded, setExcluded] = useState<Set<number>>(() => new Set());
  const [error, setError] = useState<string | null>(null);
  const busy = phase.kind === "loading" || phase.kind === "importing";

  const choose = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog({
        multiple: false,
        directory: false,
        title: t("import.chooseDialog"),
        filters: [{ name: "EPUB", extensions: ["epub"] }],
      });
    } catch (err) {
      setError(errorText(err));
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setError(null);
    setPhase({ kind: "loading" });
    try {
      const preview = readPreview(await previewEpub(path));
      setTitle(preview.title);
      setAuthor(preview.author);
      setExcluded(new Set());
      setPhase({ kind: "preview", epubPath: path, preview });
    } catch (err) {
      setError(errorText(err));
      setPhase({ kind: "pick" });
    }
  };

  const browse = async () => {
    try {
      const chosen = await openDialog({ directory: true, multiple: false, title: t("import.saveImportedDialog") });
      const folder = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!folder) return;
      // A folder inside another project is refused here already, with the back end's reason.
      await checkImportLocation(folder);
      setError(null);
      setLocation(folder);
    } catch (err) {
      setError(errorText(err));
    }
  };

  const runImport = async () => {
    if (phase.kind !== "preview" || title.trim() === "" || location.trim() === "") return;
    const { epubPath, preview } = phase;
    setError(null);
    setPhase({ kind: "importing", epubPath, preview });
    try {
      const entry = await importEpubProject({
        epub_path: epubPath,
        parent_dir: location,
        title_override: title.trim(),
        author_override: author,
        excluded_indices: [...excluded].sort((a, b) => a - b),
      });
      await openProjectSession(entry.path);
      onClose();
    } catch (err) {
      setError(errorText(err));
      setPhase({ kind: "preview", epubPath, preview });
    }
  };

  const preview = phase.kind === "preview" || phase.kind === "importing" ? phase.preview : null;
  const total = preview?.chapters.length ?? 0;
  const included = total - [...excluded].filter((i) => i < total).length;
  const allExcluded = total > 0 && included === 0;
  const disabled = phase.kind === "importing";

  return (
    <ModalOverlay onDismiss={onClose} dismissDisabled={busy} escape="none">
      <div className="import-panel" role="dialog" aria-modal="true" aria-label={t("import.title")} data-testid="import-dialog">
        <div className="import-head">
          <h2 className="import-title">{t("import.title")}</h2>
          <span className="import-tag">EPUB</span>
        </div>
        {phase.kind === "pick" && (
          <>
            <p className="import-help">{t("import.pickHelp")}</p>
            <button type="button" className="import-choose" onClick={() => void choose()}>
              {t("import.chooseFile")}
            </button>
          </>
        )}
        {phase.kind === "loading" && (
          <div className="import-loading">
            <span className="import-pulse" aria-hidden="true" /> {t("import.reading")}
          </div>
        )}
        {preview && (
          <div className="import-preview">
            <label className="wizard-field">
              <span className="wizard-label">{t("common.title")}</span>
              <input className="input import-serif" value={title} disabled={disabled} onChange={(e) => setTitle(e.target.value)} />
            </label>
            <label className="wizard-field">
              <span className="wizard-label">{t("common.author")}</span>
              <input className="input" value={author} disabled={disabled} placeholder={t("common.optional")} onChange={(e) => setAuthor(e.target.value)} />
            </label>
            <div className="wizard-field">
              <span className="wizard-label">{t("common.location")}</span>
              <div className="wizard-row">
                <input className="input" readOnly value={location} disabled={disabled} aria-label={t("common.location")} placeholder={t("newProject.chooseParent")} />
                <button type="button" className="btn" disabled={disabled} onClick={() => void browse()}>
                  {t("common.browse")}
                </button>
              </div>
            </div>
            <div className="import-chapters-head">
              <span data-testid="import-count">
                {t("import.detectedChapters", { count: n(included) })}
                {included < total ? ` / ${n(total)}` : ""}
              </span>
              {total > 0 && (
                <button
                  type="button"
                  className="btn"
                  disabled={disabled}
                  onClick={() => setExcluded(allExcluded ? new Set() : new Set(preview.chapters.map((_, i) => i)))}
                >
                  {allExcluded ? t("import.selectAll") : t("import.deselectAll")}
                </button>
              )}
            </div>
            {total === 0 ? (
              <p className="import-help">{t("import.noChapters")}</p>
            ) : (
              <ul className="import-chapters">
                {withParts(preview).map(({ chapter: c, index: i, starts, depth }) => {
                  const out = excluded.has(i);
                  return [
                    ...starts.map((p) => (
                      <li key={`part-${i}-${p.depth}`} className="import-part" data-testid="import-part" style={{ paddingInlineStart: `${p.depth}em` }}>
                        {p.title}
                      </li>
                    )),
                    <li key={i} data-excluded={out} style={depth > 0 ? { paddingInlineStart: `${depth}em` } : undefined}>
                      <label>
                        <input
                          type="checkbox"
                          checked={!out}
                          disabled={disabled}
                          onChange={() =>
                            setExcluded((old) => {
                              const nextSet = new Set(old);
                              if (nextSet.has(i)) nextSet.delete(i);
                              else nextSet.add(i);
                              return nextSet;
                            })
                          }
                        />
                        <span className="import-chapter-title">{c.title}</span>
                        <span className="import-chapter-words">
                          {n(c.word_count)} {t("common.words")}
                        </span>
                      </label>
                    </li>,
                  ];
                })}
              </ul>
            )}
            <ImportLeftOut leftOut={preview.left_out} notImported={preview.not_imported} />
          </div>
        )}
        {error !== null && (
          <div className="wizard-error" role="alert">
            {error}
          </div>
        )}
        <div className="wizard-foot">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {t("common.cancel")}
          </button>
          {phase.kind === "preview" && (
            <button
              type="button"
              className="btn btn-primary"
              disabled={title.trim() === "" || location.trim() === "" || total === 0}
              onClick={() => void runImport()}
            >
              {t("common.import")}
            </button>
          )}
          {phase.kind === "importing" && (
            <button type="button" className="btn btn-primary" disabled>
              {t("import.creatingProject")}
            </button>
          )}
        </div>
      </div>
    </ModalOverlay>
  );
}
