"""Shared start of the window benchmarks: without a display, run the same command again
inside a D-Bus session and Xvfb."""
import os
import sys


def rerun_under_display():
    """Replaces this process by itself under dbus-run-session and xvfb-run when there is no
    display yet; returns when the benchmark can open its window."""
    if os.environ.get("DISPLAY") or os.environ.get("TAMSEL_BENCH_INNER"):
        return
    os.environ["TAMSEL_BENCH_INNER"] = "1"
    os.environ.setdefault("NO_AT_BRIDGE", "1")
    script = os.path.abspath(sys.argv[0])
    os.execvp("dbus-run-session", ["dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24",
                                   sys.executable, script, *sys.argv[1:]])
