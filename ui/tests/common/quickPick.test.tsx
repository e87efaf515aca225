import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { QuickPick } from "../../src/common/QuickPick";

afterEach(() => cleanup());

const FRUITS = ["apple", "banana", "cherry"];

function Picker(props: { onPick: (item: string) => void; onEnterEmpty?: () => void }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const items = FRUITS.filter((f) => f.includes(query));
  return (
    <QuickPick
      label="Fruit"
      inputId="fruit-input"
      placeholder="Find fruit"
      query={query}
      onQuery={(q) => {
        setQuery(q);
        setSelected(0);
      }}
      items={items}
      selected={selected}
      onSelect={setSelected}
      onPick={(item) => props.onPick(item)}
      onEnterEmpty={props.onEnterEmpty}
      itemKey={(item) => item}
      itemData={(item) => ({ "data-fruit": item })}
      before={(item) => (item === "banana" ? <div key="line">Yellow ones</div> : null)}
      header={items.length === 0 ? <div>Nothing</div> : null}
      renderItem={(item) => <span>{item.toUpperCase()}</span>}
      onDismiss={() => {}}
    />
  );
}

const chosen = () => screen.getAllByRole("option").find((o) => o.getAttribute("aria-selected") === "true")?.textContent;

describe("QuickPick", () => {
  it("the arrows move the choice within the list, Enter takes it, the filter starts again at the top", async () => {
    const user = userEvent.setup();
    const onPick = vi.fn();
    render(<Picker onPick={onPick} />);
    const field = screen.getByPlaceholderText("Find fruit");
    await waitFor(() => expect(field).toHaveFocus());
    expect(screen.getByRole("dialog", { name: "Fruit" })).toBeInTheDocument();
    expect(chosen()).toBe("APPLE");
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(chosen()).toBe("CHERRY");
    await user.keyboard("{ArrowUp}{ArrowUp}{ArrowUp}");
    expect(chosen()).toBe("APPLE");
    await user.keyboard("{ArrowDown}{Enter}");
    expect(onPick).toHaveBeenLastCalledWith("banana");
    await user.type(field, "rr");
    expect(screen.getAllByRole("option").map((o) => o.dataset.fruit)).toEqual(["cherry"]);
    expect(chosen()).toBe("CHERRY");
  });

  it("the pointer chooses by moving and takes by clicking; a line stands before its item", async () => {
    const onPick = vi.fn();
    render(<Picker onPick={onPick} />);
    const cherry = screen.getByText("CHERRY").closest("[role=option]") as HTMLElement;
    fireEvent.mouseMove(cherry);
    expect(chosen()).toBe("CHERRY");
    fireEvent.click(cherry);
    expect(onPick).toHaveBeenCalledWith("cherry");
    const line = screen.getByText("Yellow ones");
    expect(line.nextElementSibling).toBe(screen.getByText("BANANA").closest("[role=option]"));
  });

  it("Enter with nothing to take asks the caller, and the header shows", async () => {
    const user = userEvent.setup();
    const onPick = vi.fn();
    const onEnterEmpty = vi.fn();
    render(<Picker onPick={onPick} onEnterEmpty={onEnterEmpty} />);
    const field = screen.getByPlaceholderText("Find fruit");
    await user.type(field, "kiwi{Enter}");
    expect(screen.getByText("Nothing")).toBeInTheDocument();
    expect(onEnterEmpty).toHaveBeenCalledTimes(1);
    expect(onPick).not.toHaveBeenCalled();
  });
});
