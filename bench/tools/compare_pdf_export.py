#!/usr/bin/env python3
"""The PDF export of the benchmark book by two builds, as a ratio: each build's
BM_ExportBookPdf (the back end alone, the mean of its three exports) run in turn, the
two taking turns RUNS times on the same machine, and the median of each compared: the
wall time, and the processor time of the exporting thread (the figure a loaded machine
disturbs least; the compression threads' time is not in it).

    bench/tools/compare_pdf_export.py BASE_BENCH NEW_BENCH [RUNS]

BASE_BENCH and NEW_BENCH are the bench_tamsel programs of the two builds (for instance
one built from an older commit in a worktree of its own). Prints every run and the
medians; reports, never fails on the figures.
"""
import json
import statistics
import subprocess
import sys


def run_once(bench: str, name: str) -> tuple[float, float]:
    out = subprocess.run(
        [bench, f"--benchmark_filter=^{name}(/|$)", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b["name"].split("/")[0] == name:
            return float(b["real_time"]), float(b["cpu_time"])
    raise SystemExit(f"{bench} did not run {name}")


def main() -> None:
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    base, new = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    name = "BM_ExportBookPdf"
    wall = {"base": [], "new": []}
    cpu = {"base": [], "new": []}
    for i in range(runs):
        for label, bench in (("base", base), ("new", new)):
            w, c = run_once(bench, name)
            wall[label].append(w)
            cpu[label].append(c)
            print(f"run {i + 1} {label}: {w:.0f} ms wall, {c:.0f} ms on the exporting thread", flush=True)
    for what, figures in (("wall", wall), ("exporting thread", cpu)):
        mb, mn = statistics.median(figures["base"]), statistics.median(figures["new"])
        print(f"median {what}: base {mb:.0f} ms, new {mn:.0f} ms, new / base {mn / mb:.3f}")


if __name__ == "__main__":
    main()
