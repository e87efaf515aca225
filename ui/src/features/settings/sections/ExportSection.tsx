import { useTranslation } from "../../../common/useTranslation";
import type { Drafts, SetDraft } from "../drafts";
import { Field, Segmented } from "./fields";

// Paper names, the same in every language.
const PAGE_SIZES = [
  { id: "us-letter", label: "US Letter (8.5 \u00d7 11 in)" },
  { id: "a4", label: "A4 (210 \u00d7 297 mm)" },
];

/** The PDF export's page size. */
export function ExportSection(props: { drafts: Drafts; set: SetDraft }) {
  const { t } = useTranslation();
  return (
    <>
      <p className="settings-help">{t("settings.exportHelp")}</p>
      <Field label={t("settings.pdfPageSize")}>
        <Segmented value={props.drafts.pdf_page_size} options={PAGE_SIZES} onChange={(v) => props.set("pdf_page_size", v)} />
      </Field>
    </>
  );
}
