// Beat frameworks: the five built-in story structures and the look-ups the beat sheet, the
// revision panel, the timeline and the corkboard share. Custom frameworks arrive through the
// application settings and are read, never written, here.

export type Act = 1 | 2 | 3;

export interface Beat {
  id: string;
  name: string;
  pct: number;
  act: Act;
  hint?: string;
  description?: string;
  color?: string;
  expected_words?: number;
}

export interface BeatFramework {
  id: string;
  label: string;
  beats: Beat[];
  [key: string]: unknown;
}

export const ACT_COLORS: Record<Act, string> = { 1: "#8fb58a", 2: "#e6a757", 3: "#c96442" };
export const ACT_ROW_BACKGROUNDS: Record<Act, string> = {
  1: "rgba(143,181,138,.05)",
  2: "rgba(230,167,87,.04)",
  3: "rgba(201,100,66,.06)",
};
export const STATUS_COLORS: Record<string, string> = { draft: "#565c70", revised: "#e6a757", final: "#8fb58a" };

type BeatRow = [id: string, name: string, pct: number, act: Act, hint: string];

function framework(id: string, label: string, rows: BeatRow[]): BeatFramework {
  return { id, label, beats: rows.map(([beatId, name, pct, act, hint]) => ({ id: beatId, name, pct, act, hint })) };
}

