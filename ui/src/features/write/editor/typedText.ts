// A typed character goes into the document as the editor's own transaction, and the
// engine's editing of the element is cancelled.
//
// Left to itself, the engine inserts the character into the editable element, and the
// editor then reads the changed element back and makes the same transaction from it: the
// insertion and the reading cost one to two milliseconds a key, on top of the
// transaction's own work. The transaction made here is the one the editor would have
// made (the selection replaced, marked as typing and scrolled to), and the input handlers
// see each key as they would have. Composition (dead keys, input methods), spelling
// replacements, pastes, deletions and every other kind of input keep the usual path.
//
// The keys typed before the next frame are gathered and go in as one transaction at that
// frame. Once a line holds any inline element, the engine lays out the whole paragraph for
// every change of the element, and in a long paragraph that costs more than the time
// between two fast keys: gathered, the keys of a frame cost one layout. Nothing may come
// between a key and the keys typed before it, so the gathered keys go in first whenever
// anything else reaches the editor or its text is read: any other key pressed, a pointer
// press, a composition, a paste, a cut or a drop, any other input, the focus leaving the
// text, the page hidden or left, a read of a held state (a save, a count, a search), and
// every change the chapter editor makes (`flushTypedText`).
//
// When a long layout is behind, the next frame is due as soon as the next key has been
// handled, and each frame would again hold one key. So a gathered flush measures its own
// cost (the transaction and the layout it forces), and keys typed soon after a flush that
// cost more than a frame are held by a timer until about that long has passed since it
// ended (at most `HOLD_AT_MOST_MS`): the keys of one layout's time go in together. The
// first key after a pause still goes in at the next frame.
import { Prec, type Extension, type Transaction } from "@codemirror/state";
import { EditorView, ViewPlugin } from "@codemirror/view";
import { EditorStateCache } from "../../../base/stores/editorStateCache";
import { typedKeys } from "./formatting";

interface Gathered {
  keys: string[];
  /** The frame or the timer that puts the keys in. */
  frame: number;
  timer?: ReturnType<typeof setTimeout>;
}

/** The last gathered flush of a view: when it ended and what it cost, in milliseconds. */
interface LastFlush {
  end: number;
  cost: number;
}

/** A flush that cost no more than this leaves the next keys to the next frame. */
const HOLD_ABOVE_MS = 17;
/** The longest a key is held after a slow flush: about one long layout. */
export const HOLD_AT_MOST_MS = 60;
/** Keys typed this long after the last flush or later go in at the next frame. */
const IDLE_AFTER_MS = 100;

const gathered = new Map<EditorView, Gathered>();
const lastFlush = new WeakMap<EditorView, LastFlush>();

function cancel(waiting: Gathered): void {
  if (waiting.frame !== 0) cancelAnimationFrame(waiting.frame);
  if (waiting.timer !== undefined) clearTimeout(waiting.timer);
}

/** The frame, or after a slow flush the timer, that puts the view's gathered keys in. */
function schedule(view: EditorView, keys: string[]): Gathered {
  const last = lastFlush.get(view);
  const since = last ? performance.now() - last.end : Infinity;
  const hold = last && last.cost > HOLD_ABOVE_MS && since < IDLE_AFTER_MS ? Math.min(last.cost, HOLD_AT_MOST_MS) - since : 0;
  if (hold > 0) return { keys, frame: 0, timer: setTimeout(() => flushGathered(view), hold) };
  return { keys, frame: requestAnimationFrame(() => flushGathered(view)) };
}

/** The keys in at their frame or timer, the cost measured: the transaction and the layout it forces. */
function flushGathered(view: EditorView): void {
  const start = performance.now();
  const before = view.state;
  flushTypedText(view);
  if (view.state === before) return;
  view.coordsAtPos(view.state.selection.main.head);
  const end = performance.now();
  lastFlush.set(view, { end, cost: end - start });
}

/** One key as the editor would have taken it: the input handlers first, then the transaction. */
function insertKey(view: EditorView, text: string): void {
  const { from, to } = view.state.selection.main;
  let tr: Transaction | undefined;
  const insert = () =>
    (tr ??= view.state.update(view.state.replaceSelection(text), { userEvent: "input.type", scrollIntoView: true }));
  const handled = view.state.facet(EditorView.inputHandler).some((h) => h(view, from, to, text, insert));
  if (!handled) view.dispatch(insert());
}

