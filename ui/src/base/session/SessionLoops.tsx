import { useEffect } from "react";
import {
  startAutosaveLoop,
  startExternalChangeListener,
  startStatsFlushLoop,
  startWindowTitleSync,
} from "./projectSession";

// Mounted by the application shell while a project is open; each renders nothing.

export function AutosaveLoop() {
  useEffect(() => startAutosaveLoop(), []);
  return null;
}

export function ExternalChangeListener() {
  useEffect(() => startExternalChangeListener(), []);
  return null;
}

export function WindowTitleSync() {
  useEffect(() => startWindowTitleSync(), []);
  return null;
}

export function StatsFlushLoop() {
  useEffect(() => startStatsFlushLoop(), []);
  return null;
}
