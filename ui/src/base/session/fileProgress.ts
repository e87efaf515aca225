// Progress of long chapter reads and saves: a read or save still running after a second is
// listed for the status bar; it leaves the list when it ends, however it ends.
import { useFileWork, type FileWorkKind } from "../stores/fileWork";

export const SLOW_FILE_WORK_MS = 1000;

let nextId = 0;

/** Hands back `work` unchanged; while it runs past SLOW_FILE_WORK_MS it is listed as slow. */
export function trackFileWork<T>(kind: FileWorkKind, file: string, work: Promise<T>): Promise<T> {
  const id = ++nextId;
  const timer = setTimeout(() => {
    useFileWork.setState((s) => ({ slow: [...s.slow, { id, kind, file }] }));
  }, SLOW_FILE_WORK_MS);
  const done = () => {
    clearTimeout(timer);
    useFileWork.setState((s) => (s.slow.some((w) => w.id === id) ? { slow: s.slow.filter((w) => w.id !== id) } : s));
  };
  work.then(done, done);
  return work;
}
