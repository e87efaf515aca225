import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { useUiStore } from "../../../src/base/stores/uiStore";
import { Glossary } from "../../../src/features/glossary/Glossary";
import { GlossaryTerm, placePopover } from "../../../src/features/glossary/GlossaryTerm";
import { GLOSSARY_TERMS, alphabetRail, familyCounts, glossaryResults, glossaryTerm, termAliases } from "../../../src/features/glossary/terms";
import { resetStores } from "../../support/reset";

beforeEach(() => {
  resetStores();
  Element.prototype.scrollIntoView = function () {};
});
afterEach(() => cleanup());

const ids = (q: string, f: Parameters<typeof glossaryResults>[1] = "all") => glossaryResults(q, f, "en").map((t) => t.id);

describe("matching and order", () => {
  it("has 26 terms in three families", () => {
    expect(GLOSSARY_TERMS).toHaveLength(26);
    expect(familyCounts("", "en")).toEqual({ all: 26, structure: 10, craft: 9, app: 7 });
  });

  it.each([
    // "personality" in Voice's definition matches too.
    ["person", ["pov", "voice"]],
    ["part", ["act"]],
    ["  POV ", ["pov"]],
    ["zzz", []],
  ])("%j finds %j", (q, expected) => {
    expect(ids(q)).toEqual(expected);
  });

  it("lists a term's other names in the language and finds it by them and by the English ones", () => {
    const pov = glossaryTerm("pov")!;
    expect(termAliases("en", pov)).toEqual(pov.aliases);
    expect(termAliases("de", pov)).toContain("Blickwinkel");
    expect(termAliases("de", pov)).toHaveLength(pov.aliases.length);
    expect(glossaryResults("blickwinkel", "all", "de").map((t) => t.id)).toEqual(["pov"]);
    expect(glossaryResults("viewpoint", "all", "de").map((t) => t.id)).toEqual(["pov"]);
    expect(glossaryResults("blickwinkel", "all", "en")).toEqual([]);
  });

  it("searches short definitions as well", () => {
    expect(ids("summary")).toContain("synopsis");
  });

  it("filters by family while the counts ignore the filter", () => {
    expect(ids("part", "craft")).toEqual([]);
    expect(familyCounts("part", "en").all).toBe(1);
  });

  it("sorts by label with the language's collation", () => {
    const labels = glossaryResults("", "all", "en").map((t) => t.id);
    expect(labels.slice(0, 4)).toEqual(["act", "annotation", "b-story", "beat"]);
    expect(alphabetRail("en")[0]).toBe("A");
    expect(alphabetRail("en")).toEqual([...new Set(alphabetRail("en"))]);
  });
});

describe("Glossary overlay", () => {
  const selected = () => screen.getByRole("option", { selected: true }).getAttribute("data-term-id");

  it("opens on the first term, navigates with wrapping arrows, and closes on Escape", async () => {
    render(<Glossary />);
    act(() => useUiStore.getState().openGlossary());
    expect(selected()).toBe("pov");
    expect(screen.getByTestId("glossary-detail")).toHaveTextContent("Whose eyes the reader sees the story through.");
    const last = glossaryResults("", "all", "en").at(-1)!.id;
    act(() => useUiStore.getState().closeGlossary());
    act(() => useUiStore.getState().openGlossary(last));
    expect(selected()).toBe(last);
    fireEvent.keyDown(window, { key: "ArrowDown" });
    expect(selected()).toBe("act");
    fireEvent.keyDown(window, { key: "ArrowUp" });
    expect(selected()).toBe(last);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(useUiStore.getState().glossaryOpen).toBe(false);
  });

  it("goes to its search field on Ctrl+K, the key its hint shows", () => {
    render(<Glossary />);
    act(() => useUiStore.getState().openGlossary());
    const search = screen.getByPlaceholderText("Search terms, aliases, definitions");
    expect(search.parentElement).toHaveTextContent("CtrlK");
    search.blur();
    expect(document.activeElement).not.toBe(search);
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(document.activeElement).toBe(search);
  });

  it("follows the search with the selection and shows the empty text", async () => {
    const user = userEvent.setup();
    render(<Glossary />);
    act(() => useUiStore.getState().openGlossary("tense"));
    const search = screen.getByPlaceholderText("Search terms, aliases, definitions");
    await user.type(search, "part");
    expect(selected()).toBe("act");
    expect(screen.getByText("1 of 26 terms")).toBeInTheDocument();
    await user.clear(search);
    await user.type(search, "qqq");
    expect(screen.getByText("No terms match “qqq”.")).toBeInTheDocument();
  });

  it("jumps by letter and dims letters without results", async () => {
    const user = userEvent.setup();
    render(<Glossary />);
    act(() => useUiStore.getState().openGlossary());
    await user.click(screen.getByRole("button", { name: "T" }));
    expect(selected()).toBe("tense");
    await user.type(screen.getByPlaceholderText("Search terms, aliases, definitions"), "person");
    expect(screen.getByRole("button", { name: "T" })).toBeDisabled();
  });
});

