// The keyboard cheatsheet over the window.
import { FocusTrap } from "focus-trap-react";
import { useUiStore } from "../../base/stores/uiStore";
import { useTranslation } from "../../common/useTranslation";
import { modalTrapDefaults } from "../../common/ModalOverlay";
import { ShortcutTable } from "./shortcutTable";
import "./workspace.css";

export function Cheatsheet() {
  const open = useUiStore((s) => s.cheatsheetOpen);
  if (!open) return null;
  return <CheatsheetPanel />;
}

function CheatsheetPanel() {
  const { t } = useTranslation();
  const toggle = useUiStore((s) => s.toggleCheatsheet);
  return (
    <div style={{ position: "fixed", inset: 0, zIndex: 60 }}>
      <div className="scrim-dark" data-testid="cheatsheet-scrim" onMouseDown={toggle} />
      <FocusTrap
        focusTrapOptions={{
          ...modalTrapDefaults,
          initialFocus: "#tamsel-cheatsheet-close",
          escapeDeactivates: false,
          allowOutsideClick: true,
        }}
      >
        <div className="cheatsheet" role="dialog" aria-modal="true" aria-labelledby="tamsel-cheatsheet-title">
          <div style={{ display: "flex", alignItems: "flex-start", justifyContent: "space-between" }}>
            <div>
              <div className="small-caps muted">{t("shortcuts.title")}</div>
              <div className="display text-lg" id="tamsel-cheatsheet-title">
                {t("shortcuts.keyboard")}
              </div>
            </div>
            <button
              id="tamsel-cheatsheet-close"
              type="button"
              className="icon-btn"
              title={t("shortcuts.close")}
              aria-label={t("shortcuts.close")}
              onClick={toggle}
            >
              ×
            </button>
          </div>
          <div className="cheatsheet-body">
            {ShortcutTable.map((group) => (
              <section key={group.title} className="cheatsheet-card">
                <div className="small-caps muted">{t(group.title)}</div>
                {group.rows.map((row) => (
                  <div key={row.label} className="cheatsheet-row">
                    <span>{t(row.label)}</span>
                    <kbd className="cheatsheet-key">{row.keys}</kbd>
                  </div>
                ))}
              </section>
            ))}
          </div>
        </div>
      </FocusTrap>
    </div>
  );
}
