// The welcome feature's public module: what the shell and the other features use of it.
export { askForRecentListEarly, WelcomeScreen } from "./WelcomeScreen";
export { settingsView } from "./settingsView";
