// A quick-pick list over the window: a filter field, the list of choices under it, the arrow
// keys moving the choice, Enter taking it, the pointer choosing by moving and clicking.
// Escape closes the list through the window's shortcuts, one overlay at a time.
import { type KeyboardEvent, type ReactNode } from "react";
import { ModalOverlay, type ModalOverlayProps } from "./ModalOverlay";

export interface QuickPickProps<T> {
  /** The dialog's name for a screen reader. */
  label: string;
  inputId: string;
  placeholder: string;
  query: string;
  /** A new filter text; the choice goes back to the first item. */
  onQuery: (query: string) => void;
  items: readonly T[];
  /** The chosen item's index (kept within the list by the caller). */
  selected: number;
  onSelect: (index: number) => void;
  onPick: (item: T, index: number) => void;
  /** Enter with no item to take. */
  onEnterEmpty?: () => void;
  itemKey: (item: T, index: number) => string;
  renderItem: (item: T, index: number) => ReactNode;
  /** Attributes of an item's line (for example the file it stands for). */
  itemData?: (item: T) => Record<string, string>;
  /** A line drawn before an item (a divider). */
  before?: (item: T, index: number) => ReactNode;
  /** What the list shows above its items (an empty list's text, a create form). */
  header?: ReactNode;
  onDismiss: () => void;
  z?: number;
  focusTrapOptions?: ModalOverlayProps["focusTrapOptions"];
}

export function QuickPick<T>(props: QuickPickProps<T>) {
  const { items, selected } = props;
  const current = selected < items.length ? selected : 0;
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      props.onSelect(Math.max(0, Math.min(items.length - 1, current + 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      props.onSelect(Math.max(0, current - 1));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (items.length > 0) props.onPick(items[current], current);
      else props.onEnterEmpty?.();
    }
  };
  return (
    <ModalOverlay
      onDismiss={props.onDismiss}
      placement="top"
      topOffset="15vh"
      z={props.z}
      escape="none"
      initialFocus={`#${props.inputId}`}
      focusTrapOptions={props.focusTrapOptions}
    >
      <div className="modal-panel palette" role="dialog" aria-label={props.label}>
        <input
          id={props.inputId}
          className="field"
          style={{ width: "100%" }}
          placeholder={props.placeholder}
          value={props.query}
          onChange={(e) => props.onQuery(e.target.value)}
          onKeyDown={onKeyDown}
        />
        {/* The list scrolls: it takes the keyboard too, with the field's keys. */}
        <div className="palette-list" role="listbox" aria-label={props.label} tabIndex={0} onKeyDown={onKeyDown}>
          {props.header}
          {items.map((item, index) => (
            <QuickPickLine key={props.itemKey(item, index)} before={props.before?.(item, index)}>
              <div
                role="option"
                aria-selected={index === current}
                className="palette-row"
                {...props.itemData?.(item)}
                onMouseMove={() => index !== current && props.onSelect(index)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => props.onPick(item, index)}
              >
                {props.renderItem(item, index)}
              </div>
            </QuickPickLine>
          ))}
        </div>
      </div>
    </ModalOverlay>
  );
}

function QuickPickLine({ before, children }: { before: ReactNode; children: ReactNode }) {
  return (
    <>
      {before}
      {children}
    </>
  );
}
