"""End-to-end checks of where the chapter editor puts the caret: real clicks at characters of
the text as the page lays it out, then typing, vertical moves through every visual line, line
start and end keys, double clicks and drags, over a chapter under its header and one with a
callout, dialogue, a thought and a long wrapped paragraph. The same table runs at the
smallest and the largest interface scale, with and without the typewriter scroll, and after
the scale is switched while the chapter is open.

One program serves all the cases; each test reloads the page with new settings and opens the
book from the welcome list again."""
import re
import time

from e2e import Failure, Session, check, eq, wait_until
import test_new_user as nu

HARBOR = ("# Opening\n\nThe tide came in at dusk.\n\nGulls cried over the harbor.\n\n"
          "The lamps were lit one by one.\n")

LONG = ("The ferry left the pier late, and for the first hour nobody aboard spoke of the weather, "
        "though everyone watched the sky darken over the headland while the engine laboured "
        "against the swell. Children pressed their faces to the salt-streaked windows, the "
        "deckhands coiled ropes that did not need coiling, and an old man in a green coat "
        "counted the lanterns along the far shore under his breath as if they might vanish. "
        "Somewhere past the second buoy the rain began, first as a hiss on the water and then "
        "as a drumming on the roof, and the captain slowed until the boat barely moved at all. "
        "A cormorant rode the bow wave beside them for a while, unbothered, and when it finally "
        "dived the passengers laughed as one, startled by their own relief.")

CROSSING = ("# Crossing\n\n> TODO: check the tide tables\n\n"
            "\"Hold the line,\" Mara said, and the rope went taut.\n\n"
            "*Not now,* she thought.\n\n" + LONG + "\n\nThe end came quietly.\n")

# Clicks: (unique text in the chapter, index of the character in it). The typed letter must
# land right before that character.
HARBOR_CLICKS = [("Opening", 2), ("tide", 2), ("Gulls", 2), ("harbor", 3), ("lamps", 3),
                 ("one.", 1)]
CROSSING_CLICKS = [("Crossing", 1), ("check", 2), ("Hold", 1), ("Mara", 2), ("Not", 1),
                   ("lanterns", 3), ("cormorant", 4), ("relief", 2), ("quietly", 3)]
# Home and End: characters whose visual line is checked (the second in a wrapped line).
HARBOR_LINE_KEYS = [("cried", 2)]
CROSSING_LINE_KEYS = [("tide tables", 5), ("vanish", 2)]
# Double clicks: (word, index of the character pressed).
HARBOR_WORDS = [("harbor", 2), ("lamps", 1)]
CROSSING_WORDS = [("Mara", 1), ("buoy", 2)]
# Drags: from a character to another one.
HARBOR_DRAGS = [(("tide", 1), ("Gulls", 3))]
CROSSING_DRAGS = [(("ferry", 1), ("windows", 2))]

SHIFT, HOME, END, UP, DOWN = "\ue008", "\ue011", "\ue010", "\ue013", "\ue015"

