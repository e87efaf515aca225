// The two format commands (bold and italic) and smart quotes.
import {
  Annotation,
  EditorSelection,
  EditorState,
  Transaction,
  type ChangeSpec,
  type Extension,
  type StateCommand,
} from "@codemirror/state";

const WORD_CHAR = /^[\p{L}\p{N}'’]$/u;

function charBefore(text: string, i: number): string {
  const c = text.charCodeAt(i - 1);
  if (c >= 0xdc00 && c <= 0xdfff && i >= 2) {
    const h = text.charCodeAt(i - 2);
    if (h >= 0xd800 && h <= 0xdbff) return text.slice(i - 2, i);
  }
  return text.slice(i - 1, i);
}

function charAt(text: string, i: number): string {
  const cp = text.codePointAt(i);
  return cp === undefined ? "" : String.fromCodePoint(cp);
}

/** The word around a cursor on its line: letters, numbers and apostrophes on both sides. */
export function wordAround(state: EditorState, pos: number): { from: number; to: number } {
  const line = state.doc.lineAt(pos);
  const text = line.text;
  let start = pos - line.from;
  let end = start;
  while (start > 0) {
    const ch = charBefore(text, start);
    if (!WORD_CHAR.test(ch)) break;
    start -= ch.length;
  }
  while (end < text.length) {
    const ch = charAt(text, end);
    if (!WORD_CHAR.test(ch)) break;
    end += ch.length;
  }
  return { from: line.from + start, to: line.from + end };
}

/** Wraps every selection range in the marker, or unwraps it when the marker already surrounds it. */
export function toggleMarker(marker: string): StateCommand {
  return ({ state, dispatch }) => {
    const m = marker.length;
    const doc = state.doc;
    const tr = state.changeByRange((range) => {
      let { from, to } = range;
      if (from === to) ({ from, to } = wordAround(state, from));
      if (from === to) {
        return { changes: { from, insert: marker + marker }, range: EditorSelection.cursor(from + m) };
      }
      const wrapped =
        from >= m && to + m <= doc.length && doc.sliceString(from - m, from) === marker && doc.sliceString(to, to + m) === marker;
      if (wrapped) {
        const changes: ChangeSpec[] = [
          { from: from - m, to: from },
          { from: to, to: to + m },
        ];
        return { changes, range: EditorSelection.range(from - m, to - m) };
      }
      const changes: ChangeSpec[] = [
        { from, insert: marker },
        { from: to, insert: marker },
      ];
      return { changes, range: EditorSelection.range(from + m, to + m) };
    });
    dispatch(state.update(tr, { userEvent: "input.format", scrollIntoView: true }));
    return true;
  };
}

export const toggleBold = toggleMarker("**");
export const toggleItalic = toggleMarker("*");

/** Marks a transaction that carries another party's change (never converted). */
export const remoteChange = Annotation.define<boolean>();

/** Marks an insertion of keys typed one after another, gathered into one transaction. */
export const typedKeys = Annotation.define<boolean>();

const OPENS_AFTER = new Set(["(", "[", "{", "\u2014", "\u2013", "-"]);

const opensAfter = (before: string) => /\s/u.test(before) || OPENS_AFTER.has(before);

function opensAt(doc: EditorState["doc"], pos: number): boolean {
  return pos === 0 || opensAfter(doc.sliceString(pos - 1, pos));
}

/** Typed straight quotes become curly ones: opening after a space, a bracket or a dash, closing after anything else. */
export const smartQuotesFilter: Extension = EditorState.transactionFilter.of((tr) => {
  if (!tr.docChanged || !tr.isUserEvent("input.type") || tr.annotation(remoteChange)) return tr;
  const start = tr.startState.doc;
  const perKey = tr.annotation(typedKeys) === true;
  const changes: ChangeSpec[] = [];
  let replaced = false;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    // Keys gathered into one insertion (`typedKeys`) are each looked at after the key
    // typed before them; any other insertion of more than one character is left alone.
    const typed = inserted.toString();
    if (!perKey && typed !== '"' && typed !== "'") {
      changes.push({ from: fromA, to: toA, insert: typed });
      return;
    }
    let text = "";
    for (const ch of typed) {
      if (ch === '"' || ch === "'") {
        const open = text === "" ? opensAt(start, fromA) : opensAfter(text.slice(-1));
        text += ch === '"' ? (open ? "\u201C" : "\u201D") : open ? "\u2018" : "\u2019";
        replaced = true;
      } else text += ch;
    }
    changes.push({ from: fromA, to: toA, insert: text });
  });
  if (!replaced) return tr;
  return {
    changes,
    selection: tr.selection,
    scrollIntoView: tr.scrollIntoView,
    userEvent: tr.annotation(Transaction.userEvent),
  };
});
