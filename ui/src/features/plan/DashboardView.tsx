// The overview: today's words against the goal, the streak, the manuscript against its
// target, the last 30 days and the chapters that need attention.
import { useEffect, useMemo, useRef, useState } from "react";
import * as actions from "./actions";
import { countWords } from "../../base/textStats";
import { flattenChapters, localDateText } from "../../base/stores/helpers";
import { chapterText, useProjectStore } from "../../base/stores/projectStore";
import { attentionList, dayGoal, heatColour, heatMapDays, todoMarkers, writingStreak, type TodoMarker } from "./dashboard";
import { useTranslation } from "../../common/useTranslation";
import { numberTag } from "../../i18n/locales";
import { planNow } from "./clock";
import { two, usePlanTexts } from "./text";

export interface ChapterScan {
  file: string;
  words: number;
  markers: TodoMarker[];
}

// Scans are numbered; a scan that finds a newer one started throws its results away.
let scanGeneration = 0;
// Chapters asked for at the same time, so a long book is not one round trip per chapter;
// each round trip waits on both processes, and fewer waves finish sooner on a busy machine.
const PARALLEL_READS = 32;

/** Reads every chapter in reading order, counting words into the store and collecting markers. */
export async function scanChapters(): Promise<ChapterScan[] | null> {
  const generation = ++scanGeneration;
  const { project } = useProjectStore.getState();
  if (!project) return [];
  const chapters = flattenChapters(project.structure);
  // Each text is counted as soon as it is there, so the work is spread between the replies
  // instead of holding the page at the end.
  const out: ChapterScan[] = new Array(chapters.length);
  let next = 0;
  const worker = async () => {
    while (next < chapters.length && generation === scanGeneration) {
      const i = next++;
      const c = chapters[i];
      let text = chapterText(c.file);
      if (text === undefined) {
        try {
          text = await actions.readChapter(project.path, c.file);
        } catch {
          text = "";
        }
        if (typeof text !== "string") text = "";
      }
      out[i] = { file: c.file, words: countWords(text), markers: todoMarkers(text, c.file, c.title) };
    }
  };
  await Promise.all(Array.from({ length: Math.min(PARALLEL_READS, chapters.length) }, worker));
  if (generation !== scanGeneration) return null;
  const store = useProjectStore.getState();
  for (const scan of out) store.updateChapterWords(scan.file, scan.words);
  return out;
}

function Figure({ label, value, sub, pct }: { label: string; value: string; sub: string; pct?: number }) {
  return (
    <div className="dash-figure">
      <div className="dash-figure-label">{label}</div>
      <div className="dash-figure-value">{value}</div>
      <div className="dash-figure-sub">{sub}</div>
      {pct !== undefined && (
        <div className="dash-bar">
          <div className="dash-bar-fill" style={{ width: `${pct}%` }} />
        </div>
      )}
    </div>
  );
}

