import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { requestTextPrompt } from "../../src/base/session/dialogs";
import { useUiStore } from "../../src/base/stores/uiStore";
import type { CodexEntry } from "../../src/base/types";
import { CodexRefInput } from "../../src/common/chips/CodexRefInput";
import { SuggestionChips } from "../../src/common/chips/SuggestionChips";
import { TagInput } from "../../src/common/chips/TagInput";
import { DateField } from "../../src/common/DateField";
import { PanelErrorBoundary } from "../../src/common/PanelErrorBoundary";
import { PromptModal } from "../../src/common/PromptModal";
import { de } from "../../src/i18n/de";
import { es } from "../../src/i18n/es";
import { fr } from "../../src/i18n/fr";
import { ja } from "../../src/i18n/ja";
import { uk } from "../../src/i18n/uk";
import { untranslatedText, withMarkedDictionary } from "../support/languageWalk";
import { resetStores } from "../support/reset";

// The callers' and the book's own words, shown as they are in every language.
const NAMES = ["Ωname", "Ωother", "Ωquote", "Ωfailure", "Ωtitle", "Ωtyped"];

const LANGUAGES = { de, es, fr, ja, uk } as const;
type Code = keyof typeof LANGUAGES;

const SUGGESTIONS = [
  { name: "Ωname", evidence: "Ωquote", confidence: 0.8 },
  { name: "Ωother", evidence: "", confidence: null },
];
const ENTRY = { id: "e1", kind: "character", name: "Ωname", aliases: [], tags: [] } as unknown as CodexEntry;
const noop = () => {};

function Broken(): ReactElement {
  throw new Error("Ωfailure");
}

const openEvidence = () => fireEvent.click(screen.getAllByRole("button").find((b) => b.textContent === "ⓘ")!);

// Each piece: how it is drawn, then what is done on it.
const PIECES: [string, () => ReactElement, (() => void)?][] = [
  ["tag input with suggestions and the fallback confidence text", () => <TagInput values={["Ωtitle"]} onChange={noop} suggestions={SUGGESTIONS} />, openEvidence],
  ["suggestion chips with their confidence", () => <SuggestionChips suggestions={SUGGESTIONS} confirmed={[]} onAccept={noop} onDismiss={noop} />, openEvidence],
  [
    "codex references with a proposal and a name to create",
    () => <CodexRefInput values={["Ωname"]} onChange={noop} entries={[ENTRY]} linkedIds={["e1"]} onLink={noop} onUnlink={noop} onCreate={() => Promise.resolve(ENTRY)} />,
    () => {
      const box = screen.getByRole("textbox");
      fireEvent.focus(box);
      fireEvent.change(box, { target: { value: "Ω" } });
    },
  ],
  ["an empty date field", () => <DateField value="" onChange={noop} />],
  [
    "a failed view's fallback",
    () => (
      <PanelErrorBoundary>
        <Broken />
      </PanelErrorBoundary>
    ),
  ],
  [
    "a text prompt without its own confirm label",
    () => <PromptModal />,
    () => {
      act(() => {
        void requestTextPrompt({ title: "Ωtitle" });
      });
    },
  ],
];

beforeEach(() => {
  resetStores();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => cleanup());

describe.each(Object.keys(LANGUAGES) as Code[])("every text of the common pieces in %s comes from the dictionaries", (code) => {
  it.each(PIECES)("%s", (_name, draw, open) => {
    const restore = withMarkedDictionary(code, LANGUAGES[code]);
    try {
      act(() => useUiStore.getState().setLocale(code));
      const { baseElement } = render(draw());
      open?.();
      expect(baseElement.textContent).not.toBe("");
      expect(untranslatedText(baseElement, NAMES, ["Tamsel"])).toEqual([]);
    } finally {
      restore();
    }
  });
});

describe("the tag input's confidence text", () => {
  it.each([
    ["en", "80% AI confidence"],
    ["de", "80% KI-Sicherheit"],
    ["ja", "AI の確信度 80%"],
  ])("in %s", (code, text) => {
    act(() => useUiStore.getState().setLocale(code as Code));
    render(<TagInput values={[]} onChange={noop} suggestions={SUGGESTIONS} />);
    openEvidence();
    expect(screen.getByLabelText(text)).toHaveTextContent("80%");
  });
});
