import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CodexEntry } from "../../base/types";
import { useTranslation } from "../useTranslation";
import { useKeepInWindow } from "../keepInWindow";
import { ValueChip } from "./SuggestionChips";
import { codexProposals, DEFAULT_REF_KINDS, exactCodexMatch } from "./codexRefs";
import "./chips.css";
import type { TranslationKey } from "../../i18n/en";

export interface CodexRefInputProps {
  values: readonly string[];
  onChange: (values: string[]) => void;
  entries: readonly CodexEntry[];
  linkedIds: readonly string[];
  onLink: (id: string) => void;
  onUnlink: (id: string) => void;
  onCreate: (name: string, kind: string) => Promise<CodexEntry>;
  kinds?: readonly string[];
  placeholder?: string;
}

export function kindLabelKey(kind: string): TranslationKey {
  // An unknown kind is shown as it is (a key the dictionaries lack shows as itself).
  return (kind === "character" || kind === "place" || kind === "lore" || kind === "note" ? `codex.${kind}` : kind) as TranslationKey;
}

/** Names that may match codex entries: matching names link their entry, missing ones can be created. */
export function CodexRefInput(props: CodexRefInputProps) {
  const { values, onChange, entries, linkedIds, onLink, onUnlink, onCreate, placeholder } = props;
  const kinds = props.kinds ?? DEFAULT_REF_KINDS;
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [creating, setCreating] = useState(false);
  const creatingRef = useRef(false);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(listRef);
  useEffect(() => () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
  }, []);

  const proposals = codexProposals(text, entries, kinds);
  const exact = exactCodexMatch(text, entries, kinds);

  const changeText = (value: string) => {
    setText(value);
    setHighlight(0);
  };

  const pick = (entry: CodexEntry) => {
    changeText("");
    if (!values.includes(entry.name)) onChange([...values, entry.name]);
    if (!linkedIds.includes(entry.id)) onLink(entry.id);
  };

  const commit = (raw: string) => {
    changeText("");
    const v = raw.trim();
    if (v === "" || values.includes(v)) return;
    const match = exactCodexMatch(v, entries, kinds);
    if (match) pick(match);
    else onChange([...values, v]);
  };

  const remove = (value: string) => {
    onChange(values.filter((x) => x !== value));
    const match = exactCodexMatch(value, entries, kinds);
    if (match && linkedIds.includes(match.id)) onUnlink(match.id);
  };

  const create = async (kind: string) => {
    const name = text.trim();
    if (name === "" || creatingRef.current) return;
    creatingRef.current = true;
    setCreating(true);
    try {
      const entry = await onCreate(name, kind);
      pick(entry);
    } catch {
      // The caller shows the failure; the typed text stays.
    } finally {
      creatingRef.current = false;
      setCreating(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      const p = proposals[Math.min(highlight, proposals.length - 1)];
      if (p) pick(p);
      else commit(text);
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      if (proposals.length > 0) setHighlight((h) => Math.min(h + 1, proposals.length - 1));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === "Escape") {
      e.preventDefault();
      changeText("");
    } else if ((e.key === "," || e.key === " ") && text.trim() !== "") {
      e.preventDefault();
      commit(text);
    } else if (e.key === "Backspace" && text === "" && values.length > 0) {
      e.preventDefault();
      remove(values[values.length - 1]);
    }
  };

  const onInput = (value: string) => {
    if (value.endsWith(",")) commit(value.slice(0, -1));
    else changeText(value);
  };

  const showList = focused && text.trim() !== "" && (proposals.length > 0 || !exact);
  return (
    <div className="chip-field codex-ref-input" data-focused={focused}>
      <div className="chip-row">
        {values.map((v) => (
          <ValueChip key={v} value={v} linked={exactCodexMatch(v, entries, kinds) !== null} onRemove={() => remove(v)} />
        ))}
        <input
          className="chip-input"
          value={text}
          placeholder={values.length === 0 ? placeholder : undefined}
          aria-label={placeholder}
          onChange={(e) => onInput(e.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => {
            if (blurTimer.current) clearTimeout(blurTimer.current);
            setFocused(true);
          }}
          onBlur={() => {
            const typed = text;
            blurTimer.current = setTimeout(() => {
              setFocused(false);
              if (!creatingRef.current) commit(typed);
            }, 150);
          }}
        />
      </div>
      {showList && (
        <div className="codex-ref-list" role="listbox" ref={listRef}>
          {proposals.length > 0 && (
            <>
              <div className="codex-ref-heading">{t("revision.fromCodex")}</div>
              {proposals.map((p, i) => (
                <div
                  key={p.id}
                  role="option"
                  aria-selected={i === highlight}
                  className="codex-ref-row"
                  data-highlighted={i === highlight}
                  onMouseEnter={() => setHighlight(i)}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    pick(p);
                  }}
                >
                  <span>{p.name}</span> <span className="codex-ref-kind">{t(kindLabelKey(p.kind))}</span>
                </div>
              ))}
            </>
          )}
          {!exact && (
            <>
              <div className="codex-ref-heading">{t("revision.notInCodexCreateAs")}</div>
              <div className="codex-ref-create">
                {kinds.map((kind) => (
                  <button
                    key={kind}
                    type="button"
                    className="btn codex-ref-create-kind"
                    disabled={creating}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => void create(kind)}
                  >
                    {text.trim()} · {t(kindLabelKey(kind))}
                  </button>
                ))}
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );
}
