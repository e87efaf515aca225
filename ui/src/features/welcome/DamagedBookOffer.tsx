// The offer shown when a book's project.json cannot be read: what is wrong, and a way back
// into the book from the copy the back end keeps of it (or from its chapter files when
// there is none). The damaged file is kept beside the book's new one.
import { useState } from "react";
import { BackendApi } from "../../base/backend";
import { errorText } from "../../base/bridge";
import { pushToast } from "../../base/session/toasts";
import { useTranslation } from "../../common/useTranslation";

export interface DamagedBook {
  path: string;
  file: string;
  error: string;
  copy: string | null;
}

/** What is wrong with the book at `path`, or null when its project.json reads (or the
 * question itself fails: the opening's own error is shown then). */
export async function findDamage(path: string): Promise<DamagedBook | null> {
  try {
    const found = await BackendApi.inspectProjectFile(path);
    return found ? { path, ...found } : null;
  } catch {
    return null;
  }
}

export function DamagedBookOffer({ book, onOpen }: { book: DamagedBook; onOpen: (path: string) => Promise<void> }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const recover = async () => {
    setBusy(true);
    setError(null);
    try {
      const done = await BackendApi.recoverProject(book.path);
      pushToast({ kind: "info", message: t("toast.damagedProjectKept", { path: done.damaged_copy }) });
      await onOpen(book.path);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="welcome-error welcome-damaged" role="alert">
      <div>{t("welcome.damagedBook", { file: book.file })}</div>
      <div className="welcome-damaged-detail">{book.error}</div>
      <div>{book.copy !== null ? t("welcome.damagedKeptCopy", { path: book.copy }) : t("welcome.damagedNoCopy")}</div>
      <button type="button" className="btn btn-primary welcome-damaged-open" disabled={busy} onClick={() => void recover()}>
        {book.copy !== null ? t("welcome.openFromCopy") : t("welcome.openFromChapters")}
      </button>
      {error !== null && <div className="welcome-damaged-detail">{error}</div>}
    </div>
  );
}
