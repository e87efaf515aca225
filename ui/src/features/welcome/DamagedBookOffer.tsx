// The offer shown when a book's project.json cannot be read: what is wrong, and a way back
// into the book from the copy the back end keeps of it (or from its chapter files when
// there is none). The damaged file is kept beside the book's new one.
import { useState } from "react";
import { recoverDamagedBook, type DamagedBook } from "../../base/session/damagedBook";
import { errorText } from "../../base/bridge";
import { pushToast } from "../../base/session/toasts";
import { useTranslation } from "../../common/useTranslation";

export { findDamage, type DamagedBook } from "../../base/session/damagedBook";

export function DamagedBookOffer({ book, onOpen }: { book: DamagedBook; onOpen: (path: string) => Promise<void> }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const recover = async () => {
    setBusy(true);
    setError(null);
    try {
      const kept = await recoverDamagedBook(book.path);
      pushToast({ kind: "info", message: t("toast.damagedProjectKept", { path: kept }) });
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
