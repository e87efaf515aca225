"""End-to-end test of the announcements: the program fetches the feed from a loopback HTTPS
server whose test CA the test build trusts, and the strip and the critical dialog are used
with real pointer and key actions."""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import tempfile
import threading
import time

from e2e import ROOT, Session, check, eq, wait_until
from test_session import ELEMENT, find, press, read, wait_for

ESCAPE = "\ue00c"


def tap(s, el):
    """Moves the pointer onto the element's centre and presses and releases the left button."""
    actions = [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: el}, "x": 0, "y": 0},
               {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    reply = s.request("POST", f"/session/{s.sid}/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})
    check(reply.get("value") is None, f"pointer actions failed: {reply}")
    s.request("DELETE", f"/session/{s.sid}/actions")


def event(id, seq, severity, title, body, action=None):
    e = {"id": id, "sequence": seq, "published_at": "2025-01-01T00:00:00Z", "severity": severity,
         "translations": {"en": {"title": title, "body": body}}}
    if action:
        e["action"] = {"url": action}
        e["translations"]["en"]["action_label"] = "Read it"
    return e


FEED = {"schema_version": 1, "latest_sequence": 3, "events": [
    event("first", 1, "info", "First news", "<b>x</b>\nsecond line"),
    event("alarm", 2, "critical", "Alarm", "Act now", "https://TAMSEL.example/a b"),
    event("third", 3, "important", "Third news", "More"),
]}


class FeedServer:
    """A loopback HTTPS server with a certificate of the test CA, serving FEED."""

    def __init__(self, certs):
        self.hits = 0
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.hits += 1
                body = json.dumps(FEED).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
        self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.server.server_address[1]}/news/v1/feed.json"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def test_news_strip_dialog_and_link(ctx):
    certs = tempfile.mkdtemp(prefix="tamsel-e2e-certs-")
    subprocess.run(["sh", os.path.join(ROOT, "tests/support/make_test_ca.sh"), certs], check=True)
    server = FeedServer(certs)

    def setup(s):
        s.env["TAMSEL_TEST_NEWS_URL"] = server.url
        s.env["TAMSEL_TEST_NEWS_CA"] = os.path.join(certs, "ca.pem")

    s = Session(ctx.build, setup=setup)
    try:
        started = time.time()
        banner = wait_for(s, "[data-testid=news-banner]", 20)
        check(time.time() - started > 3, "the first check came before about 5 s")
        eq(server.hits, 1, "feed requests")
        text = lambda: s.run("return document.querySelector('[data-testid=news-banner]').innerText")
        check("First news" in text() and "1 of 3" in text(), f"strip: {text()!r}")
        # The body is text, with its line break kept.
        body = ("const b = document.querySelector('[data-testid=news-banner] .news-body');"
                "const r = document.createRange(); r.selectNodeContents(b);"
                "const tops = new Set(Array.from(r.getClientRects()).filter(x => x.width > 0)"
                ".map(x => Math.round(x.top)));"
                "return [b.textContent, tops.size];")
        eq(s.run(body), ["<b>x</b>\nsecond line", 2], "body text and its lines on screen")
        eq(s.run("return document.querySelectorAll('[data-testid=news-banner] b').length"), 0,
           "markup in the body")

        # The critical announcement is open as a dialog with the focus on Acknowledge.
        wait_for(s, "#news-modal-alarm[role=alertdialog]")
        check(wait_until(lambda: s.run("return document.activeElement.id") ==
                         "news-modal-alarm-acknowledge", 5),
              f"focus on {s.run('return document.activeElement.id')!r}")
        tap(s, find(s, "#news-modal-alarm .news-open"))
        check(wait_until(lambda: "https://tamsel.example/a%20b" in (read(s.opened) or ""), 10),
              f"opener got {read(s.opened)!r}")
        press(s, ESCAPE)
        check(wait_until(lambda: find(s, "#news-modal-alarm") is None, 5), "Escape left the dialog open")
        check("First news" in text(), "the strip went away with the dialog")

        # Acknowledging the first brings up the next with the count down by one.
        tap(s, find(s, "[data-testid=news-banner] .news-actions .btn:last-child"))
        check(wait_until(lambda: "1 of 2" in text(), 5), f"strip after acknowledging: {text()!r}")
        check("Alarm" in text(), f"strip after acknowledging: {text()!r}")
        state = json.loads(read(os.path.join(s.env["XDG_CONFIG_HOME"], "com.tamsel.tamsel",
                                             "news-state.json")))
        eq(state["last_acknowledged_sequence"], 1, "stored mark")
        check(find(s, "#news-modal-alarm") is None, "the put-off dialog came back")
    finally:
        s.close()
        server.close()
        shutil.rmtree(certs, ignore_errors=True)


TESTS = [test_news_strip_dialog_and_link]
