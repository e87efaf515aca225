// The assistant panel's composer: the text box (Enter sends, "/" opens the command menu), the
// command menu, the context toggle and the send button; a prompt handed over by another view
// joins its text.
import { useEffect, useRef, useState } from "react";
import { useUiStore } from "../../base/stores/uiStore";
import { useChatStore } from "../../base/stores/chatStore";
import { focusFirstItem } from "../../common/menuKeys";
import { useTranslation } from "../../common/useTranslation";
import { AiCommandMenu } from "./AiCommandMenu";
import { aiCommand, type AiCommand } from "./textOps";

interface ComposerProps {
  busy: boolean;
  /** The local model is being made ready. */
  preparing: boolean;
  hasSelection: boolean;
  contextOn: boolean;
  toggleContext: () => void;
  contextLabel: string;
  contextTitle: string;
  send: (text: string, clear: () => void) => Promise<void>;
  startTransform: (command: AiCommand, instruction: string | null) => Promise<boolean>;
}

/** The composer's placeholder: the operation or answer under way, else the prompt. */
function usePlaceholder(preparing: boolean): string {
  const { t } = useTranslation();
  const messages = useChatStore((s) => s.messages);
  const streamingId = useChatStore((s) => s.streamingId);
  const runningTransform = messages.find((m) => m.role === "ai-transform" && m.streaming);
  const runningCommand = runningTransform ? aiCommand(runningTransform.command) : undefined;
  return runningTransform
    ? runningCommand
      ? `${t(runningCommand.label)}…`
      : t("ai.transforming")
    : streamingId !== null
      ? t("ai.streaming")
      : preparing
        ? t("ai.preparingLocal")
        : t("ai.placeholder");
}

export function Composer(p: ComposerProps) {
  const { t } = useTranslation();
  const pendingPrompt = useUiStore((s) => s.pendingAiPrompt);
  const [composer, setComposer] = useState("");
  const [commandMenuOpen, setCommandMenuOpen] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const composerRef = useRef<HTMLDivElement>(null);
  const commandsButtonRef = useRef<HTMLButtonElement>(null);
  // The command menu opened by its button takes the focus and gives it back to the button.
  const [menuFromButton, setMenuFromButton] = useState(false);
  const closeCommandMenu = () => {
    setCommandMenuOpen(false);
    (menuFromButton ? commandsButtonRef.current : inputRef.current)?.focus();
  };
  const placeholder = usePlaceholder(p.preparing);

  // A prompt handed over by another view joins the composer.
  useEffect(() => {
    if (pendingPrompt === null) return;
    setComposer((c) => (c === "" ? pendingPrompt : `${c}\n\n${pendingPrompt}`));
    useUiStore.getState().setPendingAiPrompt(null);
    inputRef.current?.focus();
  }, [pendingPrompt]);

  // A press outside closes the command menu.
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (composerRef.current && !composerRef.current.contains(target)) setCommandMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const submit = () => {
    const text = composer.trim();
    if (text === "" || p.busy) return;
    setCommandMenuOpen(false);
    void p.send(text, () => setComposer(""));
  };

  const chooseCommand = (command: AiCommand) => {
    setCommandMenuOpen(false);
    if (!command.needsSelection || p.hasSelection) {
      if (composer.trim() === "/") setComposer("");
      void p.startTransform(command, null);
      return;
    }
    setComposer(`/${command.id} `);
    inputRef.current?.focus();
  };

  return (
    <div className="ai-composer" ref={composerRef}>
      {commandMenuOpen && (
        <AiCommandMenu hasSelection={p.hasSelection} onSelect={chooseCommand} disabled={p.busy} takeFocus={menuFromButton} close={closeCommandMenu} />
      )}
      <textarea
        ref={inputRef}
        className="ai-input"
        rows={1}
        value={composer}
        placeholder={placeholder}
        disabled={p.busy}
        onChange={(e) => {
          setComposer(e.target.value);
          if (e.target.value === "/") {
            setMenuFromButton(false);
            setCommandMenuOpen(true);
          }
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape" && commandMenuOpen) {
            e.preventDefault();
            setCommandMenuOpen(false);
          } else if (e.key === "ArrowDown" && commandMenuOpen) {
            // Down goes from the field into the menu typing "/" opened.
            e.preventDefault();
            focusFirstItem(composerRef.current?.querySelector<HTMLElement>("[role=menu]") ?? null);
          } else if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            submit();
          }
        }}
      />
      <div className="ai-composer-row">
        <button
          type="button"
          className="ai-commands-button"
          title={t("ai.commands")}
          aria-label={t("ai.commands")}
          aria-haspopup="menu"
          aria-expanded={commandMenuOpen}
          ref={commandsButtonRef}
          disabled={p.busy}
          onClick={() => {
            setMenuFromButton(true);
            setCommandMenuOpen((o) => !o);
          }}
        >
          /
        </button>
        <button
          type="button"
          className="ai-context-toggle"
          data-off={!p.contextOn || undefined}
          aria-pressed={p.contextOn}
          title={p.contextTitle}
          onClick={p.toggleContext}
        >
          ◈ {p.contextLabel}
        </button>
        <button
          type="button"
          className="ai-send"
          title={t("ai.send")}
          aria-label={t("ai.send")}
          disabled={p.busy || composer.trim() === ""}
          onClick={submit}
        >
          ↑
        </button>
      </div>
    </div>
  );
}
