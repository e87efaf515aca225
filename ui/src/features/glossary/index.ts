// The glossary feature's public module: what the shell and the other features use of it.
export { Glossary } from "./Glossary";
export { GlossaryTerm } from "./GlossaryTerm";
