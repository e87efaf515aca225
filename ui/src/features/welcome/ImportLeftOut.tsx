import { useTranslation } from "../../common/useTranslation";

/** A spine document (or a part of one) that the import did not make a chapter. */
export interface EpubLeftOut {
  spine_position: number;
  file: string;
  title: string;
  reason: string;
  word_count: number;
}

/** What the import does not carry over beyond the chapters' text. */
export interface EpubNotImported {
  images: number;
  images_with_text: number;
  footnote_refs: number;
  vertical_writing: boolean;
  page_direction: string;
}

const REASONS = ["too_short", "title_page", "no_text", "image", "fixed_layout", "unreadable", "missing"] as const;
type Reason = (typeof REASONS)[number];
const isReason = (r: string): r is Reason => (REASONS as readonly string[]).includes(r);

const asText = (v: unknown) => (typeof v === "string" ? v : "");
const asCount = (v: unknown) => (typeof v === "number" ? v : 0);
const asRecord = (v: unknown) => (v && typeof v === "object" ? v : {}) as Record<string, unknown>;

export function readLeftOut(raw: unknown): EpubLeftOut[] {
  return (Array.isArray(raw) ? raw : []).map((item) => {
    const r = asRecord(item);
    return {
      spine_position: asCount(r.spine_position),
      file: asText(r.file),
      title: asText(r.title),
      reason: asText(r.reason),
      word_count: asCount(r.word_count),
    };
  });
}

export function readNotImported(raw: unknown): EpubNotImported {
  const r = asRecord(raw);
  return {
    images: asCount(r.images),
    images_with_text: asCount(r.images_with_text),
    footnote_refs: asCount(r.footnote_refs),
    vertical_writing: r.vertical_writing === true,
    page_direction: asText(r.page_direction),
  };
}

/** The preview's list of what was left out of the chapters, each with its reason, and what is not imported. */
export function ImportLeftOut({ leftOut, notImported }: { leftOut: EpubLeftOut[]; notImported: EpubNotImported }) {
  const { t, n } = useTranslation();
  const notes: string[] = [];
  if (notImported.images > 0)
    notes.push(t("import.notImportedImages", { count: n(notImported.images), kept: n(notImported.images_with_text) }));
  if (notImported.footnote_refs > 0) notes.push(t("import.notImportedFootnotes", { count: n(notImported.footnote_refs) }));
  if (notImported.vertical_writing) notes.push(t("import.notImportedVertical"));
  if (notImported.page_direction === "rtl") notes.push(t("import.notImportedRightToLeft"));
  if (leftOut.length === 0 && notes.length === 0) return null;
  return (
    <div className="import-left-out" data-testid="import-left-out">
      {leftOut.length > 0 && (
        <>
          <span className="wizard-label">{t("import.leftOutHead", { count: n(leftOut.length) })}</span>
          <ul className="import-left-out-list">
            {leftOut.map((l, i) => (
              <li key={i}>
                <span className="import-left-out-title">{l.title || l.file || `#${l.spine_position}`}</span>
                <span className="import-left-out-reason">
                  {isReason(l.reason) ? t(`import.reason.${l.reason}`) : l.reason}
                  {l.word_count > 0 ? ` · ${n(l.word_count)} ${t("common.words")}` : ""}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      {notes.length > 0 && (
        <>
          <span className="wizard-label">{t("import.notImportedHead")}</span>
          <ul className="import-left-out-list">
            {notes.map((note) => (
              <li key={note}>{note}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
