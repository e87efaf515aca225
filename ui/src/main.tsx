import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { AppRoot } from "./app/AppRoot";
import { startPage } from "./app/startup";
import { askForRecentListEarly } from "./welcome/WelcomeScreen";

startPage();
askForRecentListEarly();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
