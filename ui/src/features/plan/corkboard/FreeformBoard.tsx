// The freeform board: cards placed anywhere, dragged with the pointer, snapped to a grid if asked.
import { memo, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { CARD_WIDTH, boardSize, defaultCardPosition, snapPoint, type Card, type Point } from "../corkboard";
import { CardView, isControl, type CardActions } from "./CardView";

interface FreeformProps {
  cards: Card[];
  positions: Record<string, Point>;
  snap: boolean;
  counts: Record<string, number>;
  actions: CardActions;
  place: (file: string, p: Point) => void;
}

interface FreeformGrip {
  down: (e: ReactPointerEvent<HTMLDivElement>, c: Card, i: number) => void;
  move: (e: ReactPointerEvent<HTMLDivElement>) => void;
  up: () => void;
}

interface FreeformCardProps {
  card: Card;
  index: number;
  x: number;
  y: number;
  words: number;
  actions: CardActions;
  dragging: boolean;
  grip: FreeformGrip;
}

// One card on the board; while another card is dragged its props stay the same, so only the
// dragged card is drawn again on each move.
const FreeformCard = memo(function FreeformCard({ card, index, x, y, words, actions, dragging, grip }: FreeformCardProps) {
  return (
    <CardView
      card={card}
      compact
      words={words}
      actions={actions}
      dragging={dragging}
      style={{ position: "absolute", left: x, top: y, width: CARD_WIDTH }}
      onPointerDown={(e) => grip.down(e, card, index)}
      onPointerMove={grip.move}
      onPointerUp={grip.up}
    />
  );
});

export function FreeformBoard({ cards, positions, snap, counts, actions, place }: FreeformProps) {
  const [live, setLive] = useState<{ file: string; at: Point } | null>(null);
  const grab = useRef<{ file: string; start: Point; px: number; py: number; at: Point } | null>(null);
  const at = (c: Card, i: number) => (live?.file === c.file ? live.at : positions[c.file] ?? defaultCardPosition(i));
  const placed = cards.map((c, i) => at(c, i));
  const size = boardSize(placed);

  const down = (e: ReactPointerEvent<HTMLDivElement>, c: Card, i: number) => {
    if (e.button !== 0 || isControl(e.target)) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const start = at(c, i);
    grab.current = { file: c.file, start, px: e.clientX, py: e.clientY, at: start };
    setLive({ file: c.file, at: start });
  };
  const move = (e: ReactPointerEvent<HTMLDivElement>) => {
    const g = grab.current;
    if (!g) return;
    const raw = { x: g.start.x + e.clientX - g.px, y: g.start.y + e.clientY - g.py };
    const next = snap ? snapPoint(raw) : raw;
    // A move that stays on the same grid point changes nothing on the board.
    if (next.x === g.at.x && next.y === g.at.y) return;
    g.at = next;
    setLive({ file: g.file, at: next });
  };
  const up = () => {
    const g = grab.current;
    if (!g) return;
    grab.current = null;
    setLive(null);
    place(g.file, snap ? snapPoint(g.at) : g.at);
  };
  // The cards hold one grip for good; it calls this render's handlers.
  const handlers = useRef({ down, move, up });
  handlers.current = { down, move, up };
  const grip = useMemo<FreeformGrip>(
    () => ({
      down: (e, c, i) => handlers.current.down(e, c, i),
      move: (e) => handlers.current.move(e),
      up: () => handlers.current.up(),
    }),
    [],
  );

  return (
    <div className="cork-board-scroll">
      <div
        className={`cork-board${snap ? " snap" : ""}`}
        data-testid="cork-board"
        style={{ width: size.width, height: size.height }}
      >
        {cards.map((c, i) => (
          <FreeformCard
            key={c.file}
            card={c}
            index={i}
            x={placed[i].x}
            y={placed[i].y}
            words={counts[c.file] ?? 0}
            actions={actions}
            dragging={live?.file === c.file}
            grip={grip}
          />
        ))}
      </div>
    </div>
  );
}

