import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NewsArea } from "../../../src/features/news/NewsArea";
import {
  acknowledgeNewsEvent,
  checkNewsOnce,
  CHECK_INTERVAL_MS,
  FIRST_CHECK_DELAY_MS,
  openNewsAction,
  resetNewsSessionForTests,
  scheduleNewsChecks,
} from "../../../src/features/news/newsSession";
import { initialNewsState, newsTranslation, useNewsStore, type NewsEvent, type NewsSeverity } from "../../../src/features/news/newsStore";
import { useUiStore } from "../../../src/base/stores/uiStore";
import { installBridge, type FakeBridge } from "../../support/fakeBridge";
import { resetStores } from "../../support/reset";

function ev(id: string, sequence: number, severity: NewsSeverity = "info", extra: Partial<NewsEvent> = {}): NewsEvent {
  return {
    id,
    sequence,
    published_at: "2025-01-01T00:00:00Z",
    severity,
    translations: { en: { title: `Title ${id}`, body: `Body ${id}` } },
    ...extra,
  };
}

const reply = (...events: NewsEvent[]) => ({ events, stale: false });
const store = () => useNewsStore.getState();

let bridge: FakeBridge;
beforeEach(() => {
  resetStores();
  useNewsStore.setState(initialNewsState());
  resetNewsSessionForTests();
  bridge = installBridge();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("NewsStore", () => {
  it("sorts by sequence and pops up the first critical announcement of the first reply", () => {
    store().applyCheck(reply(ev("c2", 5, "critical"), ev("i", 1), ev("c1", 3, "critical")));
    expect(store().events.map((e) => e.id)).toEqual(["i", "c1", "c2"]);
    expect(store().modalEventId).toBe("c1");
    expect(store().loaded).toBe(true);
  });

  it.each([
    // [name, first reply, put off, second reply, modal after the second reply]
    ["put-off critical does not come back", [ev("c", 1, "critical")], ["c"], [ev("c", 1, "critical")], null],
    ["known critical is not new", [ev("c", 1, "critical")], [], [ev("c", 1, "critical"), ev("i", 2)], "c"],
    ["a new critical pops up", [ev("c", 1, "critical")], ["c"], [ev("c", 1, "critical"), ev("n", 2, "critical")], "n"],
    ["a new but put-off critical does not", [ev("i", 1)], ["n"], [ev("i", 1), ev("n", 2, "critical")], null],
    ["a new info does not", [ev("i", 1)], [], [ev("i", 1), ev("j", 2)], null],
  ] as const)("later replies: %s", (_name, first, snoozed, second, modal) => {
    store().applyCheck(reply(...first));
    for (const id of snoozed) store().snoozeCritical(id);
    store().applyCheck(reply(...second));
    expect(store().modalEventId).toBe(modal);
  });

  it("keeps the open dialog while its announcement stays critical in the list", () => {
    store().applyCheck(reply(ev("a", 1, "critical"), ev("b", 2, "critical")));
    expect(store().modalEventId).toBe("a");
    store().applyCheck(reply(ev("a", 1, "critical"), ev("b", 2, "critical")));
    expect(store().modalEventId).toBe("a");
    store().applyCheck(reply(ev("b", 2, "critical")));
    expect(store().modalEventId).toBe(null);
  });

  it("after an acknowledgement the first critical one left that is not put off pops up", () => {
    store().applyCheck(reply(ev("a", 1, "critical"), ev("b", 2, "critical"), ev("c", 3, "critical")));
    store().snoozeCritical("b");
    store().snoozeCritical("b");
    expect(store().snoozedCriticalIds).toEqual(["b"]);
    store().setAcknowledgeError("boom");
    store().applyAcknowledgement(reply(ev("b", 2, "critical"), ev("c", 3, "critical")));
    expect(store().modalEventId).toBe("c");
    expect(store().acknowledgeError).toBe(null);
  });

  it("snoozing another id leaves the dialog open", () => {
    store().applyCheck(reply(ev("a", 1, "critical")));
    store().snoozeCritical("z");
    expect(store().modalEventId).toBe("a");
    store().snoozeCritical("a");
    expect(store().modalEventId).toBe(null);
  });

  it("picks the interface language's texts, else English", () => {
    const e = ev("a", 1, "info", {
      translations: { en: { title: "Hello", body: "b" }, de: { title: "Hallo", body: "b" } },
    });
    expect(newsTranslation(e, "de").title).toBe("Hallo");
    expect(newsTranslation(e, "fr").title).toBe("Hello");
  });
});

describe("news session", () => {
  it("shares a running check and logs a failure without changing the list", async () => {
    let answer: (v: unknown) => void = () => {};
    bridge.on("check_news", () => new Promise((r) => (answer = r)));
    const a = checkNewsOnce();
    const b = checkNewsOnce();
    expect(a).toBe(b);
    answer(reply(ev("x", 1)));
    await a;
    expect(bridge.calls.filter((c) => c.name === "check_news")).toHaveLength(1);
    expect(store().events.map((e) => e.id)).toEqual(["x"]);

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    bridge.on("check_news", () => Promise.reject("http: down"));
    await checkNewsOnce();
    expect(warn).toHaveBeenCalledWith("[tamsel] news check failed", "http: down");
    expect(store().events.map((e) => e.id)).toEqual(["x"]);
  });

  it("checks 5 s after mounting, then every six hours, until stopped", async () => {
    vi.useFakeTimers();
    bridge.on("check_news", () => reply());
    const count = () => bridge.calls.filter((c) => c.name === "check_news").length;
    const stop = scheduleNewsChecks();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(count()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS);
    expect(count()).toBe(2);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS);
    expect(count()).toBe(3);
    stop();
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(count()).toBe(3);
    expect(CHECK_INTERVAL_MS).toBe(21_600_000);
  });

  it("opens only https links, re-serialised", () => {
    bridge.on("plugin:opener|open_url", () => null);
    for (const raw of ["https://TAMSEL.example/a b", "http://tamsel.example/", "javascript:alert(1)", "not a url", " https://tamsel.example/x\n"])
      openNewsAction(raw);
    expect(bridge.calls.map((c) => c.args.url)).toEqual(["https://tamsel.example/a%20b", "https://tamsel.example/x"]);
  });
});

describe("NewsArea", () => {
  it("shows nothing without announcements", () => {
    const { container } = render(<NewsArea />);
    expect(container).toBeEmptyDOMElement();
  });

  it("shows the first announcement with its mark, counter and literal text", async () => {
    const user = userEvent.setup();
    act(() =>
      store().applyCheck(
        reply(
          ev("b", 2, "important"),
          ev("a", 1, "info", { translations: { en: { title: "<i>T</i>", body: "<b>x</b>\nsecond line" } } }),
          ev("c", 3),
        ),
      ),
    );
    render(<NewsArea />);
    const banner = screen.getByTestId("news-banner");
    expect(banner).toHaveAttribute("role", "status");
    expect(banner).toHaveTextContent("✦");
    expect(banner).toHaveTextContent("1 of 3");
    expect(banner.querySelector("b, i")).toBeNull();
    expect(banner.querySelector(".news-body")!.textContent).toBe("<b>x</b>\nsecond line");
    expect(screen.getByText("<i>T</i>").tagName).toBe("STRONG");

    bridge.on("acknowledge_news", ({ eventId }) => {
      expect(eventId).toBe("a");
      return reply(ev("b", 2, "important"), ev("c", 3));
    });
    await user.click(screen.getByRole("button", { name: "Acknowledge" }));
    await waitFor(() => expect(banner).toHaveTextContent("1 of 2"));
    expect(banner).toHaveTextContent("◆");
  });

  it("shows the acknowledgement error and keeps the announcement", async () => {
    act(() => store().applyCheck(reply(ev("a", 1))));
    render(<NewsArea />);
    bridge.on("acknowledge_news", () => Promise.reject("io: disk full"));
    await act(() => acknowledgeNewsEvent("a"));
    expect(store().acknowledgeError).toBe("io: disk full");
    expect(screen.getByTestId("news-banner")).toHaveTextContent("Could not save your acknowledgement. Please try again.");
    expect(screen.getByTestId("news-banner")).not.toHaveTextContent("1 of");
  });

  it("opens a critical announcement as a dialog focused on Acknowledge; Escape puts it off", async () => {
    const user = userEvent.setup();
    bridge.on("plugin:opener|open_url", () => null);
    act(() =>
      store().applyCheck(
        reply(
          ev("crit", 1, "critical", {
            action: { url: "https://TAMSEL.example/a b" },
            translations: { en: { title: "Urgent", body: "Body", action_label: "Read" } },
          }),
        ),
      ),
    );
    render(<NewsArea />);
    const dialog = screen.getByRole("alertdialog");
    expect(dialog).toHaveAttribute("id", "news-modal-crit");
    expect(dialog).toHaveAttribute("aria-labelledby", "news-title-crit");
    expect(document.getElementById("news-title-crit")).toHaveTextContent("Urgent");
    expect(dialog).toHaveTextContent("Critical notice");
    await waitFor(() => expect(document.getElementById("news-modal-crit-acknowledge")).toHaveFocus());
    const labels = Array.from(dialog.querySelectorAll("button")).map((b) => b.textContent);
    expect(labels).toEqual(["Read", "Remind me later", "Acknowledge"]);
    expect(screen.getByTestId("news-banner")).toHaveAttribute("role", "alert");

    await user.click(screen.getAllByRole("button", { name: "Read" })[0]);
    expect(bridge.calls.find((c) => c.name === "plugin:opener|open_url")?.args).toEqual({ url: "https://tamsel.example/a%20b" });

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(store().snoozedCriticalIds).toEqual(["crit"]);
    expect(screen.getByTestId("news-banner")).toHaveTextContent("Urgent");
    expect(screen.getByTestId("news-banner")).toHaveTextContent("!");
  });

  it("the backdrop and Remind me later put the dialog off; the modal shows the error as an alert", async () => {
    const user = userEvent.setup();
    act(() => store().applyCheck(reply(ev("a", 1, "critical"), ev("b", 2, "critical"))));
    render(<NewsArea />);
    await user.pointer({ keys: "[MouseLeft]", target: screen.getByTestId("modal-overlay") });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    act(() => store().applyAcknowledgement(reply(ev("a", 1, "critical"), ev("b", 2, "critical"))));
    expect(screen.getByRole("alertdialog")).toHaveAttribute("id", "news-modal-b");
    act(() => store().setAcknowledgeError("x"));
    expect(screen.getByRole("alertdialog").querySelector("[role=alert]")).toHaveTextContent(
      "Could not save your acknowledgement. Please try again.",
    );
    await user.click(screen.getByRole("button", { name: "Remind me later" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("uses the interface language with English as the fallback", () => {
    act(() => useUiStore.getState().setLocale("de"));
    act(() =>
      store().applyCheck(
        reply(ev("a", 1, "info", { translations: { en: { title: "Hello", body: "b" }, de: { title: "Hallo", body: "b" } } }), ev("b", 2)),
      ),
    );
    render(<NewsArea />);
    expect(screen.getByTestId("news-banner")).toHaveTextContent("Hallo");
  });
});
