import { useRef, useState } from "react";
import { errorText } from "../../../base/bridge";
import type { FlatChapter } from "../../../base/stores/helpers";
import { useTranslation } from "../../../common/useTranslation";
import { nextChapterStatus } from "../../write";
import { setChapterStatus } from "../actions";
import { readingMinutes } from "../revisionLogic";
import { STATUS_DOT } from "./parts";

/** The chapter's number, title, status and words, and the promotion to the next status. */
export function ChapterHeader({
  path,
  chapter,
  index,
  words,
  setError,
}: {
  path: string;
  chapter: FlatChapter;
  index: number;
  words: number;
  setError: (text: string | null) => void;
}) {
  const { t, n } = useTranslation();
  const [promoting, setPromoting] = useState(false);
  const promotingRef = useRef(false);
  const minutes = readingMinutes(words);
  const status = chapter.status === "revised" || chapter.status === "final" ? chapter.status : "draft";
  const promote = async () => {
    if (promotingRef.current) return;
    promotingRef.current = true;
    setPromoting(true);
    setError(null);
    try {
      await setChapterStatus(path, chapter.file, nextChapterStatus(status));
    } catch (err) {
      setError(errorText(err));
    } finally {
      promotingRef.current = false;
      setPromoting(false);
    }
  };
  return (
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
}
