import { describe, expect, it } from "vitest";
import { shiftInto } from "../../src/common/keepInWindow";

describe("shiftInto", () => {
  // [what, start, end, window size, expected shift] with the default margin of 8.
  const cases: [string, number, number, number, number][] = [
    ["inside stays", 100, 300, 800, 0],
    ["touching the margin stays", 8, 792, 800, 0],
    ["past the far edge moves back by the overflow and the margin", 700, 860, 800, -68],
    ["a menu opened at the bottom rises above it", 780, 900, 800, -108],
    ["before the near edge moves forward", -40, 100, 800, 48],
    ["longer than the window keeps its start in view", 300, 1300, 800, -292],
    ["longer than the window and before it keeps its start in view", -100, 1000, 800, 108],
  ];
  it.each(cases)("%s", (_what, start, end, size, shift) => {
    expect(shiftInto(start, end, size)).toBe(shift);
    if (end - start <= size - 16) {
      expect(start + shift).toBeGreaterThanOrEqual(8);
      expect(end + shift).toBeLessThanOrEqual(size - 8);
    }
  });
});
