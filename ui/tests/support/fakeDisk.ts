import type { FakeBridge } from "./fakeBridge";

/**
 * Chapter files behind a fake bridge, with the back end's memory of what the program last
 * read or wrote of each: a save over a text it has not seen is counted in `metOther` (where
 * the program keeps that text in the history and tells the page), as the back end does.
 */
export class FakeDisk {
  files = new Map<string, string>();
  seen = new Map<string, string>();
  metOther: string[] = [];
  saves: { file: string; content: string }[] = [];
  /** Called inside each read, before it answers (to type while a read is under way). */
  duringRead: ((file: string) => void) | null = null;

  constructor(
    bridge: FakeBridge,
    readonly root: string,
  ) {
    const rel = (path: unknown) => String(path).slice(this.root.length + 1);
    bridge.on("read_chapter", (a) => {
      const file = rel(a.path);
      const text = this.files.get(file);
      if (text === undefined) return Promise.reject(`io: no such file: ${file}`);
      this.duringRead?.(file);
      this.seen.set(file, text);
      return text;
    });
    bridge.on("save_chapter", (a) => {
      const file = rel(a.path);
      const disk = this.files.get(file);
      const seen = this.seen.get(file);
      if (disk !== undefined && seen !== undefined && disk !== seen) this.metOther.push(file);
      const content = String(a.content);
      this.files.set(file, content);
      this.seen.set(file, content);
      this.saves.push({ file, content });
      return a.path;
    });
  }

  /** Another program writes the file: the back end has not seen its text. */
  writeOutside(file: string, text: string): void {
    this.files.set(file, text);
  }
}
