// The whole book as one strip of word-sized chapter blocks with aligned rows above and below.
import { useMemo, useState, type KeyboardEvent, type ReactNode } from "react";
import { flattenChapters } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { ACT_COLORS, STATUS_COLORS, customFrameworks, frameworkById } from "../../common/frameworks";
import { InsightPanel } from "./InsightPanel";
import {
  LOCATION_PALETTE,
  POV_PALETTE,
  anyTension,
  beatTitle,
  gapBox,
  layoutBlocks,
  partBands,
  storyGap,
  stripWidth,
  tensionPath,
  textColour,
  threadLanes,
  timelineInsights,
  type Block,
} from "./timeline";
import { two, usePlanTexts } from "./text";

const MAX_LANES = 10;

function Row({ title, subtitle, width, height, children }: { title: ReactNode; subtitle?: string; width: number; height: number; children?: ReactNode }) {
  return (
    <div className="tl-row" style={{ gridTemplateColumns: `160px ${width}px` }}>
      <div className="tl-gutter">
        <div className="tl-row-title">{title}</div>
        {subtitle && <div className="tl-row-sub">{subtitle}</div>}
      </div>
      <div className="tl-track" style={{ width, height }}>
        {children}
      </div>
    </div>
  );
}

function ValueRow({ blocks, value, palette }: { blocks: Block[]; value: (b: Block) => string; palette: readonly string[] }) {
  return (
    <>
      {blocks.map((b) => {
        const v = value(b).trim();
        const w = Math.max(2, b.width - 2);
        return (
          <div
            key={b.chapter.file}
            className="tl-value"
            title={v || "—"}
            style={{
              left: b.x,
              width: w,
              background: v ? textColour(v, palette) : "var(--border)",
              color: "#1a1410",
              fontWeight: 500,
            }}
          >
            {v && b.width > 28 ? v : ""}
          </div>
        );
      })}
    </>
  );
}

