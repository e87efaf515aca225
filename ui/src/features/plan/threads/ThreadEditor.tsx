// A thread's description and its links to codex entries, below its lane.
import { useEffect, useRef, useState } from "react";
import type { CodexEntry } from "../../../base/types";
import { useKeepInWindow } from "../../../common/keepInWindow";
import { useTranslation } from "../../../common/useTranslation";
import { codexProposals, type ChartGeometry, type ThreadDef, type ThreadRow } from "../threads";

export function ThreadEditor({ row, def, codex, geo, save, collapse }: { row: ThreadRow; def: ThreadDef | null; codex: readonly CodexEntry[]; geo: ChartGeometry; save: (d: ThreadDef) => void; collapse: () => void }) {
  const { t } = useTranslation();
  const stored = def?.description ?? "";
  const links = def?.linked_codex_ids ?? [];
  const [text, setText] = useState(stored);
  const [linked, setLinked] = useState<string[]>(links);
  const linksKey = links.join("\u0000");
  useEffect(() => setText(stored), [stored]);
  useEffect(() => setLinked(links), [linksKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const setLinks = (next: string[]) => {
    setLinked(next);
    save({ name: row.name, description: text, linked_codex_ids: next });
  };
  return (
    <div className="threads-row threads-editor" style={{ gridTemplateColumns: `${geo.gutter}px minmax(0, 1fr)`, columnGap: 20 }}>
      <div className="threads-gutter">
        <span className="threads-bar" style={{ background: row.colour }} /> {t("plan.threads.about")}
      </div>
      <div className="threads-editor-body">
        <label>
          {t("plan.threads.description")}
          <textarea
            rows={3}
            className="input"
            data-testid="threads-description"
            placeholder={t("plan.threads.descriptionPlaceholder")}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onBlur={() => {
              if (text !== stored) save({ name: row.name, description: text, linked_codex_ids: linked });
            }}
          />
        </label>
        <div>
          {t("plan.threads.linkedCodex")}
          <CodexLinkField codex={codex} linked={linked} setLinked={setLinks} />
        </div>
        <button type="button" className="btn" onClick={collapse}>
          {t("plan.threads.done")}
        </button>
      </div>
    </div>
  );
}

function CodexLinkField({ codex, linked, setLinked }: { codex: readonly CodexEntry[]; linked: string[]; setLinked: (ids: string[]) => void }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  useKeepInWindow(listRef);
  const proposals = codexProposals(text, codex, linked);
  const pick = (e: CodexEntry) => {
    setLinked([...linked, e.id]);
    setText("");
  };
  return (
    <div className="threads-links">
      {linked.map((id) => {
        const entry = codex.find((e) => e.id === id);
        return (
          <span key={id} className="cork-chip" title={entry ? `${entry.name} · ${entry.kind}` : `${t("plan.threads.unknown")} · ?`}>
            {`${entry ? entry.kind.charAt(0).toUpperCase() : "?"} ${entry ? entry.name : t("plan.threads.unknown")}`}
            <button type="button" className="threads-unlink" aria-label={t("plan.threads.unlink")} onClick={() => setLinked(linked.filter((x) => x !== id))}>
              ×
            </button>
          </span>
        );
      })}
      <input
        className="input"
        data-testid="threads-link-input"
        placeholder={linked.length === 0 ? t("plan.threads.linkPlaceholder") : undefined}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setTimeout(() => setFocused(false), 150)}
      />
      {focused && text.trim() !== "" && proposals.length > 0 && (
        <div className="threads-proposals" role="listbox" ref={listRef}>
          {proposals.map((e) => (
            <button key={e.id} type="button" role="option" aria-selected={false} onMouseDown={(ev) => ev.preventDefault()} onClick={() => pick(e)}>
              {e.name} <span className="threads-muted">{e.kind}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
