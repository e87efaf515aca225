import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eachFrameUntil, overlayGone } from "../../src/common/frameWait";

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
});

afterEach(() => {
  document.body.innerHTML = "";
  vi.useRealTimers();
});

/** Runs `count` frames, letting the wait's promise go on after each. */
async function frames(count: number) {
  for (let i = 0; i < count; i++) {
    vi.advanceTimersToNextFrame();
    await Promise.resolve();
    await Promise.resolve();
  }
}

describe("a wait a frame at a time", () => {
  it.each<[string, number, number, number | null, number]>([
    // name, frame the value turns up at, frames allowed, what the wait gives, looks taken
    ["gives the value at the frame it turns up, looking first a frame on", 3, 10, 3, 3],
    ["gives null once the frames run out", 20, 5, null, 5],
  ])("%s", async (_name, at, most, gives, looks) => {
    let frame = 0;
    let result: number | null | undefined;
    void eachFrameUntil(() => (++frame >= at ? frame : null), most).then((v) => (result = v));
    expect(frame).toBe(0);
    await frames(25);
    expect(result).toBe(gives);
    expect(frame).toBe(looks);
  });

  it("stops looking once stopped", async () => {
    const stop = new AbortController();
    let looks = 0;
    let result: number | null | undefined;
    void eachFrameUntil(() => (++looks, null), 10, stop.signal).then((v) => (result = v));
    await frames(2);
    stop.abort();
    await frames(5);
    expect([looks, result]).toEqual([2, null]);
  });

  it("sees a modal overlay gone after two frames without it", async () => {
    const overlay = document.createElement("div");
    overlay.dataset.testid = "modal-overlay";
    document.body.append(overlay);
    const gone = overlayGone();
    expect([gone(), gone()]).toEqual([null, null]);
    overlay.remove();
    expect([gone(), gone(), gone()]).toEqual([null, true, true]);
  });
});
