import { useEffect, useState } from "react";
import { shell } from "../../base/shell";
import { useUiStore } from "../../base/stores/uiStore";
import { ModalOverlay } from "../../common/ModalOverlay";
import { CHANGE_KIND_LABELS, ChangelogEntries } from "./changelog";

/** The changes of each version, newest first; drawn while `changelogOpen` is set. */
export function ChangelogModal() {
  const open = useUiStore((s) => s.changelogOpen);
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!open) return;
    let live = true;
    setVersion(null);
    shell
      .appVersion()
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
      <div id="tamsel-changelog-panel" className="changelog-panel" tabIndex={-1} role="dialog" aria-label="What's new in Tamsel">
        <header className="changelog-header">
          <div>
            <div className="changelog-kicker">Changelog</div>
            <h2 className="changelog-title">What's new in Tamsel</h2>
          </div>
          <button id="tamsel-changelog-close" type="button" className="changelog-close" title="Close" aria-label="Close" onClick={close}>
            {"\u00d7"}
          </button>
        </header>
        <div className="changelog-body">
          {ChangelogEntries.map((entry) => (
            <section key={entry.version} className="changelog-entry">
              <div className="changelog-entry-head">
                <span className="changelog-version">{entry.version}</span>
                {entry.version === version ? <span className="changelog-current">current</span> : null}
                <span className="changelog-date">{entry.date}</span>
              </div>
              {entry.title ? <em className="changelog-entry-title">{entry.title}</em> : null}
              <ul className="changelog-changes">
                {entry.changes.map((c, i) => (
                  <li key={i}>
                    <span className={`changelog-kind changelog-kind-${c.kind}`}>{CHANGE_KIND_LABELS[c.kind]}</span> {c.text}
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
