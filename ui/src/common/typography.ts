// The editor's typography settings and the style values they become.

export const EDITOR_FONTS = {
  literata: { label: "Literata (serif)", stack: '"Literata", "Lora", Georgia, serif' },
  fraunces: { label: "Fraunces (display serif)", stack: '"Fraunces", "Literata", Georgia, serif' },
  inter: { label: "Inter (sans)", stack: '"Inter", system-ui, sans-serif' },
  "jetbrains-mono": { label: "JetBrains Mono", stack: '"JetBrains Mono", ui-monospace, "SF Mono", monospace' },
} as const;
export type EditorFont = keyof typeof EDITOR_FONTS;

export const LINE_HEIGHTS = { tight: 1.5, normal: 1.7, loose: 1.95 } as const;
export const PARAGRAPH_SPACINGS = { none: "0", small: "0.4em", large: "0.9em" } as const;
export const FONT_SIZE_MIN = 13;
export const FONT_SIZE_MAX = 22;

export const LINE_HEIGHT_LABEL_KEYS = { tight: "common.tight", normal: "common.normal", loose: "common.loose" } as const;
export const SPACING_LABEL_KEYS = { none: "common.none", small: "common.small", large: "common.large" } as const;
export const ALIGN_LABEL_KEYS = { left: "common.left", justify: "common.justified" } as const;

export interface EditorTypography {
  fontFamily: string;
  fontSize: string;
  lineHeight: number;
  paragraphSpacing: string;
  textIndent: string;
  textAlign: "left" | "justify";
}

const has = (o: object, k: unknown): boolean =>
  typeof k === "string" && Object.prototype.hasOwnProperty.call(o, k);

export function editorTypography(settings: {
  editor_font_family?: string;
  font_size?: number;
  line_height?: string;
  paragraph_spacing?: string;
  paragraph_indent?: boolean;
  text_align?: string;
}): EditorTypography {
  const font = has(EDITOR_FONTS, settings.editor_font_family) ? (settings.editor_font_family as EditorFont) : "literata";
  const lh = has(LINE_HEIGHTS, settings.line_height) ? (settings.line_height as keyof typeof LINE_HEIGHTS) : "normal";
  const sp = has(PARAGRAPH_SPACINGS, settings.paragraph_spacing)
    ? (settings.paragraph_spacing as keyof typeof PARAGRAPH_SPACINGS)
    : "small";
  const size = Number.isFinite(settings.font_size) ? (settings.font_size as number) : 18;
  return {
    fontFamily: EDITOR_FONTS[font].stack,
    fontSize: `${size}px`,
    lineHeight: LINE_HEIGHTS[lh],
    paragraphSpacing: PARAGRAPH_SPACINGS[sp],
    textIndent: settings.paragraph_indent ? "1.6em" : "0",
    textAlign: settings.text_align === "justify" ? "justify" : "left",
  };
}
