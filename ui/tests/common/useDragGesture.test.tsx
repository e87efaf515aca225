import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useDragGesture, type DragGestureOptions } from "../../src/common/useDragGesture";

type Family = "mouse" | "pointer";

// Every call the hook makes, in order, with the item and the positions it reported.
let calls: unknown[][];
let clicks: number;

function Harness({ family, options }: { family: Family; options: Omit<DragGestureOptions<string>, "onStart" | "onMove" | "onDrop" | "onCancel"> }) {
  const g = useDragGesture<string>({
    ...options,
    onStart: (item, m) => calls.push(["start", item, m.start, m.at]),
    onMove: (item, m) => calls.push(["move", item, m.at]),
    onDrop: (item, m) => calls.push(["drop", item, m.start, m.at]),
    onCancel: (item) => calls.push(["cancel", item]),
  });
  const press = (e: React.MouseEvent | React.PointerEvent) => calls.push(["pressed", g.press(e, "card")]);
  return (
    <div
      data-testid="item"
      data-drag={g.drag === null ? "none" : g.drag.dragging ? "dragging" : "pressed"}
      onMouseDown={family === "mouse" ? press : undefined}
      onPointerDown={family === "pointer" ? press : undefined}
      onClick={() => {
        if (!g.suppressClick.current) clicks++;
      }}
    />
  );
}

// The events a real pointer sends for each family: the press on the item, the rest wherever
// the pointer is (they reach the window).
const send = {
  mouse: {
    down: (el: Element, x: number, y: number, button = 0) => fireEvent.mouseDown(el, { button, clientX: x, clientY: y }),
    move: (x: number, y: number) => fireEvent.mouseMove(window, { clientX: x, clientY: y }),
    up: (x: number, y: number) => fireEvent.mouseUp(window, { button: 0, clientX: x, clientY: y }),
  },
  pointer: {
    down: (el: Element, x: number, y: number, button = 0) => fireEvent.pointerDown(el, { pointerId: 1, button, clientX: x, clientY: y }),
    move: (x: number, y: number, pointerId = 1) => fireEvent.pointerMove(window, { pointerId, clientX: x, clientY: y }),
    up: (x: number, y: number) => fireEvent.pointerUp(window, { pointerId: 1, button: 0, clientX: x, clientY: y }),
  },
};

function setup(family: Family, options: { threshold?: number; axis?: "y" | "xy" } = { threshold: 5 }) {
  calls = [];
  clicks = 0;
  const view = render(<Harness family={family} options={options} />);
  const el = screen.getByTestId("item");
  const state = () => el.dataset.drag;
  return { ...send[family], view, el, state };
}