# Layout helpers run in the page. They only read: positions of characters as laid out, the
# lines as drawn, and the page's selection.
HELPERS = r"""
const content = document.querySelector('.cm-content');
const lines = Array.from(content.querySelectorAll(':scope > .cm-line'));
const isWidget = n => n.nodeType === 1 && (n.classList.contains('cm-widgetBuffer') ||
  n.classList.contains('cm-paragraph-count') || n.getAttribute('contenteditable') === 'false');
const texts = line => { const out = [];
  const walk = n => { for (const c of n.childNodes) {
    if (c.nodeType === 3) out.push(c); else if (c.nodeType === 1 && !isWidget(c)) walk(c); } };
  walk(line); return out; };
const lineText = li => texts(lines[li]).map(t => t.data).join('');
const charRect = (li, col) => { let n = col;
  for (const t of texts(lines[li])) {
    if (n < t.data.length) { const r = document.createRange(); r.setStart(t, n); r.setEnd(t, n + 1);
      const rs = Array.from(r.getClientRects()).filter(x => x.width > 0 && x.height > 0);
      return rs.length ? rs[0] : null; }
    n -= t.data.length; }
  return null; };
// The visual lines of the text, top to bottom: each with its boundaries [column, x].
const visualLines = () => { const out = [];
  lines.forEach((line, li) => {
    const len = lineText(li).length; let cur = null; let hidden = 0;
    for (let col = 0; col < len; col++) {
      const r = charRect(li, col);
      if (!r) { hidden++; continue; }
      if (!cur || r.top >= cur.bottom - 1) {
        if (cur) out.push(cur);
        cur = {li, top: r.top, bottom: r.bottom, b: []};
        // Hidden characters before the first shown one share its position.
        for (let h = col - hidden; h < col; h++) cur.b.push([h, r.left]);
      }
      cur.b.push([col, r.left]); cur.right = r.right; cur.last = col; hidden = 0;
    }
    if (cur) { cur.b.push([cur.last + 1, cur.right]); out.push(cur); }
    else { const r = line.getBoundingClientRect(); out.push({li, top: r.top, bottom: r.bottom, b: [[0, r.left]]}); }
  });
  return out; };
const point = (node, offset) => {
  const el = node.nodeType === 1 ? node : node.parentElement;
  const line = el && el.closest('.cm-line');
  if (!line || !content.contains(line)) return null;
  const r = document.createRange(); r.setStart(line, 0); r.setEnd(node, offset);
  const frag = r.cloneContents();
  frag.querySelectorAll('.cm-widgetBuffer, .cm-paragraph-count, [contenteditable=false]').forEach(w => w.remove());
  return [lines.indexOf(line), frag.textContent.length]; };
const selection = () => { const s = document.getSelection();
  if (!s || !s.anchorNode) return null;
  return [point(s.anchorNode, s.anchorOffset), point(s.focusNode, s.focusOffset)]; };
const settle = async () => { const sc = document.querySelector('.cm-scroller'); let last = -1, same = 0;
  for (let i = 0; i < 90 && same < 3; i++) {
    await new Promise(r => requestAnimationFrame(r));
    if (sc.scrollTop === last) same++; else { same = 0; last = sc.scrollTop; } } };
"""


def page(s, body, *args):
    return s.run_async(HELPERS + body, *args)


def locate(doc, anchor, index):
    """(line, column, offset) of character `index` of the only `anchor` in `doc`."""
    at = doc.find(anchor)
    check(at >= 0 and doc.find(anchor, at + 1) < 0, f"{anchor!r} is not once in the text")
    pos = at + index
    li = doc.count("\n", 0, pos)
    return li, pos - (doc.rfind("\n", 0, pos) + 1), pos


CALLOUT = re.compile(r"^(\s*)(>\s+)(TODO|FIXME|NOTE):", re.I)


def hidden(line):
    """(start, length) of the characters a line has but does not draw: a callout's "> "."""
    m = CALLOUT.match(line)
    return (len(m.group(1)), len(m.group(2))) if m else (0, 0)


def drawn_text(line):
    i, n = hidden(line)
    return line[:i] + line[i + n:]


def drawn_col(line, col):
    i, n = hidden(line)
    return col if col < i else max(i, col - n)


def text_col(line, col):
    i, n = hidden(line)
    return col if col < i else col + n


class Layout:
    """The text as the page lays it out now: its drawn lines (the view draws only those near
    the visible part), their visual lines and the selection, in lines of the text."""

    def __init__(self, s, doc):
        got = page(s, "await settle(); return [lines.map((l, i) => lineText(i)), visualLines(),"
                      " selection()];")
        shown, vis, sel = got
        lines = doc.split("\n")
        drawn = [drawn_text(line) for line in lines]
        first = next((k for k in range(len(lines) - len(shown) + 1)
                      if drawn[k:k + len(shown)] == shown), None)
        check(first is not None, f"drawn lines {shown!r} are not lines of {doc!r}")
        self.first = first
        self.lines = {}
        for v in vis:
            li = v["li"] + first
            v["b"] = [[text_col(lines[li], c), x] for c, x in v["b"]]
            self.lines.setdefault(li, []).append(v)
        self.sel = None
        if sel and sel[0] and sel[1]:
            self.sel = [[p[0] + first, text_col(lines[p[0] + first], p[1])] for p in sel]

    def visual_of(self, li, col):
        """(index, visual line) of the visual line of line `li` that holds character `col`."""
        for k, v in enumerate(self.lines[li]):
            if any(c == col for c, _ in v["b"][:-1]):
                return k, v
        raise Failure(f"no visual line holds line {li} column {col}")


