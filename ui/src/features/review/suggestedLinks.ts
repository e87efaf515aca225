import { useEffect, useMemo, useRef, useState } from "react";
import { EditorStateCache } from "../../base/stores/editorStateCache";
import { chapterText } from "../../base/stores/projectStore";
import type { CodexEntry } from "../../base/types";
import { findCodexMentions, type CodexMention } from "../extraction";

/** How long the chapter must go without a change before its text is searched again. */
export const SUGGESTIONS_PAUSE_MS = 1000;

const generationOf = (file: string | null) => (file === null ? 0 : EditorStateCache.generation(file));

/**
 * The codex entries the active chapter mentions without linking them. The list is searched
 * again when the chapter, the entries or the links change, and when the chapter's counted
 * words change. Over a long chapter and a large codex a search takes longer than a frame,
 * and the words are counted again at every autosave while the author types: a count that
 * follows changes typed since the last search waits until the chapter has gone
 * `SUGGESTIONS_PAUSE_MS` without a change, so no search runs between two keys.
 */
export function useSuggestedLinks(
  file: string | null,
  words: number | undefined,
  entries: readonly CodexEntry[],
  linkedIds: readonly string[],
  ignoredIds: readonly string[],
): CodexMention[] {
  // Raised when the chapter's text is to be searched again.
  const [textVersion, setTextVersion] = useState(0);
  const suggestions = useMemo(
    () => (file ? findCodexMentions(chapterText(file) ?? "", entries, linkedIds, ignoredIds) : []),
    // textVersion stands for the chapter's text
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [file, textVersion, entries, linkedIds, ignoredIds],
  );

  // What the last search saw: the chapter, its words and its edit generation.
  const searched = useRef({ file, words, generation: generationOf(file) });
  useEffect(() => {
    searched.current = { file, words, generation: generationOf(file) };
    // recorded once per search, with the values of the render that searched
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [suggestions]);

  useEffect(() => {
    const last = searched.current;
    if (file === null || (last.file === file && last.words === words)) return;
    let noted = generationOf(file);
    // A new count without an edit since the search (a text loaded or read again): at once.
    if (last.file !== file || noted === last.generation) {
      setTextVersion((v) => v + 1);
      return;
    }
    let timer: ReturnType<typeof setTimeout>;
    const searchOncePaused = () => {
      const now = generationOf(file);
      if (now !== noted) {
        noted = now;
        timer = setTimeout(searchOncePaused, SUGGESTIONS_PAUSE_MS);
        return;
      }
      setTextVersion((v) => v + 1);
    };
    timer = setTimeout(searchOncePaused, SUGGESTIONS_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [file, words]);

  return suggestions;
}