describe("GlossaryTerm", () => {
  it("renders an unknown id as plain text", () => {
    render(<GlossaryTerm term="nope">Some words</GlossaryTerm>);
    expect(screen.getByText("Some words").tagName).toBe("SPAN");
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("opens its popover and from there the glossary on the term", async () => {
    const user = userEvent.setup();
    render(
      <>
        <GlossaryTerm term="tense">Tense</GlossaryTerm>
        <Glossary />
      </>,
    );
    await user.click(screen.getByRole("button", { name: "What does Tense mean?" }));
    expect(screen.getByRole("dialog", { name: "Tense" })).toHaveTextContent("Past or present — when the story is happening.");
    await user.click(screen.getByText(/Open in glossary/));
    expect(screen.queryByRole("dialog", { name: "Tense" })).toBeNull();
    expect(useUiStore.getState().glossaryFocusTerm).toBe("tense");
    expect(selected()).toBe("tense");
    function selected() {
      return screen.getByRole("option", { selected: true }).getAttribute("data-term-id");
    }
  });

  it.each([
    ["no words of its own", undefined, "What does Tense mean?"],
    ["words the question holds", "tense", "What does Tense mean?"],
    ["other words", ["Past ", 2], "Past 2 — What does Tense mean?"],
  ])("its name holds the words it shows: %s", (_name, children, name) => {
    render(<GlossaryTerm term="tense">{children}</GlossaryTerm>);
    expect(screen.getByRole("button", { name })).toBeInTheDocument();
  });

  it("closes the popover on Escape and on a press outside", async () => {
    const user = userEvent.setup();
    render(<GlossaryTerm term="pov" />);
    await user.click(screen.getByRole("button", { name: "What does POV mean?" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(screen.getByRole("button", { name: "What does POV mean?" }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["below, centred", { left: 500, top: 100, bottom: 120, width: 40 }, { left: 350, top: 130, above: false, caretLeft: 170 }],
    ["near the left edge", { left: 0, top: 100, bottom: 120, width: 20 }, { left: 8, top: 130, above: false, caretLeft: 14 }],
    ["near the right edge", { left: 1000, top: 100, bottom: 120, width: 20 }, { left: 672, top: 130, above: false, caretLeft: 318 }],
    ["near the bottom", { left: 500, top: 700, bottom: 720, width: 40 }, { left: 350, top: 470, above: true, caretLeft: 170 }],
  ])("places the popover %s", (_n, anchor, expected) => {
    expect(placePopover(anchor, 220, 1020, 800)).toEqual(expected);
  });
});

describe("on the welcome screen", () => {
  it("the glossary opens from a term before any project is open", async () => {
    const { AppRoot } = await import("../../../src/shell/AppRoot");
    const { installBridge } = await import("../../support/fakeBridge");
    installBridge().on("list_projects", () => []);
    render(<AppRoot />);
    act(() => useUiStore.getState().openGlossary("logline"));
    expect(screen.getByRole("option", { selected: true }).getAttribute("data-term-id")).toBe("logline");
  });
});
