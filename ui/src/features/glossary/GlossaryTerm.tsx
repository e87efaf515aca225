import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { glossaryTerm, termExample, termLabel, termShort, type GlossaryTermRow } from "./terms";
import "./glossary.css";

export interface AnchorRect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

export const POPOVER_WIDTH = 340;
const POPOVER_GUESS_HEIGHT = 220;

export interface PopoverPlacement {
  left: number;
  top: number;
  above: boolean;
  caretLeft: number;
}

/** Where the popover goes: centred under the anchor, kept 8 px inside the window, above it when there is no room below. */
export function placePopover(anchor: AnchorRect, height: number, windowWidth: number, windowHeight: number): PopoverPlacement {
  const centre = anchor.left + anchor.width / 2;
  const left = Math.max(8, Math.min(centre - POPOVER_WIDTH / 2, windowWidth - POPOVER_WIDTH - 8));
  const below = anchor.bottom + 10;
  const above = below + height > windowHeight - 8;
  const top = above ? anchor.top - 10 - height : below;
  const caretLeft = Math.max(14, Math.min(centre - left, 318));
  return { left, top, above, caretLeft };
}

export interface GlossaryPopoverProps {
  term: GlossaryTermRow;
  anchor: AnchorRect;
  onClose: () => void;
  onOpenInGlossary: () => void;
}

export function GlossaryPopover({ term, anchor, onClose, onOpenInGlossary }: GlossaryPopoverProps) {
  const { t, locale } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState<number | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const h = ref.current?.getBoundingClientRect().height ?? 0;
    setHeight(h > 0 ? h : POPOVER_GUESS_HEIGHT);
  }, []);

  useEffect(() => {
    const close = () => closeRef.current();
    const onDown = (e: MouseEvent) => {
      if (ref.current && e.target instanceof Node && ref.current.contains(e.target)) return;
      close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        close();
      }
    };
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("keydown", onKey, true);
    window.addEventListener("scroll", close, true);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("keydown", onKey, true);
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("resize", close);
    };
  }, []);

  const place = placePopover(anchor, height ?? POPOVER_GUESS_HEIGHT, window.innerWidth, window.innerHeight);
  const style: CSSProperties = {
    left: place.left,
    top: place.top,
    width: POPOVER_WIDTH,
    visibility: height === null ? "hidden" : "visible",
  };
  const example = termExample(locale, term);
  return createPortal(
    <div
      ref={ref}
      className="glossary-popover"
      role="dialog"
      aria-label={termLabel(locale, term.id)}
      style={style}
      data-above={place.above}
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
    >
      <span className="glossary-popover-caret" style={{ left: place.caretLeft - 5.5 }} data-above={place.above} />
      <div className="glossary-popover-head">
        <span className="glossary-popover-label">{termLabel(locale, term.id)}</span>
        <span className="glossary-family-chip">{t(`glossary.category.${term.category}`)}</span>
        <button type="button" className="glossary-popover-close" title={t("glossary.close")} aria-label={t("glossary.close")} onClick={onClose}>
          ×
        </button>
      </div>
      <p className="glossary-popover-short">{termShort(locale, term.id)}</p>
      {example !== null && <p className="glossary-example">{example}</p>}
      <div className="glossary-popover-foot">
        <button type="button" className="glossary-popover-open" onClick={onOpenInGlossary}>
          {t("glossary.openInGlossary")} ↗
        </button>
        <span className="glossary-kbd">Ctrl+Shift+G</span>
      </div>
    </div>,
    document.body,
  );
}

export interface GlossaryTermProps {
  term: string;
  children?: ReactNode;
  className?: string;
}

/** The text of children that are text (or numbers), else null. */
function plainText(children: ReactNode): string | null {
  if (typeof children === "string" || typeof children === "number") return String(children);
  if (Array.isArray(children) && children.every((c) => typeof c === "string" || typeof c === "number")) return children.join("");
  return null;
}

/**
 * The button's name: the question, holding the words shown (a screen reader's user says what
 * they see to press it), as "Act 1 — What does Act mean?" when the question lacks them.
 */
function accessibleName(children: ReactNode, question: string): string | undefined {
  if (children === undefined || children === null) return question;
  const shown = plainText(children)?.trim();
  if (shown === undefined || shown === "") return undefined;
  return question.toLowerCase().includes(shown.toLowerCase()) ? question : `${shown} — ${question}`;
}

/** A word marked as a writing term: pressing it shows its short definition. */
export function GlossaryTerm({ term, children, className }: GlossaryTermProps) {
  const { t, locale } = useTranslation();
  const openGlossary = useUiStore((s) => s.openGlossary);
  const ref = useRef<HTMLButtonElement>(null);
  const [anchor, setAnchor] = useState<AnchorRect | null>(null);
  const row = glossaryTerm(term);
  if (!row) return <span className={className}>{children ?? term}</span>;
  const label = termLabel(locale, row.id);
  return (
    <>
      <button
        ref={ref}
        type="button"
        className={`glossary-term${className ? ` ${className}` : ""}`}
        aria-haspopup="dialog"
        aria-label={accessibleName(children, t("glossary.openFor", { term: label }))}
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          const r = ref.current?.getBoundingClientRect();
          setAnchor(r ? { left: r.left, top: r.top, bottom: r.bottom, width: r.width } : { left: 0, top: 0, bottom: 0, width: 0 });
        }}
      >
        {children ?? label}
      </button>
      {anchor && (
        <GlossaryPopover
          term={row}
          anchor={anchor}
          onClose={() => setAnchor(null)}
          onOpenInGlossary={() => {
            setAnchor(null);
            openGlossary(row.id);
          }}
        />
      )}
    </>
  );
}
