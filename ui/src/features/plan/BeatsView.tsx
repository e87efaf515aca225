// The beat sheet: the project's framework and one row per beat with the chapter that holds it.
import { useMemo, useState } from "react";
import * as actions from "./actions";
import { errorText } from "../../base/bridge";
import { flattenChapters, type FlatChapter } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useSettingsStore } from "../../base/stores/settingsStore";
import type { Project } from "../../base/types";
import { GlossaryTerm } from "../glossary";
import { useTranslation } from "../../common/useTranslation";
import { beatAssignments, beatWords, filledBeats } from "./beats";
import {
  ACT_COLORS,
  ACT_ROW_BACKGROUNDS,
  DEFAULT_FRAMEWORK_ID,
  STATUS_COLORS,
  allFrameworks,
  customFrameworks,
  frameworkById,
  isBuiltInFrameworkId,
  type Beat,
} from "../../common/frameworks";


export function BeatsView() {
  const { t } = useTranslation();
  const project = useProjectStore((s) => s.project);
  const counts = useProjectStore((s) => s.chapterWordCounts);
  const openChapterTab = useProjectStore((s) => s.openChapterTab);
  const rawCustom = useSettingsStore((s) => s.settings.custom_beat_frameworks);
  const custom = useMemo(() => customFrameworks(rawCustom), [rawCustom]);
  const chapters = useMemo(() => flattenChapters(project?.structure), [project?.structure]);
  const [pickerFor, setPickerFor] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  if (!project) return null;
  const current = typeof project.beats_framework === "string" && project.beats_framework ? project.beats_framework : DEFAULT_FRAMEWORK_ID;
  const framework = frameworkById(current, custom);
  const assigned = beatAssignments(chapters);
  const filled = filledBeats(framework, assigned);
  const words = (c: FlatChapter) => counts[c.file] ?? 0;

  const run = async (action: (path: string) => Promise<Project>, after?: () => void) => {
    const path = project.path;
    try {
      await action(path);
      setError(null);
      after?.();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const chooseFramework = (id: string) => {
    if (id === current) return;
    void run((path) => actions.chooseBeatsFramework(path, id));
  };
  const setBeat = (file: string, beat: string, after?: () => void) =>
    void run((path) => actions.updateChapterMetadata(path, file, { beat }), after);

  return (
    <div className="beats-view" data-testid="beats-view">
      <div className="beats-header">
        <label className="beats-framework">
          <GlossaryTerm term="framework">{t("plan.beats.framework")}</GlossaryTerm>
          <select
            aria-label={t("plan.beats.framework")}
            data-testid="beats-framework"
            value={current}
            onChange={(e) => chooseFramework(e.target.value)}
          >
            {allFrameworks(custom).map((f, i) => (
              <option key={`${f.id}:${i}`} value={f.id}>
                {isBuiltInFrameworkId(f.id) ? f.label : t("plan.beats.custom", { label: f.label })}
              </option>
            ))}
          </select>
        </label>
        <div className="beats-legend">
          {([1, 2, 3] as const).map((act) => (
            <span key={act}>
              <span style={{ color: ACT_COLORS[act] }}>●</span>
              {` ${t("plan.beats.act", { act: "I".repeat(act) })}`}
            </span>
          ))}
        </div>
        <div className="beats-filled" data-testid="beats-filled">{t("plan.beats.filled", { filled, total: framework.beats.length })}</div>
      </div>
      <div className="beats-rows">
        {framework.beats.map((beat) => (
          <BeatRow
            key={beat.id}
            beat={beat}
            holder={assigned.get(beat.id) ?? null}
            words={words}
            pickerOpen={pickerFor === beat.id}
            togglePicker={() => setPickerFor(pickerFor === beat.id ? null : beat.id)}
            openChapter={openChapterTab}
            clear={(file) => setBeat(file, "")}
            pick={(file) => setBeat(file, beat.id, () => setPickerFor(null))}
            chapters={chapters}
          />
        ))}
      </div>
      {error !== null && (
        <div className="plan-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

interface BeatRowProps {
  beat: Beat;
  holder: FlatChapter | null;
  words: (c: FlatChapter) => number;
  pickerOpen: boolean;
  togglePicker: () => void;
  openChapter: (file: string) => void;
  clear: (file: string) => void;
  pick: (file: string) => void;
  chapters: readonly FlatChapter[];
}

function BeatRow({ beat, holder, words, pickerOpen, togglePicker, openChapter, clear, pick, chapters }: BeatRowProps) {
  const { n, t } = useTranslation();
  const colour = beat.color ?? ACT_COLORS[beat.act];
  const style = {
    background: ACT_ROW_BACKGROUNDS[beat.act],
    borderTopColor: holder ? "var(--border)" : "rgba(201,100,66,.3)",
    borderRightColor: holder ? "var(--border)" : "rgba(201,100,66,.3)",
    borderBottomColor: holder ? "var(--border)" : "rgba(201,100,66,.3)",
    borderLeftColor: colour,
    borderLeftWidth: 3,
    // An empty beat is told by its dashed border and its text, not by fading: faded, its
    // muted figures would fall under 4.5:1.
  };
  return (
    <div className="beat-row-wrap" data-beat={beat.id}>
      <div className="beat-row" style={style}>
        <div className="beat-pct">{`${beat.pct}%`}</div>
        <div className="beat-name">
          <span title={beat.description ?? beat.hint}>
            <GlossaryTerm term={beat.id}>{beat.name}</GlossaryTerm>
          </span>
          <div className="beat-act">
            <GlossaryTerm term="act">{t("plan.beats.act", { act: beat.act })}</GlossaryTerm>
          </div>
        </div>
        <div className="beat-slot">
          {holder ? (
            <button
              type="button"
              className="beat-chapter"
              style={{ borderLeft: `3px solid ${STATUS_COLORS[holder.status] ?? STATUS_COLORS.draft}` }}
              onClick={() => openChapter(holder.file)}
            >
              <span className="beat-chapter-title">{holder.title}</span>
              <span className="beat-chapter-words">
                {beatWords(words(holder))}
                {beat.expected_words !== undefined ? ` / ${beatWords(beat.expected_words)}` : ""}
              </span>
            </button>
          ) : (
            <button type="button" className="beat-empty" onClick={togglePicker}>
              {`＋ ${beat.hint ?? t("plan.beats.noChapter")}`}
            </button>
          )}
        </div>
        <div className="beat-actions">
          <button type="button" className="btn" onClick={togglePicker}>
            {t(holder ? "plan.beats.swap" : "plan.beats.pick")}
          </button>
          {holder && (
            <button type="button" className="btn" onClick={() => clear(holder.file)}>
              {t("plan.beats.clear")}
            </button>
          )}
        </div>
      </div>
      {pickerOpen && (
        <div className="beat-picker" data-testid="beat-picker">
          <div className="beat-picker-head">
            <span>{t("plan.beats.pickChapter")}</span>
            <button type="button" className="btn" onClick={togglePicker}>
              {t("common.cancel")}
            </button>
          </div>
          {chapters.map((c) => (
            <button
              key={c.file}
              type="button"
              className={`beat-picker-row${holder?.file === c.file ? " current" : ""}`}
              data-file={c.file}
              onClick={() => pick(c.file)}
            >
              <span style={{ color: STATUS_COLORS[c.status] ?? STATUS_COLORS.draft }}>●</span>
              <span className="beat-picker-title">{c.title}</span>
              {c.beat ? <span className="beat-picker-already">{t("plan.beats.already", { beat: c.beat })}</span> : null}
              <span className="beat-picker-words">{t("plan.beats.wordsShort", { count: n(words(c)) })}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
