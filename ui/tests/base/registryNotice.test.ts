import { beforeEach, describe, expect, it } from "vitest";
import { registerRegistryDamageListener } from "../../src/base/session/registryNotice";
import { useUiStore } from "../../src/base/stores/uiStore";
import { installBridge, flush } from "../support/fakeBridge";
import { resetStores } from "../support/reset";

beforeEach(() => {
  resetStores();
});

describe("a damaged list of recent books", () => {
  it("is shown as an error that stays, naming where each kept copy is", async () => {
    const bridge = installBridge();
    registerRegistryDamageListener();
    await flush();
    bridge.emit("projects-registry-damaged", { copy: "/home/a/.config/com.tamsel.tamsel/projects.1.bak" });
    bridge.emit("projects-registry-damaged", { copy: "/home/a/.config/com.tamsel.tamsel/projects.2.bak" });
    const toasts = useUiStore.getState().toasts;
    expect(toasts.map((t) => [t.kind, t.message, t.detail, t.durationMs])).toEqual([
      ["error", "The list of recent books was damaged and could not be read.",
        "The damaged list is kept at /home/a/.config/com.tamsel.tamsel/projects.1.bak", 0],
      ["error", "The list of recent books was damaged and could not be read.",
        "The damaged list is kept at /home/a/.config/com.tamsel.tamsel/projects.2.bak", 0],
    ]);
  });
});
