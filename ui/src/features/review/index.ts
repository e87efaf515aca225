// The review feature's public module: what the shell and the other features use of it.
export { CodexEntryEditor } from "./CodexEntryEditor";
export { InspectorPanel } from "./InspectorPanel";
export { isTodoMarkerLine } from "./revisionLogic";
