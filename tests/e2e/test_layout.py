"""End-to-end checks of the page's layout in the real window at 1280x800: text sizes at each
interface scale, measured; the chapter tabs with one to eight tabs open; every screen in every
language with no text outside its box; menus kept inside the window; the wizard's steps of
one height; form controls in the theme's colours. One window serves the tests in turn."""
import os

from e2e import Session, check, eq, wait_until
from test_languages import reload_in
from test_new_user import choose_folder_in_chooser
from test_session import ELEMENT, chapter, find, make_project, register, right_click_on_screen, wait_for
from test_workspace import answer_box, keys, tap, type_text, wait_text

TITLES = ["The Ink Harbour", "Letters Across the Salt Road", "Night of Lanterns", "The Long Crossing",
          "A Debt Repaid", "Storm Over Vellan", "The Exile's Return", "Ashes and Ink", "Epilogue"]
ESCAPE = "\ue00c"
CONTROL = "\ue009"
SCALES = {"compact": 1.0, "comfortable": 1.0833, "large": 1.18}

# Every element with text of its own, outside the chapter's own text, whose text runs out of
# its own box or of an enclosing box, up to the nearest one that scrolls along that axis
# (which lets it be reached) or that is placed on its own (a menu, a popover): sideways out
# of any box, downwards out of a box that cuts what overflows it; and key boxes broken over
# two lines. A text cut with an ellipsis on purpose counts as its box.
OVERFLOWING = r"""
const out = [], W = innerWidth, H = innerHeight;
const scrolls = v => v === 'auto' || v === 'scroll';
for (const el of document.querySelectorAll('body *')) {
  if (el.closest('.cm-content, .cm-gutters, [aria-hidden=true], .reader-article')) continue;
  const own = [...el.childNodes].filter(n => n.nodeType === 3 && n.textContent.trim() !== '');
  if (own.length === 0) continue;
  const cs = getComputedStyle(el);
  const B = el.getBoundingClientRect();
  if (cs.visibility === 'hidden' || (B.width === 0 && B.height === 0)) continue;
  let T = null, lines = new Set();
  for (const n of own) {
    const r = document.createRange(); r.selectNodeContents(n);
    for (const q of r.getClientRects()) {
      if (q.width === 0) continue;
      // Vertically a line counts by its middle: a face's ascent and descent may reach past
      // a tight line height without anything being cut.
      const mid = (q.top + q.bottom) / 2;
      lines.add(Math.round(q.top));
      T = T ? {left: Math.min(T.left, q.left), right: Math.max(T.right, q.right),
               top: Math.min(T.top, mid), bottom: Math.max(T.bottom, mid)}
            : {left: q.left, right: q.right, top: mid, bottom: mid};
    }
  }
  if (!T) continue;
  if (cs.textOverflow === 'ellipsis' && cs.overflowX !== 'visible')
    T = {left: Math.max(T.left, B.left), right: Math.min(T.right, B.right), top: T.top, bottom: T.bottom};
  const why = [];
  if (el.matches('kbd, .glossary-kbd, .cheatsheet-key') && lines.size > 1) why.push('key box on two lines');
  if (T.right > B.right + 1 || T.left < B.left - 1) why.push('out of its box');
  let a = el.parentElement, x = true, y = true, boxed = true;
  while (a && a !== document.body && !why.length) {
    const as = getComputedStyle(a), A = a.getBoundingClientRect();
    if (scrolls(as.overflowX)) x = false;
    if (scrolls(as.overflowY)) y = false;
    if (boxed && A.width > 0 && A.height > 0) {
      if (x && (T.right > A.right + 1 || T.left < A.left - 1)) why.push('out of ' + a.className);
      else if (y && !scrolls(as.overflowY) && as.overflowY !== 'visible'
               && (T.bottom > A.bottom + 1 || T.top < A.top - 1)) why.push('out of (v) ' + a.className);
    }
    // A box placed on its own is not held by the boxes around it, but scrolls with them.
    if (as.position === 'fixed') break;
    if (as.position === 'absolute') boxed = false;
    a = a.parentElement;
  }
  if (!why.length && x && (T.right > W + 1 || T.left < -1)) why.push('off the window');
  if (!why.length && y && (T.bottom > H + 1 || T.top < -1)) why.push('off the window');
  if (why.length) out.push(`${el.tagName.toLowerCase()}.${String(el.className)} "${el.textContent.trim().slice(0, 40)}": ${why.join(', ')}`);
}
return out;
"""

