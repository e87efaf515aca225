// The field at the top of the tree for a new chapter's title: Enter or leaving it creates the
// chapter after the active one, Escape drops it.
import { useRef, useState } from "react";
import { useProjectStore } from "../../../base/stores/projectStore";
import { useTranslation } from "../../../common/useTranslation";

export function InlineField(props: { close: () => void; create: (title: string, after: string | null) => Promise<void> }) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const committing = useRef(false);

  const commit = async () => {
    if (committing.current) return;
    committing.current = true;
    const title = text.trim();
    props.close();
    try {
      if (title !== "") await props.create(title, useProjectStore.getState().activeFile);
    } finally {
      committing.current = false;
    }
  };

  return (
    <input
      className="field sb-inline"
      autoFocus
      value={text}
      placeholder={t("sidebar.chapterTitle")}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => void commit()}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          void commit();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          committing.current = true;
          props.close();
          setTimeout(() => (committing.current = false), 0);
        }
      }}
    />
  );
}