export function DashboardView() {
  const { n: fmt, t, tc, locale } = useTranslation();
  const texts = usePlanTexts();
  const project = useProjectStore((s) => s.project);
  const stats = useProjectStore((s) => s.writingStats);
  const settingsGoal = useProjectStore((s) => s.settings.goal_words);
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const [scan, setScan] = useState<ChapterScan[]>([]);
  const [reading, setReading] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    setReading(true);
    void scanChapters().then((result) => {
      if (result === null || !mounted.current) return;
      setScan(result);
      setReading(false);
    });
  }, [project?.path, project?.structure]);

  const now = planNow();
  const todayKey = localDateText(now);
  const today = stats.days[todayKey] ?? { words_written: 0, goal_words: settingsGoal, sessions: 0 };
  const goal = dayGoal(today.goal_words, settingsGoal);
  const todayPct = Math.min(100, Math.round((today.words_written / Math.max(1, goal)) * 100));
  const streak = writingStreak(stats.days, now);

  const scannedWords = new Map(scan.map((s) => [s.file, s.words]));
  const manuscriptWords = chapters.reduce((sum, c) => sum + (scannedWords.get(c.file) ?? 0), 0);
  const target = typeof project?.target_word_count === "number" ? project.target_word_count : 0;
  const markerCounts: Record<string, number> = {};
  for (const s of scan) markerCounts[s.file] = s.markers.length;
  const attention = attentionList(chapters, markerCounts, texts);

  const heat = heatMapDays(stats.days, settingsGoal, now);
  const heatWords = heat.reduce((sum, d) => sum + d.words, 0);
  const writingDays = heat.filter((d) => d.bucket > 0).length;

  const lastIndex = (() => {
    if (chapters.length === 0) return -1;
    const i = chapters.findIndex((c) => c.file === stats.last_edited_chapter);
    return i >= 0 ? i : 0;
  })();
  const last = lastIndex >= 0 ? chapters[lastIndex] : null;
  const date = new Date(now);

  let manuscriptSub: string;
  let manuscriptPct: number | undefined;
  if (target > 0) {
    manuscriptPct = Math.min(100, Math.round((manuscriptWords / target) * 100));
    manuscriptSub = t("plan.dash.ofTarget", { pct: manuscriptPct, target: fmt(target) });
  } else if (reading) manuscriptSub = t("plan.dash.reading");
  else manuscriptSub = tc("plan.dash.chapters", chapters.length);

  return (
    <div className="dashboard" data-testid="dashboard">
      <div className="dash-today-row">
        <div>
          <h2 className="dash-heading">{t("plan.dash.today")}</h2>
          <div className="dash-date">
            {date.toLocaleDateString(numberTag(locale), { weekday: "long", month: "long", day: "numeric" })} ·{" "}
            {date.toLocaleTimeString(numberTag(locale), { hour: "numeric", minute: "2-digit" })}
          </div>
        </div>
        {last && (
          <button type="button" className="btn dash-continue" onClick={() => openChapterTab(last.file)}>
            {t("plan.dash.continue", { project: project?.title ?? "", n: two(lastIndex + 1), title: last.title })}
          </button>
        )}
      </div>
      <div className="dash-figures">
        <Figure
          label={t("plan.dash.wordsToday")}
          value={fmt(today.words_written)}
          sub={t("plan.dash.goalLine", { goal: fmt(goal), pct: todayPct })}
          pct={todayPct}
        />
        <Figure
          label={t("plan.dash.streak")}
          value={tc("plan.dash.days", streak)}
          sub={t(streak === 0 ? "plan.dash.startOne" : "plan.dash.streakHint")}
        />
        <Figure label={t("plan.dash.manuscript")} value={fmt(manuscriptWords)} sub={manuscriptSub} pct={manuscriptPct} />
      </div>
      <section className="dash-heat">
        <div className="dash-heat-title">{t("plan.dash.last30")}</div>
        <div className="dash-heat-line" data-testid="dash-heat-line">
          {tc("plan.dash.heatLine", writingDays, { words: fmt(heatWords), days: fmt(writingDays) })}
        </div>
        <div className="dash-heat-grid">
          {heat.map((d) => (
            <div
              key={d.key}
              className="dash-heat-cell"
              data-bucket={d.bucket}
              title={t("plan.dash.cellTitle", { day: d.key, words: fmt(d.words) })}
              style={{ background: heatColour(d.bucket) }}
            />
          ))}
        </div>
      </section>
      <section className="dash-attention">
        <h3 className="dash-subheading">{t("plan.dash.pickUp")}</h3>
        {attention.length === 0 ? (
          <div className="dash-empty">{t("plan.dash.nothing")}</div>
        ) : (
          attention.map((a) => (
            <button key={a.file} type="button" className="dash-attention-row" onClick={() => openChapterTab(a.file)}>
              <span className="dash-attention-title">{a.title}</span>
              <span className={a.accent ? "dash-attention-label accent" : "dash-attention-label"}>{a.label}</span>
            </button>
          ))
        )}
      </section>
    </div>
  );
}