export const BUILT_IN_FRAMEWORKS: readonly BeatFramework[] = [
  framework("save-the-cat", "Save the Cat", [
    ["opening-image", "Opening Image", 1, 1, "A snapshot of the world before change."],
    ["theme-stated", "Theme Stated", 5, 1, "Plant the central question."],
    ["set-up", "Set-Up", 10, 1, "Establish the status quo."],
    ["catalyst", "Catalyst", 12, 1, "The inciting event."],
    ["debate", "Debate", 20, 1, "Should the protagonist act?"],
    ["break-into-two", "Break Into Two", 22, 2, "Cross the threshold into the new world."],
    ["b-story", "B Story", 25, 2, "Introduce the relationship that carries the theme."],
    ["fun-and-games", "Fun & Games", 35, 2, "The promise of the premise."],
    ["midpoint", "Midpoint", 50, 2, "False victory or false defeat."],
    ["bad-guys-close-in", "Bad Guys Close In", 62, 2, "Pressure mounts inside and out."],
    ["all-is-lost", "All Is Lost", 75, 2, "The opposite of the midpoint."],
    ["dark-night", "Dark Night of the Soul", 80, 2, "Sit with the loss."],
    ["break-into-three", "Break Into Three", 85, 3, "The solution arrives."],
    ["finale", "Finale", 95, 3, "Execute the plan; transform the world."],
    ["final-image", "Final Image", 99, 3, "Mirror of the opening — change made visible."],
  ]),
  framework("heros-journey", "Hero's Journey", [
    ["ordinary-world", "Ordinary World", 1, 1, "Show the hero's normal life before the adventure begins."],
    ["call-to-adventure", "Call to Adventure", 10, 1, "A problem or challenge presents itself."],
    ["refusal-of-call", "Refusal of the Call", 15, 1, "The hero hesitates or refuses out of fear."],
    ["meeting-mentor", "Meeting the Mentor", 20, 1, "The hero gains guidance, wisdom, or a gift."],
    ["crossing-threshold", "Crossing the Threshold", 25, 1, "The hero commits and enters the special world."],
    ["tests-allies-enemies", "Tests, Allies & Enemies", 35, 2, "The hero faces challenges and learns the rules of the new world."],
    ["approach-inmost-cave", "Approach to the Inmost Cave", 45, 2, "The hero nears the central ordeal's location."],
    ["ordeal", "The Ordeal", 52, 2, "The hero faces their greatest fear or death."],
    ["reward", "Reward", 62, 2, "The hero seizes the sword — an object, knowledge, or reconciliation."],
    ["road-back", "The Road Back", 75, 2, "The hero begins the journey back, chased by consequences."],
    ["resurrection", "The Resurrection", 88, 3, "A final, climactic ordeal — the hero is reborn, transformed."],
    ["return-with-elixir", "Return with the Elixir", 99, 3, "The hero returns home changed, bearing a gift for the world."],
  ]),
  framework("three-act", "Three-Act Structure", [
    ["opening", "Opening", 1, 1, "Establish the world, tone, and protagonist."],
    ["inciting-incident", "Inciting Incident", 12, 1, "The event that disrupts the protagonist's ordinary world."],
    ["plot-point-1", "Plot Point 1", 25, 1, "A turning point that spins the story into Act 2."],
    ["rising-action", "Rising Action", 40, 2, "Escalating conflict as the protagonist pursues their goal."],
    ["midpoint", "Midpoint", 50, 2, "A false peak or reversal that raises the stakes."],
    ["plot-point-2", "Plot Point 2", 75, 2, "The darkest moment — all seems lost before the final push."],
    ["climax", "Climax", 88, 3, "The decisive confrontation; the protagonist's ultimate test."],
    ["resolution", "Resolution", 99, 3, "The new equilibrium — show how the world has changed."],
  ]),
  framework("story-circle", "Story Circle", [
    ["you", "You", 1, 1, "Establish the protagonist in their comfort zone."],
    ["need", "Need", 12, 1, "Something is lacking — the character wants or needs something."],
    ["go", "Go", 25, 1, "The character enters an unfamiliar situation."],
    ["search", "Search", 38, 2, "Adapt, work, and struggle toward the goal."],
    ["find", "Find", 50, 2, "Get what they wanted."],
    ["take", "Take", 62, 2, "Pay a heavy price for what they found."],
    ["return", "Return", 78, 3, "Come back to the familiar situation, changed."],
    ["change", "Change", 99, 3, "The character has been fundamentally transformed."],
  ]),
  framework("seven-point", "Seven-Point Structure", [
    ["hook", "Hook", 1, 1, "Start as far from the resolution as possible; grab the reader."],
    ["plot-turn-1", "Plot Turn 1", 20, 1, "Move the character from the starting state toward the midpoint."],
    ["pinch-point-1", "Pinch Point 1", 37, 2, "Apply pressure; show the antagonistic force without protagonist buffer."],
    ["midpoint", "Midpoint", 50, 2, "The character shifts from reaction to action."],
    ["pinch-point-2", "Pinch Point 2", 62, 2, "A second, stronger application of pressure — things look worst here."],
    ["plot-turn-2", "Plot Turn 2", 80, 2, "Give the protagonist the final tool or knowledge needed to resolve the conflict."],
    ["resolution", "Resolution", 99, 3, "The character reaches the opposite state from where they started."],
  ]),
];

export const DEFAULT_FRAMEWORK_ID = "save-the-cat";

export function isBuiltInFrameworkId(id: string): boolean {
  return BUILT_IN_FRAMEWORKS.some((f) => f.id === id);
}

/** Custom framework records as the settings hold them; anything without an id and beats is skipped. */
export function customFrameworks(raw: readonly unknown[] | undefined): BeatFramework[] {
  return (raw ?? []).filter(
    (f): f is BeatFramework =>
      typeof f === "object" && f !== null && typeof (f as BeatFramework).id === "string" && Array.isArray((f as BeatFramework).beats),
  );
}

/** The named framework: built-in first, then custom, else "save-the-cat" (also for an empty id). */
export function frameworkById(id: string | null | undefined, custom: readonly BeatFramework[] = []): BeatFramework {
  const fallback = BUILT_IN_FRAMEWORKS[0];
  if (!id) return fallback;
  return BUILT_IN_FRAMEWORKS.find((f) => f.id === id) ?? custom.find((f) => f.id === id) ?? fallback;
}

export function allFrameworks(custom: readonly BeatFramework[] = []): BeatFramework[] {
  return [...BUILT_IN_FRAMEWORKS, ...custom];
}

