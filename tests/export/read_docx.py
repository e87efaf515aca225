"""Prints the paragraphs of a DOCX file as read by python-docx, one JSON array per line:
[text, centred, runs, bold, complex-script bold, size in points, complex-script size].
With --runs: [[text, bold, italic, size in points], ...] for each run of the paragraph."""
import json
import sys

import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH
from docx.oxml.ns import qn

runs_mode = "--runs" in sys.argv[2:]
for p in docx.Document(sys.argv[1]).paragraphs:
    runs = p.runs
    if runs_mode:
        print(json.dumps([[r.text, bool(r.bold), bool(r.italic),
                           r.font.size.pt if r.font.size is not None else None] for r in runs],
                         ensure_ascii=False))
        continue
    bold = cs_bold = False
    size = cs_size = None
    if runs:
        r = runs[0]
        bold = bool(r.bold)
        rpr = r._r.rPr
        if rpr is not None:
            cs_bold = rpr.find(qn("w:bCs")) is not None
            szcs = rpr.find(qn("w:szCs"))
            cs_size = int(szcs.get(qn("w:val"))) / 2 if szcs is not None else None
        size = r.font.size.pt if r.font.size is not None else None
    print(json.dumps([p.text, p.alignment == WD_ALIGN_PARAGRAPH.CENTER, len(runs), bold, cs_bold,
                      size, cs_size]))
