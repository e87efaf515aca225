// The plan feature's public module: what the shell and the other features use of it.
export { PlanTab } from "./PlanTab";
