#!/usr/bin/env python3
"""Replace "the" (whole word) across the King James-shaped book at 1x, 4x and 10x, on two
processors (taskset), through the commands as the page sends them; and a read_chapter of a
chapter the replace does not touch, sent 50 ms after the replace.

    bench/replace_across_book.py [--after build] [--before OTHER_BUILD] [--times 1,4,10]
                                 [--cpus 0,1] [--work DIR]

--before names a build of another commit (with bench/tools/replace_run_main.cpp in it):
both builds run on the same books, one after the other for each size, so that the two
columns come from one run. Prints one line per size and build.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def make_book(gen, folder, times):
    subprocess.run([gen, folder, "--kjv", "--times", str(times)], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "project.json")) as f:
        project = json.load(f)
    # A chapter without the word: the replace does not write it.
    project["structure"].append({"type": "chapter", "title": "Colophon", "file": "chapters/zz-colophon.md"})
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump(project, f)
    with open(os.path.join(folder, "chapters", "zz-colophon.md"), "w") as f:
        f.write("Amen.\n")


def run_once(build, pristine, work, cpus):
    book = os.path.join(work, "run")
    shutil.rmtree(book, ignore_errors=True)
    shutil.copytree(pristine, book, symlinks=True)
    subprocess.run(["sync"], check=False)
    out = subprocess.run(
        ["taskset", "-c", cpus, os.path.join(build, "bench", "tamsel_replace_run"), book, "the", "a",
         os.path.join(book, "chapters", "zz-colophon.md")],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    shutil.rmtree(book, ignore_errors=True)
    return json.loads(out.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--after", default="build")
    ap.add_argument("--before")
    ap.add_argument("--times", default="1,4,10")
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--work")
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="tamsel-replace-bench-")
    gen = os.path.join(args.after, "bench", "tamsel_gen_book")
    builds = ([("before", args.before)] if args.before else []) + [("after", args.after)]
    print(f"{'size':>5} {'build':>7} {'replace s':>10} {'read s':>8} {'changed':>8} {'left':>5}")
    for times in [int(t) for t in args.times.split(",")]:
        pristine = os.path.join(work, f"kjv{times}")
        if not os.path.exists(pristine):
            make_book(gen, pristine, times)
        for name, build in builds:
            r = run_once(build, pristine, work, args.cpus)
            print(f"{times:>4}x {name:>7} {r['replace_s']:>10.3f} {r['read_s']:>8.3f} "
                  f"{r['files_changed']:>8} {r['unchanged']:>5}", flush=True)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
