import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { KEEP_FRAMES_MS, keepFramesComing } from "../../src/editor/frameClock";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "performance", "setTimeout", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

it("asks for a frame at each refresh until a second after the last key, with one loop at a time", () => {
  const asked = vi.spyOn(globalThis, "requestAnimationFrame");
  keepFramesComing();
  vi.advanceTimersByTime(500);
  keepFramesComing(); // a second key: the same loop runs on
  keepFramesComing();
  const afterKeys = asked.mock.calls.length;
  vi.advanceTimersByTime(KEEP_FRAMES_MS - 100);
  const stillAsking = asked.mock.calls.length;
  expect(stillAsking).toBeGreaterThan(afterKeys + 40);
  // About one frame per 16 ms: a second loop would have doubled the frames asked for.
  expect(stillAsking).toBeLessThan(((500 + KEEP_FRAMES_MS) / 16) * 1.2);
  vi.advanceTimersByTime(200);
  const ended = asked.mock.calls.length;
  vi.advanceTimersByTime(5000);
  expect(asked.mock.calls.length).toBe(ended);
  // A later key starts the frames again.
  keepFramesComing();
  vi.advanceTimersByTime(100);
  expect(asked.mock.calls.length).toBeGreaterThan(ended + 3);
});
