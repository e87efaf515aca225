"""Prints the paragraphs of a DOCX file as read by python-docx, one JSON array per line:
[text, centred, runs, bold, complex-script bold, size in points, complex-script size],
each value as the paragraph's style gives it when the paragraph or run does not set it.
With --runs: [[text, bold, italic, size in points], ...] for each run of the paragraph.
With --styles: [style name, text, right to left, [run right to left, ...]] per paragraph,
after a first line holding the core properties [title, author, language] and the default
run language [val, eastAsia, bidi]."""
import json
import sys

import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.oxml.ns import qn


def style_chain(style):
    while style is not None:
        yield style
        style = style.base_style


def effective(run, par, attr):
    value = getattr(run.font, attr) if attr != "bold" and attr != "italic" else getattr(run, attr)
    if value is not None:
        return value
    for s in style_chain(par.style):
        v = getattr(s.font, attr)
        if v is not None:
            return v
    return None


def cs_props(run, par):
    """Complex-script bold and size of the run, or of the paragraph's style."""
    cs_bold, cs_size = False, None
    elements = [run._r.rPr] + [s.element.rPr for s in style_chain(par.style)]
    for rpr in elements:
        if rpr is None:
            continue
        if not cs_bold and rpr.find(qn("w:bCs")) is not None:
            cs_bold = True
        szcs = rpr.find(qn("w:szCs"))
        if cs_size is None and szcs is not None:
            cs_size = int(szcs.get(qn("w:val"))) / 2
    return cs_bold, cs_size


def alignment(par):
    if par.alignment is not None:
        return par.alignment
    for s in style_chain(par.style):
        if s.paragraph_format.alignment is not None:
            return s.paragraph_format.alignment
    return None


mode = sys.argv[2] if len(sys.argv) > 2 else ""
document = docx.Document(sys.argv[1])
if mode == "--styles":
    props = document.core_properties
    lang = document.styles.element.find(qn("w:docDefaults"))
    lang = lang.find(".//" + qn("w:lang")) if lang is not None else None
    print(json.dumps([props.title, props.author, props.language], ensure_ascii=False))
    print(json.dumps([lang.get(qn(k)) if lang is not None else None
                      for k in ("w:val", "w:eastAsia", "w:bidi")]))
for p in document.paragraphs:
    runs = p.runs
    if mode == "--runs":
        print(json.dumps([[r.text, bool(effective(r, p, "bold")), bool(effective(r, p, "italic")),
                           effective(r, p, "size").pt if effective(r, p, "size") is not None else None]
                          for r in runs], ensure_ascii=False))
        continue
    if mode == "--styles":
        ppr = p._p.pPr
        bidi = ppr is not None and ppr.find(qn("w:bidi")) is not None
        print(json.dumps([p.style.name, p.text, bidi,
                          [r._r.rPr is not None and r._r.rPr.find(qn("w:rtl")) is not None for r in runs]],
                         ensure_ascii=False))
        continue
    bold = cs_bold = False
    size = cs_size = None
    if runs:
        r = runs[0]
        bold = bool(effective(r, p, "bold"))
        cs_bold, cs_size = cs_props(r, p)
        size = effective(r, p, "size")
        size = size.pt if size is not None else None
    print(json.dumps([p.text, alignment(p) == WD_ALIGN_PARAGRAPH.CENTER, len(runs), bold, cs_bold,
                      size, cs_size], ensure_ascii=False))
