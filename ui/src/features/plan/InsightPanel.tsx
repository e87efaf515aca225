// A collapsible list of what a plan view noticed, grouped, coloured by the worst severity.
import { useState, type CSSProperties, type KeyboardEvent } from "react";
import { useTranslation } from "../../common/useTranslation";
import { translateCount } from "../../i18n/translate";
import type { InsightNotice, Severity } from "./timeline";

export const SEVERITY_COLOURS: Record<Severity, { accent: string; background: string; border: string }> = {
  info: { accent: "rgba(156,169,208,.95)", background: "rgba(156,169,208,.06)", border: "rgba(156,169,208,.24)" },
  warning: { accent: "#c96442", background: "rgba(201,100,66,.06)", border: "rgba(201,100,66,.25)" },
  danger: { accent: "#d36f5a", background: "rgba(211,111,90,.08)", border: "rgba(211,111,90,.32)" },
};

const severityOf = (n: InsightNotice): Severity => n.severity ?? "warning";

export function overallSeverity(notices: readonly InsightNotice[]): Severity {
  if (notices.some((n) => severityOf(n) === "danger")) return "danger";
  if (notices.some((n) => severityOf(n) === "warning")) return "warning";
  return "info";
}

export function groupNotices(notices: readonly InsightNotice[]): [string, InsightNotice[]][] {
  const groups = new Map<string, InsightNotice[]>();
  for (const n of notices) {
    const list = groups.get(n.group);
    if (list) list.push(n);
    else groups.set(n.group, [n]);
  }
  return [...groups];
}

/** "3 insights · 2 flat tension · 1 pov gaps" */
export function insightSummary(notices: readonly InsightNotice[], locale = "en"): string {
  const groups = groupNotices(notices).map(([name, list]) => `${list.length} ${name.toLocaleLowerCase(locale)}`);
  return [translateCount(locale, "plan.insight.count", notices.length), ...groups].join(" · ");
}

const GROUP_LIMIT = 6;

function NoticeRow({ notice }: { notice: InsightNotice }) {
  const colours = SEVERITY_COLOURS[severityOf(notice)];
  const action = notice.onPrimaryAction;
  const onKey = (e: KeyboardEvent) => {
    if (action && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      action();
    }
  };
  return (
    <div
      className={`insight-notice${action ? " actionable" : ""}`}
      data-notice={notice.id}
      role={action ? "button" : undefined}
      tabIndex={action ? 0 : undefined}
      title={action ? notice.primaryActionLabel : undefined}
      onClick={action}
      onKeyDown={onKey}
    >
      <span className="insight-dot" style={{ background: colours.accent }} />
      <div className="insight-notice-body">
        <div className="insight-notice-title">
          {notice.title}
          {action && notice.primaryActionLabel && <span className="insight-hint">{notice.primaryActionLabel}</span>}
        </div>
        {notice.detail && <div className="insight-detail">{notice.detail}</div>}
        {notice.chips && notice.chips.length > 0 && (
          <div className="insight-chips">
            {notice.chips.map((chip) => (
              <button
                key={chip.id}
                type="button"
                className="insight-chip"
                title={chip.title}
                onClick={(e) => {
                  e.stopPropagation();
                  chip.action();
                }}
                onKeyDown={(e) => e.stopPropagation()}
              >
                {chip.label}
              </button>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

function NoticeGroup({ name, notices }: { name: string; notices: InsightNotice[] }) {
  const { t } = useTranslation();
  const [all, setAll] = useState(false);
  const shown = all ? notices : notices.slice(0, GROUP_LIMIT);
  return (
    <div className="insight-group" data-group={name}>
      <div className="insight-group-head">
        {name} <span className="insight-badge">{notices.length}</span>
      </div>
      {shown.map((n) => (
        <NoticeRow key={n.id} notice={n} />
      ))}
      {notices.length > GROUP_LIMIT && (
        <button type="button" className="btn insight-more" onClick={() => setAll(!all)}>
          {all ? t("plan.insight.showLess") : t("plan.insight.showAll", { count: notices.length })}
        </button>
      )}
    </div>
  );
}

export interface InsightPanelProps {
  notices: readonly InsightNotice[];
  className?: string;
  style?: CSSProperties;
}

export function InsightPanel({ notices, className, style }: InsightPanelProps) {
  const { locale, t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (notices.length === 0) return null;
  const colours = SEVERITY_COLOURS[overallSeverity(notices)];
  return (
    <div
      className={`insight-panel${className ? ` ${className}` : ""}`}
      data-testid="insight-panel"
      style={{ background: colours.background, border: `1px solid ${colours.border}`, borderRadius: 6, ...style }}
    >
      <button type="button" className="insight-header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span style={{ color: colours.accent }}>◆</span>
        <span className="insight-title">{t("plan.insight.noticed")}</span>
        <span className="insight-summary">{insightSummary(notices, locale)}</span>
        <span className="insight-toggle">{t(open ? "plan.insight.collapse" : "plan.insight.expand")}</span>
      </button>
      {open && (
        <div className="insight-list">
          {groupNotices(notices).map(([name, list]) => (
            <NoticeGroup key={name} name={name} notices={list} />
          ))}
        </div>
      )}
    </div>
  );
}