def target_point(s, doc, li, col):
    """Where to press for the caret before a character: its vertical centre, a little left of
    its horizontal centre (inside the character, on its leading half). A character outside
    the visible part of the editor is first brought into it with the mouse wheel."""
    line = doc.split("\n")[li]
    for _ in range(3):
        got = page(s, "await settle(); const i = lines.findIndex((l, i) => lineText(i) === arguments[0]);"
                      " const r = i < 0 ? null : charRect(i, arguments[1]);"
                      " const a = document.querySelector('.cm-scroller').getBoundingClientRect();"
                      " return r ? [r.left + r.width * 0.3, (r.top + r.bottom) / 2,"
                      " a.top, a.bottom, (a.left + a.right) / 2] : null;",
                   drawn_text(line), drawn_col(line, col))
        check(got is not None, f"no box for line {li} column {col}")
        x, y, top, bottom, middle = got
        if top + 20 <= y <= bottom - 20:
            return round(x), round(y)
        scrolled = lambda: s.run("return document.querySelector('.cm-scroller').scrollTop")  # noqa: E731
        before = scrolled()
        dy = round(y - (top + bottom) / 2)
        wheel(s, round(middle), round((top + bottom) / 2), dy)
        if not wait_until(lambda: scrolled() != before, 1):
            # WebKit at times keeps wheel scrolling latched to a scroller of the page before a
            # reload and moves nothing; the view is then scrolled as its scroll bar would.
            s.run("document.querySelector('.cm-scroller').scrollBy(0, arguments[0]); return 1;", dy)
    where = s.run("const c = document.querySelector('.cm-scroller');"
                  " return [c.scrollTop, c.scrollHeight, c.clientHeight];")
    raise Failure(f"line {li} column {col} stays out of sight at y {y} ({top}..{bottom});"
                  f" scroll top, height and visible height {where}")


def wheel(s, x, y, dy):
    _shared["wheels"] = _shared.get("wheels", 0) + 1
    reply = s.request("POST", f"/session/{s.sid}/actions", {"actions": [{
        "type": "wheel", "id": f"wheel{_shared['wheels']}", "actions": [{
            "type": "scroll", "origin": "viewport", "x": x, "y": y, "deltaX": 0, "deltaY": dy,
            "duration": 0}]}]})
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"wheel actions failed: {value}")


def pointer(s, steps):
    reply = s.request("POST", f"/session/{s.sid}/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": steps}]})
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"pointer actions failed: {value}")


def move(x, y, duration=0):
    return {"type": "pointerMove", "duration": duration, "origin": "viewport", "x": x, "y": y}


DOWN_UP = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]


def click_at(s, x, y):
    pointer(s, [move(x, y), *DOWN_UP])


def click_again(s, x, y):
    """A second click where the last one was, late enough not to make it a double click."""
    time.sleep(0.45)
    click_at(s, x, y)


