import "@testing-library/jest-dom/vitest";
import { modalTrapDefaults } from "../src/workspace/ModalOverlay";

// jsdom lays nothing out, so the focus trap must not treat every element as hidden.
modalTrapDefaults.tabbableOptions = { displayCheck: "none" };
