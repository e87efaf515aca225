// The page's own word counter (it counts while the author types, without a back-end call).

export interface TextStats {
  words: number;
  characters: number;
  paragraphs: number;
  estimated_reading_minutes: number;
}

const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
const WHITE_SPACE = /\p{White_Space}/u;
// Scripts written without spaces. Each letter of these is one word (by script extension,
// so the prolonged sound mark and the iteration marks go with their kana and Han)...
const IDEOGRAPH = /[\p{scx=Han}\p{scx=Hiragana}\p{scx=Katakana}\p{scx=Bopomofo}\p{scx=Yi}]/u;
// ...and the words of a run of these are found by the word segmenter's dictionaries.
const DICTIONARY = /[\p{sc=Thai}\p{sc=Lao}\p{sc=Khmer}\p{sc=Myanmar}]/u;

const isBreak = (c: number) => (c >= 9 && c <= 13) || c === 32;
const isAsciiAlnum = (c: number) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

let segmenter: Intl.Segmenter | undefined;

/** The word-like pieces the segmenter finds in a run of Thai, Lao, Khmer or Myanmar. */
function countDictionaryWords(run: string): number {
  segmenter ??= new Intl.Segmenter("en", { granularity: "word" });
  let words = 0;
  for (const piece of segmenter.segment(run)) if (piece.isWordLike) words++;
  return words;
}

const isDictionary = (cp: number) => cp >= 128 && DICTIONARY.test(String.fromCodePoint(cp));

/**
 * A word is a run between white space holding at least one letter or digit; punctuation and
 * symbols neither start nor end a word, so "don't", "well-known" and "3.14" are one word each.
 * In scripts written without spaces each Han ideograph, kana, bopomofo or Yi letter is a word
 * (and ends the word before it), and a run of Thai, Lao, Khmer or Myanmar counts the words
 * the segmenter finds in it. The back end counts with the same rule.
 */
export function countWords(text: string): number {
  let words = 0;
  let counted = false; // the piece since the last break or ideograph holds a word
  const len = text.length;
  for (let i = 0; i < len; i++) {
    const c = text.charCodeAt(i);
    if (c < 128) {
      if (isBreak(c)) counted = false;
      else if (isAsciiAlnum(c) && !counted) {
        words++;
        counted = true;
      }
      continue;
    }
    const cp = text.codePointAt(i) as number;
    const ch = String.fromCodePoint(cp);
    if (DICTIONARY.test(ch)) {
      let end = i + ch.length;
      while (end < len) {
        const next = text.codePointAt(end) as number;
        if (!isDictionary(next)) break;
        end += next > 0xffff ? 2 : 1;
      }
      words += countDictionaryWords(text.slice(i, end));
      counted = false;
      i = end - 1;
      continue;
    }
    if (cp > 0xffff) i++;
    if (LETTER_OR_NUMBER.test(ch)) {
      if (IDEOGRAPH.test(ch)) {
        words++;
        counted = false;
      } else if (!counted) {
        words++;
        counted = true;
      }
    } else if (WHITE_SPACE.test(ch)) {
      counted = false;
    }
  }
  return words;
}

/**
 * A text held as a tree of whole lines, as the editor holds a chapter: a branch holds its
 * parts in order, a leaf its lines. The trees are never changed; an edit makes a new tree
 * that shares every part the edit did not touch.
 */
export interface LineTree {
  readonly children: readonly LineTree[] | null;
  iterLines(): Iterable<string>;
}

// The words of each part of a tree counted so far; a part goes when the trees holding it do.
const treeWords = new WeakMap<LineTree, number>();

/**
 * The words of a tree of lines, the same as `countWords` of its text. A line break always
 * ends a word, so the count is the sum of the lines' counts; each part's sum is kept, and
 * after an edit only the parts the edit made are counted again.
 */
export function countTreeWords(tree: LineTree): number {
  const known = treeWords.get(tree);
  if (known !== undefined) return known;
  let words = 0;
  if (tree.children) {
    for (const part of tree.children) words += countTreeWords(part);
  } else {
    for (const line of tree.iterLines()) words += countWords(line);
  }
  treeWords.set(tree, words);
  return words;
}

/** Paragraphs are separated by two or more line feeds; carriage returns are ignored. */
export function countParagraphs(text: string): number {
  let paragraphs = 0;
  let run = 0;
  let hasText = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 13) continue;
    if (c === 10) {
      run++;
      if (run >= 2 && hasText) {
        paragraphs++;
        hasText = false;
      }
      continue;
    }
    run = 0;
    if (!isBreak(c)) hasText = true;
  }
  if (hasText) paragraphs++;
  return paragraphs;
}

export function textStats(text: string): TextStats {
  const words = countWords(text);
  return {
    words,
    characters: text.length,
    paragraphs: countParagraphs(text),
    estimated_reading_minutes: Math.ceil(words / 250),
  };
}