def keys(s, *combo):
    """One key press, with the keys before the last held down."""
    actions = [{"type": "keyDown", "value": k} for k in combo]
    actions += [{"type": "keyUp", "value": k} for k in reversed(combo)]
    reply = s.request("POST", f"/session/{s.sid}/actions",
                      {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
    value = reply.get("value")
    if isinstance(value, dict) and "error" in value:
        raise Failure(f"key presses failed: {value}")


def nearest(boundaries, x):
    """Columns of the boundaries nearest to x (ties within a pixel all count)."""
    best = min(abs(bx - x) for _, bx in boundaries)
    return {col for col, bx in boundaries if abs(bx - x) <= best + 1}


def check_lines_shown(s, doc, what):
    shown = lambda: page(s, "await settle(); return lines.map((l, i) => lineText(i));")  # noqa: E731
    lines = [drawn_text(line) for line in doc.split("\n")]
    if not wait_until(lambda: shown() == lines[:len(shown())] and len(shown()) > 3, 5, step=0.1):
        eq(shown(), lines, f"{what}: lines as drawn")


def check_clicks(s, doc, clicks, what):
    """Each click then a typed letter; returns the text with the letters in it."""
    for anchor, index in clicks:
        li, col, pos = locate(doc, anchor, index)
        click_at(s, *target_point(s, doc, li, col))
        nu.press_keys(s, "Q")
        doc = doc[:pos] + "Q" + doc[pos:]
        line = drawn_text(doc.split("\n")[li])
        shown = page(s, "await settle(); return lines.some((l, i) => lineText(i) === arguments[0]);",
                     line)
        if not shown:
            drawn = page(s, "return lines.map((l, i) => lineText(i));")
            raise Failure(f"{what}: no line {line!r} after a click in {anchor!r} at {index} and Q;"
                          f" drawn: {drawn!r}")
    return doc


def check_vertical(s, doc, what):
    """From the first line down through every visual line to the end, then back up, each
    time at the column nearest the x where the walk began."""
    lines = doc.split("\n")
    lay = Layout(s, doc)
    li = next(i for i, text in enumerate(lines) if len(text) > 3)
    col = 3
    x = lay.visual_of(li, col)[1]["b"][col][1]
    click_at(s, *target_point(s, doc, li, col))
    eq(Layout(s, doc).sel, [[li, col], [li, col]], f"{what}: caret after the first click")
    top = (li, 0)
    at = (li, 0)
    for key in (DOWN, UP):
        while True:
            line, k = at
            count = len(lay.lines[line])
            if key == DOWN:
                if line == len(lines) - 1 and k == count - 1:
                    break
                at = (line, k + 1) if k + 1 < count else (line + 1, 0)
            else:
                if at == top:
                    break
                at = (line, k - 1) if k > 0 else (line - 1, None)
            keys(s, key)
            lay = Layout(s, doc)
            if at[1] is None:
                at = (at[0], len(lay.lines[at[0]]) - 1)
            v = lay.lines[at[0]][at[1]]
            want = nearest(v["b"], x)
            got = lay.sel
            check(got is not None and got[0] == got[1] and got[1][0] == at[0] and got[1][1] in want,
                  f"{what}: {'Down' if key == DOWN else 'Up'} to line {at[0]}, visual line {at[1]}:"
                  f" caret {got}, expected column {sorted(want)}")


def check_line_keys(s, doc, targets, what):
    for anchor, index in targets:
        li, col, _ = locate(doc, anchor, index)
        _, v = Layout(s, doc).visual_of(li, col)
        # Hidden characters at the start (a callout's "> ") share the first one's place.
        starts = {c for c, bx in v["b"] if abs(bx - v["b"][0][1]) < 0.5}
        end = v["b"][-1][0]
        text = doc.split("\n")[li]
        # The caret may go to the visual line's end before or after the space it wraps at.
        ends = {end, len(text[:end].rstrip(" "))}
        ends |= {c + 1 for c in ends if text[c:c + 1] == " "}
        x, y = target_point(s, doc, li, col)
        click_at(s, x, y)
        keys(s, HOME)
        got = Layout(s, doc).sel
        check(got[0] == got[1] and got[1][0] == li and got[1][1] in starts,
              f"{what}: Home from {anchor!r}: {got}, expected column {sorted(starts)}")
        keys(s, END)
        got = Layout(s, doc).sel
        check(got[0] == got[1] and got[1][0] == li and got[1][1] in ends,
              f"{what}: End from {anchor!r}: {got}, expected column {sorted(ends)}")
        click_again(s, x, y)
        keys(s, SHIFT, HOME)
        got = Layout(s, doc).sel
        check(got[0] == [li, col] and got[1][0] == li and got[1][1] in starts,
              f"{what}: Shift+Home from {anchor!r}: {got}, expected head column {sorted(starts)}")
        keys(s, SHIFT, END)
        got = Layout(s, doc).sel
        check(got[0] == [li, col] and got[1][0] == li and got[1][1] in ends,
              f"{what}: Shift+End from {anchor!r}: {got}, expected head column {sorted(ends)}")


def check_words(s, doc, words, what):
    for word, index in words:
        li, col, _ = locate(doc, word, index)
        x, y = target_point(s, doc, li, col)
        pointer(s, [move(x, y), *DOWN_UP, *DOWN_UP])
        start = col - index
        got = Layout(s, doc).sel
        check(got is not None and sorted(map(tuple, got)) == [(li, start), (li, start + len(word))],
              f"{what}: double click on {word!r}: {got}, expected {start}..{start + len(word)}")


def check_drags(s, doc, drags, what):
    for (a, ai), (b, bi) in drags:
        la, ca, _ = locate(doc, a, ai)
        lb, cb, _ = locate(doc, b, bi)
        xa, ya = target_point(s, doc, la, ca)
        xb, yb = target_point(s, doc, lb, cb)
        # Pressed apart from the last click, so that it is not taken as a double click.
        time.sleep(0.45)
        pointer(s, [move(xa, ya), {"type": "pointerDown", "button": 0},
                    move((xa + xb) // 2, (ya + yb) // 2, 100), move(xb, yb, 100),
                    {"type": "pointerUp", "button": 0}])
        eq(Layout(s, doc).sel, [[la, ca], [lb, cb]], f"{what}: drag from {a!r} to {b!r}")


# --- The shared program ------------------------------------------------------------------

_shared = {}


def program(ctx):
    """The one program of these tests, with its two books (made once)."""
    s = _shared.get("session")
    if s is not None:
        return s
    s = Session(ctx.build)
    _shared["session"] = s
    for title, chapter_title, text in (("Harbor Book", "Opening", HARBOR),
                                       ("Crossing Book", "Crossing", CROSSING)):
        book, chapter = nu.make_book(s, title)
        ok, reply = s.invoke("rename_chapter", {"projectPath": book,
                                                 "file": "chapters/001-chapter-one.md",
                                                 "newTitle": chapter_title})
        check(ok, f"rename_chapter: {reply}")
        with open(chapter, "w", encoding="utf-8") as f:
            f.write(text)
        _shared[title] = (chapter, chapter_title, text)
        _shared[title + " folder"] = book
    return s


def close_program():
    s = _shared.pop("session", None)
    if s is not None:
        s.close()


close_shared_window = close_program


def open_book(s, title, settings):
    """Reloads the page with these application settings and opens the book from the
    welcome list, with its chapter as first written."""
    chapter, chapter_title, text = _shared[title]
    with open(chapter, "w", encoding="utf-8") as f:
        f.write(text)
    ok, current = s.invoke("read_app_settings")
    check(ok, f"read_app_settings: {current}")
    ok, written = s.invoke("write_app_settings", {"settings": {**current, **settings}})
    check(ok, f"write_app_settings: {written}")
    s.reload()
    entry = nu.wait_for(s, "//li[contains(@class,'welcome-entry')]"
                           f"//button[.//span[normalize-space()='{title}']]", 15,
                        what=f"{title} in the welcome list")
    nu.click(s, entry)
    check(wait_until(lambda: nu.header_title(s) == chapter_title, 15),
          f"{title} did not open: header {nu.header_title(s)!r}")
    check(wait_until(lambda: s.run("return document.fonts.status") == "loaded", 5),
          "faces still loading")
    check_lines_shown(s, text, title)
    return chapter, text


def run_table(s, title, settings, what, live_scale=None):
    chapter, doc = open_book(s, title, settings)
    if live_scale is not None:
        s.run("document.documentElement.setAttribute('data-ui-scale', arguments[0]); return true;",
              live_scale)
        s.settle()
    harbor = title == "Harbor Book"
    check_vertical(s, doc, what)
    check_line_keys(s, doc, HARBOR_LINE_KEYS if harbor else CROSSING_LINE_KEYS, what)
    check_words(s, doc, HARBOR_WORDS if harbor else CROSSING_WORDS, what)
    check_drags(s, doc, HARBOR_DRAGS if harbor else CROSSING_DRAGS, what)
    doc = check_clicks(s, doc, HARBOR_CLICKS if harbor else CROSSING_CLICKS, what)
    check(wait_until(lambda: nu.read(chapter) == doc, 10),
          f"{what}: saved chapter {nu.read(chapter)!r}, expected {doc!r}")


COMPACT = {"interface_scale": "compact", "typewriter_scroll": False}
LARGE = {"interface_scale": "large", "typewriter_scroll": True}


def lock_final(s, title):
    """The book's lock of final chapters on and its chapter final: the chapter opens read-only."""
    book = _shared[title + " folder"]
    ok, current = s.invoke("read_settings", {"projectPath": book})
    check(ok, f"read_settings: {current}")
    ok, written = s.invoke("write_settings", {"projectPath": book,
                                              "settings": {**current, "lock_final_chapters": True}})
    check(ok, f"write_settings: {written}")
    ok, reply = s.invoke("set_chapter_status", {"projectPath": book,
                                                 "file": "chapters/001-chapter-one.md",
                                                 "status": "final"})
    check(ok, f"set_chapter_status: {reply}")


def run_locked_table(s, title, settings, what):
    """The pointer part of the table in a chapter locked as final (a view that cannot be
    edited takes no keyboard focus, so there is no caret to move with keys)."""
    lock_final(s, title)
    chapter, doc = open_book(s, title, settings)
    check(wait_until(lambda: nu.editor_editable(s) == "false", 5), f"{what}: chapter not locked")
    harbor = title == "Harbor Book"
    for anchor, index in (HARBOR_CLICKS if harbor else CROSSING_CLICKS)[::2]:
        li, col, _ = locate(doc, anchor, index)
        # Apart from the click before it, so that two never make a double click.
        time.sleep(0.45)
        click_at(s, *target_point(s, doc, li, col))
        eq(Layout(s, doc).sel, [[li, col], [li, col]], f"{what}: click in {anchor!r} at {index}")
    check_words(s, doc, HARBOR_WORDS if harbor else CROSSING_WORDS, what)
    check_drags(s, doc, HARBOR_DRAGS if harbor else CROSSING_DRAGS, what)


def case(name, title, settings, what, live_scale=None, last=False, locked=False):
    def test(ctx):
        s = program(ctx)
        try:
            if locked:
                run_locked_table(s, title, settings, what)
            else:
                run_table(s, title, settings, what, live_scale)
        except Exception:
            close_program()
            raise
        finally:
            if last:
                close_program()
    test.__name__ = name
    return test


TESTS = [
    case("test_caret_compact_harbor", "Harbor Book", COMPACT, "compact, harbor"),
    case("test_caret_compact_crossing", "Crossing Book", COMPACT, "compact, crossing"),
    case("test_caret_large_typewriter_harbor", "Harbor Book", LARGE, "large, harbor"),
    case("test_caret_large_typewriter_crossing", "Crossing Book", LARGE, "large, crossing"),
    # As the settings screen does while the author tries a scale: the root changes under the
    # open chapter.
    case("test_caret_scale_switched_crossing", "Crossing Book", COMPACT,
         "compact to large, crossing", live_scale="large"),
    case("test_caret_scale_switched_harbor", "Harbor Book", LARGE, "large to compact, harbor",
         live_scale="compact"),
    case("test_caret_locked_final_harbor", "Harbor Book", LARGE, "locked final, harbor",
         locked=True, last=True),
]
