// One chapter as an index card, with its status choice and its action buttons.
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";
import type { ChapterStatus } from "../../../base/types";
import { compactWordCount } from "../../../common/format";
import { useTranslation } from "../../../common/useTranslation";
import type { Card } from "../corkboard";
import { summaryOf } from "./draft";

const STATUS_BORDER: Record<string, string> = { draft: "var(--muted)", revised: "var(--accent)", final: "#8fb58a" };

export interface CardActions {
  open: (file: string) => void;
  edit: (card: Card) => void;
  rename: (card: Card) => void;
  remove: (card: Card) => void;
  status: (card: Card, status: ChapterStatus) => void;
}

/** True when a press starts on a control inside a card, which never starts a drag. */
export const isControl = (el: EventTarget | null) =>
  el instanceof Element && el.closest("button, input, textarea, select, a, label") !== null;

export function StatusChoice({ card, actions }: { card: Card; actions: CardActions }) {
  const { t } = useTranslation();
  return (
    <select
      className="input cork-status-choice"
      aria-label={t("plan.cork.status")}
      value={card.status}
      onChange={(e) => actions.status(card, e.target.value as ChapterStatus)}
    >
      <option value="draft">{t("plan.cork.draft")}</option>
      <option value="revised">{t("plan.cork.revised")}</option>
      <option value="final">{t("plan.cork.final")}</option>
    </select>
  );
}

export function CardActionButtons({ card, actions }: { card: Card; actions: CardActions }) {
  const { t } = useTranslation();
  return (
    <div className="cork-card-actions">
      <button type="button" className="btn" onClick={() => actions.edit(card)}>
        {t("plan.cork.edit")}
      </button>
      <button type="button" className="btn" onClick={() => actions.rename(card)}>
        {t("plan.cork.rename")}
      </button>
      <button type="button" className="btn" onClick={() => actions.remove(card)}>
        {t("plan.cork.delete")}
      </button>
    </div>
  );
}

/** The card's summary in the interface language ("No synopsis yet." when it has none). */
export function useSummary() {
  const { t } = useTranslation();
  return (c: Card) => summaryOf(c) ?? t("plan.cork.noSynopsis");
}

interface CardViewProps {
  card: Card;
  compact: boolean;
  words: number;
  actions: CardActions;
  dragging?: boolean;
  onMouseDown?: (e: ReactMouseEvent) => void;
  onPointerDown?: (e: ReactPointerEvent<HTMLDivElement>) => void;
  style?: React.CSSProperties;
}

export function CardView({ card, compact, words, actions, dragging, style, ...handlers }: CardViewProps) {
  const { t, tc, locale } = useTranslation();
  const summary = useSummary();
  const tags = (card.tags ?? []).slice(0, compact ? 2 : 4);
  const threads = (card.threads ?? []).length;
  const refs = (card.codex_refs ?? []).length;
  const value = (v: string | null | undefined) => v?.trim() || "-";
  return (
    <div
      className={`cork-card${compact ? " compact" : ""}`}
      data-cork-card={card.file}
      style={{ borderLeft: `3px solid ${STATUS_BORDER[card.status] ?? STATUS_BORDER.draft}`, opacity: dragging ? 0.45 : 1, ...style }}
      {...handlers}
    >
      <div className="cork-card-top">
        <span className="cork-handle" title={t("plan.cork.drag")}>
          ::
        </span>
        <StatusChoice card={card} actions={actions} />
        {card.revision_round > 0 && <span className="cork-chip">{t("plan.cork.round", { round: card.revision_round })}</span>}
        {card.needs_work && <span className="cork-chip cork-chip-warn">{t("plan.cork.needsWork")}</span>}
        <span className="cork-words">{compactWordCount(words, locale)}</span>
      </div>
      <button type="button" className={`cork-card-title lines-${compact ? 1 : 2}`} onClick={() => actions.open(card.file)}>
        {card.title}
      </button>
      <div className={`cork-summary lines-${compact ? 2 : 4}`}>{summary(card)}</div>
      {!compact && (
        <div className="cork-fields">
          <span>{t("plan.cork.povValue", { value: value(card.pov) })}</span>
          <span>{t("plan.cork.settingValue", { value: value(card.setting) })}</span>
          <span>{t("plan.cork.beatValue", { value: value(card.beat) })}</span>
          <span>{t("plan.cork.dateValue", { value: value(card.story_date) })}</span>
        </div>
      )}
      <div className="cork-chips">
        {tags.map((tag) => (
          <span key={tag} className="cork-chip">{`#${tag}`}</span>
        ))}
        <span className="cork-chip">{tc("plan.cork.threadCount", threads)}</span>
        <span className="cork-chip">{tc("plan.cork.codexCount", refs)}</span>
      </div>
      <CardActionButtons card={card} actions={actions} />
    </div>
  );
}
