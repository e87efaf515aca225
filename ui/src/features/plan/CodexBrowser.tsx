// The plan's codex view: the entries by kind with search, collapsible sections, creation,
// deletion and the auto-extract button, beside the editor of the chosen entry.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import * as actions from "./actions";
import { errorText } from "../../base/bridge";
import { confirmWarning, requestTextPrompt } from "../../base/session/dialogs";
import { safeStorageGet, safeStorageSet } from "../../base/stores/helpers";
import { useProjectStore } from "../../base/stores/projectStore";
import { useUiStore } from "../../base/stores/uiStore";
import type { CodexEntry } from "../../base/types";
import { useTranslation } from "../../common/useTranslation";
import { codexFileId, codexIdOf } from "../../common/codexFileId";
import { extractAll } from "../write";
import { ExtractButton } from "../extraction";
import { CodexEntryEditor } from "../review";
import { useKeepInWindow } from "../../common/keepInWindow";
import { menuKeys, useMenuFocus } from "../../common/menuKeys";
import { kindLabelKey } from "../../common/chips/CodexRefInput";

export const CODEX_KINDS = ["character", "place", "lore", "note"] as const;
export type CodexKind = (typeof CODEX_KINDS)[number];
export type CollapsedMap = Record<CodexKind, boolean>;

const storeKey = (path: string, what: string) => `tamsel.codexTree.${path}.${what}`;

export function defaultCollapsed(): CollapsedMap {
  return { character: false, place: false, lore: false, note: false };
}

/** The stored map merged over the defaults; anything unreadable gives the defaults. */
export function readCollapsed(path: string): CollapsedMap {
  const out = defaultCollapsed();
  const raw = safeStorageGet(storeKey(path, "collapsed"));
  if (raw === null) return out;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return out;
    for (const kind of CODEX_KINDS) {
      const v = (parsed as Record<string, unknown>)[kind];
      if (typeof v === "boolean") out[kind] = v;
    }
  } catch {
    // Unparsable: every section open.
  }
  return out;
}

export function readExtractSeen(path: string): boolean {
  return safeStorageGet(storeKey(path, "extractSeen")) === "true";
}

export function entryMatches(entry: CodexEntry, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === "") return true;
  if (entry.name.toLowerCase().includes(q)) return true;
  if ((entry.aliases ?? []).some((a) => a.toLowerCase().includes(q))) return true;
  return (entry.tags ?? []).some((t) => t.toLowerCase().includes(q));
}

/** The section count: "passing/total" while a search narrows the kind, else the total. */
export function sectionCount(passing: number, total: number, searching: boolean): string {
  return searching && passing !== total ? `${passing}/${total}` : String(total);
}

// Replies for an earlier project are dropped by their load number.
let loadNumber = 0;

interface BrowserProps {
  onSelect: (fileId: string) => void;
  selected: string | null;
}

