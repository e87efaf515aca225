// A typed character goes into the document as the editor's own transaction, and the
// engine's editing of the element is cancelled.
//
// Left to itself, the engine inserts the character into the editable element, and the
// editor then reads the changed element back and makes the same transaction from it: the
// insertion and the reading cost one to two milliseconds a key, on top of the
// transaction's own work. The transaction made here is the one the editor would have
// made (the selection replaced, marked as typing and scrolled to), and the input handlers
// see it first as they would have. Composition (dead keys, input methods), spelling
// replacements, pastes, deletions and every other kind of input keep the usual path.
import type { Transaction } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

function insertTypedText(view: EditorView, event: InputEvent): boolean {
  if (event.inputType !== "insertText" || event.isComposing || view.composing || view.compositionStarted) return false;
  if (view.state.readOnly) return false;
  const text = event.data;
  if (!text) return false;
  const { from, to } = view.state.selection.main;
  let tr: Transaction | undefined;
  const insert = () =>
    (tr ??= view.state.update(view.state.replaceSelection(text), { userEvent: "input.type", scrollIntoView: true }));
  const handled = view.state.facet(EditorView.inputHandler).some((h) => h(view, from, to, text, insert));
  if (!handled) view.dispatch(insert());
  return true;
}

/** Typed characters as transactions; the handled event's own editing is cancelled. */
export const typedTextAsTransaction = EditorView.domEventHandlers({
  beforeinput: (event, view) => insertTypedText(view, event),
});
