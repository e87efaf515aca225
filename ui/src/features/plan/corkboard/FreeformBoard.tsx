// The freeform board: cards placed anywhere, dragged with the pointer, snapped to a grid if asked.
import { memo, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useDragGesture } from "../../../common/useDragGesture";
import type { Card, Point } from "../corkboard";
import { CardView, isControl, type CardActions } from "./CardView";
import { CARD_WIDTH, boardSize, defaultCardPosition, snapPoint } from "./freeform";

interface FreeformProps {
  cards: Card[];
  positions: Record<string, Point>;
  snap: boolean;
  counts: Record<string, number>;
  actions: CardActions;
  place: (file: string, p: Point) => void;
}

type Grip = (e: ReactPointerEvent<HTMLDivElement>, c: Card, i: number) => void;

interface FreeformCardProps {
  card: Card;
  index: number;
  x: number;
  y: number;
  words: number;
  actions: CardActions;
  dragging: boolean;
  grip: Grip;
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
      onPointerDown={(e) => grip(e, card, index)}
    />
  );
});

/** The card held: its file and where it stood when pressed. */
interface Held {
  file: string;
  from: Point;
}

export function FreeformBoard({ cards, positions, snap, counts, actions, place }: FreeformProps) {
  const [live, setLive] = useState<{ file: string; at: Point } | null>(null);
  // Where the held card is drawn, read by the next move and by the drop.
  const shown = useRef<Point | null>(null);
  const at = (c: Card, i: number) => (live?.file === c.file ? live.at : positions[c.file] ?? defaultCardPosition(i));
  const placed = cards.map((c, i) => at(c, i));
  const size = boardSize(placed);

  // No threshold: the card follows the pointer from the press on.
  const gesture = useDragGesture<Held>({
    onStart: ({ file, from }) => {
      shown.current = from;
      setLive({ file, at: from });
    },
    onMove: ({ file, from }, m) => {
      const last = shown.current;
      if (!last) return;
      const raw = { x: from.x + m.at.x - m.start.x, y: from.y + m.at.y - m.start.y };
      const next = snap ? snapPoint(raw) : raw;
      // A move that stays on the same grid point changes nothing on the board.
      if (next.x === last.x && next.y === last.y) return;
      shown.current = next;
      setLive({ file, at: next });
    },
    onDrop: ({ file }) => {
      const last = shown.current;
      shown.current = null;
      setLive(null);
      if (last) place(file, snap ? snapPoint(last) : last);
    },
    onCancel: () => {
      shown.current = null;
      setLive(null);
    },
  });

  const down: Grip = (e, c, i) => {
    if (isControl(e.target)) return;
    if (gesture.press(e, { file: c.file, from: at(c, i) })) e.preventDefault();
  };
  // The cards hold one grip for good; it calls this render's handler.
  const handler = useRef(down);
  handler.current = down;
  const grip = useMemo<Grip>(() => (e, c, i) => handler.current(e, c, i), []);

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

