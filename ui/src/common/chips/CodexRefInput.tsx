import { useRef, useState, type KeyboardEvent } from "react";
import type { CodexEntry } from "../../base/types";
import { useTranslation } from "../useTranslation";
import { useKeepInWindow } from "../keepInWindow";
import { ChipInput } from "./ChipInput";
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
  const [highlight, setHighlight] = useState(0);
  const [creating, setCreating] = useState(false);
  const creatingRef = useRef(false);
  const listRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(listRef);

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

  // The proposals take the arrows and Enter; Escape empties the field.
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    const p = proposals[Math.min(highlight, proposals.length - 1)];
    if (e.key === "Enter" && p) pick(p);
    else if (e.key === "ArrowDown") {
      if (proposals.length > 0) setHighlight((h) => Math.min(h + 1, proposals.length - 1));
    } else if (e.key === "ArrowUp") setHighlight((h) => Math.max(h - 1, 0));
    else if (e.key === "Escape") changeText("");
    else return false;
    e.preventDefault();
    return true;
  };

  const list = (focused: boolean) => {
    const showList = focused && text.trim() !== "" && (proposals.length > 0 || !exact);
    return (
      showList && (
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
      )
    );
  };

  return (
    <ChipInput
      className="codex-ref-input"
      values={values}
      text={text}
      onText={changeText}
      onCommit={commit}
      onRemove={remove}
      placeholder={placeholder}
      linked={(v) => exactCodexMatch(v, entries, kinds) !== null}
      onKey={onKey}
      blurGraceMs={150}
      commitOnBlur={() => !creatingRef.current}
      below={list}
    />
  );
}
