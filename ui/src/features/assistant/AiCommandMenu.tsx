// The composer's menu of text operations, opened above it.
import { useRef } from "react";
import { useTranslation } from "../../common/useTranslation";
import { useKeepInWindow } from "../../common/keepInWindow";
import { menuKeys, useMenuFocus } from "../../common/menuKeys";
import { aiCommand, type AiCommand, type AiCommandId } from "./textOps";

const REWRITE: AiCommandId[] = ["rephrase", "compress", "expand", "fix_dialogue", "change_tone", "synonyms"];
const GENERATE: AiCommandId[] = ["continue", "summarize"];
const WITH_HINT = new Set<AiCommandId>(["rephrase", "compress", "expand", "continue"]);

export function AiCommandMenu({
  hasSelection,
  onSelect,
  disabled,
  takeFocus,
  close,
}: {
  hasSelection: boolean;
  onSelect: (command: AiCommand) => void;
  disabled: boolean;
  /** Opened by its button: the first item takes the focus (opened by typing "/", the field keeps it). */
  takeFocus: boolean;
  /** Escape or Tab in the menu: closes it and gives the focus back to what opened it. */
  close: () => void;
}) {
  const { t } = useTranslation();
  const menuRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(menuRef);
  useMenuFocus(takeFocus, menuRef);
  const rewrite = { title: hasSelection ? t("ai.group.rewriteSelection") : t("ai.group.rewriteIdle"), ids: REWRITE, dim: !hasSelection };
  const generate = { title: t("ai.group.generate"), ids: GENERATE, dim: false };
  const groups = hasSelection ? [rewrite, generate] : [generate, rewrite];
  return (
    <div className="ai-command-menu" role="menu" data-testid="ai-command-menu" aria-label={t("ai.commands")} ref={menuRef} onKeyDown={(e) => menuKeys(e, close)}>
      {groups.map((g, gi) => (
        <div key={g.title} className="ai-command-group" data-dim={g.dim || undefined}>
          <div className="ai-command-group-title">{g.title}</div>
          {g.ids.map((id, ri) => {
            const c = aiCommand(id) as AiCommand;
            return (
              <button
                key={id}
                type="button"
                role="menuitem"
                className="ai-command-row"
                data-highlighted={(gi === 0 && ri === 0) || undefined}
                data-command={id}
                title={t(c.hint)}
                disabled={disabled}
                onClick={() => onSelect(c)}
              >
                <span className="ai-command-icon">{c.icon}</span>
                <span>{t(c.label)}</span>
                {WITH_HINT.has(id) && <span className="ai-command-hint">{t(c.hint)}</span>}
              </button>
            );
          })}
        </div>
      ))}
    </div>
  );
}
