"""End-to-end tests of tamsel in its real window, driven through WebKitWebDriver.

Each test gets a fresh HOME and XDG folders, its own WebKitWebDriver and its own program
process (started through launch.sh, which records the process id and exit status).
"""
import argparse
import base64
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

COMMANDS = """
create_project list_projects register_project unregister_project touch_project open_project
inspect_project_file recover_project
watch_project stop_watching confirm_close read_app_settings write_app_settings read_settings
write_settings set_api_key delete_api_key list_keyed_providers read_chapter save_chapter
create_chapter delete_chapter rename_chapter set_chapter_status reorder_structure
update_project_metadata update_chapter_metadata update_corkboard_layout
update_project_collections get_word_count list_codex_entries read_codex_entry
create_codex_entry update_codex_entry delete_codex_entry apply_thread_suggestions
dismiss_thread_suggestions apply_thread_suggestions_bulk dismiss_thread_suggestions_bulk
rename_thread merge_threads upsert_thread_def delete_thread_def delete_thread list_snapshots
read_snapshot restore_snapshot search_project replace_project replace_one_match count_chapter_words
read_writing_stats write_writing_stats local_ai_status local_ai_model_status
enable_local_gemma disable_local_gemma delete_local_gemma_model ai_chat ai_command
cancel_chat list_chat_threads read_chat_thread write_chat_thread delete_chat_thread
extract_threads estimate_threads_extract_cost extract_codex_candidates
consolidate_codex_candidates read_codex_extract_draft clear_codex_extract_draft
apply_codex_extract_decisions extract_chapter_unified cancel_extraction
estimate_codex_extract_cost estimate_unified_extract_cost export_project compile_manuscript
preview_epub import_epub_project check_news acknowledge_news spelling_check spelling_accept
""".split()
NO_ARGS = {"list_projects", "stop_watching", "confirm_close", "read_app_settings",
           "list_keyed_providers", "local_ai_status", "disable_local_gemma",
           "cancel_extraction", "check_news"}
