#!/usr/bin/env python3
"""The PDF export of the benchmark book by two builds, as a ratio: each build's
BM_ExportBookPdf (the back end alone, the mean of its three exports) run in turn, the
two taking turns RUNS times on the same machine, and the median of each compared.

    bench/tools/compare_pdf_export.py BASE_BENCH NEW_BENCH [RUNS]

BASE_BENCH and NEW_BENCH are the bench_tamsel programs of the two builds (for instance
one built from an older commit in a worktree of its own). Prints every run and the
medians; reports, never fails on the figures.
"""
import json
import statistics
import subprocess
import sys


def run_once(bench: str, name: str) -> float:
    out = subprocess.run(
        [bench, f"--benchmark_filter=^{name}(/|$)", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b["name"].split("/")[0] == name:
            return float(b["real_time"])
    raise SystemExit(f"{bench} did not run {name}")


def main() -> None:
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    base, new = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) == 4 else 5
    name = "BM_ExportBookPdf"
    times = {"base": [], "new": []}
    for i in range(runs):
        for label, bench in (("base", base), ("new", new)):
            t = run_once(bench, name)
            times[label].append(t)
            print(f"run {i + 1} {label}: {t:.0f} ms", flush=True)
    mb, mn = statistics.median(times["base"]), statistics.median(times["new"])
    print(f"median base {mb:.0f} ms, new {mn:.0f} ms, new / base {mn / mb:.3f}")


if __name__ == "__main__":
    main()
