// The threads view's commands: each runs through the plan's actions, which read the project
// again afterwards, and tells the author what changed in a short message.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../../base/bridge";
import type { FlatChapter } from "../../../base/stores/helpers";
import { useTranslation } from "../../../common/useTranslation";
import { changeThreads, threadCommands } from "../actions";
import type { SuggestionGroup, ThreadDef, ThreadRow } from "../threads";
import { focusWhenShown } from "../../../common/focusWhenShown";

export const MESSAGE_MS = 3500;

interface ThreadsState {
  path: string;
  chapters: readonly FlatChapter[];
  rows: readonly ThreadRow[];
  expanded: string | null;
  setExpanded: (name: string | null) => void;
  setMenu: (name: string | null) => void;
  setMerging: (name: string | null) => void;
  setError: (error: string | null) => void;
}

type Affected = { affected_chapters?: number } | null | undefined;

export function useThreadCommands(s: ThreadsState) {
  const { t, tc } = useTranslation();
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<{ name: string; text: string } | null>(null);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (messageTimer.current) clearTimeout(messageTimer.current);
  }, []);

  const show = (text: string) => {
    setMessage(text);
    if (messageTimer.current) clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
  };

  /** Runs a command, then reloads the project; false when either failed. */
  const change = async <T,>(run: (path: string) => Promise<T>, done?: (reply: T) => void): Promise<boolean> => {
    let reply: T;
    try {
      reply = await changeThreads(s.path, run);
    } catch (e) {
      s.setError(errorText(e));
      return false;
    }
    done?.(reply);
    return true;
  };

  const rename = (name: string, next: string) =>
    void change(threadCommands.rename(name, next), (r: Affected) => {
      const n = r?.affected_chapters ?? 0;
      if (s.expanded === name) s.setExpanded(next);
      show(n === 0 ? t("plan.threads.renamedNone") : tc("plan.threads.renamedIn", n));
    });

  const merge = (source: string, target: string) => {
    s.setMenu(null);
    s.setMerging(null);
    void change(threadCommands.merge(source, target), (r: Affected) =>
      show(tc("plan.threads.merged", r?.affected_chapters ?? 0, { target })),
    );
  };

  const clearMeta = (name: string) => {
    s.setMenu(null);
    void change(threadCommands.clearDef(name), () => show(t("plan.threads.cleared", { name })));
  };

  const askDelete = (name: string) => {
    const n = s.chapters.filter((c) => (c.threads ?? []).includes(name)).length;
    const text = n === 0 ? t("plan.threads.deleteConfirmNone", { name }) : tc("plan.threads.deleteConfirm", n, { name });
    setConfirming({ name, text });
  };

  const doDelete = (name: string) => {
    setConfirming(null);
    // The menu closes whether or not the delete goes through; a failure shows in the error box.
    s.setMenu(null);
    void change(threadCommands.remove(name), (r: Affected) => {
      if (s.expanded === name) s.setExpanded(null);
      const n = r?.affected_chapters ?? 0;
      show(n === 0 ? t("plan.threads.deleted", { name }) : tc("plan.threads.deletedFrom", n, { name }));
    });
  };

  const saveDef = (def: ThreadDef) => void change(threadCommands.saveDef(def));

  /** Defines a new thread; false (with the error shown) when the name is taken. */
  const create = (name: string) => {
    if (s.rows.some((r) => r.name === name)) {
      s.setError(t("plan.threads.exists", { name }));
      return;
    }
    void change(threadCommands.saveDef({ name, description: "", linked_codex_ids: [] }), () => {
      s.setExpanded(name);
      // The keyboard goes to the new thread's description.
      focusWhenShown(`[data-thread-row="${CSS.escape(name)}"] [data-testid=threads-description]`);
    });
  };

  const bulk = (group: SuggestionGroup, accept: boolean) => {
    const files = group.rows.map((r) => r.file);
    const n = files.length;
    void change(accept ? threadCommands.acceptAll(files, group.name) : threadCommands.dismissAll(files, group.name), () =>
      show(accept ? tc("plan.threads.accepted", n, { name: group.name }) : tc("plan.threads.dismissed", n, { name: group.name })),
    );
  };

  const single = (file: string, name: string, accept: boolean) =>
    void change(accept ? threadCommands.accept(file, name) : threadCommands.dismiss(file, name));

  return { message, confirming, setConfirming, rename, merge, clearMeta, askDelete, doDelete, saveDef, create, bulk, single };
}
