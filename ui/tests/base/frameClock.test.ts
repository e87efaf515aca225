import { afterEach, beforeEach, expect, it, vi } from "vitest";
import {
  afterNextKey,
  GAP_WAIT_AT_MOST_MS,
  KEEP_FRAMES_MS,
  keepFramesComing,
  resetFrameClockForTests,
} from "../../src/base/frameClock";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "performance", "setTimeout", "Date"] });
  resetFrameClockForTests();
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

it("work for the gap between keys runs at once when nobody types, else after the next key's frame", async () => {
  const order: string[] = [];
  await vi.advanceTimersByTimeAsync(60_000); // long after the keys of the test before
  await afterNextKey();
  order.push("idle: at once");
  keepFramesComing();
  const gap = afterNextKey().then(() => order.push("after the key's frame"));
  const framesBefore = vi.getTimerCount();
  keepFramesComing(); // the next key
  expect(vi.getTimerCount()).toBeGreaterThan(framesBefore);
  await vi.advanceTimersByTimeAsync(1);
  expect(order).toEqual(["idle: at once"]);
  await vi.advanceTimersByTimeAsync(20);
  await gap;
  // No key after: the work waits at most its bound.
  const late = afterNextKey().then(() => order.push("bound"));
  await vi.advanceTimersByTimeAsync(GAP_WAIT_AT_MOST_MS - 1);
  expect(order).toHaveLength(2);
  await vi.advanceTimersByTimeAsync(1);
  await late;
  expect(order).toEqual(["idle: at once", "after the key's frame", "bound"]);
});
