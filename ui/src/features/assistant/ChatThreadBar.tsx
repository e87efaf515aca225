// The thread switcher above the chat: the active thread's title, the list of threads with
// rename and delete.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../base/bridge";
import { pushToast } from "../../base/session/toasts";
import { useTranslation } from "../../common/useTranslation";
import { useKeepInWindow } from "../../common/keepInWindow";
import { menuKeys, useMenuFocus } from "../../common/menuKeys";
import { useChatStore } from "../../base/stores/chatStore";
import { deleteChatThread, renameChatThread, selectChatThread } from "./actions";

export function ChatThreadBar({ projectPath, busy = false }: { projectPath: string; busy?: boolean }) {
  const { t } = useTranslation();
  const threads = useChatStore((s) => s.threads);
  const activeId = useChatStore((s) => s.activeThreadId);
  const [open, setOpen] = useState(false);
  const [menuFor, setMenuFor] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const committed = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(listRef);
  useKeepInWindow(menuRef);
  const currentRef = useRef<HTMLButtonElement>(null);
  useMenuFocus(menuFor !== null, menuRef);
  // Escape in the list closes it and gives the focus back to the button that opened it.
  const onListKey = (e: React.KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Escape" || renaming !== null) return;
    e.preventDefault();
    e.stopPropagation();
    setOpen(false);
    setMenuFor(null);
    currentRef.current?.focus();
  };
  // A thread's menu closes back to its "more" button.
  const closeMenuTo = (id: string) => {
    setMenuFor(null);
    root.current?.querySelector<HTMLElement>(`[data-thread-id="${CSS.escape(id)}"] .ai-thread-more`)?.focus();
  };

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) {
        setOpen(false);
        setMenuFor(null);
      }
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const active = threads.find((th) => th.id === activeId);
  const title = activeId && active ? active.title : t("ai.newChat");

  const commitRename = async (id: string) => {
    if (committed.current) return;
    committed.current = true;
    const value = draft.trim();
    setRenaming(null);
    if (!value) return;
    try {
      await renameChatThread(projectPath, id, value);
    } catch (err) {
      console.warn("[Tamsel:chat] thread rename failed", err);
      pushToast({ kind: "error", message: t("toast.renameFailed"), detail: errorText(err) });
    }
  };

  const remove = async (id: string) => {
    setMenuFor(null);
    try {
      await deleteChatThread(projectPath, id);
    } catch (err) {
      console.warn("[Tamsel:chat] thread delete failed", err);
      pushToast({ kind: "error", message: t("toast.deleteFailed"), detail: errorText(err) });
    }
  };

  const select = async (id: string) => {
    setOpen(false);
    try {
      await selectChatThread(projectPath, id);
    } catch (err) {
      console.warn("[Tamsel:chat] thread selection failed", err);
    }
  };

  return (
    <div className="ai-thread-bar" ref={root}>
      <button type="button" className="ai-thread-current" title={t("ai.switchThread")} ref={currentRef} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="ai-thread-title">{title}</span> <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <div className="ai-thread-list" role="listbox" ref={listRef} onKeyDown={onListKey}>
          {threads.length === 0 ? (
            <div className="ai-muted ai-thread-empty">{t("ai.noThreads")}</div>
          ) : (
            threads.map((th) => (
              <div key={th.id} className="ai-thread-row" data-active={th.id === activeId || undefined} data-thread-id={th.id}>
                {renaming === th.id ? (
                  <input
                    className="ai-thread-rename"
                    autoFocus
                    value={draft}
                    onChange={(e) => setDraft(e.target.value)}
                    onBlur={() => void commitRename(th.id)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        void commitRename(th.id);
                      } else if (e.key === "Escape") {
                        e.preventDefault();
                        committed.current = true;
                        setRenaming(null);
                      }
                    }}
                  />
                ) : (
                  <button
                    type="button"
                    className="ai-thread-name"
                    disabled={busy && th.id !== activeId}
                    onClick={() => void select(th.id)}
                  >
                    {th.title}
                  </button>
                )}
                <button
                  type="button"
                  className="ai-thread-more"
                  title={t("ai.moreThreadActions")}
                  aria-label={t("ai.moreThreadActions")}
                  aria-haspopup="menu"
                  aria-expanded={menuFor === th.id}
                  onClick={() => setMenuFor((m) => (m === th.id ? null : th.id))}
                >
                  ⋯
                </button>
                {menuFor === th.id && (
                  <div className="ai-thread-menu" role="menu" ref={menuRef} onKeyDown={(e) => menuKeys(e, () => closeMenuTo(th.id))}>
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        setMenuFor(null);
                        committed.current = false;
                        setDraft(th.title);
                        setRenaming(th.id);
                      }}
                    >
                      {t("common.rename")}
                    </button>
                    <button type="button" role="menuitem" disabled={busy && th.id === activeId} onClick={() => void remove(th.id)}>
                      {t("ai.deleteThread")}
                    </button>
                  </div>
                )}
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
