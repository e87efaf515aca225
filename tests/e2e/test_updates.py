"""End-to-end test of the program's own updater: a self-updating copy of the program checks a
loopback feed signed by the project's signing script with a key pair made here by minisign, stays responsive during a slow
download, refuses a package with one flipped byte, installs the good one with its progress
events, and restarts into the package's program after saving the chapter being typed."""
import base64
import hashlib
import http.server
import io
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import threading
import time

from e2e import Session, check, eq, wait_until
from test_news import tap
from test_session import TWO_CHAPTERS, book_setup, find, open_from_welcome, press, read, type_keys, wait_for

CONTROL, END = "\ue009", "\ue010"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tree(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def make_package(program_text):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.PAX_FORMAT) as tar:
        for name, data, mode in (("tamsel", program_text.encode(), 0o755),
                                 ("share/notes.txt", b"new notes\n", 0o644)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


class Feed:
    """A loopback feed: the manifest and the package it points at, recording request paths."""

    def __init__(self):
        self.paths = []
        self.package = b""
        self.signature = ""
        self.slow = 0.0  # seconds over which the package is sent, in 20 pieces
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.paths.append(self.path)
                if self.path.endswith("latest.json"):
                    body = json.dumps({"version": "1.0.1", "notes": "Fixes",
                                       "pub_date": "2026-12-01T00:00:00Z",
                                       "url": owner.base + "/pkg.tar.gz",
                                       "signature": owner.signature}).encode()
                else:
                    body = owner.package
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if owner.slow and not self.path.endswith("latest.json"):
                    step = -(-len(body) // 20)
                    for i in range(0, len(body), step):
                        time.sleep(owner.slow / 20)
                        self.wfile.write(body[i:i + step])
                        self.wfile.flush()
                else:
                    self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# While the strip shows the download, times invoke("list_projects") every 50 ms; returns the
# durations in milliseconds.
RESPONSIVE = """
const downloading = () => (document.querySelector('.update-strip')?.innerText || '').includes('Downloading update');
const times = [];
const deadline = performance.now() + 10000;
while (performance.now() < deadline) {
  if (!downloading()) {
    if (times.length) break;
    await new Promise(r => setTimeout(r, 10));
    continue;
  }
  const start = performance.now();
  await window.__TAMSEL__.invoke('list_projects');
  times.push(performance.now() - start);
  await new Promise(r => setTimeout(r, 50));
}
return times;
"""


def banner_text(s):
    return s.run("const b = document.querySelector('.update-strip'); return b ? b.innerText : ''")


def test_update_check_install_and_restart(ctx):
    keys = tempfile.mkdtemp(prefix="tamsel-e2e-keys-")
    install = tempfile.mkdtemp(prefix="tamsel-e2e-install-")
    feed = Feed()
    holder = {}
    try:
        subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/k.pub", "-s", f"{keys}/k.sec"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(f"{keys}/k.pub", "rb") as f:
            public_key = base64.b64encode(f.read()).decode()
        # The new program records the chapter file as it finds it when it starts.
        chapter_file_holder = {}
        package_text = None

        # A copy laid out as the build lays it out: the launcher and the program beside it.
        shutil.copy2(os.path.join(ctx.build, "tamsel"), os.path.join(install, "tamsel"))
        os.makedirs(os.path.join(install, "libexec"))
        shutil.copy2(os.path.join(ctx.build, "libexec", "tamsel"), os.path.join(install, "libexec", "tamsel"))
        open(os.path.join(install, ".self-update"), "w").close()
        with open(os.path.join(install, "mine.txt"), "w") as f:
            f.write("kept\n")

        books = book_setup(holder)

        def setup(s):
            books(s)
            s.env["TAMSEL_BIN"] = os.path.join(install, "tamsel")
            s.env["TAMSEL_TEST_UPDATE_HOST"] = feed.base
            s.env["TAMSEL_TEST_UPDATE_PUBKEY"] = public_key

        s = Session(ctx.build, setup=setup)
        try:
            chapter_path = os.path.join(holder["path"], "chapters/001-one.md")
            seen = os.path.join(s.state, "seen-at-restart.txt")
            package_text = f"#!/bin/sh\ncp '{chapter_path}' '{seen}'\n"
            good = make_package(package_text)
            with open(f"{keys}/pkg.tar.gz", "wb") as f:
                f.write(good)
            # Signed as a release is: the trusted comment names the version and the file.
            feed.signature = subprocess.run(
                [os.path.join(SOURCE, "scripts", "sign-update"), f"{keys}/k.sec", f"{keys}/pkg.tar.gz", "1.0.1"],
                check=True, capture_output=True, text=True).stdout
            bad = bytearray(good)
            bad[len(bad) // 2] ^= 1
            feed.package = bytes(bad)

            open_from_welcome(s, holder["path"], "It was a dark night.")
            check(wait_until(lambda: "Tamsel 1.0.1 is available." in banner_text(s), 20),
                  f"strip: {banner_text(s)!r}")
            eq(feed.paths[0], "/updates/signing-v2/linux/x86_64/latest.json", "feed request")

            # One flipped byte, sent slowly: the bridge answers at once meanwhile; then the
            # package is refused and nothing is written.
            # Most calls answer within 100 ms while the package arrives over 3 s; a download
            # held on the main thread would hold a call for seconds, so a busy machine's odd
            # slow call is allowed up to 1 s.
            before = tree(install)
            feed.slow = 3.0
            tap(s, wait_for(s, ".update-strip button"))
            times = s.run_async(RESPONSIVE)
            feed.slow = 0.0
            check(len(times) >= 5, f"too few calls during the download: {times}")
            check(sorted(times)[len(times) // 2] < 100 and max(times) < 1000,
                  f"list_projects during the download, ms: {times}")
            check(wait_until(lambda: "Update failed: update package signature is invalid" in banner_text(s), 20),
                  f"strip: {banner_text(s)!r}")
            eq(tree(install), before, "install folder after a bad signature")

            # A check by hand from the settings finds it again; the good package installs.
            tap(s, wait_for(s, ".update-strip button"))
            s.run("window.__updateEvents = [];"
                  "window.__TAMSEL__.listen('update-download-progress', e => window.__updateEvents.push(e));")
            feed.package = good
            tap(s, wait_for(s, "button[aria-label='IDE settings']"))
            wait_for(s, ".settings-screen")
            nav = s.run("return [...document.querySelectorAll('.settings-nav-item')]"
                        ".findIndex(b => b.innerText.startsWith('Updates'))")
            items = s.request("POST", f"/session/{s.sid}/elements",
                              {"using": "css selector", "value": ".settings-nav-item"})["value"]
            tap(s, list(items[nav].values())[0])
            tap(s, wait_for(s, ".settings-body .btn"))
            check(wait_until(lambda: "Version 1.0.1 available" in s.run(
                "return document.querySelector('.settings-body').innerText"), 20), "settings status line")
            footer = s.request("POST", f"/session/{s.sid}/elements",
                               {"using": "css selector", "value": ".settings-footer .btn"})["value"]
            tap(s, list(footer[0].values())[0])  # Cancel
            tap(s, wait_for(s, ".update-strip button"))
            check(wait_until(lambda: "Update ready. Restart Tamsel to apply." in banner_text(s), 30),
                  f"strip: {banner_text(s)!r}")
            events = s.run("return window.__updateEvents")
            kinds = [e["kind"] for e in events]
            check(kinds[0] == "started" and kinds[-1] == "finished" and
                  all(k == "chunk" for k in kinds[1:-1]), f"events {kinds}")
            eq(events[0]["total"], len(good), "announced total")
            eq(sum(e["length"] for e in events if e["kind"] == "chunk"), len(good), "chunk lengths")
            eq(read(os.path.join(install, "tamsel")), package_text, "new program")
            eq(read(os.path.join(install, "share/notes.txt")), "new notes\n", "new file")
            eq(read(os.path.join(install, "mine.txt")), "kept\n", "foreign file")
            check(not [n for n in os.listdir(install) if n.startswith(".update-staging")], "staging left")

            # Typing, then Restart: the chapter is on disk before the new program runs.
            tap(s, wait_for(s, ".cm-content"))
            press(s, CONTROL, END)
            type_keys(s, " Restart now.")
            tap(s, wait_for(s, ".update-strip button"))
            check(wait_until(lambda: read(seen) is not None, 20), "the new program did not run")
            check("Restart now." in read(seen), f"chapter at restart: {read(seen)!r}")
        finally:
            s.close()
    finally:
        feed.close()
        shutil.rmtree(keys, ignore_errors=True)
        shutil.rmtree(install, ignore_errors=True)


TESTS = [test_update_check_install_and_restart]
