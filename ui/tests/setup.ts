import "@testing-library/jest-dom/vitest";
import { modalTrapDefaults } from "../src/common/ModalOverlay";

// jsdom lays nothing out, so the focus trap must not treat every element as hidden.
modalTrapDefaults.tabbableOptions = { displayCheck: "none" };

// jsdom lays nothing out and its ranges have no client rectangles; the editor measures
// text through them when a view takes the focus or scrolls a caret into view.
if (typeof Range !== "undefined") {
  const empty = () => ({ x: 0, y: 0, width: 0, height: 0, top: 0, right: 0, bottom: 0, left: 0, toJSON() {} });
  if (!Range.prototype.getClientRects)
    Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  if (!Range.prototype.getBoundingClientRect)
    Range.prototype.getBoundingClientRect = () => empty() as DOMRect;
}
