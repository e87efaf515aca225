// The extraction feature's public module: what the shell and the other features use of it.
export { ExtractButton } from "./ExtractButton";
export { CodexDraftSync, ExtractionProgressListener } from "./ExtractionLoops";
export { ExtractionView } from "./ExtractionView";
export { countThreadSuggestions } from "./ThreadSuggestionReview";
export { useExtractionStore } from "./extractionStore";
export { findCodexMentions, type CodexMention } from "./findCodexMentions";