CSP = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
       "script-src 'self'; connect-src 'self'")


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def eq(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_until(pred, timeout, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


class Recorder:
    """A loopback HTTP server that only counts the requests that reach it."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"reached")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Session:
    """One program under WebKitWebDriver with its own HOME and XDG folders."""

    def __init__(self, build, start_path=None, setup=None, home=None):
        """`setup`, when given, is called with the session once its HOME and XDG folders
        exist and before the program starts (to put files in place the program reads at
        start-up). `home`: the HOME of an earlier session (closed with keep_home) to start
        again in."""
        self.build = build
        reuse = home is not None
        self.home = home if reuse else tempfile.mkdtemp(prefix="tamsel-e2e-")
        self.state = os.path.join(self.home, "state")
        env = dict(os.environ)
        for key, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"),
                         ("XDG_STATE_HOME", "xstate")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700, exist_ok=reuse)
            env[key] = path
        os.makedirs(self.state, exist_ok=reuse)
        for name in ("pid", "exit"):
            if os.path.exists(os.path.join(self.state, name)):
                os.remove(os.path.join(self.state, name))
        env["HOME"] = self.home
        env["TAMSEL_BIN"] = os.path.join(build, "tamsel")
        env["TAMSEL_STATE"] = self.state
        env["NO_AT_BRIDGE"] = "1"
        if start_path:
            env["TAMSEL_TEST_START_PATH"] = start_path
        self.env = env
        self.install_recording_handler()
        if setup is not None:
            setup(self)
        self.sid = None
        reply = self.start_session()
        check("sessionId" in reply.get("value", {}), f"no session: {reply}")
        self.sid = reply["value"]["sessionId"]
        self.request("POST", f"/session/{self.sid}/timeouts", {"script": 20000})
        check(wait_until(lambda: self.run("return document.readyState") == "complete", 10),
              "the page did not load")

    def start_session(self):
        """Starts the driver and, through it, the program. A start that hangs in the driver
        (seen once in many runs on a loaded machine) is tried once more with a new driver,
        and says so."""
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.join(HERE, "launch.sh"), "args": ["--automation"]}}}}
        for attempt in (1, 2):
            self.port = free_port()
            self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=self.env,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(wait_until(self.driver_ready, 10), "WebKitWebDriver did not start")
            try:
                return self.request("POST", "/session", caps, timeout=20)
            except (TimeoutError, ConnectionError, urllib.error.URLError) as e:
                if attempt == 2:
                    raise
                started = os.path.exists(os.path.join(self.state, "pid"))
                print(f"note: no session after 20 s ({e!r}; the program had started: {started});"
                      " starting once more", flush=True)
                try:
                    os.kill(self.pid(), signal.SIGKILL)
                    os.remove(os.path.join(self.state, "pid"))
                except Exception:
                    pass
                # The first program's exit is recorded by its launcher once it has gone: wait
                # for that record and drop it, so that it is not read as the next program's.
                exit_file = os.path.join(self.state, "exit")
                wait_until(lambda: os.path.exists(exit_file), 5)
                for leftover in (exit_file, exit_file + ".tmp"):
                    try:
                        os.remove(leftover)
                    except FileNotFoundError:
                        pass
                self.driver.kill()
                self.driver.wait()

    def install_recording_handler(self):
        """A default handler for mailto:, Markdown files and folders that records its argument."""
        self.opened = os.path.join(self.state, "opened.txt")
        recorder = os.path.join(self.state, "record.sh")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{self.opened}'\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        types = "x-scheme-handler/mailto;x-scheme-handler/https;text/markdown;inode/directory;"
        with open(os.path.join(apps, "tamsel-recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nMimeType={types}\nNoDisplay=true\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in types.strip(";").split(";"):
                f.write(f"{t}=tamsel-recorder.desktop\n")

    def driver_ready(self):
        try:
            urllib.request.urlopen(f"http://127.0.0.1:{self.port}/status", timeout=1)
            return True
        except Exception:
            return False

    def request(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())
        except urllib.error.HTTPError as e:
            return json.loads(e.read())

    def run(self, script, *args):
        reply = self.request("POST", f"/session/{self.sid}/execute/sync",
                             {"script": script, "args": list(args)})
        value = reply.get("value")
        if isinstance(value, dict) and "error" in value:
            raise Failure(f"script failed: {value}")
        return value

    def reload(self, timeout=10):
        """Loads the page again through the driver, which waits for the new page (a reload
        from a script can unload the page under the script's own answer), and waits until
        it is complete."""
        self.request("POST", f"/session/{self.sid}/refresh", {})
        check(wait_until(lambda: self.run("return document.readyState") == "complete", timeout),
              "the page did not load again")

    def run_async(self, body, *args):
        """Runs `body`, an async function body; returns its value or raises its error."""
        script = ("const done = arguments[arguments.length - 1];"
                  f"(async () => {{ {body} }})().then(v => done({{ok: true, v}}),"
                  " e => done({ok: false, e: typeof e === 'string' ? e : String(e)}));")
        reply = self.request("POST", f"/session/{self.sid}/execute/async",
                             {"script": script, "args": list(args)})
        value = reply.get("value")
        if not isinstance(value, dict) or "ok" not in value:
            raise Failure(f"script failed: {reply}")
        if not value["ok"]:
            raise Failure(f"script threw: {value['e']}")
        return value["v"]

    def settle(self, selector=None, timeout=5):
        """Waits until the page shows what the last action asked for: `selector` (when given)
        matches, every animation and transition that has an end has ended, and two frames
        have been drawn since. In place of a pause after a click before the page is read."""
        script = """
            const [selector, ms] = arguments;
            const until = Date.now() + ms;
            const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            while (selector && !document.querySelector(selector)) {
              if (Date.now() > until) return false;
              await new Promise(r => setTimeout(r, 20));
            }
            await frames();
            const ending = document.getAnimations().filter(a => a.playState === 'running' &&
              Number.isFinite(a.effect?.getComputedTiming().endTime));
            await Promise.race([Promise.all(ending.map(a => a.finished.catch(() => null))),
                                new Promise(r => setTimeout(r, Math.max(0, until - Date.now())))]);
            await frames();
            return true;"""
        check(self.run_async(script, selector, timeout * 1000), f"the page did not show {selector}")

    def screenshot(self):
        """The window's picture as PNG bytes. The engine hands a screenshot over with the
        next frame it draws, and a window drawn without compositing draws none while nothing
        changes: the page draws frames (with nothing visible changed) until it has it."""
        self.run("const b = document.body; clearInterval(window.__drawing);"
                 " window.__drawing = setInterval(() => { b.style.outline = b.style.outline ? '' : '1px solid transparent'; }, 10);"
                 " return true;")
        try:
            return base64.b64decode(self.request("GET", f"/session/{self.sid}/screenshot")["value"])
        finally:
            self.run("clearInterval(window.__drawing); document.body.style.outline = ''; return true;")

    def invoke(self, cmd, args=None):
        """[ok, value] of window.__TAMSEL__.invoke."""
        return self.run_async(
            "try { return [true, await window.__TAMSEL__.invoke(arguments[0], arguments[1])]; }"
            " catch (e) { return [false, e]; }", cmd, args if args is not None else {})

    def pid(self):
        with open(os.path.join(self.state, "pid")) as f:
            return int(f.read())

    def exit_status(self, timeout):
        path = os.path.join(self.state, "exit")
        if not wait_until(lambda: os.path.exists(path), timeout):
            return None
        with open(path) as f:
            rc, when = f.read().split()
        return int(rc), float(when)

    def close(self, keep_home=False):
        try:
            if self.sid:
                self.request("DELETE", f"/session/{self.sid}", timeout=10)
        except Exception:
            pass
        try:
            os.kill(self.pid(), signal.SIGKILL)
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(5)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        if not keep_home:
            shutil.rmtree(self.home, ignore_errors=True)


def window_size(line):
    """(width, height) of a line of `xwininfo -tree`, whose geometry reads WxH+X+Y."""
    for word in line.split():
        head = word.split("+")[0]
        if "x" in head and head.replace("x", "").isdigit():
            w, h = head.split("x")
            return int(w), int(h)
    return 0, 0


def screen_size():
    out = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True).stdout
    values = dict(l.strip().split(":", 1) for l in out.splitlines() if ":" in l)
    return int(values["Width"]), int(values["Height"])


def main_window():
    """(name, window id, (width, height)) of the program's top-level X window: the window of
    its class at least as large as its smallest size."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        line = line.strip()
        size = window_size(line)
        if '("tamsel" "Tamsel")' in line and size[0] >= 900 and size[1] >= 600:
            wid, rest = line.split(" ", 1)
            name = rest.split('": (')[0].lstrip('"')
            return name, wid, size
    return None


# --- tests ---------------------------------------------------------------------------

def test_window_title_size_and_screenshot(ctx):
    s = Session(ctx.build)
    try:
        win = wait_until(main_window, 5)
        check(win, "no window of class tamsel")
        # Within the screen (1280 x 800 under the tests' Xvfb, no panels): the configured
        # 1280 x 820 made to fit.
        eq(win[2], tuple(min(a, b) for a, b in zip((1280, 820), screen_size())), "window size")
        eq(win[0], "Tamsel", "window title")
        hints = subprocess.run(["xprop", "-id", win[1], "WM_NORMAL_HINTS"], capture_output=True,
                               text=True).stdout
        check("minimum size: 900 by 600" in hints, f"minimum size hints: {hints}")
        icon = subprocess.run(["xprop", "-id", win[1], "_NET_WM_ICON"], capture_output=True,
                              text=True).stdout
        check("32 by 32" in icon or "Icon (32 x 32)" in icon or "= 32, 32" in icon,
              f"window icon: {icon[:200]}")
        eq(s.invoke("plugin:app|version"), [True, "1.0.0"], "application version")
        s.settle("#root > *")
        png = s.screenshot()
        check(png.startswith(b"\x89PNG"), "screenshot is not a PNG")
        with open(os.path.join(ctx.artifacts, "window.png"), "wb") as f:
            f.write(png)
        eq(s.invoke("plugin:window|set_title", {"title": "Chapter One \u2014 Tamsel"}), [True, None],
           "set_title")
        check(wait_until(lambda: (main_window() or ("",))[0] == "Chapter One \u2014 Tamsel", 5),
              f"title not visible on the X window: {main_window()}")
        eq(s.invoke("plugin:window|set_theme", {"theme": "dark"}), [True, None], "set_theme")
    finally:
        s.close()


def test_invoke_rejections(ctx):
    s = Session(ctx.build)
    try:
        eq(s.invoke("nope", {}), [False, "Command nope not found"], "unknown command")
        eq(s.invoke("open_project", {}),
           [False, "invalid args `path` for command `open_project`: command open_project "
                   "missing required key path"], "decode error")
        eq(s.invoke("open_project", {"path": 5}),
           [False, "invalid args `path` for command `open_project`: invalid type: integer `5`,"
                   " expected a string"], "ill-typed argument")
        ok, value = s.invoke("list_projects", {})
        check(isinstance(value, (list, str)), f"list_projects answered {value!r}")
        # A message that does not come from the bridge script of the program's own page.
        raw = s.run_async("try { return await window.webkit.messageHandlers.tamsel.postMessage("
                          "JSON.stringify({cmd: 'list_projects', args: {}})); }"
                          " catch (e) { return 'threw ' + e; }")
        check("not the program's own page" in raw, f"foreign message answered {raw!r}")
        eq(s.invoke("plugin:process|exit", {"code": 3}), [False, "Command plugin:process|exit not allowed by ACL"],
           "operation outside the permission set")
        check(s.exit_status(0.5) is None, "the refused exit ended the program")
        eq(s.run("return document.readyState"), "complete", "page still alive")
    finally:
        s.close()


def test_every_command_name(ctx):
    s = Session(ctx.build)
    try:
        results = s.run_async(
            """
            const names = arguments[0], noArgs = new Set(arguments[1]);
            const out = [];
            for (const name of names) {
              if (name === 'confirm_close') continue;
              const args = noArgs.has(name) ? {} : new Uint8Array([1]);
              let reply;
              try { reply = ['ok', await window.__TAMSEL__.invoke(name, args)]; }
              catch (e) { reply = ['err', e]; }
              const variants = [];
              for (const v of [name.toUpperCase(), name.slice(0, -1), name + ' ',
                               name.slice(0, 1).toUpperCase() + name.slice(1)]) {
                try { await window.__TAMSEL__.invoke(v, {}); variants.push('accepted ' + v); }
                catch (e) { variants.push(e); }
              }
              out.push([name, reply, variants]);
            }
            return out;
            """, COMMANDS, sorted(NO_ARGS))
        eq(len(results), len(COMMANDS) - 1, "answered commands")
        for name, reply, variants in results:
            text = reply[1] if isinstance(reply[1], str) else ""
            check(text != f"Command {name} not found", f"{name} not accepted")
            if name not in NO_ARGS:
                check(text.startswith("invalid args `") and f"for command `{name}`: command {name}"
                      " expected a value for key " in text, f"{name} did not stop at decoding: {reply}")
            for v in variants:
                check(isinstance(v, str) and v.startswith("Command ") and v.endswith(" not found"),
                      f"variant of {name}: {v}")
        start = time.time()
        s.run("setTimeout(() => window.__TAMSEL__.invoke('confirm_close', {}), 100); return true;")
        status = s.exit_status(10)
        check(status is not None, "confirm_close did not end the program")
        eq(status[0], 0, "exit code after confirm_close")
        check(status[1] - start < 2.5, f"confirm_close waited {status[1] - start:.1f} s")
    finally:
        s.close()


def test_asset_table(ctx):
    s = Session(ctx.build)
    try:
        with open(os.path.join(ctx.build, "asset-manifest.txt")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        rows = [r for r in rows if not r[0].startswith("/__test__/")]
        check(any(r[0] == "/index.html" for r in rows), "no /index.html in the manifest")
        for path, ctype, source in rows:
            got = s.run_async(
                "const r = await fetch(arguments[0]); const b = new Uint8Array(await r.arrayBuffer());"
                "let s = ''; for (let i = 0; i < b.length; i += 8192)"
                " s += String.fromCharCode.apply(null, b.subarray(i, i + 8192));"
                "return [r.status, r.headers.get('content-type'),"
                " r.headers.get('content-security-policy'), btoa(s)];", path)
            with open(source, "rb") as f:
                expected = f.read()
            eq(got[0], 200, f"status of {path}")
            eq(got[1], ctype, f"content type of {path}")
            eq(base64.b64decode(got[3]), expected, f"bytes of {path}")
            if path == "/index.html":
                eq(got[2], CSP, "CSP header of the page")
        missing = s.run_async("const r = await fetch('/assets/no-such-file.js');"
                              " return [r.status, await r.text()];")
        eq(missing, [404, "not found"], "unknown path")
    finally:
        s.close()


def test_network_and_navigation_blocked(ctx):
    server = Recorder()
    s = Session(ctx.build)
    try:
        s.run("window.__violations = []; document.addEventListener('securitypolicyviolation',"
              " e => window.__violations.push(e.blockedURI)); return true;")
        local = f"http://127.0.0.1:{server.port}/fetch"
        for url in ("https://example.com/data", local):
            got = s.run_async("try { await fetch(arguments[0]); return 'fetched'; }"
                              " catch (e) { return 'blocked'; }", url)
            eq(got, "blocked", f"fetch of {url}")
        violations = wait_until(lambda: s.run("return window.__violations") or None, 3) or []
        check(any("example.com" in v for v in violations) and
              any(str(server.port) in v for v in violations), f"CSP violations: {violations}")
        eq(s.run("return String(window.open('https://example.com/'))"), "null", "new window")
        s.run("location.href = arguments[0]; return true;", f"http://127.0.0.1:{server.port}/nav")
        time.sleep(1.0)
        url = s.request("GET", f"/session/{s.sid}/url")["value"]
        check(url.startswith("tamsel://localhost/"), f"navigated away to {url}")
        eq(server.hits, [], "requests that reached the loopback server")
        eq(s.invoke("nope", {}), [False, "Command nope not found"], "bridge after navigation")
        # A followed web link goes to the system's browser, not into the window.
        s.run("const a = document.createElement('a'); a.id = 'weblink';"
              " a.href = 'https://example.com/link'; a.textContent = 'link';"
              " a.style = 'position:fixed;top:40px;left:40px;font-size:40px';"
              " document.body.appendChild(a); return true;")
        found = s.request("POST", f"/session/{s.sid}/element",
                          {"using": "css selector", "value": "#weblink"})["value"]
        element = next(iter(found.values()))
        s.request("POST", f"/session/{s.sid}/element/{element}/click", {})

        def opened():
            try:
                with open(s.opened) as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        check(wait_until(lambda: "https://example.com/link" in opened(), 10),
              f"link handler got {opened()!r}")
        url = s.request("GET", f"/session/{s.sid}/url")["value"]
        check(url.startswith("tamsel://localhost/"), f"link navigated the window to {url}")
    finally:
        s.close()
        server.close()


def test_thousand_events_in_order(ctx):
    s = Session(ctx.build, "/__test__/blank.html")
    try:
        s.run_async("window.__seen = []; await window.__TAMSEL__.listen('test-event',"
                    " p => window.__seen.push(p.seq)); return true;")
        eq(s.invoke("plugin:test|emit_events", {"event": "test-event", "count": 1000}),
           [True, None], "emit hook")
        check(wait_until(lambda: s.run("return window.__seen.length") >= 1000, 20),
              "not all events arrived")
        eq(s.run("return window.__seen"), list(range(1000)), "event order")
        # Stopping listening stops delivery.
        s.run_async("window.__other = 0; const stop = await window.__TAMSEL__.listen('test-event',"
                    " () => window.__other++); stop(); return true;")
        s.invoke("plugin:test|emit_events", {"event": "test-event", "count": 10})
        check(wait_until(lambda: s.run("return window.__seen.length") >= 1010, 10), "second batch")
        eq(s.run("return window.__other"), 0, "events after unlisten")
    finally:
        s.close()


NOTICE_THEN_ANSWER = """
const [name, args, events] = arguments;
const bridge = window.__TAMSEL__;
const order = [];
const stops = [];
for (const e of events) stops.push(await bridge.listen(e, () => order.push(e)));
await bridge.invoke(name, args).then(() => order.push('answer'), (e) => order.push('error ' + String(e)));
// Whatever came after the answer is shown too.
await new Promise((r) => setTimeout(r, 300));
for (const stop of stops) stop();
return order;
"""


def test_notices_reach_the_page_before_their_answers(ctx):
    """A command that meets a damaged store keeps it aside and tells the page where, before
    its answer: the page has the notice when the answer comes, though the answer was ready
    within the call's own message."""
    s = Session(ctx.build, "/__test__/blank.html")
    try:
        config = os.path.join(s.env["XDG_CONFIG_HOME"], "com.tamsel.tamsel")
        book = os.path.join(s.home, "Order.tamsel")
        os.makedirs(os.path.join(book, ".tamsel", "chats"))
        with open(os.path.join(book, "project.json"), "w") as f:
            f.write('{"title":"Order"}')
        thread = {"id": "t1", "title": "x", "created": "", "updated": "", "messages": []}
        cases = [
            # (damaged file, command, arguments, the notice expected)
            (os.path.join(config, "projects.json"), "list_projects", {}, "projects-registry-damaged"),
            (os.path.join(config, "settings.json"), "read_app_settings", {}, "file-damaged"),
            (os.path.join(book, ".tamsel", "chats", "t1.json"), "write_chat_thread",
             {"projectPath": book, "thread": thread}, "file-damaged"),
        ]
        events = ["projects-registry-damaged", "file-damaged"]
        for path, name, args, notice in cases:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("{not json")
            eq(s.run_async(NOTICE_THEN_ANSWER, name, args, events), [notice, "answer"], f"{name}: the page's order")
            copies = [n for n in os.listdir(os.path.dirname(path)) if n.endswith(".bak")]
            check(copies, f"{name}: no copy of the damaged file beside it")
    finally:
        s.close()


def close_session(ctx):
    s = Session(ctx.build, "/__test__/blank.html")
    s.run_async("window.__close = []; await window.__TAMSEL__.listen('app-close-requested',"
                " p => window.__close.push(p)); return true;")
    return s


def test_close_without_answer_exits_after_grace(ctx):
    s = close_session(ctx)
    try:
        sent = time.time()
        os.kill(s.pid(), signal.SIGTERM)
        check(wait_until(lambda: s.run("return window.__close.length") >= 1, 5),
              "no app-close-requested")
        eq(s.run("return window.__close"), [None], "close event payloads")
        status = s.exit_status(15)
        check(status is not None, "the program did not exit after the grace period")
        eq(status[0], 0, "exit code")
        waited = status[1] - sent
        check(2.5 <= waited <= 10, f"exited after {waited:.1f} s")
    finally:
        s.close()


def test_close_answered_by_confirm_close(ctx):
    s = close_session(ctx)
    try:
        s.run_async("await window.__TAMSEL__.listen('app-close-requested',"
                    " () => window.__TAMSEL__.invoke('confirm_close', {})); return true;")
        sent = time.time()
        os.kill(s.pid(), signal.SIGHUP)
        status = s.exit_status(10)
        check(status is not None, "the program did not exit")
        eq(status[0], 0, "exit code")
        check(status[1] - sent < 2.5, f"confirm_close took {status[1] - sent:.1f} s")
    finally:
        s.close()


def test_opener_scopes(ctx):
    s = Session(ctx.build)
    try:
        project = os.path.join(s.home, "Book.tamsel")
        exports = os.path.join(project, ".tamsel", "exports")
        os.makedirs(exports)
        with open(os.path.join(project, "project.json"), "w") as f:
            f.write('{"title": "Book"}')
        book = os.path.join(exports, "book.md")
        with open(book, "w") as f:
            f.write("# Book\n")
        outside = os.path.join(s.home, "notes.md")
        with open(outside, "w") as f:
            f.write("x\n")

        def opened():
            try:
                with open(s.opened) as f:
                    return f.read().split("\n")
            except FileNotFoundError:
                return []

        eq(s.invoke("plugin:opener|open_url", {"url": "mailto:a@b"}), [True, None], "open mailto")
        check(wait_until(lambda: "mailto:a@b" in opened(), 10), f"handler got {opened()}")
        for url in ("file:///etc/passwd", "javascript:x"):
            ok, value = s.invoke("plugin:opener|open_url", {"url": url})
            check(not ok and "not allowed" in value, f"{url} answered {value!r}")
        eq(s.invoke("plugin:opener|open_path", {"path": book}), [True, None], "open exported file")
        check(wait_until(lambda: any(line.endswith("/exports/book.md") for line in opened()), 10),
              f"handler got {opened()}")
        for path in (book + "/../..", outside, "/etc/passwd"):
            ok, value = s.invoke("plugin:opener|open_path", {"path": path})
            check(not ok and "not allowed" in value, f"{path} answered {value!r}")
        eq(s.invoke("plugin:opener|reveal_item_in_dir", {"paths": [book]}), [True, None], "reveal")
        check(wait_until(lambda: any(line.rstrip("/").endswith("/.tamsel/exports")
                                     for line in opened()), 10), f"handler got {opened()}")
        ok, value = s.invoke("plugin:opener|reveal_item_in_dir", {"paths": [outside]})
        check(not ok, "reveal outside the exports folder")
        before = opened()
        time.sleep(0.5)
        eq(opened(), before, "refused operations opened nothing")
    finally:
        s.close()


def test_no_display(ctx):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    home = tempfile.mkdtemp(prefix="tamsel-e2e-")
    env["HOME"] = home
    try:
        p = subprocess.run([os.path.join(ctx.build, "tamsel")], env=env, capture_output=True,
                           text=True, timeout=20)
        eq(p.returncode, 101, "exit code without a display")
        lines = p.stderr.splitlines()
        eq(len(lines), 1, f"lines on standard error {lines}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def process_environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return [v.decode(errors="replace") for v in f.read().split(b"\0") if v]


def descendants(pid):
    """The process ids started under `pid`, at any depth."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        children = [c for c, parent in parents.items() if parent == p]
        found.extend(children)
        todo.extend(children)
    return found


def test_started_by_its_launcher(ctx):
    """`tamsel` runs the program from libexec/tamsel in its own place: the same process, the
    name tamsel, the arguments as given, started with the allocator switch set, which reaches
    the page's engine processes too, and they have loaded the module that hands their freed
    memory back."""
    s = Session(ctx.build)
    try:
        pid = s.pid()
        with open(f"/proc/{pid}/comm") as f:
            eq(f.read().strip(), "tamsel", "process name")
        eq(os.readlink(f"/proc/{pid}/exe"), os.path.realpath(os.path.join(ctx.build, "libexec", "tamsel")),
           "program file")
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            eq(f.read().split(b"\0")[:-1], [os.path.join(ctx.build, "tamsel").encode(), b"--automation"],
               "arguments")
        started_with = process_environment(pid)
        check("Malloc=1" in started_with and "TAMSEL_RESTARTED_FOR_ALLOCATOR=1" in started_with,
              "the program did not start with the allocator switch")
        engine = [p for p in descendants(pid) if open(f"/proc/{p}/comm").read().startswith("WebKitWebProces")]
        check(engine, "no page process under the program")
        for p in engine:
            check("Malloc=1" in process_environment(p), f"page process {p} without the allocator switch")
            with open(f"/proc/{p}/maps") as f:
                check("/web-extensions/libtamsel_page_memory.so" in f.read(),
                      f"page process {p} without the memory module")
        eq(s.invoke("plugin:app|version"), [True, "1.0.0"], "the program answers")
    finally:
        s.close()


def test_first_script_holds_the_welcome_screen_alone(ctx):
    """The page's first script draws the welcome screen and holds none of the workspace,
    whose script of its own the page fetches (the content policy allowing it) and runs once
    a book opens."""
    holder = {}
    from test_session import book_setup, open_from_welcome
    s = Session(ctx.build, setup=book_setup(holder))
    try:
        texts = s.run_async(
            "const page = await (await fetch('/index.html')).text();"
            " const first = page.match(/src=\"([^\"]+\\.js)\"/)[1];"
            " return [first, await (await fetch(first)).text()];")
        with open(os.path.join(ctx.build, "asset-manifest.txt")) as f:
            scripts = [line.split("\t")[0] for line in f if line.split("\t")[0].endswith(".js")]
        workspace = [p for p in scripts if os.path.basename(p).startswith("AppShell-")]
        eq(len(workspace), 1, f"the workspace's script among {scripts}")
        check("welcome-entry-open" in texts[1], f"the welcome screen is not in {texts[0]}")
        check("app-grid" not in texts[1] and "tamsel-editor-host" not in texts[1],
              f"the workspace is in the first script {texts[0]}")
        check(os.path.basename(workspace[0]) in texts[1], "the first script does not lead to the workspace's")
        open_from_welcome(s, holder["path"], "It was a dark night.")
        check(s.run("return !!document.querySelector('[data-testid=app-grid]')"), "no workspace")
    finally:
        s.close()


TESTS = [
    test_notices_reach_the_page_before_their_answers,
    test_no_display,
    test_started_by_its_launcher,
    test_first_script_holds_the_welcome_screen_alone,
    test_window_title_size_and_screenshot,
    test_invoke_rejections,
    test_every_command_name,
    test_asset_table,
    test_network_and_navigation_blocked,
    test_thousand_events_in_order,
    test_close_without_answer_exits_after_grace,
    test_close_answered_by_confirm_close,
    test_opener_scopes,
]


def collect_tests():
    """The tests above, then those of every tests/e2e/test_*.py module (each module lists
    its own in a TESTS list and imports what it needs of this one)."""
    import importlib
    found = list(TESTS)
    sys.path.insert(0, HERE)
    for name in sorted(os.listdir(HERE)):
        if name.startswith("test_") and name.endswith(".py"):
            found.extend(importlib.import_module(name[:-3]).TESTS)
    return found


class Timeout(Exception):
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--counts", required=True)
    parser.add_argument("-k", default="")
    # A run in lanes: one lane runs only the named modules' tests (comma-separated, e.g.
    # test_late_answers), another all but those.
    parser.add_argument("--modules", default="")
    parser.add_argument("--skip-modules", default="")
    a = parser.parse_args()
    only = {m for m in a.modules.split(",") if m}
    skip = {m for m in a.skip_modules.split(",") if m}

    class Ctx:
        build = os.path.abspath(a.build)
        artifacts = os.path.join(os.path.abspath(a.build), "e2e-artifacts")

    os.makedirs(Ctx.artifacts, exist_ok=True)

    def on_alarm(*_):
        raise Timeout("test timed out")

    signal.signal(signal.SIGALRM, on_alarm)
    passed = failed = 0
    # A module whose tests share one window closes it in close_shared_window: when the run
    # leaves its tests (in any order) and when the run ends, so that no other test finds a
    # second program's window on the display.
    current = None

    def leave(module):
        close = getattr(sys.modules.get(module), "close_shared_window", None)
        if close is not None:
            try:
                close()
            except Exception:
                traceback.print_exc()

    tests = collect_tests()
    # A lane named after a module that is not there would leave tests to no lane.
    known = {"e2e" if t.__module__ == "__main__" else t.__module__ for t in tests}
    unknown = (only | skip) - known
    if unknown:
        print(f"FAIL lanes: no test module {sorted(unknown)}", flush=True)
        with open(a.counts, "w") as f:
            f.write("0 1\n")
        return 1
    for test in tests:
        if a.k and a.k not in test.__name__:
            continue
        module = "e2e" if test.__module__ == "__main__" else test.__module__
        if (only and module not in only) or module in skip:
            continue
        if test.__module__ != current:
            leave(current)
            current = test.__module__
        start = time.time()
        # A test that must take longer says how long it may take.
        signal.alarm(getattr(test, "time_limit", 60))
        try:
            test(Ctx)
            passed += 1
            print(f"PASS {test.__name__} ({time.time() - start:.1f} s)", flush=True)
        except Exception as e:
            failed += 1
            print(f"FAIL {test.__name__}: {e}", flush=True)
            if not isinstance(e, Failure):
                traceback.print_exc()
        finally:
            signal.alarm(0)
        with open(a.counts, "w") as f:
            f.write(f"{passed} {failed}\n")
    leave(current)
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    # Test modules import this file as "e2e"; make that the running module, not a copy.
    sys.modules["e2e"] = sys.modules[__name__]
    sys.exit(main())
