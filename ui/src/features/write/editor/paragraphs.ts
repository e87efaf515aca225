// The paragraphs around ranges of a chapter, as the marks that are worked out paragraph by
// paragraph read them (the emphasis, the spelling): Markdown's inline marks never run past
// a blank line, so each paragraph can be read on its own, and a paragraph cut by a range is
// read whole, up to a reach beyond the range.
import type { EditorState, Text } from "@codemirror/state";

export interface TextRange {
  from: number;
  to: number;
}

export const FENCE = /^ {0,3}(`{3,}|~{3,})/;

export const isBlank = (text: string) => text.trim() === "";

/**
 * The ranges widened to whole lines, then to whole paragraphs as far as `reach` characters
 * beyond them, merged where they meet.
 */
export function widenToParagraphs(state: EditorState, ranges: readonly TextRange[], reach: number): TextRange[] {
  const doc = state.doc;
  const out: TextRange[] = [];
  for (const r of ranges) {
    let first = doc.lineAt(r.from);
    let last = doc.lineAt(r.to);
    while (first.number > 1) {
      const prev = doc.line(first.number - 1);
      if (isBlank(prev.text) || r.from - prev.from > reach) break;
      first = prev;
    }
    while (last.number < doc.lines) {
      const next = doc.line(last.number + 1);
      if (isBlank(next.text) || next.to - r.to > reach) break;
      last = next;
    }
    const prev = out[out.length - 1];
    if (prev && first.from <= prev.to + 1) prev.to = Math.max(prev.to, last.to);
    else out.push({ from: first.from, to: last.to });
  }
  return out;
}

/**
 * Calls `visit` with the start and end of each paragraph in the ranges (whole lines), in
 * order: lines between blank lines, a fenced code block kept whole across its blank lines.
 */
export function eachParagraph(doc: Text, ranges: readonly TextRange[], visit: (from: number, to: number) => void): void {
  for (const r of ranges) {
    let start = -1;
    let end = -1;
    let fenced = false;
    for (let n = doc.lineAt(r.from).number, last = doc.lineAt(r.to).number; n <= last; n++) {
      const line = doc.line(n);
      if (FENCE.test(line.text)) fenced = !fenced;
      if (!fenced && isBlank(line.text)) {
        if (start >= 0) visit(start, end);
        start = -1;
        continue;
      }
      if (start < 0) start = line.from;
      end = line.to;
    }
    if (start >= 0) visit(start, end);
  }
}