export function CodexBrowser({ onSelect, selected }: BrowserProps) {
  const { t } = useTranslation();
  const path = useProjectStore((s) => s.project?.path ?? null);
  const entries = useProjectStore((s) => s.codexEntries);
  const [search, setSearch] = useState("");
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<CollapsedMap>(defaultCollapsed);
  // Read at once, so that the first drawing already shows the button's form for this book.
  const [extractSeen, setExtractSeen] = useState(() => path !== null && readExtractSeen(path));
  const [entryMenu, setEntryMenu] = useState<{ id: string; x: number; y: number } | null>(null);
  const [createMenu, setCreateMenu] = useState<{ x: number; y: number } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const entryMenuRef = useRef<HTMLDivElement>(null);
  const createMenuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(entryMenuRef);
  useKeepInWindow(createMenuRef);
  useMenuFocus(entryMenu, entryMenuRef);
  useMenuFocus(createMenu, createMenuRef);
  // What held the focus as a menu opened (the entry it is for, else the field or button the
  // writer was on): Escape and Tab give the focus back to it.
  const opener = useRef<HTMLElement | null>(null);
  const closeMenus = () => {
    setEntryMenu(null);
    setCreateMenu(null);
    const back = opener.current?.isConnected ? opener.current : root.current?.querySelector<HTMLElement>(".codex-search");
    back?.focus();
  };

  useEffect(() => {
    setSearch("");
    setEntryMenu(null);
    setCreateMenu(null);
    if (path === null) {
      setCollapsed(defaultCollapsed());
      setExtractSeen(false);
      return;
    }
    setCollapsed(readCollapsed(path));
    setExtractSeen(readExtractSeen(path));
    setLoading(true);
    const mine = ++loadNumber;
    actions.listCodexEntries(path).then(
      (list) => {
        if (mine !== loadNumber) return;
        useProjectStore.getState().setCodexEntries(Array.isArray(list) ? list : []);
        setLoading(false);
      },
      (e) => {
        if (mine !== loadNumber) return;
        setError(errorText(e));
        setLoading(false);
      },
    );
  }, [path]);

  if (path === null) return null;

  const kindLabel = (kind: string) => t(kindLabelKey(kind));
  const searching = search.trim() !== "";
  const selectedId = codexIdOf(selected);

  const toggle = (kind: CodexKind) => {
    const next = { ...collapsed, [kind]: !collapsed[kind] };
    setCollapsed(next);
    safeStorageSet(storeKey(path, "collapsed"), JSON.stringify(next));
  };

  const create = async (kind: CodexKind) => {
    setCreateMenu(null);
    const lower = kindLabel(kind).toLowerCase();
    const name = await requestTextPrompt({
      title: t("codex.newKind", { kind: lower }),
      placeholder: t("codex.kindName", { kind: kindLabel(kind) }),
      confirmLabel: t("common.create"),
    });
    if (name === null || name.trim() === "") return;
    try {
      const entry = await actions.createCodexEntry(path, kind, name.trim());
      onSelect(codexFileId(entry.id));
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (entry: CodexEntry) => {
    setEntryMenu(null);
    const ok = await confirmWarning(t("codex.deleteConfirm", { name: entry.name }), t("codex.deleteEntry"));
    if (!ok) return;
    try {
      await actions.deleteCodexEntry(path, entry.id);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const autoExtract = () => {
    setExtractSeen(true);
    safeStorageSet(storeKey(path, "extractSeen"), "true");
    const ui = useUiStore.getState();
    ui.setWorkspaceMode("plan");
    ui.setPlanView("extraction");
    extractAll();
  };

  const onContextMenu = (e: ReactMouseEvent) => {
    const target = e.target as Element;
    e.preventDefault();
    const entry = target.closest("[data-codex-entry]") as HTMLElement | null;
    const at = document.activeElement;
    opener.current = entry ?? (at instanceof HTMLElement && root.current?.contains(at) ? at : null);
    if (entry) {
      setCreateMenu(null);
      setEntryMenu({ id: entry.dataset.codexEntry ?? "", x: e.clientX, y: e.clientY });
      return;
    }
    if (target.closest("[data-codex-nomenu]")) return;
    setEntryMenu(null);
    setCreateMenu({ x: e.clientX, y: e.clientY });
  };

  const menuEntry = entryMenu ? entries.find((x) => x.id === entryMenu.id) ?? null : null;
  const passing = entries.filter((e) => entryMatches(e, search));

  let list: React.ReactNode;
  if (loading) list = <div className="codex-state">{t("common.loading")}</div>;
  else if (entries.length === 0)
    list = (
      <div className="codex-state">
        <div>{t("codex.noEntries")}</div>
        <div className="codex-muted">{t("codex.addHint")}</div>
      </div>
    );
  else if (passing.length === 0) list = <div className="codex-state">{t("codex.noMatches", { query: search.trim() })}</div>;
  else
    list = CODEX_KINDS.map((kind) => {
      const all = entries.filter((e) => e.kind === kind);
      const shown = passing.filter((e) => e.kind === kind);
      if (shown.length === 0) return null;
      const closed = collapsed[kind] && !searching;
      return (
        <section key={kind} className="codex-section" data-codex-kind={kind}>
          <div className="codex-section-head" data-codex-nomenu>
            <button type="button" className="codex-toggle" aria-expanded={!closed} onClick={() => toggle(kind)}>
              <span className="codex-caret">{closed ? "›" : "⌄"}</span>
              {kindLabel(kind)}
              <span className="codex-count" data-testid={`codex-count-${kind}`}>
                {sectionCount(shown.length, all.length, searching)}
              </span>
            </button>
            <button type="button" className="codex-add" title={t("codex.newKind", { kind: kindLabel(kind).toLowerCase() })} onClick={() => void create(kind)}>
              +
            </button>
          </div>
          {!closed &&
            shown.map((e) => (
              <button
                key={e.id}
                type="button"
                className={`codex-entry${selectedId === e.id ? " selected" : ""}`}
                data-codex-entry={e.id}
                onClick={() => onSelect(codexFileId(e.id))}
              >
                <span className="codex-entry-name">{e.name}</span>
                {(e.tags ?? []).length > 0 && <span className="codex-muted">{(e.tags ?? []).join(" · ")}</span>}
              </button>
            ))}
        </section>
      );
    });

  return (
    <div
      className="codex-browser"
      ref={root}
      data-testid="codex-browser"
      onContextMenu={onContextMenu}
      onMouseDown={(e) => {
        // A press anywhere in the browser but on a menu closes the menus.
        if (e.button !== 0 || (e.target as Element).closest(".codex-menu")) return;
        setEntryMenu(null);
        setCreateMenu(null);
      }}
    >
      <button type="button" className={`codex-extract${extractSeen ? " compact" : ""}`} data-codex-nomenu data-testid="codex-extract" onClick={autoExtract}>
        {extractSeen ? (
          <>
            <span>{t("codex.autoExtractShort")}</span>
            <span className="codex-muted">{t("codex.autoExtractRun")}</span>
          </>
        ) : (
          <>
            <span>{t("codex.autoExtract")}</span>
            <span className="codex-muted">{t("codex.autoExtractHelp")}</span>
          </>
        )}
      </button>
      <input
        type="search"
        className="input codex-search"
        data-codex-nomenu
        data-testid="codex-search"
        placeholder={t("codex.searchPlaceholder")}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.stopPropagation();
            setSearch("");
          }
        }}
      />
      <div className="codex-list">{list}</div>
      {error !== null && (
        <div className="codex-error" role="alert">
          <span>{error}</span>
          <button type="button" aria-label={t("plan.codexTree.dismiss")} onClick={() => setError(null)}>
            ✕
          </button>
        </div>
      )}
      {entryMenu && menuEntry && (
        <div className="codex-menu" role="menu" ref={entryMenuRef} style={{ left: entryMenu.x, top: entryMenu.y }} onKeyDown={(e) => menuKeys(e, closeMenus)}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              setEntryMenu(null);
              onSelect(codexFileId(menuEntry.id));
            }}
          >
            {t("common.open")}
          </button>
          <button type="button" role="menuitem" onClick={() => void remove(menuEntry)}>
            {t("sidebar.deleteChapter")}
          </button>
        </div>
      )}
      {createMenu && (
        <div className="codex-menu" role="menu" ref={createMenuRef} style={{ left: createMenu.x, top: createMenu.y }} onKeyDown={(e) => menuKeys(e, closeMenus)}>
          {CODEX_KINDS.map((kind) => (
            <button key={kind} type="button" role="menuitem" onClick={() => void create(kind)}>
              {`${t("codex.newKind", { kind: kindLabel(kind).toLowerCase() })}…`}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The plan's codex view: the browser on the left, the chosen entry's editor on the right. */
export function PlanCodexView() {
  const { t } = useTranslation();
  const entries = useProjectStore((s) => s.codexEntries);
  const [selected, setSelected] = useState<string | null>(null);
  const selectedId = codexIdOf(selected);
  const present = selectedId !== null && entries.some((e) => e.id === selectedId);

  useEffect(() => {
    if (selected !== null && !present) setSelected(null);
  }, [selected, present]);

  return (
    <div className="plan-codex" data-testid="plan-codex">
      <div className="plan-codex-left">
        <div className="plan-codex-head">
          <h2>{t("plan.codex")}</h2>
          <ExtractButton axis="codex" />
        </div>
        <CodexBrowser onSelect={setSelected} selected={selected} />
      </div>
      <div className="plan-codex-right">
        {selected !== null && present ? (
          <div data-codex-editor={selected}>
            <CodexEntryEditor key={selected} fileId={selected} />
          </div>
        ) : (
          <div className="plan-codex-hint" data-testid="plan-codex-hint">
            <h2>{t("plan.codex")}</h2>
            <p>{t("codex.planHint")}</p>
          </div>
        )}
      </div>
    </div>
  );
}
