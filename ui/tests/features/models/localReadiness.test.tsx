import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useSettingsStore } from "../../../src/base/stores/settingsStore";
import { ensureLocalModelReady, setLocalReadinessGate } from "../../../src/features/models/catalogue";
import { ExtractionModelGate } from "../../../src/features/models/ExtractionModelGate";
import { LocalModelProgress, LocalModelStatusCard } from "../../../src/features/models/LocalModelViews";
import {
  LocalModelReadiness,
  formatModelSize,
  localStatusText,
  progressPercent,
  type LocalAiStatus,
} from "../../../src/features/models/localReadiness";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { resetStores } from "../../support/reset";

const E2B = "gemma4-e2b-it-local";

function status(over: Partial<LocalAiStatus> = {}): LocalAiStatus {
  return {
    enabled: false,
    running: false,
    selected_model: E2B,
    resolved_model: E2B,
    recommended_model: E2B,
    download_state: "idle",
    resolved_model_cached: false,
    resolved_model_size_bytes: 3349514112,
    cache_path: "/cache",
    hardware_ok: true,
    ...over,
  };
}

let bridge: FakeBridge;

beforeEach(() => {
  resetStores();
  bridge = installBridge();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setLocalReadinessGate(null);
});

describe("sizes, percent and status word", () => {
  it.each([
    [3349514112, "3.1 GB"],
    [14439361440, "13 GB"],
    [500 * 1024 ** 2, "500 MB"],
    [1024 ** 3, "1.0 GB"],
    [0, "Unknown size"],
    [-5, "Unknown size"],
    [null, "Unknown size"],
  ])("formatModelSize(%s) is %s", (bytes, text) => {
    expect(formatModelSize(bytes)).toBe(text);
  });

  it.each([
    [{ downloaded_bytes: 50, total_bytes: 200 }, 25],
    [{ downloaded_bytes: 500, total_bytes: 200 }, 100],
    [{ downloaded_bytes: 50, total_bytes: 0 }, null],
    [{ downloaded_bytes: 0, total_bytes: 200 }, null],
    [{ total_bytes: 200 }, null],
  ])("progressPercent(%j) is %s", (counts, percent) => {
    expect(progressPercent(status(counts))).toBe(percent);
  });

  it.each([
    [null, "Checking"],
    [status({ hardware_ok: false, running: true }), "Unavailable"],
    [status({ resolved_model: null }), "Unavailable"],
    [status({ running: true, last_error: "x" }), "Ready"],
    [status({ download_state: "downloading" }), "Downloading"],
    [status({ download_state: "starting" }), "Starting"],
    [status({ last_error: "boom", resolved_model_cached: true }), "Error"],
    [status({ download_state: "error" }), "Error"],
    [status({ resolved_model_cached: true }), "Ready to start"],
    [status(), "Needs download"],
  ])("localStatusText %#", (s, text) => {
    expect(localStatusText(s)).toBe(text);
  });

  it("shows the downloaded size and a pulsing bar when the total is 0", () => {
    const r = new LocalModelReadiness();
    r.status = status({ download_state: "downloading", downloaded_bytes: 600 * 1024 ** 2, total_bytes: 0 });
    const { container } = render(<LocalModelProgress readiness={r} />);
    expect(screen.getByText("600 MB")).toBeInTheDocument();
    expect(container.querySelector(".local-progress-pulse")).not.toBeNull();
  });

  it("the status card writes each value with its label", () => {
    const r = new LocalModelReadiness();
    r.status = status({ resolved_model_cached: true, last_error: "it broke" });
    render(<LocalModelStatusCard readiness={r} />);
    expect(screen.getByText("Resolved: Gemma 4 E2B Local (QAT)")).toBeInTheDocument();
    expect(screen.getByText("Cache: Installed")).toBeInTheDocument();
    expect(screen.getByText("Size: 3.1 GB")).toBeInTheDocument();
    expect(screen.getByText("Cache path: /cache")).toBeInTheDocument();
    expect(screen.getByText("it broke")).toBeInTheDocument();
    expect(screen.getByText("Error")).toBeInTheDocument();
  });
});

