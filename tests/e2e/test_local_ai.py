"""End-to-end tests of the local model runtime: the status, starting the stand-in server
(tests/support/llama-server) with a cached and with a downloading model, a server that dies
while loading, disable, delete, and the server's end with the program."""
import json
import os
import signal
import time

import e2e
from e2e import Session, check, eq, wait_until
from test_new_user import close_program

SUPPORT = os.path.join(e2e.ROOT, "tests", "support")
REPO = "google/gemma-4-E2B-it-qat-q4_0-gguf"
E2B = "gemma4-e2b-it-local"
E2B_BYTES = 3349514112
KEYS = ["enabled", "running", "selected_model", "resolved_model", "recommended_model", "port",
        "download_state", "downloaded_bytes", "total_bytes", "resolved_model_cached",
        "resolved_model_size_bytes", "cache_path", "last_error", "hardware_ok"]
CTX = "16384" if os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") >= 16 * 2**30 else "8192"
LISTEN = ("window.__ai = []; for (const name of ['local-ai-status', 'local-ai-download-progress',"
          " 'local-ai-error']) await window.__TAMSEL__.listen(name, p => window.__ai.push([name, p]));"
          " return true;")


def standin_setup(on_path=True):
    def setup(s):
        if on_path:
            s.env["PATH"] = SUPPORT + ":" + s.env.get("PATH", "")
        s.env["STANDIN_SCRIPT"] = os.path.join(s.home, "script.json")
        s.env["STANDIN_LOG"] = os.path.join(s.home, "standin.log")
        script(s, {})
    return setup


def script(s, value):
    with open(s.env["STANDIN_SCRIPT"], "w") as f:
        f.write(value if isinstance(value, str) else json.dumps(value))


