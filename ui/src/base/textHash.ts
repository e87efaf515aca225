// The name of a chapter's text that a save sends as the text its edit was made from: the
// 64-bit FNV-1a of the text's UTF-8 bytes as 16 lowercase hex digits, as the back end
// computes it over the file's text (its line ends made LF).

const encoder = new TextEncoder();

export function chapterTextHash(text: string): string {
  const bytes = encoder.encode(text);
  // The 64-bit value in four 16-bit limbs (low first), so that every product stays exact.
  let h0 = 0x2325, h1 = 0x8422, h2 = 0x9ce4, h3 = 0xcbf2;
  for (let i = 0; i < bytes.length; i++) {
    h0 ^= bytes[i];
    // h * 0x100000001b3: 0x1b3 on every limb, and 1 << 40 (0x100 on the third limb up).
    const t0 = h0 * 0x1b3;
    const t1 = h1 * 0x1b3 + (t0 >>> 16);
    const t2 = h2 * 0x1b3 + (t1 >>> 16) + (h0 << 8);
    const t3 = h3 * 0x1b3 + (t2 >>> 16) + (h1 << 8);
    h0 = t0 & 0xffff;
    h1 = t1 & 0xffff;
    h2 = t2 & 0xffff;
    h3 = t3 & 0xffff;
  }
  const hex = (n: number) => n.toString(16).padStart(4, "0");
  return hex(h3) + hex(h2) + hex(h1) + hex(h0);
}
