import { beforeEach, describe, expect, it } from "vitest";
import { registerFileDamageListener } from "../../src/base/session/damagedFileNotice";
import { useUiStore } from "../../src/base/stores/uiStore";
import { installBridge, flush } from "../support/fakeBridge";
import { resetStores } from "../support/reset";

beforeEach(() => {
  resetStores();
});

describe("a damaged settings or statistics file", () => {
  it("is shown as an error that stays, naming the file and where each kept copy is", async () => {
    const bridge = installBridge();
    registerFileDamageListener();
    await flush();
    const file = "/b/book/.tamsel/writing-stats.json";
    bridge.emit("file-damaged", { file, copy: "/b/book/.tamsel/writing-stats.1.bak" });
    bridge.emit("file-damaged", { file, copy: "/b/book/.tamsel/writing-stats.2.bak" });
    const toasts = useUiStore.getState().toasts;
    expect(toasts.map((t) => [t.kind, t.message, t.detail, t.durationMs])).toEqual([
      ["error", `${file} was damaged and could not be read; the defaults are used.`,
        "The damaged file is kept at /b/book/.tamsel/writing-stats.1.bak", 0],
      ["error", `${file} was damaged and could not be read; the defaults are used.`,
        "The damaged file is kept at /b/book/.tamsel/writing-stats.2.bak", 0],
    ]);
  });
});
