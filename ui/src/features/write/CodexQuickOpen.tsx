// Go to codex entry: a palette that finds entries by name, alias or tag, opens one in the
// inspector's codex peek, or creates a new entry from the typed name.
import { useEffect, useMemo, useState } from "react";
import { toastFailure } from "../../base/session/projectSession";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { CodexEntry } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { fuzzyScore } from "./fuzzy";
import { QuickPick } from "../../common/QuickPick";
import { createCodexEntry } from "./actions";
import { focusWhenShown } from "../../common/focusWhenShown";
import "./workspace.css";
import { kindLabelKey } from "../../common/chips/CodexRefInput";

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

/**
 * Shows the entry in the inspector's codex peek, in the write mode's edit lens; `focus`: the
 * entry opens to be written in, and the keyboard goes to its first field once it shows.
 */
export function openCodexEntry(id: string, focus = false): void {
  const ui = useUiStore.getState();
  ui.setWorkspaceMode("write");
  ui.setWriteLens("edit");
  if (!ui.aiPanelOpen) ui.toggleAiPanel();
  ui.setCodexPeek(id, focus);
  if (focus) focusWhenShown(".codex-peek .codex-editor-name:not([readonly])");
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
    openCodexEntry(entry.id, true);
    toggle();
  };

  const create = async () => {
    const project = useProjectStore.getState().project;
    if (!project || creating || name === "") return;
    setCreating(true);
    try {
      const entry = await createCodexEntry(project.path, kind, name);
      openCodexEntry(entry.id, true);
      toggle();
    } catch (err) {
      toastFailure("toast.createFailed", name, err);
    } finally {
      setCreating(false);
    }
  };

  const header = (
    <>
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
    </>
  );

  return (
    <QuickPick
      label={t("shortcuts.goCodex")}
      inputId="tamsel-codex-quick-input"
      placeholder={t("codex.quick.placeholder")}
      query={query}
      onQuery={(q) => {
        setQuery(q);
        setSelected(0);
      }}
      items={matches}
      selected={current}
      onSelect={setSelected}
      onPick={(entry) => pick(entry)}
      onEnterEmpty={() => {
        if (name !== "") void create();
      }}
      itemKey={(entry) => entry.id}
      header={header}
      renderItem={(entry) => {
        const extra = [...(entry.aliases ?? []), ...(entry.tags ?? [])];
        return (
          <>
            <div style={{ display: "flex", justifyContent: "space-between" }}>
              <span>{entry.name}</span>
              <span className="small-caps muted">{t(kindLabelKey(entry.kind))}</span>
            </div>
            {extra.length > 0 && <div className="palette-sub">{extra.join(" · ")}</div>}
          </>
        );
      }}
      onDismiss={toggle}
      z={40}
    />
  );
}
