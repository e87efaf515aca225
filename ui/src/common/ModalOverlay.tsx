import { FocusTrap } from "focus-trap-react";
import type { Options as FocusTrapOptions } from "focus-trap";
import { useEffect, useRef, type CSSProperties, type ReactNode } from "react";

export type OverlayIntensity = "regular" | "subtle" | "strong";
export type OverlayPlacement = "center" | "top";
export type OverlayEscape = "manual" | "focustrap" | "none";

export interface ModalOverlayProps {
  onDismiss: () => void;
  dismissDisabled?: boolean;
  intensity?: OverlayIntensity;
  placement?: OverlayPlacement;
  topOffset?: string;
  z?: number;
  fallbackFocus?: string;
  initialFocus?: string;
  escape?: OverlayEscape;
  className?: string;
  style?: CSSProperties;
  focusTrapOptions?: FocusTrapOptions;
  children: ReactNode;
}

/** Options every overlay's focus trap starts from (tests turn off the layout check jsdom lacks). */
export const modalTrapDefaults: FocusTrapOptions = {};

/**
 * The shared modal frame: a glass scrim over the window, the content in a focus trap, and
 * Escape and scrim presses turned into `onDismiss` as the options say.
 */
export function ModalOverlay({
  onDismiss,
  dismissDisabled = false,
  intensity = "regular",
  placement = "center",
  topOffset = "15vh",
  z = 50,
  fallbackFocus,
  initialFocus,
  escape = "manual",
  className,
  style,
  focusTrapOptions,
  children,
}: ModalOverlayProps) {
  const contentRef = useRef<HTMLDivElement>(null);
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;
  const disabledRef = useRef(dismissDisabled);
  disabledRef.current = dismissDisabled;
  const escapedRef = useRef(false);

  useEffect(() => {
    if (escape !== "manual") return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (!disabledRef.current) dismissRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [escape]);

  const trapOptions: FocusTrapOptions = {
    ...modalTrapDefaults,
    fallbackFocus: fallbackFocus ?? (() => contentRef.current as HTMLElement),
    initialFocus: initialFocus ?? undefined,
    allowOutsideClick: true,
    clickOutsideDeactivates: () => !disabledRef.current,
    escapeDeactivates: () => {
      if (escape !== "focustrap") return false;
      escapedRef.current = true;
      return true;
    },
    onDeactivate: () => {
      if (escapedRef.current) {
        escapedRef.current = false;
        if (!disabledRef.current) dismissRef.current();
      }
    },
    ...focusTrapOptions,
  };

  const overlayStyle = {
    zIndex: z,
    ...(placement === "top" ? { "--glass-top-offset": topOffset } : {}),
    ...style,
  } as CSSProperties;

  return (
    <div
      className={`glass-overlay${className ? ` ${className}` : ""}`}
      data-intensity={intensity}
      data-placement={placement}
      data-testid="modal-overlay"
      style={overlayStyle}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !disabledRef.current) dismissRef.current();
      }}
    >
      <FocusTrap focusTrapOptions={trapOptions}>
        <div ref={contentRef} tabIndex={-1} className="modal-content" style={{ outline: "none", width: "100%", display: "flex", justifyContent: "center" }}>
          {children}
        </div>
      </FocusTrap>
    </div>
  );
}
