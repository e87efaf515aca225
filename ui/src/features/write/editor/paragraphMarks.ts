// Marks over the prose kept up to date paragraph by paragraph. The marks are worked out for
// the paragraphs on screen; a change moves them with the text and works out again only the
// paragraphs it touched. A key typed into a very long paragraph only moves them: that
// paragraph is worked out again once the typing rests (or every so often while it goes on),
// so that no key's work grows with the length of the paragraph it is typed into.
import { StateEffect, type ChangeDesc, type EditorState, type Range, type Text } from "@codemirror/state";
import { Decoration, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { FENCE, widenToParagraphs, type TextRange } from "./paragraphs";

/** The longest stretch of paragraphs a change has its marks worked out again at once, in characters. */
export const AT_ONCE_LIMIT = 3000;
/** How long after the last key a longer paragraph's marks are worked out again. */
export const SETTLE_MS = 300;
/** How long at most, while keys keep coming, before they are. */
export const SETTLE_MOST_MS = 1500;

// How far the paragraphs around a range are read beyond it, in characters.
const REACH = 2000;

/** Tells the marks that the typing has rested: the paragraphs left for later are worked out. */
export const marksSettle = StateEffect.define<null>();

const pendingSettles = new WeakMap<EditorView, { first: number; timer: ReturnType<typeof setTimeout> }>();

function settleLater(view: EditorView): void {
  const now = Date.now();
  const pending = pendingSettles.get(view);
  const first = pending?.first ?? now;
  if (pending) clearTimeout(pending.timer);
  const timer = setTimeout(
    () => {
      pendingSettles.delete(view);
      try {
        view.dispatch({ effects: marksSettle.of(null) });
      } catch {
        // The view is gone: nothing is left to draw.
      }
    },
    Math.max(0, Math.min(SETTLE_MS, first + SETTLE_MOST_MS - now)),
  );
  pendingSettles.set(view, { first, timer });
}

/** Whether the update asks the paragraphs left for later to be worked out. */
export function settles(u: ViewUpdate): boolean {
  return u.transactions.some((tr) => tr.effects.some((e) => e.is(marksSettle)));
}

function merge(ranges: TextRange[]): TextRange[] {
  const sorted = [...ranges].sort((a, b) => a.from - b.from);
  const out: TextRange[] = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && r.from <= last.to + 1) last.to = Math.max(last.to, r.to);
    else out.push({ from: r.from, to: r.to });
  }
  return out;
}

function mapRanges(ranges: readonly TextRange[], changes: ChangeDesc): TextRange[] {
  return merge(ranges.map((r) => ({ from: changes.mapPos(r.from, -1), to: changes.mapPos(r.to, 1) })).filter((r) => r.to >= r.from));
}

function length(ranges: readonly TextRange[]): number {
  return ranges.reduce((n, r) => n + r.to - r.from, 0);
}

function within(inner: readonly TextRange[], outer: readonly TextRange[]): boolean {
  return inner.every((i) => outer.some((o) => o.from <= i.from && i.to <= o.to));
}

function linesHoldFence(doc: Text, from: number, to: number): boolean {
  for (let n = doc.lineAt(from).number, last = doc.lineAt(to).number; n <= last; n++) {
    if (FENCE.test(doc.line(n).text)) return true;
  }
  return false;
}

/** Whether a change adds or takes away a fence line: every paragraph after it may read anew. */
function touchesFence(u: ViewUpdate): boolean {
  let fence = false;
  u.changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    if (!fence) fence = linesHoldFence(u.startState.doc, fromA, toA) || linesHoldFence(u.state.doc, fromB, toB);
  });
  return fence;
}

/** The paragraphs around the changed places of the new text. */
export function changedParagraphs(state: EditorState, changes: ChangeDesc): TextRange[] {
  const ranges: TextRange[] = [];
  changes.iterChangedRanges((_fromA, _toA, fromB, toB) => ranges.push({ from: fromB, to: toB }));
  return widenToParagraphs(state, ranges, REACH);
}

/** The paragraph around a place of the text. */
export function paragraphAround(state: EditorState, pos: number): TextRange {
  return widenToParagraphs(state, [{ from: pos, to: pos }], REACH)[0];
}

/** Works out the marks that fall inside whole paragraphs. */
export type ParagraphCompute = (state: EditorState, ranges: readonly TextRange[]) => Range<Decoration>[];

export class ParagraphMarks {
  decorations: DecorationSet = Decoration.none;
  // The paragraphs the marks were worked out for.
  private covered: TextRange[] = [];
  // Paragraphs typed into whose marks are only moved with the text until the typing rests.
  private later: TextRange[] = [];

  constructor(
    private readonly compute: ParagraphCompute,
    view: EditorView,
    private readonly widen: (state: EditorState, ranges: readonly TextRange[]) => TextRange[] = (_s, r) => [...r],
  ) {
    this.all(view);
  }

  /** The marks of the paragraphs on screen, worked out anew. */
  all(view: EditorView): void {
    this.covered = this.widen(view.state, widenToParagraphs(view.state, view.visibleRanges, REACH));
    this.later = [];
    this.decorations = Decoration.set(this.compute(view.state, this.covered), true);
  }

  /** The paragraphs whose marks are left for later. */
  get waiting(): readonly TextRange[] {
    return this.later;
  }

  /** Follows an update: `whole` works out every paragraph on screen anew. */
  update(u: ViewUpdate, whole = false): void {
    if (whole || (u.docChanged && touchesFence(u))) {
      this.all(u.view);
      return;
    }
    if (u.docChanged) {
      this.decorations = this.decorations.map(u.changes);
      this.covered = mapRanges(this.covered, u.changes);
      this.later = mapRanges(this.later, u.changes);
      const touched = this.widen(u.state, changedParagraphs(u.state, u.changes));
      if (length(touched) <= AT_ONCE_LIMIT) this.redo(u.state, touched);
      else {
        this.later = merge([...this.later, ...touched]);
        settleLater(u.view);
      }
    }
    if (u.viewportChanged && !within(u.view.visibleRanges, this.covered)) {
      this.all(u.view);
      return;
    }
    if (this.later.length > 0 && settles(u)) {
      const later = this.later;
      this.later = [];
      this.redo(u.state, later);
    }
  }

  /** The marks of these paragraphs worked out anew, the others kept. */
  redo(state: EditorState, ranges: readonly TextRange[]): void {
    if (ranges.length === 0) return;
    this.later = this.later.filter((l) => !ranges.some((r) => r.from <= l.from && l.to <= r.to));
    this.decorations = this.decorations.update({
      filter: (from, to) => !ranges.some((r) => from <= r.to && to >= r.from),
      filterFrom: ranges[0].from,
      filterTo: ranges[ranges.length - 1].to,
      add: this.compute(state, ranges),
      sort: true,
    });
    this.covered = merge([...this.covered, ...ranges]);
  }

  /** Paragraphs to be worked out once the typing rests. */
  redoLater(view: EditorView, ranges: readonly TextRange[]): void {
    if (ranges.length === 0) return;
    this.later = merge([...this.later, ...ranges]);
    settleLater(view);
  }
}