def standin_log(s, event):
    try:
        with open(s.env["STANDIN_LOG"]) as f:
            rows = [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    return [r for r in rows if r["event"] == event]


def cache_dir(s):
    return os.path.join(s.env["XDG_DATA_HOME"], "com.tamsel.tamsel", "local-ai", "llama-cache")


def settings_file(s):
    return os.path.join(s.env["XDG_CONFIG_HOME"], "com.tamsel.tamsel", "local-ai.json")


def put(path, data=b"GGUF"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone as far as anyone can tell.
    with open(f"/proc/{pid}/stat") as f:
        return f.read().split(") ")[-1][0] != "Z"


def events(s):
    return s.run("return window.__ai")


def reset_events(s):
    s.run("window.__ai = []; return true;")


def enable(s, args):
    ok, reply = s.invoke("enable_local_gemma", args)
    check(ok, f"enable_local_gemma failed: {reply}")
    return reply


def test_local_runtime_status_and_cached_start(ctx):
    s = Session(ctx.build, "/__test__/blank.html", setup=standin_setup())
    try:
        s.run_async(LISTEN)
        # The key order as the page sees it (WebDriver's own transfer does not keep it).
        keys, status = s.run_async("const v = await window.__TAMSEL__.invoke('local_ai_status', {});"
                                   " return [Object.keys(v), v];")
        eq(keys, KEYS, "status keys")
        eq(status["download_state"], "idle", "first state")
        eq(status["cache_path"], cache_dir(s), "cache path")
        check(not os.path.exists(settings_file(s)), "local_ai_status wrote the settings file")
        check(wait_until(lambda: len(events(s)) >= 1, 5), "no status event")
        eq(s.invoke("local_ai_status"), [True, status], "second status")
        time.sleep(0.3)
        eq(events(s), [["local-ai-status", status]], "events of two status calls")
        # A settings file that is not UTF-8 is set aside.
        put(settings_file(s), b'{"enabled": true, "selected_model": "\xff"}')
        eq(s.invoke("local_ai_status")[1]["enabled"], False, "enabled after damage")
        check(os.path.exists(settings_file(s)[:-4] + "bak") and not os.path.exists(settings_file(s)),
              "damaged settings not moved to local-ai.bak")

        # Two weights files and a projector in the cache; the first weights file by name is served.
        repo = os.path.join(cache_dir(s), "models--" + REPO.replace("/", "--"), "snapshots", "main")
        put(os.path.join(repo, "b-second.gguf"))
        put(os.path.join(repo, "a-first.gguf"))
        put(os.path.join(repo, "0-mmproj-f16.gguf"))
        script(s, {"not_ready": 2})
        reset_events(s)
        reply = enable(s, {"model": E2B})
        eq(reply["download_state"], "running", "state after enable")
        eq(reply["running"], True, "running")
        port = reply["port"]
        check(isinstance(port, int) and port > 0, f"port {port!r}")
        for key in ("downloaded_bytes", "total_bytes", "resolved_model_size_bytes"):
            eq(reply[key], E2B_BYTES, key)
        start = standin_log(s, "start")
        eq(len(start), 1, "servers started")
        start = start[0]
        eq(start["argv"], ["--model", os.path.join(repo, "a-first.gguf"), "--reasoning", "off",
                           "--reasoning-format", "none", "--ctx-size", CTX, "--n-gpu-layers", "999"],
           "command line")
        env = start["env"]
        eq((env.get("LLAMA_ARG_HOST"), env.get("LLAMA_ARG_PORT")), ("127.0.0.1", str(port)), "host and port")
        eq(env["LLAMA_CACHE"], cache_dir(s), "LLAMA_CACHE")
        key = env.get("LLAMA_API_KEY", "")
        check(len(key) == 64 and all(c in "0123456789abcdef" for c in key), f"api key {key!r}")
        # A server found on PATH brings no libraries of its own.
        eq(env["PATH"], s.env["PATH"], "PATH")
        eq(env.get("LD_LIBRARY_PATH"), s.env.get("LD_LIBRARY_PATH"), "LD_LIBRARY_PATH")
        check("DYLD_LIBRARY_PATH" not in env, "DYLD_LIBRARY_PATH set")
        eq(start["ppid"], s.pid(), "parent of the server")
        eq([(r["auth"], r["status"]) for r in standin_log(s, "request")],
           [("ok", 503), ("ok", 503), ("ok", 200)], "readiness probes")
        seen = events(s)
        eq([(n, p["download_state"], p["port"]) for n, p in seen],
           [("local-ai-status", "idle", None), ("local-ai-status", "starting", port),
            ("local-ai-download-progress", "starting", port), ("local-ai-status", "running", port)],
           "events of the start")
        eq(seen[-1][1], reply, "last event and reply")
        check(key not in json.dumps(seen) and key not in json.dumps(reply), "the key reached the page")
        with open(settings_file(s)) as f:
            eq(f.read(), '{\n  "enabled": true,\n  "selected_model": "gemma4-e2b-it-local"\n}', "settings file")

        # The server outlives the task that started it.
        time.sleep(5)
        check(alive(start["pid"]), "the server died after enable replied")

        ok, off = s.invoke("disable_local_gemma")
        check(ok, f"disable: {off}")
        check(not alive(start["pid"]), "the server still runs after disable replied")
        eq((off["enabled"], off["running"], off["port"], off["download_state"]), (False, False, None, "idle"),
           "status after disable")
        with open(settings_file(s)) as f:
            eq(json.load(f), {"enabled": False, "selected_model": E2B}, "settings after disable")

        # Closing the window ends a running server with the program.
        script(s, {})
        eq(enable(s, {"model": E2B})["download_state"], "running", "second start")
        pid = standin_log(s, "start")[-1]["pid"]
        close_program(s)
        check(wait_until(lambda: not alive(pid), 3), "the server outlived the closed window")
    finally:
        s.close()


def test_local_runtime_download_failure_delete_and_kill(ctx):
    s = Session(ctx.build, "/__test__/blank.html", setup=standin_setup())
    try:
        s.run_async(LISTEN)
        script(s, {"download": {"steps": [1000, 300000], "interval": 0.7,
                                "name": "gemma-4-E2B-it-qat-q4_0.gguf"}, "not_ready": 1})
        reply = enable(s, {"model": E2B})
        eq(reply["download_state"], "running", "state after the download")
        eq(standin_log(s, "start")[0]["argv"][:3], ["-hf", REPO, "--no-mmproj"], "download command line")
        states = []
        for name, p in events(s):
            if name == "local-ai-status" and (not states or states[-1][0] != p["download_state"]):
                states.append((p["download_state"], p["downloaded_bytes"]))
        eq([st for st, _ in states], ["idle", "downloading", "starting", "running"], "states of a download")
        partial = {p["downloaded_bytes"] for _, p in events(s) if p["download_state"] == "downloading"}
        check(partial & {1000, 300000}, f"no partial size reported: {partial}")

        # A server that writes 20 lines and exits with code 3 while loading.
        lines = [f"line {i}" for i in range(1, 12)]
        # A lone surrogate is written by the stand-in as the raw byte 0xff.
        lines += ["", "   ", "  padded 14  ", "x" * 600, "bad \udcff byte", "line 17", "line 18",
                  "line 19", "line 20"]
        script(s, {"stderr": lines, "exit_code": 3, "exit_after": 0.6, "not_ready": 100000})
        reset_events(s)
        reply = enable(s, {"model": E2B})
        tail = " | ".join(["line 11", "padded 14", "x" * 500 + "...", "bad \ufffd byte", "line 17",
                           "line 18", "line 19", "line 20"])
        expected = "other: Local Gemma runtime exited before it was ready. Last runtime output: " + tail
        eq((reply["download_state"], reply["port"], reply["running"]), ("error", None, False), "failed start")
        eq(reply["last_error"], expected, "last error")
        check(wait_until(lambda: any(n == "local-ai-error" for n, _ in events(s)), 5), "no error event")
        eq([p for n, p in events(s) if n == "local-ai-error"], [expected], "error event")
        ok, after = s.invoke("local_ai_status")
        eq((after["download_state"], after["last_error"]), ("idle", expected), "status after the failure")

        ok, deleted = s.invoke("delete_local_gemma_model", {"model": "x"})
        check(ok, f"delete: {deleted}")
        eq(os.listdir(cache_dir(s)), [], "cache after delete")
        eq((deleted["download_state"], deleted["downloaded_bytes"]), ("idle", None), "status after delete")

        # SIGKILL of the program ends its server.
        put(os.path.join(cache_dir(s), "models--" + REPO.replace("/", "--"), "w.gguf"))
        script(s, {})
        eq(enable(s, {"model": E2B})["download_state"], "running", "start before the kill")
        pid = standin_log(s, "start")[-1]["pid"]
        os.kill(s.pid(), signal.SIGKILL)
        check(wait_until(lambda: not alive(pid), 2), "the server outlived SIGKILL of the program")
    finally:
        s.close()


def test_local_runtime_refusals(ctx):
    s = Session(ctx.build, "/__test__/blank.html", setup=standin_setup(on_path=False))
    try:
        s.run_async(LISTEN)
        reply = enable(s, {"model": E2B})
        eq(reply["download_state"], "error", "state without a program")
        check(reply["last_error"].startswith(
            "invalid argument: Tamsel is missing its bundled Local Gemma runtime. ") and
            len(reply["last_error"]) > 80, f"missing program: {reply['last_error']}")
        reply = enable(s, {"model": "gemma4-nope"})
        eq(reply["last_error"],
           "invalid argument: This device does not have enough memory or free disk for Local Gemma.",
           "unknown model")
        with open(settings_file(s)) as f:
            eq(json.load(f)["selected_model"], "gemma4-nope", "unknown id stored")
        eq(s.invoke("enable_local_gemma", {"model": 5})[0], False, "ill-typed model")
        eq(standin_log(s, "start"), [], "servers started")
    finally:
        s.close()


TESTS = [
    test_local_runtime_status_and_cached_start,
    test_local_runtime_download_failure_delete_and_kill,
    test_local_runtime_refusals,
]
