// The grouped card view: a section for each group, cards dragged between them with the mouse.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useTranslation } from "../../../common/useTranslation";
import { canDragIn, type CorkboardLayout, type DropTarget, type Section } from "../corkboard";
import { CardView, isControl, type CardActions } from "./CardView";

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
  const [drag, setDrag] = useState<{ file: string; x: number; y: number; active: boolean } | null>(null);
  const [hot, setHot] = useState<string | null>(null);
  const dragRef = useRef(drag);
  dragRef.current = drag;
  const sectionsRef = useRef(sections);
  sectionsRef.current = sections;

  useEffect(() => {
    if (drag === null) return;
    const targetAt = (x: number, y: number): DropTarget | null => {
      const el = document.elementFromPoint(x, y);
      const card = el?.closest?.("[data-cork-card]") as HTMLElement | null;
      if (card?.dataset.corkCard) return { kind: "card", file: card.dataset.corkCard };
      const sec = el?.closest?.("[data-cork-section]") as HTMLElement | null;
      const section = sectionsRef.current.find((s) => s.key === sec?.dataset.corkSection);
      return section ? { kind: "section", section } : null;
    };
    const sectionKeyAt = (x: number, y: number) =>
      ((document.elementFromPoint(x, y)?.closest?.("[data-cork-section]") as HTMLElement | null)?.dataset.corkSection ?? null);
    const onMove = (e: MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.active) {
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) <= DRAG_THRESHOLD) return;
        setDrag({ ...d, active: true });
      }
      setHot(sectionKeyAt(e.clientX, e.clientY));
    };
    const onUp = (e: MouseEvent) => {
      const d = dragRef.current;
      setDrag(null);
      setHot(null);
      if (!d?.active) return;
      const target = targetAt(e.clientX, e.clientY);
      if (target) drop(d.file, target);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    // The listeners read the drag through refs; they are set up once per press.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [drag !== null]);

  const press = (e: ReactMouseEvent, file: string) => {
    if (e.button !== 0 || !canDragIn(mode) || isControl(e.target)) return;
    e.preventDefault();
    setDrag({ file, x: e.clientX, y: e.clientY, active: false });
  };

  const { t, tc } = useTranslation();
  return (
    <div className="cork-sections">
      {sections.map((s) => (
        <section key={s.key} className={`cork-section${hot === s.key && drag?.active ? " hot" : ""}`} data-cork-section={s.key}>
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
                  dragging={drag?.active === true && drag.file === c.file}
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