function apply(view: EditorView, keys: string[]): void {
  if (view.state.facet(EditorView.inputHandler).length > 0) {
    // A handler may take any one key: each goes in on its own, in order.
    for (const key of keys) insertKey(view, key);
  } else {
    const insertion = view.state.replaceSelection(keys.join(""));
    view.dispatch(view.state.update(insertion, { userEvent: "input.type", scrollIntoView: true, annotations: typedKeys.of(true) }));
  }
}

/** The keys the view has gathered go into its text now; nothing when none wait. */
export function flushTypedText(view: EditorView): void {
  const waiting = gathered.get(view);
  if (!waiting) return;
  gathered.delete(view);
  cancel(waiting);
  const before = view.state;
  try {
    apply(view, waiting.keys);
  } catch (error) {
    // Read in the middle of one of the view's own updates, the keys cannot go in yet: they
    // wait for the frame, ahead of any typed meanwhile.
    if (view.state !== before) throw error;
    const later = gathered.get(view);
    if (later) cancel(later);
    gathered.set(view, { keys: [...waiting.keys, ...(later?.keys ?? [])], frame: requestAnimationFrame(() => flushGathered(view)) });
  }
}

/** Every view's gathered keys into its text. */
function flushAll(): void {
  for (const view of [...gathered.keys()]) flushTypedText(view);
}

function gather(view: EditorView, text: string): void {
  const waiting = gathered.get(view);
  if (waiting) {
    waiting.keys.push(text);
    return;
  }
  // A hidden page draws no frame: the key goes in at once.
  if (view.dom.ownerDocument.visibilityState === "hidden") return apply(view, [text]);
  gathered.set(view, schedule(view, [text]));
}

function takeTypedText(view: EditorView, event: InputEvent): boolean {
  const text = event.data;
  if (
    event.inputType !== "insertText" || !text || event.isComposing || view.composing || view.compositionStarted || view.state.readOnly
  ) {
    flushTypedText(view);
    return false;
  }
  gather(view, text);
  return true;
}

/** A key that types its character and does nothing else: it may be gathered. */
const typesOnly = (event: KeyboardEvent) => !event.ctrlKey && !event.metaKey && !event.altKey && [...event.key].length === 1;

// Presses and keys are seen on the way down, before any handler of the page or the editor.
const gatheredFirst = ViewPlugin.define((view) => {
  const doc = view.dom.ownerDocument;
  const win = doc.defaultView;
  const flush = () => flushTypedText(view);
  const onKey = (event: KeyboardEvent) => {
    if (!typesOnly(event)) flush();
  };
  const onHidden = () => {
    if (doc.visibilityState === "hidden") flush();
  };
  const listeners: [EventTarget | null, string, EventListener, boolean][] = [
    [win, "keydown", onKey as EventListener, true],
    [win, "pointerdown", flush, true],
    [win, "mousedown", flush, true],
    [win, "pagehide", flush, false],
    [win, "beforeunload", flush, false],
    [doc, "visibilitychange", onHidden, false],
  ];
  for (const [target, type, listener, capture] of listeners) target?.addEventListener(type, listener, capture);
  return {
    destroy() {
      // The view takes another state or goes: keys still waiting would land in a text they
      // were not typed into. Whoever takes the state off has put them in first (the focus
      // leaving the text puts them in as the view goes).
      const waiting = gathered.get(view);
      if (waiting) {
        gathered.delete(view);
        cancel(waiting);
      }
      for (const [target, type, listener, capture] of listeners) target?.removeEventListener(type, listener, capture);
    },
  };
});

const flushFirst = (_event: Event, view: EditorView) => flushTypedText(view);

/** Typed characters as transactions, gathered until the next frame (or after a slow one, a timer); the handled event's own editing is cancelled. */
export const typedTextAsTransaction: Extension = [
  gatheredFirst,
  Prec.highest(
    EditorView.domEventObservers({
      compositionstart: flushFirst,
      paste: flushFirst,
      cut: flushFirst,
      copy: flushFirst,
      drop: flushFirst,
      dragstart: flushFirst,
      focusout: flushFirst,
    }),
  ),
  EditorView.domEventHandlers({
    beforeinput: (event, view) => takeTypedText(view, event),
  }),
];

EditorStateCache.flushBeforeReads(flushAll);
