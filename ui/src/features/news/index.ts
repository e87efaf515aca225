// The news feature's public module: what the shell and the other features use of it.
export { NewsArea, NewsChecks } from "./NewsArea";
