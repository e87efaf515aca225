// While the author types, the page asks for a frame at every display refresh.
//
// The engine stops its refresh clock once no frame has been asked for, and when one is asked
// for again the clock's first tick comes a whole refresh later: every key typed after even a
// short pause waited up to that long before its letter was drawn. A frame asked for at each
// refresh keeps the clock running, so a key's change goes out at the next refresh instead. A
// frame in which nothing changed costs the engine next to nothing; the asking ends a second
// after the last key.
//
// The same second tells the rest of the page that the author is typing. Work that would take
// the thread between two keys waits for the gap after a key, and what is drawn over many
// frames (a widening bar, a pulse) waits for the typing to pause: while an animation runs,
// the engine draws its frames ahead of the keys' own work.

import { useEffect, useState } from "react";

export const KEEP_FRAMES_MS = 1000;

let keepUntil = 0;
let running = false;

function tick(): void {
  if (performance.now() < keepUntil) {
    requestAnimationFrame(tick);
  } else {
    running = false;
  }
}

// Work waiting for the gap after the next key (`afterNextKey`).
let waitingForGap: (() => void)[] = [];

/** Keeps frames coming until `KEEP_FRAMES_MS` after this call; one loop runs at a time. */
export function keepFramesComing(): void {
  keepUntil = performance.now() + KEEP_FRAMES_MS;
  if (waitingForGap.length > 0) {
    const waiting = waitingForGap;
    waitingForGap = [];
    // The key's change is drawn at the next frame; the task after that frame starts the
    // gap before the author's next key.
    requestAnimationFrame(() => setTimeout(() => waiting.forEach((go) => go()), 0));
  }
  if (running) return;
  running = true;
  requestAnimationFrame(tick);
}

/** Milliseconds until the author has gone `KEEP_FRAMES_MS` without a key; 0 once they have. */
export function msUntilTypingPauses(): number {
  return Math.max(0, keepUntil - performance.now());
}

/**
 * `value`, held at what it was while the author types and taken up once the typing pauses
 * (`KEEP_FRAMES_MS` without a key). For what is drawn over many frames when it changes, such
 * as a bar that widens: every such frame takes the thread that handles the keys, and the
 * engine draws it ahead of a key's own work.
 */
export function useHeldWhileTyping<T>(value: T): T {
  const [shown, setShown] = useState(value);
  useEffect(() => {
    if (Object.is(shown, value)) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const takeOncePaused = () => {
      const wait = msUntilTypingPauses();
      if (wait > 0) timer = setTimeout(takeOncePaused, wait);
      else setShown(value);
    };
    takeOncePaused();
    return () => clearTimeout(timer);
  }, [value, shown]);
  return shown;
}

/**
 * `on`, but false while the author types: true once the typing has paused. For an animation
 * that runs while something is under way, such as the mark that pulses while a save runs: a
 * running animation has the engine draw frames ahead of the keys' own work.
 */
export function useOnceTypingPauses(on: boolean): boolean {
  const [checks, setChecks] = useState(0);
  const paused = msUntilTypingPauses() === 0;
  useEffect(() => {
    if (!on || paused) return;
    const timer = setTimeout(() => setChecks((c) => c + 1), msUntilTypingPauses());
    return () => clearTimeout(timer);
  }, [on, paused, checks]);
  return on && paused;
}

/** How long `afterNextKey` waits for a key at the most. */
export const GAP_WAIT_AT_MOST_MS = 250;

/**
 * Resolves at once while the author is not typing. While they type, it resolves in the gap
 * after the next key, once that key has been drawn, or after `GAP_WAIT_AT_MOST_MS` when no
 * key comes: for work that takes the thread for several milliseconds and would otherwise hold
 * up whichever key came while it ran.
 */
export function afterNextKey(): Promise<void> {
  if (msUntilTypingPauses() === 0) return Promise.resolve();
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve();
    };
    const timer = setTimeout(go, GAP_WAIT_AT_MOST_MS);
    waitingForGap.push(go);
  });
}

/** For tests: the author has not typed (a test's keys, on a clock of its own, end with it). */
export function resetFrameClockForTests(): void {
  keepUntil = 0;
  // A frame asked for on a clock the test has since put away never comes: the loop is over.
  running = false;
  waitingForGap = [];
}
