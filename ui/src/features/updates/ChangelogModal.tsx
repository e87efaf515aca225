import { useEffect, useState } from "react";
import { useUiStore } from "../../base/stores/uiStore";
import { ModalOverlay } from "../../common/ModalOverlay";
import { useTranslation } from "../../common/useTranslation";
import { readAppVersion } from "./actions";
import { CHANGE_KIND_LABELS, ChangelogEntries } from "./changelog";

/** The changes of each version, newest first; drawn while `changelogOpen` is set. */
export function ChangelogModal() {
  const { t } = useTranslation();
  const open = useUiStore((s) => s.changelogOpen);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    setVersion(null);
    readAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => live && setVersion(null));
    return () => {
      live = false;
    };
  }, [open]);
  if (!open) return null;
  const close = () => {
    if (useUiStore.getState().changelogOpen) useUiStore.getState().toggleChangelog();
  };
  return (
    <ModalOverlay
      onDismiss={close}
      escape="none"
      intensity="strong"
      initialFocus="#tamsel-changelog-close"
      fallbackFocus="#tamsel-changelog-panel"
    >
      <div id="tamsel-changelog-panel" className="changelog-panel" tabIndex={-1} role="dialog" aria-label={t("updates.changelogTitle")}>
        <header className="changelog-header">
          <div>
            <div className="changelog-kicker">{t("updates.changelog")}</div>
            <h2 className="changelog-title">{t("updates.changelogTitle")}</h2>
          </div>
          <button id="tamsel-changelog-close" type="button" className="changelog-close" title={t("updates.close")} aria-label={t("updates.close")} onClick={close}>
            {"\u00d7"}
          </button>
        </header>
        <div className="changelog-body">
          {ChangelogEntries.map((entry) => (
            <section key={entry.version} className="changelog-entry">
              <div className="changelog-entry-head">
                <span className="changelog-version">{entry.version}</span>
                {entry.version === version ? <span className="changelog-current">{t("updates.current")}</span> : null}
                <span className="changelog-date">{entry.date}</span>
              </div>
              {entry.title ? <em className="changelog-entry-title">{entry.title}</em> : null}
              <ul className="changelog-changes">
                {entry.changes.map((c, i) => (
                  <li key={i}>
                    <span className={`changelog-kind changelog-kind-${c.kind}`}>{t(CHANGE_KIND_LABELS[c.kind])}</span> {c.text}
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      </div>
    </ModalOverlay>
  );
}