# Headings whose first face is one of the page's own faces: that face must carry every letter
# of the heading (else another face draws some of them).
MIXED_FACES = r"""
const ranges = {};
for (const f of document.fonts) {
  const name = f.family.replace(/["']/g, '');
  for (const part of f.unicodeRange.split(',')) {
    const m = part.trim().match(/^U\+([0-9A-F]+)(?:-([0-9A-F]+))?$/i);
    if (m) (ranges[name] = ranges[name] || []).push([parseInt(m[1], 16), parseInt(m[2] || m[1], 16)]);
  }
}
const out = [];
for (const el of document.querySelectorAll('h1, h2, h3, .display, .settings-nav-title, .settings-title')) {
  const text = el.textContent.trim();
  if (!text || el.getBoundingClientRect().width === 0) continue;
  const face = getComputedStyle(el).fontFamily.split(',')[0].trim().replace(/["']/g, '');
  if (!ranges[face]) continue;
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (c <= 0x20 || ranges[face].some(([a, b]) => c >= a && c <= b)) continue;
    out.push(`${el.tagName.toLowerCase()} "${text.slice(0, 30)}": ${face} has no ${ch}`);
    break;
  }
}
return out;
"""


class Shared:
    s = None
    folder = None


def setup(s):
    Shared.folder = os.path.join(s.home, "books", "Atlas")
    structure, texts = [], {}
    for i, title in enumerate(TITLES, 1):
        file = f"chapters/{i:03d}-c{i}.md"
        texts[file] = f"# {title}\n\n" + "The harbour was quiet and the lamps burned low. " * 30 + "\n"
        node = chapter(title, file)
        if i <= 3:
            node["threads"] = ["Grief"]
        structure.append(node)
    make_project(Shared.folder, "Atlas of Small Hours", structure, texts)
    register(s, Shared.folder, "Atlas of Small Hours")


def session(ctx):
    if Shared.s is None:
        Shared.s = Session(ctx.build, setup=setup)
        s = Shared.s
        for kind, name in (("character", "Mara Vell"), ("place", "Vellan"), ("lore", "The Salt Road")):
            ok, _ = s.invoke("create_codex_entry", {"projectPath": Shared.folder, "kind": kind, "name": name})
            check(ok, "codex entry not created")
        now = "2026-01-05T10:00:00"
        question = "Is the pacing of the middle chapters too slow and is anything missing"
        ok, _ = s.invoke("write_chat_thread", {"projectPath": Shared.folder, "thread": {
            "id": "t1", "title": question, "created": now, "updated": now,
            "messages": [{"role": "user", "content": question + "?"}, {"role": "assistant", "content": "It reads well."}]}})
        check(ok, "chat thread not written")
    return Shared.s


def close_shared_window():
    if Shared.s is not None:
        Shared.s.close()
        Shared.s = None


def done(ctx):
    close_shared_window()


def js(s, body, *args):
    return s.run(body, *args)


def overflowing(s, where):
    found = js(s, OVERFLOWING)
    check(not found, f"text outside its box on {where}: {found}")
    faces = js(s, MIXED_FACES)
    check(not faces, f"headings drawn in two faces on {where}: {faces}")


def open_book(s):
    tap(s, wait_for(s, f".welcome-entry-open[title='{Shared.folder}']"))
    wait_for(s, "[data-testid=chapter-tabs], [data-testid=plan-tab]", 8)
    if find(s, "[data-testid=plan-tab]") is not None:
        keys(s, CONTROL, "1")
    wait_for(s, ".cm-content", 8)


def sidebar_row(s, title):
    return wait_text(s, "[data-chapter-row] .sb-title", title)


def open_settings(s):
    tap(s, wait_for(s, ".mode-rail > .mode-rail-button:last-child"))
    wait_for(s, ".settings-screen")


def save_settings(s):
    tap(s, wait_for(s, ".settings-footer .btn-primary"))
    check(wait_until(lambda: find(s, ".settings-screen") is None, 5), "the settings screen stayed open")


def text_sizes(s):
    """The font size of every element with text of its own outside the chapter's text."""
    return js(s, """
        const out = {};
        let i = 0;
        for (const el of document.querySelectorAll('body *')) {
          if (el.closest('.cm-content, .reader-article')) continue;
          if (![...el.childNodes].some(n => n.nodeType === 3 && n.textContent.trim() !== '')) continue;
          if (el.getBoundingClientRect().width === 0) continue;
          el.dataset.sizeProbe = el.dataset.sizeProbe || String(i++);
          out[el.dataset.sizeProbe + ' ' + el.tagName + '.' + String(el.className).split(' ')[0]] =
            parseFloat(getComputedStyle(el).fontSize);
        }
        return out;""")


