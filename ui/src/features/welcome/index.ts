// The welcome feature's public module: what the shell and the other features use of it.
export { WelcomeScreen } from "./WelcomeScreen";
