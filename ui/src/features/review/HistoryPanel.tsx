import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "../../base/bridge";
import { confirmWarning } from "../../base/session/dialogs";
import { flattenChapters } from "../../base/stores/helpers";
import { takeHistoryStamp, useOutsideMarks } from "../../base/stores/outsideMarks";
import { useProjectStore } from "../../base/stores/projectStore";
import { useTranslation } from "../../common/useTranslation";
import { snapshotOrigins } from "../../base/stores/snapshotOrigins";
import { lineDiff, snapshotRowLabels, stampLabel, type SnapshotKept } from "./lineDiff";
import { listSnapshots, loadHistory, readChapterFile, readSnapshot, restoreSnapshot, type SnapshotInfo } from "./actions";
import "./inspector.css";

export type { SnapshotInfo } from "./actions";

export const HISTORY_POLL_MS = 4000;
export const DIFF_PAGE = 500;

/** Leaves the diff's time as a "lineDiff" user-timing entry, for the page benchmark. */
function markDiffTime(start: number): void {
  try {
    performance.clearMeasures("lineDiff");
    performance.measure("lineDiff", { start, end: performance.now() });
  } catch {
    // No user timing in this engine.
  }
}

const MARKS = { add: "+", del: "\u2212", same: " " } as const;
const KEPT_KEYS = { restore: "history.keptRestore", replace: "history.keptReplace", change: "history.keptChange" } as const satisfies Record<SnapshotKept, string>;

