import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CodexEntry } from "../../src/base/types";
import { CodexRefInput } from "../../src/common/chips/CodexRefInput";
import { SuggestionChips } from "../../src/common/chips/SuggestionChips";
import { TagInput } from "../../src/common/chips/TagInput";
import { resetStores } from "../support/reset";

vi.setConfig({ testTimeout: 60_000 });

afterEach(cleanup);
beforeEach(() => resetStores());

function Tags({ initial = [] as string[], onValues = (_: string[]) => {} }) {
  const [values, setValues] = useState(initial);
  return (
    <TagInput
      values={values}
      placeholder="Tags"
      onChange={(v) => {
        setValues(v);
        onValues(v);
      }}
    />
  );
}

describe("TagInput keys", () => {
  it.each([
    ["space commits a typed name", (u: ReturnType<typeof userEvent.setup>) => u.keyboard("Sam Cooper "), ["Sam", "Cooper"]],
    ["a comma commits", (u: ReturnType<typeof userEvent.setup>) => u.keyboard("red,blue,"), ["red", "blue"]],
    ["Enter commits, trimmed, no repeats", (u: ReturnType<typeof userEvent.setup>) => u.keyboard("a{Enter}a{Enter}"), ["a"]],
    ["Backspace in an empty field removes the last", (u: ReturnType<typeof userEvent.setup>) => u.keyboard("a{Enter}b{Enter}{Backspace}"), ["a"]],
  ])("%s", async (_name, type, expected) => {
    const seen: string[][] = [];
    render(<Tags onValues={(v) => seen.push(v)} />);
    const u = userEvent.setup();
    await u.click(screen.getByRole("textbox"));
    await type(u);
    expect(seen.at(-1)).toEqual(expected);
    expect((screen.getByRole("textbox") as HTMLInputElement).value).toBe("");
  });

  it("a pasted inner space survives Enter and leaving the field", async () => {
    const seen: string[][] = [];
    render(<Tags onValues={(v) => seen.push(v)} />);
    const u = userEvent.setup();
    const box = screen.getByRole("textbox");
    await u.click(box);
    await u.paste("Sam Cooper");
    await u.keyboard("{Enter}");
    expect(seen.at(-1)).toEqual(["Sam Cooper"]);
    await u.paste("  Red Harbor ");
    await u.tab();
    expect(seen.at(-1)).toEqual(["Sam Cooper", "Red Harbor"]);
  });

  it("the placeholder shows only without values", () => {
    const { rerender } = render(<TagInput values={[]} onChange={() => {}} placeholder="Tags" />);
    expect(screen.getByRole("textbox").getAttribute("placeholder")).toBe("Tags");
    rerender(<TagInput values={["x"]} onChange={() => {}} placeholder="Tags" />);
    expect(screen.getByRole("textbox").getAttribute("placeholder")).toBeNull();
  });
});

describe("suggestion chips", () => {
  const suggestions = [
    { name: "Heist", evidence: "They planned the vault job.", confidence: 0.81 },
    { name: "Romance", evidence: "", confidence: 0.6 },
    { name: "Known", evidence: "x", confidence: 0.9 },
  ];
  it("confirmed names are not offered; a suggestion without evidence has no ⓘ; the evidence box explains the confidence", async () => {
    const accept = vi.fn();
    const dismiss = vi.fn();
    render(<SuggestionChips suggestions={suggestions} confirmed={["Known"]} onAccept={accept} onDismiss={dismiss} />);
    expect(screen.queryByText("＋Known")).toBeNull();
    expect(screen.getAllByTitle("Show evidence")).toHaveLength(1);
    const u = userEvent.setup();
    await u.click(screen.getByTitle("Show evidence"));
    expect(screen.getByTestId("chip-evidence").textContent).toContain("“They planned the vault job.”");
    expect(screen.getByLabelText(/^81% AI confidence: how sure/)).toBeTruthy();
    await u.click(screen.getAllByTitle("Dismiss suggestion")[0]);
    expect(dismiss).toHaveBeenCalledWith("Heist");
    expect(screen.queryByTestId("chip-evidence")).toBeNull();
    await u.click(screen.getByText("＋Romance"));
    expect(accept).toHaveBeenCalledWith("Romance");
  });

  it("TagInput without a confidence title shows the bare percentage", async () => {
    render(<TagInput values={[]} onChange={() => {}} suggestions={suggestions} />);
    await userEvent.setup().click(screen.getAllByTitle("Show evidence")[0]);
    expect(screen.getByLabelText("81% AI confidence")).toBeTruthy();
  });
});

const entries: CodexEntry[] = [
  { id: "c1", kind: "character", name: "Samuel Cooper", aliases: ["Sam"], tags: [] },
  { id: "p1", kind: "place", name: "Samarkand", aliases: [], tags: [] },
];

function Refs({ initial, linked, onState }: { initial: string[]; linked: string[]; onState: (v: string[], l: string[]) => void }) {
  const [values, setValues] = useState(initial);
  const [ids, setIds] = useState(linked);
  onState(values, ids);
  return (
    <CodexRefInput
      values={values}
      onChange={setValues}
      entries={entries}
      linkedIds={ids}
      onLink={(id) => setIds((l) => [...l, id])}
      onUnlink={(id) => setIds((l) => l.filter((x) => x !== id))}
      onCreate={async (name, kind) => ({ id: "new", kind, name, aliases: [], tags: [] })}
      kinds={["character"]}
      placeholder="Characters"
    />
  );
}

describe("CodexRefInput", () => {
  let state: { values: string[]; ids: string[] };
  const track = (values: string[], ids: string[]) => (state = { values, ids });

  it("an alias and a comma add the entry's name and link it; Backspace removes and unlinks", async () => {
    render(<Refs initial={[]} linked={[]} onState={track} />);
    const u = userEvent.setup();
    await u.click(screen.getByRole("textbox"));
    await u.keyboard("SAM,");
    expect(state).toEqual({ values: ["Samuel Cooper"], ids: ["c1"] });
    await u.keyboard("{Backspace}");
    expect(state).toEqual({ values: [], ids: [] });
  });

  it("an exact alias shows no create offer; another kind is neither proposed nor matched", async () => {
    render(<Refs initial={[]} linked={[]} onState={track} />);
    const u = userEvent.setup();
    await u.click(screen.getByRole("textbox"));
    await u.paste("sam");
    expect(screen.getByText("From Codex")).toBeTruthy();
    expect(screen.queryByText("Not in Codex — create as")).toBeNull();
    expect(screen.queryByText("Samarkand")).toBeNull();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "Samarkand" } });
    expect(screen.getByText("Not in Codex — create as")).toBeTruthy();
    await u.click(screen.getByText("Samarkand · Character"));
    expect(state).toEqual({ values: ["Samarkand"], ids: ["new"] });
  });

  it("Enter picks the highlighted proposal; arrows move it", async () => {
    const many: CodexEntry[] = [
      { id: "a", kind: "character", name: "Ann", aliases: [], tags: [] },
      { id: "b", kind: "character", name: "Anna", aliases: [], tags: [] },
    ];
    let picked: string[] = [];
    render(
      <CodexRefInput values={[]} onChange={(v) => (picked = v)} entries={many} linkedIds={[]} onLink={() => {}} onUnlink={() => {}} onCreate={vi.fn()} />,
    );
    const u = userEvent.setup();
    await u.click(screen.getByRole("textbox"));
    await u.paste("an");
    await u.keyboard("{ArrowDown}{Enter}");
    expect(picked).toEqual(["Anna"]);
  });
});
