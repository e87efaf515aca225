"""Shared start of the window benchmarks: without a display, run the same command again
inside a D-Bus session and Xvfb."""
import os
import sys


def rerun_under_display():
    """Replaces this process by itself under dbus-run-session and xvfb-run when there is no
    display yet; returns when the benchmark can open its window. The program's test build then
    gives the page the collector hook (`__tamselTestCollect()`) that COLLECT uses."""
    os.environ.setdefault("TAMSEL_TEST_COLLECTOR", "1")
    if os.environ.get("DISPLAY") or os.environ.get("TAMSEL_BENCH_INNER"):
        return
    os.environ["TAMSEL_BENCH_INNER"] = "1"
    os.environ.setdefault("NO_AT_BRIDGE", "1")
    script = os.path.abspath(sys.argv[0])
    os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                   sys.executable, script, *sys.argv[1:]])


# Runs the engine's collector over the page's whole heap at once (the test build's hook, given
# the page when TAMSEL_TEST_COLLECTOR is set, as above), then pauses while the page's process
# hands the pages freed back to the system: the memory read after it is what the page holds.
COLLECT = """
if (typeof __tamselTestCollect !== "function") throw new Error("this build has no collector hook (a test build is needed)");
__tamselTestCollect();
await new Promise((r) => setTimeout(r, 3000));
__tamselTestCollect();
await new Promise((r) => setTimeout(r, 6000));
return true;
"""
