"""End-to-end test of word counts in every script in the real window: the back end counts
the shared table's words, and the window's own word segmenter (which the page counts Thai,
Lao, Khmer and Myanmar with) finds the same words in each run of those scripts as the back
end's ICU word break iterator."""
import json
import os

from e2e import Session, check, eq

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "..", "fixtures", "word_count_cases.json")


def test_window_segmenter_and_back_end_count_the_same_words(ctx):
    with open(CASES, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    s = Session(ctx.build)
    try:
        for case in cases:
            ok, reply = s.invoke("get_word_count", {"content": case["text"]})
            check(ok, f"get_word_count failed: {reply}")
            eq(reply["words"], case["words"], case["name"])
        runs = s.run(
            "const re = /[\\p{sc=Thai}\\p{sc=Lao}\\p{sc=Khmer}\\p{sc=Myanmar}]+/gu;"
            "const seg = new Intl.Segmenter('en', {granularity: 'word'});"
            "return arguments[0].flatMap(t => [...t.matchAll(re)].map(m => m[0]))"
            "  .map(run => [run, [...seg.segment(run)].filter(p => p.isWordLike).length]);",
            [c["text"] for c in cases])
        check(len(runs) >= 8, f"the table holds runs of each script: {runs}")
        for run, in_window in runs:
            ok, reply = s.invoke("get_word_count", {"content": run})
            check(ok, f"get_word_count failed: {reply}")
            eq(in_window, reply["words"], f"words of {run!r} in the window and in the back end")
    finally:
        s.close()


TESTS = [test_window_segmenter_and_back_end_count_the_same_words]
