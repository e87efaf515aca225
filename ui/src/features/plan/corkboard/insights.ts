// The corkboard's notices: chapters missing metadata, needs-work runs and flat tension.
import type { TranslationKey } from "../../../i18n/en";
import type { InsightNotice, Severity } from "../timeline";
import type { Card } from "../corkboard";
import { ENGLISH, two, type PlanTexts } from "../text";
import { isBlank } from "./filters";

/** The corkboard's notices over the collection cards. */
export function corkboardInsights(cards: readonly Card[], open: (file: string) => void, texts: PlanTexts = ENGLISH): InsightNotice[] {
  const { t, tc } = texts;
  const notices: InsightNotice[] = [];
  const make = (
    id: string,
    group: string,
    severity: Severity,
    title: string,
    list: readonly Card[],
    detail?: string,
  ): InsightNotice => {
    const n: InsightNotice = {
      id,
      kind: id,
      group,
      severity,
      title,
      primaryActionLabel: t("plan.ins.openFirstCard"),
      chips: list.slice(0, 5).map((c) => ({ id: c.file, label: t("plan.ins.ch", { n: two(c.index + 1) }), title: c.title, action: () => open(c.file) })),
    };
    if (detail !== undefined) n.detail = detail;
    const first = list[0];
    if (first) n.onPrimaryAction = () => open(first.file);
    return n;
  };
  const metadata = t("plan.ins.group.missingMetadata");
  const structure = t("plan.ins.group.structureTags");
  const counts: [string, string, Severity, TranslationKey, (c: Card) => boolean, string?][] = [
    ["missing-synopsis", metadata, "warning", "plan.ins.needSynopsis", (c) => isBlank(c.synopsis), t("plan.ins.needSynopsisDetail")],
    ["missing-pov", metadata, "info", "plan.ins.needPov", (c) => isBlank(c.pov)],
    ["missing-setting", metadata, "info", "plan.ins.needSetting", (c) => isBlank(c.setting)],
    ["missing-beat", structure, "info", "plan.ins.needBeat", (c) => isBlank(c.beat)],
    ["missing-thread", structure, "info", "plan.ins.needThread", (c) => (c.threads ?? []).length === 0],
    ["needs-work", t("plan.ins.group.revision"), "warning", "plan.ins.needsWork", (c) => c.needs_work],
  ];
  for (const [id, group, severity, text, test, detail] of counts) {
    const list = cards.filter(test);
    if (list.length > 0) notices.push(make(id, group, severity, tc(text, list.length), list, detail));
  }
  const span = (list: readonly Card[]) => t("plan.cork.span", { first: list[0].title, last: list[list.length - 1].title });

  let best: [number, number] | null = null;
  let start = -1;
  cards.forEach((c, i) => {
    if (c.needs_work) {
      if (start < 0) start = i;
      if (best === null || i - start > best[1] - best[0]) best = [start, i];
    } else start = -1;
  });
  if (best !== null) {
    const [a, b] = best as [number, number];
    if (b - a + 1 >= 3) {
      const list = cards.slice(a, b + 1);
      notices.push(make(`needs-work-run:${list[0].index}-${list[list.length - 1].index}`, t("plan.ins.group.revision"), "danger", tc("plan.ins.needsWorkRun", list.length), list, span(list)));
    }
  }

  let runStart = -1;
  const flush = (end: number) => {
    if (runStart >= 0 && end - runStart + 1 >= 4) {
      const list = cards.slice(runStart, end + 1);
      notices.push(make(`flat-tension:${list[0].index}-${list[list.length - 1].index}`, t("plan.ins.group.pacing"), "warning", tc("plan.ins.flatTension", list.length), list, span(list)));
    }
  };
  cards.forEach((c, i) => {
    const t = typeof c.tension === "number" ? c.tension : null;
    if (t === null) {
      flush(i - 1);
      runStart = -1;
      return;
    }
    const prev = i > 0 ? cards[i - 1].tension : null;
    if (runStart < 0 || typeof prev !== "number" || Math.abs(t - prev) > 1) {
      flush(i - 1);
      runStart = i;
    }
  });
  flush(cards.length - 1);
  return notices;
}
