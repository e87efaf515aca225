// The grouped card view: a section for each group, cards dragged between them with the mouse
// (a press moved past a few pixels in any direction).
import { useState, type MouseEvent as ReactMouseEvent } from "react";
import { useDragGesture } from "../../../common/useDragGesture";
import { useTranslation } from "../../../common/useTranslation";
import type { CorkboardLayout } from "../corkboard";
import { CardView, isControl, type CardActions } from "./CardView";
import { canDragIn, type DropTarget, type Section } from "./sections";

const DRAG_THRESHOLD = 4;

interface CardSectionsProps {
  sections: Section[];
  mode: CorkboardLayout["group_mode"];
  compact: boolean;
  counts: Record<string, number>;
  actions: CardActions;
  add: (section: Section) => void;
  drop: (file: string, target: DropTarget) => void;
}

export function CardSections({ sections, mode, compact, counts, actions, add, drop }: CardSectionsProps) {
  const [hot, setHot] = useState<string | null>(null);
  const targetAt = (x: number, y: number): DropTarget | null => {
    const el = document.elementFromPoint(x, y);
    const card = el?.closest?.("[data-cork-card]") as HTMLElement | null;
    if (card?.dataset.corkCard) return { kind: "card", file: card.dataset.corkCard };
    const sec = el?.closest?.("[data-cork-section]") as HTMLElement | null;
    const section = sections.find((s) => s.key === sec?.dataset.corkSection);
    return section ? { kind: "section", section } : null;
  };
  const sectionKeyAt = (x: number, y: number) =>
    ((document.elementFromPoint(x, y)?.closest?.("[data-cork-section]") as HTMLElement | null)?.dataset.corkSection ?? null);

  const gesture = useDragGesture<string>({
    threshold: DRAG_THRESHOLD,
    onMove: (_file, { at }) => setHot(sectionKeyAt(at.x, at.y)),
    onDrop: (file, { at }) => {
      setHot(null);
      const target = targetAt(at.x, at.y);
      if (target) drop(file, target);
    },
    onCancel: () => setHot(null),
  });
  const drag = gesture.drag?.dragging ? gesture.drag.item : null;

  const press = (e: ReactMouseEvent, file: string) => {
    if (!canDragIn(mode) || isControl(e.target)) return;
    if (gesture.press(e, file)) e.preventDefault();
  };

  const { t, tc } = useTranslation();
  return (
    <div className="cork-sections">
      {sections.map((s) => (
        <section key={s.key} className={`cork-section${hot === s.key && drag !== null ? " hot" : ""}`} data-cork-section={s.key}>
          <div className="cork-section-head">
            <span className="cork-section-label">{s.label}</span>
            <span className="cork-section-count">{tc("plan.cork.chapterCount", s.cards.length)}</span>
            {s.canAdd && (
              <button type="button" className="btn" onClick={() => add(s)}>
                {t("plan.cork.add")}
              </button>
            )}
          </div>
          {s.cards.length === 0 ? (
            <div className="cork-drop-hint">{t("plan.cork.dropHint")}</div>
          ) : (
            <div className="cork-grid">
              {s.cards.map((c) => (
                <CardView
                  key={c.file}
                  card={c}
                  compact={compact}
                  words={counts[c.file] ?? 0}
                  actions={actions}
                  dragging={drag === c.file}
                  onMouseDown={(e) => press(e, c.file)}
                />
              ))}
            </div>
          )}
        </section>
      ))}
    </div>
  );
}

