// The freeform board's geometry: card width, grid, where unplaced cards stand and the board's size.
import type { Point } from "../corkboard";

export const CARD_WIDTH = 256;
export const GRID = 24;

export function defaultCardPosition(i: number): Point {
  return { x: 24 + (i % 4) * 280, y: 24 + Math.floor(i / 4) * 220 };
}

export function snapPoint(p: Point): Point {
  const snap = (v: number) => Math.max(0, Math.round(v / GRID) * GRID);
  return { x: snap(p.x), y: snap(p.y) };
}

export function boardSize(points: readonly Point[]): { width: number; height: number } {
  let maxX = 0;
  let maxY = 0;
  for (const p of points) {
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { width: Math.max(900, maxX + CARD_WIDTH + 48), height: Math.max(520, maxY + 190 + 64) };
}