def body_size(s):
    return float(js(s, "return getComputedStyle(document.body).fontSize").rstrip("px"))


def choose_scale(s, label):
    tap(s, wait_text(s, ".settings-segment", label))
    check(wait_until(lambda: js(s, "return document.documentElement.dataset.uiScale") == label.lower(), 3),
          f"{label} not applied")


def test_layout_interface_scale_measured(ctx):
    s = session(ctx)
    # From the welcome screen in English, whatever the tests before left shown.
    reload_in(s, "en")
    open_book(s)
    # Each named scale chosen on the settings screen and saved; the workspace measured.
    sizes = {}
    for label in ("Compact", "Large", "Comfortable"):
        open_settings(s)
        choose_scale(s, label)
        save_settings(s)
        key = label.lower()
        got = body_size(s)
        check(abs(got - 16 * SCALES[key]) < 0.01, f"body text at {key}: {got} px, not {16 * SCALES[key]:.2f}")
        sizes[key] = text_sizes(s)
    eq(js(s, "return getComputedStyle(document.documentElement).fontSize"), "16px", "root font size")
    # No scale set and an unknown one read as comfortable.
    for value in (None, "huge"):
        js(s, "const r = document.documentElement; if (arguments[0] === null) r.removeAttribute('data-ui-scale');"
              " else r.setAttribute('data-ui-scale', arguments[0]); return true;", value)
        got = body_size(s)
        check(abs(got - 16 * 1.0833) < 0.01, f"body text with scale {value!r}: {got} px")
    js(s, "document.documentElement.setAttribute('data-ui-scale', 'comfortable'); return true;")
    # Every text follows the scale, once: large against compact is 1.18 for each of them.
    small, large = sizes["compact"], sizes["large"]
    common = sorted(set(small) & set(large))
    check(len(common) > 40, f"only {len(common)} texts measured")
    off = [f"{k}: {small[k]} -> {large[k]}" for k in common if abs(large[k] / small[k] - 1.18) > 0.01]
    check(not off, f"texts that do not follow the scale: {off}")
    # The settings screen's own texts follow the scale while it previews a choice.
    open_settings(s)
    choose_scale(s, "Compact")
    small = text_sizes(s)
    choose_scale(s, "Large")
    large = text_sizes(s)
    common = sorted(set(small) & set(large))
    off = [f"{k}: {small[k]} -> {large[k]}" for k in common if abs(large[k] / small[k] - 1.18) > 0.01]
    check(len(common) > 20 and not off, f"settings texts that do not follow the scale: {off}")
    tap(s, wait_for(s, ".settings-footer .btn:not(.btn-primary)"))
    # Cancel with a change shown asks first.
    answer_box("Settings", ok=True)
    check(wait_until(lambda: find(s, ".settings-screen") is None, 5), "the settings screen stayed open")


def strip_state(s):
    return js(s, """
        const list = document.querySelector('.chapter-tabs-list');
        const tab = document.querySelector('.chapter-tab[data-active=true]');
        const close = tab.querySelector('.tab-close');
        const L = list.getBoundingClientRect(), T = tab.getBoundingClientRect(), C = close.getBoundingClientRect();
        const lens = document.querySelector('.lens-switch').getBoundingClientRect();
        const titles = [...list.querySelectorAll('.tab-title')].map(t => [t.textContent, t.scrollWidth - t.clientWidth]);
        return {inside: T.left >= L.left - 0.5 && T.right <= L.right + 0.5, close: C.left >= L.left && C.right <= L.right,
                underLens: T.right > lens.left + 0.5, overflow: list.scrollWidth > list.clientWidth,
                bar: list.offsetHeight - list.clientHeight, vertical: list.scrollHeight > list.clientHeight,
                active: tab.dataset.tab, titles};""")


def check_strip(s, what):
    st = strip_state(s)
    check(st["inside"] and st["close"] and not st["underLens"], f"{what}: active tab not in the strip: {st}")
    check(not st["vertical"], f"{what}: the strip overflows downwards: {st}")
    check(st["overflow"] or st["bar"] == 0, f"{what}: a scrollbar without overflow: {st}")
    cut = [t for t in st["titles"] if t[1] > 0 and len(t[0]) < 20]
    check(not cut, f"{what}: short titles cut: {cut}")
    return st