/** The snapshots of the active chapter, a diff from the chosen one to the text on disk, and restore. */
export function HistoryPanel() {
  const { t, n } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const activeFile = useProjectStore((s) => s.activeFile);
  const projectPath = project?.path ?? null;
  const [list, setList] = useState<SnapshotInfo[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [snapshotText, setSnapshotText] = useState("");
  const [currentText, setCurrentText] = useState("");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [shown, setShown] = useState(DIFF_PAGE);
  const listRef = useRef<SnapshotInfo[]>([]);
  listRef.current = list;
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;

  const chapter = useMemo(
    () => (activeFile ? flattenChapters(project?.structure).find((c) => c.file === activeFile) : undefined),
    [project?.structure, activeFile],
  );

  // Loading whenever the project or the chapter changes.
  useEffect(() => {
    setList([]);
    setSelected(null);
    setSnapshotText("");
    setCurrentText("");
    setError(null);
    if (!projectPath || !activeFile) return;
    let live = true;
    setLoading(true);
    loadHistory(projectPath, activeFile)
      .then(([rows, text]) => {
        if (!live) return;
        setList(rows);
        setCurrentText(text);
        setSelected(rows[0]?.stamp ?? null);
      })
      .catch((err) => live && setError(errorText(err)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [projectPath, activeFile]);

  // A chapter's mark of another program's text opens the snapshot that holds that text.
  const asked = useOutsideMarks((s) => s.historyStamp);
  useEffect(() => {
    if (!asked || asked.file !== activeFile || !list.some((snap) => snap.stamp === asked.stamp)) return;
    setSelected(takeHistoryStamp(asked.file));
  }, [asked, activeFile, list]);

  // Polling while a chapter is active.
  useEffect(() => {
    if (!projectPath || !activeFile) return;
    const timer = setInterval(() => {
      listSnapshots(projectPath, activeFile)
        .then((rows) => {
          const shownRows = listRef.current;
          if (rows.length !== shownRows.length || rows[0]?.stamp !== shownRows[0]?.stamp) setList(rows);
        })
        .catch(() => {});
      readChapterFile(projectPath, activeFile)
        .then((text) => setCurrentText(text))
        .catch(() => {});
    }, HISTORY_POLL_MS);
    return () => clearInterval(timer);
  }, [projectPath, activeFile]);

  // The selected snapshot's text.
  useEffect(() => {
    setSnapshotText("");
    if (!projectPath || !activeFile || selected === null) return;
    let live = true;
    readSnapshot(projectPath, activeFile, selected)
      .then((text) => {
        if (live && selectedRef.current === selected) setSnapshotText(text);
      })
      .catch((err) => live && setError(errorText(err)));
    return () => {
      live = false;
    };
  }, [projectPath, activeFile, selected]);

  useEffect(() => setShown(DIFF_PAGE), [selected, snapshotText, currentText]);

  const diff = useMemo(() => {
    if (snapshotText === "") return [];
    const start = performance.now();
    const lines = lineDiff(snapshotText, currentText);
    markDiffTime(start);
    return lines;
  }, [snapshotText, currentText]);

  if (!projectPath || !activeFile) {
    return <div className="inspector-empty">{t("history.openChapter")}</div>;
  }
  const title = chapter?.title ?? activeFile;

  const restore = async () => {
    if (selected === null || restoring) return;
    const stamp = selected;
    const ok = await confirmWarning(
      t("history.restoreConfirm", { title, stamp: stampLabel(stamp) }),
      t("history.restoreTitle"),
    );
    if (!ok) return;
    setRestoring(true);
    try {
      const outcome = await restoreSnapshot(projectPath, activeFile, stamp);
      if (outcome.kind === "saveFailed") {
        setError(outcome.error);
        return;
      }
      if (outcome.kind === "closed") return;
      const rows = outcome.snapshots;
      setList(rows);
      setSelected(rows[0]?.stamp ?? null);
      setCurrentText(outcome.text);
      setError(null);
      // The keyboard goes to the restored text.
      useProjectStore.getState().openChapterToWrite(activeFile);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setRestoring(false);
    }
  };

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    if (list.length === 0) return;
    const index = list.findIndex((s) => s.stamp === selected);
    let next: number;
    if (index < 0) next = 0;
    else if (e.key === "ArrowDown") next = Math.min(index + 1, list.length - 1);
    else next = Math.max(index - 1, 0);
    setSelected(list[next].stamp);
  };

  const visible = diff.slice(0, shown);
  const stamps = list.map((snap) => snap.stamp);
  const origins = snapshotOrigins(projectPath, activeFile, stamps);
  const labels = snapshotRowLabels(stamps, (stamp) => origins.get(stamp) ?? null);
  return (
    <div className="history-panel">
      <div className="inspector-heading-row">
        <div>
          <div className="inspector-heading">{t("history.snapshots")}</div>
          <div className="inspector-sub">{title}</div>
        </div>
        {selected !== null && (
          <div className="history-selection">
            <span>{stampLabel(selected)}</span>
            <button type="button" className="btn" disabled={restoring} onClick={() => void restore()}>
              {restoring ? "…" : t("history.restore")}
            </button>
          </div>
        )}
      </div>
      {loading ? (
        <div className="inspector-muted">{t("common.loading")}</div>
      ) : list.length === 0 ? (
        <div className="inspector-muted">{t("history.noSnapshots")}</div>
      ) : (
        <div className="history-list" role="listbox" tabIndex={0} onKeyDown={onListKey} aria-label={t("history.snapshots")}>
          {list.map((snap, i) => (
            <div
              key={snap.stamp}
              role="option"
              aria-selected={snap.stamp === selected}
              className="history-row"
              data-selected={snap.stamp === selected}
              onClick={() => setSelected(snap.stamp)}
            >
              <span className="history-time">
                {labels[i].time}
                {labels[i].order !== null && (
                  <span className="history-order" title={t("history.orderInSecond")}>
                    {` #${labels[i].order}`}
                  </span>
                )}
              </span>
              {labels[i].kept !== null && (
                <span className="history-kept" title={labels[i].kept === "change" ? t("history.keptChangeTitle") : undefined}>
                  {t(KEPT_KEYS[labels[i].kept])}
                </span>
              )}
              <span className="inspector-muted">
                {n(snap.words)}
                {t("history.wordsSuffix")}
              </span>
            </div>
          ))}
        </div>
      )}
      {error && <div className="inspector-error">{error}</div>}
      {selected === null ? (
        <div className="inspector-muted">{t("history.selectSnapshot")}</div>
      ) : (
        <div className="history-diff">
          <div className="inspector-heading">{t("history.diff")}</div>
          <pre className="history-diff-lines" data-testid="history-diff">
            {visible.map((line, i) => (
              <div key={i} className="diff-line" data-kind={line.kind}>
                {MARKS[line.kind] + line.text}
              </div>
            ))}
          </pre>
          {diff.length > shown && (
            <div className="history-more">
              <span>{t("history.diffShown", { shown: n(shown), total: n(diff.length) })}</span>
              <button type="button" className="btn" onClick={() => setShown((s) => s + DIFF_PAGE)}>
                {t("history.showMoreDiff")}
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );
}
