import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pushToast } from "../../src/base/session/toasts";
import { useUiStore } from "../../src/base/stores/uiStore";
import { resetStores } from "../support/reset";

const ui = () => useUiStore.getState();

beforeEach(() => resetStores());
afterEach(() => vi.useRealTimers());

describe("toasts", () => {
  it("removes toasts after their duration; errors stay", () => {
    vi.useFakeTimers();
    const info = pushToast({ kind: "info", message: "i" });
    const err = pushToast({ kind: "error", message: "e" });
    const custom = pushToast({ kind: "success", message: "s", durationMs: 100 });
    expect(info).toMatch(/^t[0-9a-z]+$/);
    expect(new Set([info, err, custom]).size).toBe(3);
    vi.advanceTimersByTime(100);
    expect(ui().toasts.map((t) => t.id)).toEqual([info, err]);
    vi.advanceTimersByTime(3400);
    expect(ui().toasts.map((t) => t.id)).toEqual([err]);
    expect(ui().toasts[0].durationMs).toBe(0);
    ui().dismissToast(err);
    expect(ui().toasts).toEqual([]);
  });
});
