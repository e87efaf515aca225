// Go to codex entry: a palette that finds entries by name, alias or tag, opens one in the
// inspector's codex peek, or creates a new entry from the typed name.
import { useEffect, useMemo, useState } from "react";
import { BackendApi } from "../../base/backend";
import { toastFailure } from "../../base/session/projectSession";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { CodexEntry } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { fuzzyScore } from "./fuzzy";
import { ModalOverlay } from "../../common/ModalOverlay";
import "./workspace.css";

export const CODEX_KINDS = ["character", "place", "lore", "note"] as const;
export type CodexKindName = (typeof CODEX_KINDS)[number];

// The kind for new entries stays as chosen while the window lives.
let chosenKind: CodexKindName = "character";

/** Entries in the store's order for a blank query; else those that match, best score first. */
export function codexMatches(entries: readonly CodexEntry[], query: string): CodexEntry[] {
  if (query.trim() === "") return [...entries];
  return entries
    .map((entry, index) => {
      const scores = [entry.name, ...(entry.aliases ?? []), ...(entry.tags ?? [])]
        .map((text) => fuzzyScore(query, text))
        .filter((s): s is number => s !== null);
      return { entry, index, score: scores.length > 0 ? Math.max(...scores) : null };
    })
    .filter((r): r is { entry: CodexEntry; index: number; score: number } => r.score !== null)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((r) => r.entry);
}

/** Shows the entry in the inspector's codex peek, in the write mode's edit lens. */
export function openCodexEntry(id: string): void {
  const ui = useUiStore.getState();
  ui.setWorkspaceMode("write");
  ui.setWriteLens("edit");
  if (!ui.aiPanelOpen) ui.toggleAiPanel();
  ui.setCodexPeek(id);
}

export function CodexQuickOpen() {
  const open = useUiStore((s) => s.codexQuickOpen);
  if (!open) return null;
  return <QuickOpenPalette />;
}

function QuickOpenPalette() {
  const { t } = useTranslation();
  const entries = useProjectStore((s) => s.codexEntries);
  const toggle = useUiStore((s) => s.toggleCodexQuickOpen);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const [kind, setKind] = useState<CodexKindName>(chosenKind);
  const [creating, setCreating] = useState(false);
  const matches = useMemo(() => codexMatches(entries, query), [entries, query]);
  const current = selected < matches.length ? selected : 0;
  const name = query.trim();

  useEffect(() => {
    if (selected >= matches.length && selected !== 0) setSelected(0);
  }, [matches.length, selected]);

  const pick = (entry: CodexEntry | undefined) => {
    if (!entry) return;
    openCodexEntry(entry.id);
    toggle();
  };

  const create = async () => {
    const project = useProjectStore.getState().project;
    if (!project || creating || name === "") return;
    setCreating(true);
    try {
      const entry = await BackendApi.createCodexEntry(project.path, kind, name);
      useProjectStore.getState().upsertCodexEntry(entry);
      openCodexEntry(entry.id);
      toggle();
    } catch (err) {
      toastFailure("toast.createFailed", name, err);
    } finally {
      setCreating(false);
    }
  };

  return (
    <ModalOverlay onDismiss={toggle} placement="top" topOffset="15vh" z={40} escape="none" initialFocus="#tamsel-codex-quick-input">
      <div className="modal-panel palette" role="dialog" aria-label={t("shortcuts.goCodex")}>
        <input
          id="tamsel-codex-quick-input"
          className="field"
          style={{ width: "100%" }}
          placeholder={t("codex.quick.placeholder")}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSelected(Math.max(0, Math.min(matches.length - 1, current + 1)));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSelected(Math.max(0, current - 1));
            } else if (e.key === "Enter") {
              e.preventDefault();
              if (matches.length > 0) pick(matches[current]);
              else if (name !== "") void create();
            }
          }}
        />
        <div className="palette-list" role="listbox">
          {entries.length === 0 && name === "" && <div className="palette-empty">{t("codex.quick.noEntries")}</div>}
          {name !== "" && matches.length === 0 && (
            <div className="palette-empty">
              <div>{t("codex.quick.noMatches", { query: name })}</div>
              <div className="small-caps" style={{ marginTop: "0.4rem" }}>
                {t("codex.quick.createAs")}
              </div>
              <div className="palette-chips">
                {CODEX_KINDS.map((k) => (
                  <button
                    key={k}
                    type="button"
                    className="palette-chip"
                    aria-pressed={kind === k}
                    onClick={() => {
                      chosenKind = k;
                      setKind(k);
                    }}
                  >
                    {t(`codex.${k}`)}
                  </button>
                ))}
              </div>
              <button type="button" className="btn btn-primary" disabled={creating} onClick={() => void create()}>
                {creating ? t("common.creating") : t("codex.quick.createNamed", { name })}
              </button>
            </div>
          )}
          {matches.map((entry, index) => {
            const extra = [...(entry.aliases ?? []), ...(entry.tags ?? [])];
            return (
              <div
                key={entry.id}
                role="option"
                aria-selected={index === current}
                className="palette-row"
                onMouseMove={() => index !== current && setSelected(index)}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => pick(entry)}
              >
                <div style={{ display: "flex", justifyContent: "space-between" }}>
                  <span>{entry.name}</span>
                  <span className="small-caps muted">{t(`codex.${entry.kind}`)}</span>
                </div>
                {extra.length > 0 && <div className="palette-sub">{extra.join(" · ")}</div>}
              </div>
            );
          })}
        </div>
      </div>
    </ModalOverlay>
  );
}
