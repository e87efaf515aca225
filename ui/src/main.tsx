import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { AppRoot } from "./shell/AppRoot";
import { startPage } from "./base/startup";
import { installPageKeyBlocker } from "./shell/blockReloadAndDevKeys";
import { askForRecentListEarly } from "./features/welcome";

installPageKeyBlocker();
startPage();
askForRecentListEarly();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
