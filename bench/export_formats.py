#!/usr/bin/env python3
"""The back end's PDF, EPUB and DOCX exports of a long generated book (1,200 chapters,
about 830,000 words, 4.4 MB of text) and of its 4x and 10x copies, by two builds in one
run: each export in a process of its own (bench/tools/export_run_main.cpp), the builds
taking turns, RUNS times each. Reports the median wall time, the peak resident memory
above the process's start (the median of the runs) against the book's bytes, and the
file's size; then the 10x book's PDF beside the 4x book's of the first build.

    bench/export_formats.py BEFORE_RUN AFTER_RUN GEN_BOOK [--runs N] [--work DIR]
                            [--sizes 1,4,10] [--formats pdf,epub,docx]
                            [--compress-threads N] [--processors LIST] [--book large|kjv]

BEFORE_RUN and AFTER_RUN are the tamsel_export_run programs of the two builds (the
before one built from an older commit in a build folder of its own), GEN_BOOK is
tamsel_gen_book. The books are written into DIR (default a folder under /tmp) once and
kept for later runs. --compress-threads 0 compresses the PDF's streams on the thread that
sets its pages, as on a machine of one or two processors. --processors runs every export on
those processors only (taskset -c LIST, e.g. 0,1: the program sizes its threads by them);
each export's PDF of the two builds is compared byte for byte. --book kjv: the book of the
King James Bible's shape in place of the large prose book. Reports, never fails on the figures. On a machine shared with other
work the times move with its load: compare the two builds within one run.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile


def book(gen: str, work: str, times: int, shape: str = "large") -> tuple[str, int]:
    path = os.path.join(work, f"book-{shape}-{times}x" if shape != "large" else f"book-{times}x")
    if not os.path.exists(os.path.join(path, "project.json")):
        subprocess.run([gen, path, f"--{shape}", "--times", str(times)], check=True, stdout=subprocess.DEVNULL)
    size = 0
    for root, _, files in os.walk(os.path.join(path, "chapters")):
        size += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    return path, size


def export(program: str, path: str, fmt: str, threads: str | None, processors: str | None = None) -> dict:
    cmd = (["taskset", "-c", processors] if processors else []) + [program, path, fmt] + \
        ([threads] if threads is not None else [])
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    result = json.loads(out)
    with open(result["path"], "rb") as f:
        result["bytes"] = f.read()
    return result


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("before")
    ap.add_argument("after")
    ap.add_argument("gen_book")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "tamsel-export-formats"))
    ap.add_argument("--sizes", default="1,4,10")
    ap.add_argument("--formats", default="pdf,epub,docx")
    ap.add_argument("--compress-threads", default=None)
    ap.add_argument("--processors", default=None)
    ap.add_argument("--book", choices=["large", "kjv"], default="large")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    sizes = [int(s) for s in args.sizes.split(",")]
    formats = args.formats.split(",")
    print(f"machine: {os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f} at the start"
          + (f"; exports on processors {args.processors}" if args.processors else ""), flush=True)
    results = {}
    for times in sizes:
        path, size = book(args.gen_book, args.work, times, args.book)
        print(f"\n{times}x book: {size / 1e6:.1f} MB of chapter text", flush=True)
        for fmt in formats:
            runs = {"before": [], "after": []}
            for _ in range(args.runs):
                for label, program in (("before", args.before), ("after", args.after)):
                    runs[label].append(export(program, path, fmt, args.compress_threads, args.processors))
            row = {}
            for label, rs in runs.items():
                row[label] = {
                    "seconds": statistics.median(r["seconds"] for r in rs),
                    "peak_mib": statistics.median(r["peak_mib"] - r["start_mib"] for r in rs),
                    "file_mb": rs[0]["file_bytes"] / 1e6,
                }
            results[(times, fmt)] = row
            b, a = row["before"], row["after"]
            book_mib = size / 2**20
            print(f"  {fmt:4}  time {b['seconds']:6.2f} s -> {a['seconds']:6.2f} s"
                  f"   peak above start {b['peak_mib']:6.1f} -> {a['peak_mib']:6.1f} MiB"
                  f" ({b['peak_mib'] / book_mib:.2f}x -> {a['peak_mib'] / book_mib:.2f}x the book)"
                  f"   file {b['file_mb']:.2f} -> {a['file_mb']:.2f} MB"
                  f"{'' if runs['before'][0]['bytes'] == runs['after'][0]['bytes'] else '   (the files differ)'}",
                  flush=True)
    if (4, "pdf") in results and (10, "pdf") in results:
        print(f"\n10x book's PDF after: {results[(10, 'pdf')]['after']['seconds']:.2f} s;"
              f" 4x book's PDF before: {results[(4, 'pdf')]['before']['seconds']:.2f} s")
    print(f"load average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
