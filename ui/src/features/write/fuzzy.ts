/**
 * How well a query matches a text, characters in order with gaps allowed: 10 for a match at
 * the text's start, 2 elsewhere, 5 more for a match right after the previous one, less 0.05
 * per character of the text. Null when a query character is left unmatched; 0 for no query.
 */
export function fuzzyScore(query: string, text: string): number | null {
  if (query === "") return 0;
  const q = [...query.toLowerCase()];
  const s = [...text.toLowerCase()];
  let qi = 0;
  let score = 0;
  let last = -2;
  for (let i = 0; i < s.length && qi < q.length; i++) {
    if (s[i] !== q[qi]) continue;
    score += i === 0 ? 10 : 2;
    if (last === i - 1) score += 5;
    last = i;
    qi++;
  }
  if (qi < q.length) return null;
  return score - 0.05 * s.length;
}
