// The plan views' one clock: the heat map, the streak, "Today" and new collection ids read
// the time through it, so tests can pin the day.
let override: (() => number) | null = null;

export function planNow(): number {
  return override ? override() : Date.now();
}

/** Replaces the clock (tests); null restores the real one. */
export function setPlanClock(clock: (() => number) | null): void {
  override = clock;
}
