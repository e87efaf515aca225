// The outline: one sortable table row per card.
import type { BeatFramework } from "../../../common/frameworks";
import { compactWordCount } from "../../../common/format";
import { useTranslation } from "../../../common/useTranslation";
import type { TranslationKey } from "../../../i18n/en";
import type { Card, CorkboardLayout, SortKey } from "../corkboard";
import { CardActionButtons, StatusChoice, useSummary, type CardActions } from "./CardView";
import { beatName } from "./sections";

const COLUMNS: [TranslationKey, SortKey | null][] = [
  ["plan.cork.col.index", "index"],
  ["plan.cork.col.title", "title"],
  ["plan.cork.col.part", "part"],
  ["plan.cork.col.status", "status"],
  ["plan.cork.col.words", "words"],
  ["plan.cork.col.pov", "pov"],
  ["plan.cork.col.setting", "setting"],
  ["plan.cork.col.beat", "beat"],
  ["plan.cork.col.threads", "threads"],
  ["plan.cork.col.tension", "tension"],
  ["plan.cork.col.flags", "needs_work"],
  ["plan.cork.col.actions", null],
];

interface OutlineProps {
  cards: Card[];
  layout: CorkboardLayout;
  counts: Record<string, number>;
  framework: BeatFramework;
  actions: CardActions;
  sortBy: (key: SortKey) => void;
}

export function OutlineTable({ cards, layout, counts, framework, actions, sortBy }: OutlineProps) {
  const { t, locale } = useTranslation();
  const summary = useSummary();
  const dash = (v: string | null | undefined) => (v && v.trim() !== "" ? v : "-");
  return (
    <table className="cork-outline" data-testid="cork-outline">
      <thead>
        <tr>
          {COLUMNS.map(([labelKey, key]) => {
            const label = t(labelKey);
            return (
            <th key={labelKey}>
              {key ? (
                <button type="button" className="cork-sort" data-sort={key} onClick={() => sortBy(key)}>
                  {label}
                  {layout.sort_key === key ? ` ${t(layout.sort_direction === "asc" ? "plan.cork.sort.asc" : "plan.cork.sort.desc")}` : ""}
                </button>
              ) : (
                label
              )}
            </th>
            );
          })}
        </tr>
      </thead>
      <tbody>
        {cards.map((c) => (
          <tr key={c.file} data-row={c.file}>
            <td>{c.index + 1}</td>
            <td>
              <button type="button" className="cork-outline-title" onClick={() => actions.open(c.file)}>
                {c.title}
              </button>
              <div className="cork-outline-summary">{summary(c)}</div>
            </td>
            <td>{c.partTitle}</td>
            <td>
              <StatusChoice card={c} actions={actions} />
            </td>
            <td>{compactWordCount(counts[c.file] ?? 0, locale)}</td>
            <td>{dash(c.pov)}</td>
            <td>{dash(c.setting)}</td>
            <td>{dash(beatName(c.beat, framework))}</td>
            <td>{dash((c.threads ?? []).join(", "))}</td>
            <td>{typeof c.tension === "number" ? c.tension : "-"}</td>
            <td>{c.needs_work ? t("plan.cork.needsWork") : c.revision_round > 0 ? t("plan.cork.round", { round: c.revision_round }) : "-"}</td>
            <td>
              <CardActionButtons card={c} actions={actions} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

