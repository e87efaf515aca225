// The assistant feature's public module: what the shell and the other features use of it.
export { AiPanel } from "./AiPanel";
export { AiCommands } from "./textOps";
