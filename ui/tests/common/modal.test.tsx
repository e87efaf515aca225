import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { currentPrompt, requestTextPrompt, subscribePrompt } from "../../src/base/session/dialogs";
import { ModalOverlay, type OverlayEscape } from "../../src/common/ModalOverlay";
import { PromptModal } from "../../src/common/PromptModal";

afterEach(() => {
  cleanup();
});

function Frame(props: { escape?: OverlayEscape; dismissDisabled?: boolean; onDismiss: () => void }) {
  return (
    <>
      <button>outside</button>
      <ModalOverlay {...props} initialFocus="#first">
        <div data-testid="content">
          <button id="first">first</button>
          <button>second</button>
        </div>
      </ModalOverlay>
    </>
  );
}

describe("ModalOverlay", () => {
  it("traps the focus inside its content", async () => {
    const user = userEvent.setup();
    render(<Frame onDismiss={() => {}} />);
    await waitFor(() => expect(screen.getByText("first")).toHaveFocus());
    await user.tab();
    expect(screen.getByText("second")).toHaveFocus();
    await user.tab();
    expect(screen.getByText("first")).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByText("second")).toHaveFocus();
  });

  it.each([
    ["manual", false, 1],
    ["manual", true, 0],
    ["focustrap", false, 1],
    ["focustrap", true, 0],
    ["none", false, 0],
  ] as const)("Escape with escape=%s, dismissDisabled=%s dismisses %i times", async (escape, disabled, times) => {
    const user = userEvent.setup();
    const onDismiss = vi.fn();
    render(<Frame escape={escape} dismissDisabled={disabled} onDismiss={onDismiss} />);
    await waitFor(() => expect(screen.getByText("first")).toHaveFocus());
    await user.keyboard("{Escape}");
    expect(onDismiss).toHaveBeenCalledTimes(times);
  });

  it("a press on the scrim dismisses, a press on the content does not", () => {
    const onDismiss = vi.fn();
    render(<Frame onDismiss={onDismiss} />);
    fireEvent.mouseDown(screen.getByTestId("content"));
    expect(onDismiss).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("modal-overlay"));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it("a press on the scrim does nothing while dismissal is disabled", () => {
    const onDismiss = vi.fn();
    render(<Frame onDismiss={onDismiss} dismissDisabled />);
    fireEvent.mouseDown(screen.getByTestId("modal-overlay"));
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it("places content at the top with its offset and stacking level", () => {
    render(
      <ModalOverlay onDismiss={() => {}} placement="top" topOffset="22vh" z={40} intensity="strong">
        <button>x</button>
      </ModalOverlay>,
    );
    const overlay = screen.getByTestId("modal-overlay");
    expect(overlay).toHaveAttribute("data-placement", "top");
    expect(overlay).toHaveAttribute("data-intensity", "strong");
    expect(overlay.style.zIndex).toBe("40");
    expect(overlay.style.getPropertyValue("--glass-top-offset")).toBe("22vh");
  });
});

describe("PromptModal", () => {
  it("shows the request with its text selected and resolves with the trimmed text", async () => {
    const user = userEvent.setup();
    render(<PromptModal />);
    let result: Promise<string | null>;
    act(() => {
      result = requestTextPrompt({ title: "Rename chapter", initial: "Old title", placeholder: "Title", confirmLabel: "Rename" });
    });
    const input = (await screen.findByPlaceholderText("Title")) as HTMLInputElement;
    expect(screen.getByText("Rename chapter")).toBeInTheDocument();
    await waitFor(() => expect(input).toHaveFocus());
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, "Old title".length]);
    await user.clear(input);
    await user.type(input, "  New title  {Enter}");
    await expect(result!).resolves.toBe("New title");
    expect(screen.queryByPlaceholderText("Title")).toBeNull();
  });

  it.each([
    ["only spaces", async (user: ReturnType<typeof userEvent.setup>) => {
      await user.clear(screen.getByRole("textbox"));
      await user.type(screen.getByRole("textbox"), "   ");
      await user.click(screen.getByText("OK"));
    }],
    ["Cancel", async (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByText("Cancel"))],
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["the scrim", async () => {
      fireEvent.mouseDown(screen.getByTestId("modal-overlay"));
    }],
  ])("resolves with nothing on %s", async (_name, act_) => {
    const user = userEvent.setup();
    render(<PromptModal />);
    let result: Promise<string | null>;
    act(() => {
      result = requestTextPrompt({ title: "New part" });
    });
    await screen.findByText("New part");
    await act_(user);
    await expect(result!).resolves.toBeNull();
    expect(currentPrompt()).toBeNull();
  });

  it("a new request ends the pending one with nothing", async () => {
    const seen: (string | null)[] = [];
    const unsubscribe = subscribePrompt((r) => seen.push(r ? r.title : null));
    const first = requestTextPrompt({ title: "one" });
    const second = requestTextPrompt({ title: "two", initial: "x" });
    await expect(first).resolves.toBeNull();
    expect(currentPrompt()?.title).toBe("two");
    expect(currentPrompt()?.initial).toBe("x");
    expect(seen).toEqual([null, "one", null, "two"]);
    unsubscribe();
    render(<PromptModal />);
    await userEvent.setup().click(await screen.findByText("Cancel"));
    await expect(second).resolves.toBeNull();
  });
});
