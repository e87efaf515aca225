// While the author types, the page asks for a frame at every display refresh.
//
// The engine stops its refresh clock once no frame has been asked for, and when one is asked
// for again the clock's first tick comes a whole refresh later: every key typed after even a
// short pause waited up to that long before its letter was drawn. A frame asked for at each
// refresh keeps the clock running, so a key's change goes out at the next refresh instead. A
// frame in which nothing changed costs the engine next to nothing; the asking ends a second
// after the last key.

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

/** Keeps frames coming until `KEEP_FRAMES_MS` after this call; one loop runs at a time. */
export function keepFramesComing(): void {
  keepUntil = performance.now() + KEEP_FRAMES_MS;
  if (running) return;
  running = true;
  requestAnimationFrame(tick);
}
