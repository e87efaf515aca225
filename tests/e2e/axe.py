"""axe-core, injected into the real window, over what it shows: the critical and serious
violations (WCAG 2 A and AA rules, contrast among them) in the dark and the light theme."""
import json
import os

from e2e import ROOT

AXE = os.path.join(ROOT, "ui", "node_modules", "axe-core", "axe.min.js")
THEMES = ("veyra", "parchment")


def inject(s):
    if s.run("return typeof window.axe === 'object'"):
        return
    with open(AXE) as f:
        source = f.read()
    s.run(source + "\n;return true;")


SERIOUS = ("critical", "serious")


def problems(s, where, impacts=SERIOUS):
    """[(view, theme, rule, impact, count, first target, summary)] of the violations of these
    impacts (the critical and serious ones unless told) on the page as it stands, in each theme."""
    inject(s)
    out = []
    before = s.run("return document.documentElement.getAttribute('data-theme')")
    try:
        for theme in THEMES:
            s.run("document.documentElement.setAttribute('data-theme', arguments[0]);", theme)
            found = s.run_async(
                "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                "const r = await axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']},"
                " resultTypes: ['violations']});"
                "return r.violations.filter(v => arguments[0].includes(v.impact))"
                ".map(v => [v.id, v.impact, v.nodes.length, String(v.nodes[0].target),"
                " (v.nodes[0].failureSummary || '').slice(0, 240)]);", list(impacts))
            out += [(where, theme, *v) for v in found]
    finally:
        s.run("document.documentElement.setAttribute('data-theme', arguments[0]);", before or "veyra")
    return out


def report(found):
    return json.dumps(found, ensure_ascii=False, indent=1)
