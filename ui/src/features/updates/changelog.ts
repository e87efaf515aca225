import type { TranslationKey } from "../../i18n";

export type ChangeKind = "feature" | "improvement" | "fix";

export interface ChangelogEntry {
  version: string;
  date: string;
  title?: string;
  changes: { kind: ChangeKind; text: string }[];
}

export const CHANGE_KIND_LABELS: Record<ChangeKind, TranslationKey> = {
  feature: "updates.kindFeature",
  improvement: "updates.kindImprovement",
  fix: "updates.kindFix",
};

/** Newest first. */
export const ChangelogEntries: ChangelogEntry[] = [
  {
    version: "1.0.0",
    date: "2026-08-15",
    title: "First stable release",
    changes: [
      { kind: "feature", text: "Native Tamsel installers are now released for macOS, Windows, and Linux." },
      { kind: "improvement", text: "Automatic updates now use platform-specific release manifests and a new signing identity." },
      {
        kind: "improvement",
        text: "Cloud AI choices now include the latest OpenAI GPT-5.6, Claude 5, and Gemini 3 models; saved selections are upgraded automatically.",
      },
    ],
  },
  {
    version: "0.3.0",
    date: "2026-06-12",
    title: "Smarter local AI, smaller downloads",
    changes: [
      {
        kind: "feature",
        text: "Local Gemma models upgraded to Google's new QAT releases \u2014 near-original quality at Q4 size. E2B is now a 3.1 GB download (was 5 GB) and E4B is 4.8 GB.",
      },
      {
        kind: "feature",
        text: "After an update that changes the local model setup, Tamsel now shows a banner with a one-click re-download \u2014 no more silently broken local AI.",
      },
      { kind: "feature", text: 'This changelog! Click "What\'s new" after an update to see what changed.' },
      {
        kind: "fix",
        text: "Local model files from previous releases are cleaned up when re-downloading, freeing several GB of disk.",
      },
    ],
  },
  {
    version: "0.2.0",
    date: "2026-06-01",
    changes: [
      { kind: "feature", text: "Automatic in-app updates: Tamsel checks for new versions and installs them with one click." },
      { kind: "feature", text: "Local Gemma AI: keyless on-device models with project search and codex tools." },
    ],
  },
];