def test_layout_tabs_one_to_eight(ctx):
    s = session(ctx)
    reload_in(s, "en")
    open_book(s)
    # Back to one tab: the first chapter alone.
    tap(s, sidebar_row(s, TITLES[0]))
    tabs = lambda: len(js(s, "return [...document.querySelectorAll('.chapter-tab')]") or [])  # noqa: E731
    while (open_tabs := tabs()) > 1:
        tap(s, find(s, ".chapter-tab:not([data-active=true]) .tab-close"))
        check(wait_until(lambda: tabs() < open_tabs, 5), f"a tab's close left {tabs()} tabs open")
    for n in range(1, 9):
        if n > 1:
            tap(s, sidebar_row(s, TITLES[n - 1]))
            check(wait_until(lambda: strip_state(s)["active"] == f"chapters/{n:03d}-c{n}.md", 5),
                  f"tab {n} not active")
        eq(len(js(s, "return [...document.querySelectorAll('.chapter-tab')]")), n, "open tabs")
        s.settle()
        st = check_strip(s, f"{n} tabs")
    check(st["overflow"], "eight tabs fit the strip at 1280: the scrolling was not seen")
    # The first tab, scrolled out of sight, comes back into view when its chapter is chosen.
    tap(s, sidebar_row(s, TITLES[0]))
    check(wait_until(lambda: strip_state(s)["active"] == "chapters/001-c1.md", 5), "first tab not active")
    s.settle()
    check_strip(s, "back to the first tab")


def walk(s, code):
    """Every screen of the page in one language, each checked for text outside its box."""
    reload_in(s, code)
    overflowing(s, f"the {code} welcome screen")
    open_book(s)
    for title in TITLES[1:3]:
        tap(s, sidebar_row(s, title))
    s.settle(".chapter-tab[data-active=true][data-tab='chapters/003-c3.md']")
    where = lambda w: f"the {code} {w}"  # noqa: E731
    overflowing(s, where("write mode"))
    for tab in js(s, "return [...document.querySelectorAll('.inspector-tab')].map(t => t.dataset.tab)"):
        tap(s, wait_for(s, f".inspector-tab[data-tab={tab}]"))
        s.settle(f".inspector-tab[data-tab={tab}][aria-selected=true]")
        overflowing(s, where(f"inspector {tab}"))
    keys(s, "?")
    wait_for(s, ".cheatsheet")
    overflowing(s, where("shortcut cheatsheet"))
    keys(s, ESCAPE)
    tap(s, wait_for(s, ".status-bar .status-button[title$='G)']"))
    wait_for(s, ".glossary-panel")
    overflowing(s, where("glossary"))
    keys(s, ESCAPE)
    check(wait_until(lambda: find(s, ".glossary-panel") is None, 3), "the glossary stayed open")
    keys(s, CONTROL, "2")
    wait_for(s, "[data-testid=plan-tab]")
    for view in js(s, "return [...document.querySelectorAll('[data-plan-view]')].map(e => e.dataset.planView)"):
        tap(s, wait_for(s, f"[data-plan-view={view}]"))
        s.settle(f"[data-plan-view={view}][aria-selected=true]")
        overflowing(s, where(f"plan {view}"))
    keys(s, CONTROL, "1")
    open_settings(s)
    sections = len(js(s, "return [...document.querySelectorAll('.settings-nav-item')]"))
    for i in range(sections):
        items = s.request("POST", f"/session/{s.sid}/elements", {"using": "css selector", "value": ".settings-nav-item"})["value"]
        tap(s, items[i][ELEMENT])
        s.settle(f".settings-nav-item:nth-child({i + 3}).current")
        overflowing(s, where(f"settings section {i + 1}"))
    tap(s, wait_for(s, ".settings-footer .btn:not(.btn-primary)"))


def language_test(code):
    def test(ctx):
        walk(session(ctx), code)
    test.__name__ = f"test_layout_language_walk_{code}"
    return test


