// The three parts of a chapter's editor state that change without a new state: its behaviour,
// the header's metadata and the codex look-up, each in a compartment with the facet it fills.
import { Compartment, Facet } from "@codemirror/state";
import type { ChapterStatus } from "../../../base/types";
import type { CodexLinkLookup, CodexLinkTarget } from "./textMarks";

// ---- Slots -----------------------------------------------------------------------------------

export interface ChapterHeaderMeta {
  title: string;
  /** The interface language the header is drawn in. */
  locale?: string;
  status: ChapterStatus;
  index?: number;
  pov?: string;
  setting?: string;
  timeline?: string;
}

export interface BehaviourOptions {
  smartQuotes: boolean;
  typewriterScroll: boolean;
  readOnly: boolean;
  /** The interface language of the search panel's texts; English when none. */
  locale?: string;
}

export const behaviourSlot = new Compartment();
export const headerSlot = new Compartment();
export const lookupSlot = new Compartment();

export const headerMetaFacet = Facet.define<ChapterHeaderMeta | null, ChapterHeaderMeta | null>({
  combine: (values) => values[values.length - 1] ?? null,
});

const EMPTY_LOOKUP: CodexLinkLookup = new Map();
export const codexLookupFacet = Facet.define<CodexLinkLookup, CodexLinkLookup>({
  combine: (values) => values[values.length - 1] ?? EMPTY_LOOKUP,
});

/** Called when a resolved wikilink is pressed, with the entry it points at. */
export const wikilinkPressFacet = Facet.define<(target: CodexLinkTarget) => void, ((target: CodexLinkTarget) => void) | null>({
  combine: (values) => values[values.length - 1] ?? null,
});
