// The welcome feature's public module: what the shell and the other features use of it.
export { askForRecentListEarly } from "./actions";
export { WelcomeScreen } from "./WelcomeScreen";
export { settingsView } from "./settingsView";