def test_layout_menus_controls_and_wizard(ctx):
    s = session(ctx)
    reload_in(s, "en")
    open_book(s)
    # The codex browser's create menu, opened by a real right click near the window's bottom.
    keys(s, CONTROL, "2")
    tap(s, wait_for(s, "[data-plan-view=codex]"))
    search = wait_for(s, "[data-testid=codex-search]")
    height = js(s, "return innerHeight")
    right_click_on_screen(160, height - 40)
    s.settle(".codex-menu")
    menu = js(s, "const m = document.querySelector('.codex-menu').getBoundingClientRect();"
                 " return [m.top, m.bottom, m.left, m.right, innerWidth, innerHeight,"
                 " document.querySelectorAll('.codex-menu [role=menuitem]').length];")
    check(menu[0] >= 0 and menu[1] <= menu[5] and menu[2] >= 0 and menu[3] <= menu[4] and menu[6] == 4,
          f"the create menu leaves the window: {menu}")
    keys(s, ESCAPE)
    # Themed controls: the codex search, the entry editor clear of the window's edge.
    bg = js(s, "return getComputedStyle(document.querySelector('.plan-codex')).getPropertyValue('--bg').trim()")
    colour = lambda css: js(s, "const e = document.querySelector(arguments[0]); return e && getComputedStyle(e).backgroundColor;", css)  # noqa: E731
    themed = js(s, "const d = document.createElement('div'); d.style.background = arguments[0]; document.body.appendChild(d);"
                   " const c = getComputedStyle(d).backgroundColor; d.remove(); return c;", bg)
    eq(colour("[data-testid=codex-search]"), themed, "codex search background")
    tap(s, wait_text(s, ".codex-entry-name", "Mara Vell"))
    wait_for(s, ".plan-codex-right .codex-editor")
    edge = js(s, "const r = document.querySelector('.plan-codex-right .codex-editor-name').getBoundingClientRect();"
                 " return [r.right, innerWidth];")
    check(edge[0] <= edge[1] - 8, f"the entry editor touches the window's edge: {edge}")
    # The card editor: themed fields, and an empty story date that shows no date.
    tap(s, wait_for(s, "[data-plan-view=corkboard]"))
    tap(s, wait_text(s, ".cork-card button", "Edit"))
    wait_for(s, "[data-testid=cork-editor]")
    for css in ("[data-testid=cork-editor] textarea", "[data-testid=cork-editor] select",
                "[data-testid=cork-editor] input[type=date]"):
        eq(colour(css), themed, f"background of {css}")
    eq(js(s, "return getComputedStyle(document.querySelector('.date-field-empty')).display"), "block",
       "the empty mark of an empty story date")
    tap(s, wait_text(s, "[data-testid=cork-editor] button", "Cancel"))
    keys(s, CONTROL, "1")
    # The settings' key fields.
    open_settings(s)
    tap(s, wait_text(s, ".settings-nav-item > span:first-child", "AI settings"))
    eq(colour(".settings-key-row input"), themed, "API key field background")
    tap(s, wait_for(s, ".settings-footer .btn:not(.btn-primary)"))
    # The wizard keeps one height, so "Next" stays where it was at every step.
    tap(s, wait_for(s, ".status-bar .status-button[title='Back to project list']"))
    tap(s, wait_text(s, ".welcome button", "Start a new book"))
    wait_for(s, ".wizard-panel")
    type_text(s, "The Lantern Road")
    tap(s, wait_text(s, ".wizard-panel button", "Browse..."))
    choose_folder_in_chooser("Choose where to save the project", s.home, lambda: js(
        s, "return [...document.querySelectorAll('.wizard-panel input')].some(i => i.readOnly && i.value)"))
    places = []
    while True:
        places.append(js(s, "const p = document.querySelector('.wizard-panel').getBoundingClientRect();"
                            " const b = [...document.querySelectorAll('.wizard-foot button')].pop().getBoundingClientRect();"
                            " return [Math.round(p.top), Math.round(p.height), Math.round(b.top)];"))
        nxt = find(s, ".wizard-foot .btn-primary")
        if js(s, "return arguments[0].textContent", {ELEMENT: nxt}) != "Next":
            break
        step = js(s, "return document.querySelector('.wizard-step').textContent")
        tap(s, nxt)
        check(wait_until(lambda: js(s, "return document.querySelector('.wizard-step').textContent") != step, 5),
              f"the wizard stayed at {step}")
        s.settle()
    eq(len(places), 5, "wizard steps")
    check(all(p == places[0] for p in places), f"the wizard moves between steps: {places}")
    done(ctx)


TESTS = [
    test_layout_interface_scale_measured,
    test_layout_tabs_one_to_eight,
    *[language_test(code) for code in ("en", "uk", "de", "es", "fr", "ja")],
    test_layout_menus_controls_and_wizard,
]