const nextTask = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe.each(["mouse", "pointer"] as const)("useDragGesture with %s events", (family) => {
  it.each([
    // [what, options, last move from a press at (100, 100), becomes a drag]
    ["a straight-line distance of exactly the threshold stays a press", { threshold: 5 }, [103, 104], false],
    ["past the threshold on a slant is a drag", { threshold: 5 }, [104, 104], true],
    ["sideways along a list is no drag however far", { threshold: 5, axis: "y" as const }, [160, 104], false],
    ["up a list past the threshold is a drag", { threshold: 5, axis: "y" as const }, [100, 94], true],
  ])("%s", (_what, options, [x, y], drags) => {
    const g = setup(family, options);
    g.down(g.el, 100, 100);
    expect(g.state()).toBe("pressed");
    g.move(101, 101);
    g.move(x, y);
    expect(g.state()).toBe(drags ? "dragging" : "pressed");
    expect(calls.slice(1).map((c) => c[0])).toEqual(drags ? ["start", "move"] : []);
  });

  it("a release before the threshold is a click: nothing starts, nothing drops", async () => {
    const g = setup(family);
    g.down(g.el, 100, 100);
    g.move(102, 103);
    g.up(102, 103);
    fireEvent.click(g.el);
    expect(calls).toEqual([["pressed", true]]);
    expect(g.state()).toBe("none");
    expect(clicks).toBe(1);
  });

  it("a drag reports the press and pointer positions, drops where it is let go and swallows the click after", async () => {
    const g = setup(family);
    g.down(g.el, 100, 100);
    g.move(100, 108);
    g.move(150, 120);
    g.up(160, 130);
    fireEvent.click(g.el);
    expect(calls).toEqual([
      ["pressed", true],
      ["start", "card", { x: 100, y: 100 }, { x: 100, y: 108 }],
      ["move", "card", { x: 100, y: 108 }],
      ["move", "card", { x: 150, y: 120 }],
      ["drop", "card", { x: 100, y: 100 }, { x: 160, y: 130 }],
    ]);
    expect(g.state()).toBe("none");
    expect(clicks).toBe(0);
    // Only the click that ends the drag is swallowed; after it the item clicks again, and a
    // move after the release belongs to no drag.
    await nextTask();
    fireEvent.click(g.el);
    g.move(300, 300);
    expect(clicks).toBe(1);
    expect(calls).toHaveLength(5);
  });

  it("without a threshold the press is the drag's start, and a release where it began drops there", () => {
    const g = setup(family, {});
    g.down(g.el, 40, 50);
    expect(g.state()).toBe("dragging");
    g.up(40, 50);
    expect(calls).toEqual([
      ["start", "card", { x: 40, y: 50 }, { x: 40, y: 50 }],
      ["pressed", true],
      ["drop", "card", { x: 40, y: 50 }, { x: 40, y: 50 }],
    ]);
  });

  it("a press with another button starts nothing", () => {
    const g = setup(family);
    g.down(g.el, 100, 100, 2);
    g.move(100, 160);
    g.up(100, 160);
    expect(calls).toEqual([["pressed", false]]);
    expect(g.state()).toBe("none");
  });

  it("unmounting mid-drag takes every listener it added off the window", () => {
    const added: [string, unknown][] = [];
    const removed: [string, unknown][] = [];
    const add = window.addEventListener.bind(window);
    const remove = window.removeEventListener.bind(window);
    vi.spyOn(window, "addEventListener").mockImplementation((type: string, fn: EventListenerOrEventListenerObject, o?: boolean | AddEventListenerOptions) => {
      added.push([type, fn]);
      add(type, fn, o);
    });
    vi.spyOn(window, "removeEventListener").mockImplementation((type: string, fn: EventListenerOrEventListenerObject, o?: boolean | EventListenerOptions) => {
      removed.push([type, fn]);
      remove(type, fn, o);
    });
    const g = setup(family);
    g.down(g.el, 100, 100);
    g.move(100, 120);
    const ours = added.filter(([type]) => /^(mouse|pointer|key)/.test(type));
    expect(ours.length).toBeGreaterThanOrEqual(2);
    g.view.unmount();
    for (const l of ours) expect(removed).toContainEqual(l);
    g.move(100, 160);
    g.up(100, 160);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls.map((c) => c[0])).toEqual(["pressed", "start", "move"]);
  });

  it("a new press while a drag is still held (its release was lost) gives the old one up", () => {
    const g = setup(family);
    g.down(g.el, 100, 100);
    g.move(100, 120);
    g.down(g.el, 10, 10);
    g.move(10, 12);
    g.up(10, 12);
    expect(calls.map((c) => c[0])).toEqual(["pressed", "start", "move", "cancel", "pressed"]);
  });
});

describe("useDragGesture with pointer events only", () => {
  it("captures the pressed pointer and follows no other pointer", () => {
    const g = setup("pointer");
    const capture = vi.fn();
    g.el.setPointerCapture = capture;
    g.down(g.el, 100, 100);
    expect(capture).toHaveBeenCalledWith(1);
    g.move(100, 160, 2);
    expect(g.state()).toBe("pressed");
    g.move(100, 110);
    expect(calls.map((c) => c[0])).toEqual(["pressed", "start", "move"]);
  });

  it("a pointercancel gives the drag up without a drop and ends the gesture", () => {
    const g = setup("pointer");
    g.down(g.el, 100, 100);
    g.move(100, 120);
    fireEvent.pointerCancel(window, { pointerId: 1 });
    expect(g.state()).toBe("none");
    g.move(100, 160);
    g.up(100, 160);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(calls.map((c) => c[0])).toEqual(["pressed", "start", "move", "cancel"]);
  });

  it("mouse events do not move a pointer drag", () => {
    const g = setup("pointer");
    g.down(g.el, 100, 100);
    send.mouse.move(100, 160);
    send.mouse.up(100, 160);
    expect(g.state()).toBe("pressed");
    expect(calls).toEqual([["pressed", true]]);
  });
});