describe("ensureReadyForRequest", () => {
  it("ignores a status event for another model and takes one for its own", async () => {
    bridge.on("local_ai_model_status", () => status());
    const r = new LocalModelReadiness();
    r.setModel(E2B);
    await flush();
    expect(r.status?.download_state).toBe("idle");
    bridge.emit("local-ai-status", status({ selected_model: "gemma4-e4b-it-local", resolved_model: "gemma4-e4b-it-local", download_state: "downloading" }));
    expect(r.status?.download_state).toBe("idle");
    bridge.emit("local-ai-download-progress", status({ selected_model: "gemma4-auto-local", download_state: "starting" }));
    expect(r.status?.download_state).toBe("starting");
    r.setModel(null);
    bridge.emit("local-ai-status", status({ download_state: "running", running: true }));
    expect(r.status).toBeNull();
  });

  it("starts a cached model without a prompt", async () => {
    bridge.on("local_ai_model_status", () => status({ resolved_model_cached: true }));
    bridge.on("enable_local_gemma", () => status({ running: true, download_state: "running", resolved_model_cached: true }));
    const r = new LocalModelReadiness();
    await expect(r.ensureReadyForRequest(E2B)).resolves.toBe(true);
    expect(r.installPrompt).toBeNull();
    expect(bridge.callsOf("enable_local_gemma").map((c) => c.args)).toEqual([{ model: E2B }]);
    expect(r.busy).toBe(false);
  });

  it("asks before a download; Cancel answers no and calls nothing more", async () => {
    bridge.on("local_ai_model_status", () => status());
    const r = new LocalModelReadiness();
    const answer = r.ensureReadyForRequest(E2B);
    await flush();
    expect(r.installPrompt?.model).toBe(E2B);
    r.cancelInstall();
    await expect(answer).resolves.toBe(false);
    expect(r.installPrompt).toBeNull();
    expect(bridge.calls.map((c) => c.name)).toEqual(["local_ai_model_status"]);
    expect(r.error).toBeNull();
  });

  it("a second request answers the open prompt no and asks again; Download & run starts it", async () => {
    bridge.on("local_ai_model_status", () => status());
    bridge.on("enable_local_gemma", () => status({ running: true, download_state: "running" }));
    const r = new LocalModelReadiness();
    const first = r.ensureReadyForRequest(E2B);
    await flush();
    const second = r.ensureReadyForRequest(E2B);
    await expect(first).resolves.toBe(false);
    await flush();
    expect(r.installPrompt).not.toBeNull();
    r.confirmInstall();
    await expect(second).resolves.toBe(true);
    expect(bridge.callsOf("enable_local_gemma")).toHaveLength(1);
  });

  it.each([
    ["an unfit device", status({ hardware_ok: false }), "This device does not have enough memory or free disk for Local Gemma."],
    ["a failed refresh", "io: gone", "io: gone"],
  ])("keeps the reason of %s in error", async (_name, reply, text) => {
    bridge.on("local_ai_model_status", () => (typeof reply === "string" ? Promise.reject(reply) : reply));
    const r = new LocalModelReadiness();
    await expect(r.ensureReadyForRequest(E2B)).resolves.toBe(false);
    expect(r.error).toBe(text);
  });

  it("a start that does not end running leaves its last error", async () => {
    bridge.on("local_ai_model_status", () => status({ resolved_model_cached: true }));
    bridge.on("enable_local_gemma", () => status({ download_state: "error", last_error: "other: exited" }));
    const r = new LocalModelReadiness();
    await expect(r.ensureReadyForRequest(E2B)).resolves.toBe(false);
    expect(r.error).toBe("other: exited");
  });

  it("waits for a download by polling each second, and gives up after one hour", async () => {
    vi.useFakeTimers();
    bridge.on("local_ai_model_status", () => status({ download_state: "downloading" }));
    const r = new LocalModelReadiness();
    const answer = r.ensureReadyForRequest(E2B);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(bridge.callsOf("local_ai_model_status")).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(3_600_000);
    await expect(answer).resolves.toBe(false);
    expect(r.error).toBe("Timed out waiting for Local Gemma to become ready.");
    expect(r.busy).toBe(false);
    expect(bridge.callsOf("enable_local_gemma")).toHaveLength(0);
  });

  it.each([
    ["running", [status({ download_state: "starting" }), status({ running: true, download_state: "running" })], true, null],
    ["an error with its text", [status({ download_state: "downloading" }), status({ download_state: "error", last_error: "other: boom" })], false, "other: boom"],
    ["an error without text", [status({ download_state: "starting" }), status({ download_state: "error" })], false, "Local Gemma could not start."],
  ])("a wait ends with %s", async (_name, replies, ready, error) => {
    vi.useFakeTimers();
    const queue = [...replies];
    bridge.on("local_ai_model_status", () => queue.shift());
    const r = new LocalModelReadiness();
    const answer = r.ensureReadyForRequest(E2B);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(answer).resolves.toBe(ready);
    expect(r.error).toBe(error);
    expect(r.busy).toBe(false);
  });

  it("answers yes at once without a model", async () => {
    const r = new LocalModelReadiness();
    await expect(r.ensureReadyForRequest(null)).resolves.toBe(true);
    expect(bridge.calls).toEqual([]);
  });
});

describe("ExtractionModelGate", () => {
  it("registers its check while mounted, for the extraction model, and shows the prompt", async () => {
    bridge.on("local_ai_model_status", () => status());
    const ai = useSettingsStore.getState().settings.ai;
    useSettingsStore.setState({
      settings: { ...useSettingsStore.getState().settings, ai: { ...ai, action_models: { extract: { provider: "gemma_local", model: E2B } } } },
    });
    const view = render(<ExtractionModelGate />);
    await act(() => flush());
    expect(bridge.callsOf("local_ai_model_status").map((c) => c.args)).toEqual([{ model: E2B }]);
    let answer!: Promise<boolean>;
    act(() => {
      answer = ensureLocalModelReady("gemma_local", E2B);
    });
    await act(() => flush());
    expect(screen.getByText("Download local AI model")).toBeInTheDocument();
    expect(screen.getByText("3.1 GB")).toBeInTheDocument();
    act(() => screen.getByText("Cancel").click());
    await expect(answer).resolves.toBe(false);
    view.unmount();
    await expect(ensureLocalModelReady("gemma_local", E2B)).resolves.toBe(true);
  });
});
