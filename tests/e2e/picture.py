"""Takes the README's picture of the window: the program (a test build, driven through
WebKitWebDriver) opens a small sample book from its welcome screen, and the page engine's
own picture of the window is written to the file named by --out. Run by scripts/picture
under Xvfb and a D-Bus session of its own."""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e import Session, check, wait_until  # noqa: E402
from test_session import book_setup, open_from_welcome  # noqa: E402

BOOK = {
    "chapters/001-ferry.md": (
        "Mara had flown the night ferry across the strait for eleven years, and in all that time "
        "the lights of Port Haven had never once been out when she came in to land.\n\n"
        "Tonight the harbor was dark. She circled twice, low over the water, before she saw the "
        "single lamp burning on the end of the old pier, and the figure beside it, waving.\n\n"
        "\u201cYou\u2019re late,\u201d Sam said, when she had brought the ferry down and the "
        "engines had coughed into silence.\n\n"
        "\u201cThe town\u2019s dark,\u201d she said. \u201cWhat happened?\u201d\n"),
    "chapters/002-harbor.md": "The town had been built on the bones of an older one.\n",
    "chapters/003-lamp.md": "Sam kept the lamp lit for three nights running.\n",
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    holder = {}
    s = Session(os.path.abspath(args.build), setup=book_setup(holder, BOOK, title="The Night Ferry"))
    try:
        open_from_welcome(s, holder["path"], "Mara had flown")
        check(wait_until(lambda: s.run("return document.fonts.status") == "loaded", 10), "fonts not loaded")
        # The caret's blink and the save mark settle.
        time.sleep(1.0)
        png = s.screenshot()
        check(png.startswith(b"\x89PNG"), "the picture is not a PNG")
        with open(args.out, "wb") as f:
            f.write(png)
    finally:
        s.close()


if __name__ == "__main__":
    main()