export function TimelineView() {
  const { n, t } = useTranslation();
  const texts = usePlanTexts();
  const project = useProjectStore((s) => s.project);
  const counts = useProjectStore((s) => s.chapterWordCounts);
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const rawCustom = useSettingsStore((s) => s.settings.custom_beat_frameworks);
  const setPlanView = useUiStore((s) => s.setPlanView);
  const [hoverLane, setHoverLane] = useState<string | null>(null);
  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const blocks = useMemo(() => layoutBlocks(chapters, counts), [chapters, counts]);
  const notices = useMemo(() => timelineInsights(chapters, openChapterTab, texts), [chapters, openChapterTab, texts]);

  if (!project) return null;
  if (chapters.length === 0)
    return (
      <div className="plan-empty" data-testid="plan-empty-timeline">
        Add chapters to populate the timeline.
      </div>
    );

  const width = stripWidth(blocks);
  const bands = partBands(project.structure, blocks);
  const framework = frameworkById(
    typeof project.beats_framework === "string" ? project.beats_framework : "",
    customFrameworks(rawCustom),
  );
  const tension = anyTension(chapters) ? tensionPath(blocks) : null;
  const dated = chapters.some((c) => typeof c.story_date === "string" && c.story_date.trim() !== "");
  const gap = dated ? storyGap(chapters) : null;
  const lanes = threadLanes(chapters);
  const drawn = lanes.slice(0, MAX_LANES);
  const toThreads = () => setPlanView("threads");
  const laneKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      toThreads();
    }
  };

  return (
    <div className="timeline" data-testid="timeline">
      <div className="tl-strip">
        <Row title={t("plan.tl.tension")} subtitle={t("plan.tl.tensionSub")} width={width} height={tension ? 70 : 24}>
          {tension ? (
            <svg width={width} height={70} className="tl-tension" data-testid="tl-tension">
              <defs>
                <linearGradient id="tl-tension-fill" x1="0" y1="0" x2="0" y2="1">
                  <stop offset="0%" stopColor="var(--accent)" stopOpacity={0.3} />
                  <stop offset="100%" stopColor="var(--accent)" stopOpacity={0} />
                </linearGradient>
              </defs>
              {[0, 35, 70].map((y) => (
                <line key={y} x1={0} x2={width} y1={y} y2={y} stroke="var(--border)" strokeDasharray="2 4" />
              ))}
              <path d={tension.area} fill="url(#tl-tension-fill)" />
              <path d={tension.line} fill="none" stroke="var(--accent)" strokeWidth={1.5} data-testid="tl-tension-line" />
              {tension.points.map((p, i) => (
                <circle key={i} cx={p.x} cy={p.y} r={2.5} fill="var(--accent)" />
              ))}
            </svg>
          ) : (
            <div className="tl-hint">{t("plan.tl.noTension")}</div>
          )}
        </Row>
        <Row title={t("plan.tl.structure")} subtitle={t("plan.tl.structureSub")} width={width} height={(bands.length > 0 ? 22 : 0) + 80}>
          {bands.map((band, i) => (
            <div
              key={i}
              className="tl-band"
              data-testid="tl-band"
              style={{ left: band.from, width: band.to - band.from, borderTop: `2px solid ${band.colour}`, background: band.background }}
            >
              {band.label}
            </div>
          ))}
          <div className="tl-blocks" style={{ top: bands.length > 0 ? 22 : 0 }}>
            {blocks.map((b) => (
              <button
                key={b.chapter.file}
                type="button"
                className="tl-block"
                data-file={b.chapter.file}
                title={t("plan.tl.blockTitle", { title: b.chapter.title, words: n(b.words) })}
                style={{ left: b.x, width: Math.max(2, b.width - 2), borderLeft: `3px solid ${STATUS_COLORS[b.chapter.status] ?? STATUS_COLORS.draft}` }}
                onClick={() => openChapterTab(b.chapter.file)}
              >
                <span className="tl-block-num">{two(b.index + 1)}</span>
                <span className="tl-block-title">{b.chapter.title}</span>
              </button>
            ))}
            {framework.beats.map((beat, i) => {
              const x = (width * beat.pct) / 100;
              const colour = beat.color ?? ACT_COLORS[beat.act];
              const align = beat.pct <= 2 ? "start" : beat.pct >= 98 ? "end" : "centre";
              return (
                <div
                  key={beat.id}
                  className={`tl-beat tl-beat-${align}`}
                  style={{ left: x }}
                  title={beatTitle(beat)}
                >
                  <div className="tl-beat-line" style={{ background: `linear-gradient(transparent, ${colour}, transparent)`, opacity: 0.55 }} />
                  <div className="tl-beat-label" style={{ top: i % 2 === 0 ? 52 : 64, borderLeft: `2px solid ${colour}`, paddingLeft: 3 }}>
                    {beat.name}
                  </div>
                </div>
              );
            })}
          </div>
        </Row>
        <Row title={t("plan.tl.pov")} subtitle={t("plan.tl.povSub")} width={width} height={22}>
          <ValueRow blocks={blocks} value={(b) => b.chapter.pov ?? ""} palette={POV_PALETTE} />
        </Row>
        <Row title={t("plan.tl.location")} subtitle={t("plan.tl.locationSub")} width={width} height={22}>
          <ValueRow blocks={blocks} value={(b) => b.chapter.setting ?? ""} palette={LOCATION_PALETTE} />
        </Row>
        {dated && (
          <Row title={t("plan.tl.storyTime")} subtitle={t("plan.tl.storyTimeSub")} width={width} height={22}>
            {blocks.map((b) => {
              const d = typeof b.chapter.story_date === "string" ? b.chapter.story_date.trim() : "";
              return d ? (
                <div key={b.chapter.file} className="tl-date" title={d} style={{ left: b.x, width: Math.max(2, b.width - 2) }}>
                  {b.width > 64 ? d : "·"}
                </div>
              ) : (
                <div key={b.chapter.file} className="tl-date tl-date-none" title={t("plan.tl.noStoryDate")} style={{ left: b.x, width: Math.max(2, b.width - 2) }}>
                  ∅
                </div>
              );
            })}
            {gap && (
              <div
                className="tl-gap"
                data-testid="tl-gap"
                style={{ ...gapBox(blocks, gap), border: "1px dashed #c96442" }}
              >
                {t("plan.tl.gap", { days: Math.round(gap.days) })}
              </div>
            )}
          </Row>
        )}
        {lanes.length > 0 && (
          <>
            <div className="tl-lanes-head" data-testid="tl-lanes-head">
              {t("plan.tl.lanesHead", { drawn: drawn.length, total: lanes.length })}
            </div>
            {drawn.map((lane) => {
              const first = blocks[lane.indexes[0]];
              const last = blocks[lane.indexes[lane.indexes.length - 1]];
              const hot = hoverLane === lane.name;
              const colour = hot ? "var(--accent)" : lane.colour;
              return (
                <div
                  key={lane.name}
                  role="button"
                  tabIndex={0}
                  className="tl-lane"
                  data-lane={lane.name}
                  title={t("plan.tl.openThreads", { name: lane.name })}
                  onClick={toThreads}
                  onKeyDown={laneKey}
                  onMouseEnter={() => setHoverLane(lane.name)}
                  onMouseLeave={() => setHoverLane(null)}
                >
                  <Row title={lane.name} width={width} height={14}>
                    <div
                      className="tl-lane-bar"
                      style={{ left: first.x + 2, width: Math.max(0, last.x + last.width - 2 - (first.x + 2)), background: colour, opacity: hot ? 0.9 : 0.5 }}
                    />
                    {lane.indexes.map((i) => (
                      <span
                        key={i}
                        className="tl-lane-dot"
                        title={t("plan.tl.dotTitle", { title: blocks[i].chapter.title })}
                        style={{ left: blocks[i].x + blocks[i].width / 2 - 3, background: colour }}
                      />
                    ))}
                  </Row>
                </div>
              );
            })}
            {lanes.length > MAX_LANES && (
              <div className="tl-row" style={{ gridTemplateColumns: `160px ${width}px` }}>
                <div className="tl-gutter" data-testid="tl-more">{t("plan.tl.moreLanes", { count: n(lanes.length - MAX_LANES) })}</div>
                <div>
                  <button type="button" className="btn" onClick={toThreads}>
                    {t("plan.tl.viewAllThreads")}
                  </button>
                </div>
              </div>
            )}
          </>
        )}
      </div>
      <InsightPanel notices={notices} />
    </div>
  );
}
