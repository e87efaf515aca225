import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EditorStateCache } from "../../../src/base/stores/editorStateCache";
import { useProjectStore } from "../../../src/base/stores/projectStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import { ChangelogEntries } from "../../../src/features/updates/changelog";
import { ChangelogModal } from "../../../src/features/updates/ChangelogModal";
import { UpdateBanner } from "../../../src/features/updates/UpdateBanner";
import { initialUpdateState, useUpdateStore, type UpdateStatus } from "../../../src/features/updates/updateStore";
import {
  CHECK_INTERVAL_MS,
  checkForUpdate,
  checkPostUpdate,
  installUpdate,
  LAST_RUN_VERSION_KEY,
  resetPendingUpdate,
  restartApp,
  scheduleUpdateChecks,
} from "../../../src/features/updates/updates";
import { FakeBridge, flush, installBridge } from "../../support/fakeBridge";
import { chapter, editorState, project, resetStores } from "../../support/reset";

const us = () => useUpdateStore.getState();
const CHECK = "plugin:updater|check";
const INSTALL = "plugin:updater|download_and_install";
const FOUND = { id: "u1", version: "1.0.1", notes: "", date: null };

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  resetStores();
  useUpdateStore.setState(initialUpdateState());
  resetPendingUpdate();
  bridge = installBridge();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("checkForUpdate", () => {
  type Reply = "found" | "none" | "failed";
  const cases: { silent: boolean; reply: Reply; prior: UpdateStatus; status: UpdateStatus; error?: string }[] = [
    { silent: false, reply: "found", prior: "idle", status: "available" },
    { silent: false, reply: "none", prior: "error", status: "idle" },
    { silent: false, reply: "failed", prior: "idle", status: "error", error: "feed down" },
    { silent: true, reply: "found", prior: "dismissed", status: "available" },
    { silent: true, reply: "found", prior: "ready", status: "available" },
    { silent: true, reply: "none", prior: "available", status: "idle" },
    { silent: true, reply: "failed", prior: "error", status: "idle" },
    { silent: true, reply: "failed", prior: "available", status: "idle" },
    { silent: false, reply: "found", prior: "checking", status: "checking" },
    { silent: true, reply: "found", prior: "downloading", status: "downloading" },
  ];
  it.each(cases)("silent=$silent, $reply, from $prior gives $status", async (c) => {
    bridge.on(CHECK, () => {
      if (c.reply === "failed") throw "feed down";
      return c.reply === "found" ? FOUND : null;
    });
    us().setStatus(c.prior);
    const seen: UpdateStatus[] = [];
    const stop = useUpdateStore.subscribe((s) => seen.push(s.status));
    await checkForUpdate(c.silent);
    stop();
    expect(us().status).toBe(c.status);
    if (c.error) expect(us().error).toBe(c.error);
    if (c.status === "available") expect(us().version).toBe("1.0.1");
    const blocked = c.prior === "checking" || c.prior === "downloading";
    expect(bridge.callsOf(CHECK)).toHaveLength(blocked ? 0 : 1);
    // Only a check by hand shows "checking".
    expect(seen.includes("checking")).toBe(!c.silent && !blocked);
  });

  it("runs silently 5 s after mounting and then every six hours, until stopped", async () => {
    vi.useFakeTimers();
    bridge.on(CHECK, () => null);
    const stop = scheduleUpdateChecks();
    vi.advanceTimersByTime(4999);
    expect(bridge.callsOf(CHECK)).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(bridge.callsOf(CHECK)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(bridge.callsOf(CHECK)).toHaveLength(2);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(bridge.callsOf(CHECK)).toHaveLength(2);
  });
});

describe("installUpdate", () => {
  async function run(total: number, chunks: number[]) {
    bridge.on(CHECK, () => FOUND);
    await checkForUpdate();
    let finish!: () => void;
    bridge.on(INSTALL, () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    const done = installUpdate();
    await flush();
    const progress: number[] = [];
    const ev = "update-download-progress";
    bridge.emit(ev, { id: "other", kind: "chunk", length: 999 });
    bridge.emit(ev, { id: "u1", kind: "started", total });
    for (const length of chunks) {
      bridge.emit(ev, { id: "u1", kind: "chunk", length });
      progress.push(us().progress);
    }
    const beforeFinished = us().progress;
    bridge.emit(ev, { id: "u1", kind: "finished" });
    const afterFinished = us().progress;
    finish();
    await done;
    return { progress, beforeFinished, afterFinished };
  }

  it("stays at 0 without a total until the download has finished", async () => {
    const r = await run(0, [100, 200, 300]);
    expect(r.progress).toEqual([0, 0, 0]);
    expect(r.afterFinished).toBe(100);
    expect(us().status).toBe("ready");
  });

  it("never shows 100 before the end, capped at 99", async () => {
    const r = await run(1000, [250, 500, 245, 5]);
    expect(r.progress).toEqual([25, 75, 99, 99]);
    expect(r.beforeFinished).toBe(99);
    expect(r.afterFinished).toBe(100);
    expect(bridge.callsOf(INSTALL)[0].args).toEqual({ id: "u1" });
  });

  it("shows the failure's text, and does nothing without a pending update", async () => {
    await installUpdate();
    expect(bridge.callsOf(INSTALL)).toHaveLength(0);
    bridge.on(CHECK, () => FOUND);
    await checkForUpdate();
    bridge.on(INSTALL, () => {
      throw "update package signature is invalid";
    });
    await installUpdate();
    expect(us().status).toBe("error");
    render(<UpdateBanner />);
    expect(screen.getByRole("status").textContent).toContain("Update failed: update package signature is invalid");
  });
});

describe("restartApp", () => {
  const A = "chapters/a.md";
  function typeUnsaved() {
    useProjectStore.getState().setProject(project("/books/novel", [chapter(A)]));
    EditorStateCache.set(A, editorState("new words"));
    useProjectStore.getState().markDirty(A);
  }

  it("saves unsaved chapters before restarting", async () => {
    typeUnsaved();
    const order: string[] = [];
    bridge.on("save_chapter", (a) => (order.push(`save:${a.content as string}`), a.path));
    bridge.on("write_writing_stats", () => null);
    bridge.on("plugin:process|restart", () => (order.push("restart"), null));
    await restartApp();
    expect(order).toEqual(["save:new words", "restart"]);
  });

  it("does not restart when a save fails", async () => {
    typeUnsaved();
    bridge.on("save_chapter", () => {
      throw "io: disk full";
    });
    bridge.on("plugin:process|restart", () => null);
    await restartApp();
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(0);
    expect(useUiStore.getState().toasts.length).toBeGreaterThan(0);
  });
});

describe("checkPostUpdate", () => {
  const noLocal = () => ({ enabled: false, hardware_ok: true, resolved_model_cached: false });
  it.each([
    { what: "first run", stored: null as string | null, version: "1.0.0", notice: null as string | null },
    { what: "changed", stored: "0.9.0", version: "1.0.0", notice: "1.0.0" },
    { what: "same", stored: "1.0.0", version: "1.0.0", notice: null },
  ])("$what", async ({ stored, version, notice }) => {
    if (stored !== null) localStorage.setItem(LAST_RUN_VERSION_KEY, stored);
    bridge.on("plugin:app|version", () => version);
    bridge.on("local_ai_status", noLocal);
    await checkPostUpdate();
    expect(localStorage.getItem(LAST_RUN_VERSION_KEY)).toBe(version);
    expect(us().postUpdateVersion).toBe(notice);
    if (notice) {
      render(<UpdateBanner />);
      expect(screen.getByRole("status").textContent).toContain(`Tamsel was updated to ${notice}.`);
    }
  });

  it("ignores storage failures: the last version counts as none", async () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    bridge.on("plugin:app|version", () => "1.0.0");
    bridge.on("local_ai_status", noLocal);
    await checkPostUpdate();
    expect(us().postUpdateVersion).toBeNull();
  });

  it("skips everything when the version cannot be read, and asks for a re-download when needed", async () => {
    bridge.on("local_ai_status", () => ({ enabled: true, hardware_ok: true, resolved_model_cached: false }));
    await checkPostUpdate();
    expect(us().gemmaRedownloadNeeded).toBe(false);
    bridge.on("plugin:app|version", () => "1.0.0");
    await checkPostUpdate();
    expect(us().gemmaRedownloadNeeded).toBe(true);
    expect(us().postUpdateVersion).toBeNull();
  });
});

describe("ChangelogModal", () => {
  it("lists every entry, marks the current version and closes from its button", async () => {
    const user = userEvent.setup();
    bridge.on("plugin:app|version", () => "1.0.0");
    useUiStore.getState().toggleChangelog();
    render(<ChangelogModal />);
    await screen.findByText("current");
    for (const e of ChangelogEntries) expect(screen.getByText(e.version)).toBeTruthy();
    expect(screen.getByText(/This changelog! Click "What's new" after an update/)).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Close" }));
    expect(useUiStore.getState().changelogOpen).toBe(false);
  });
});
