// The settings feature's public module: what the shell and the other features use of it.
export { SettingsScreen } from "./SettingsScreen";
