// Small text helpers the plan views share.

/** "01", "12": a chapter position as two digits. */
export const two = (n: number): string => String(n).padStart(2, "0");

/** "1 chapter", "3 chapters". */
export const plural = (n: number, word: string): string => `${n} ${word}${n === 1 ? "" : "s"}`;
