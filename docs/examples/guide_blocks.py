#!/usr/bin/env python3
"""Keeps docs/guide.md and docs/examples/getting-started.sh together.

  guide_blocks.py check    exit 1 when a getting-started block of the guide
                           differs from its step in the script, or a step
                           of the script is missing from the guide
  guide_blocks.py update   rewrite the guide's blocks from the script
  guide_blocks.py keys     print the documented settings, one a line:
                           "<table>\t<key>" (table: ORVIK, SMPP, HTTP,
                           CONNECTION, OTHER, SHARED, QUIB)

In the guide, a block is the fenced ```sh block right after the line
"<!-- getting-started: STEP -->"; in the script, a step is the lines
between "# ---- step: STEP" and "# ---- end of step". A reference table is
the table after the line "### 15.n ..." whose rows start with a
backticked key: "| `Key` | default | limits | meaning |".
"""

import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
GUIDE = HERE.parent / "guide.md"
SCRIPT = HERE / "getting-started.sh"

STEP = re.compile(r"^# ---- step: (\S+)\n(.*?)^# ---- end of step\n", re.S | re.M)
BLOCK = re.compile(r"^<!-- getting-started: (\S+) -->\n```sh\n(.*?)^```\n", re.S | re.M)
TABLES = {"15.1": "ORVIK", "15.2": "SMPP", "15.3": "HTTP", "15.4": "CONNECTION",
          "15.5": "OTHER", "15.6": "SHARED", "15.7": "QUIB"}


def steps():
    return dict(STEP.findall(SCRIPT.read_text()))


def check():
    script = steps()
    guide = dict(BLOCK.findall(GUIDE.read_text()))
    bad = [s for s in script if guide.get(s) != script[s]]
    bad += [s for s in guide if s not in script]
    for s in bad:
        print(f"getting-started step {s!r}: guide and script differ", file=sys.stderr)
    return 1 if bad else 0


def update():
    script = steps()
    text = BLOCK.sub(lambda m: f"<!-- getting-started: {m.group(1)} -->\n```sh\n"
                     f"{script[m.group(1)]}```\n", GUIDE.read_text())
    GUIDE.write_text(text)
    return check()


def keys():
    table = None
    for line in GUIDE.read_text().splitlines():
        heading = re.match(r"^### (15\.\d)\b", line)
        if heading:
            table = TABLES.get(heading.group(1))
        elif line.startswith("## "):
            table = None
        elif table:
            row = re.match(r"^\| `([^`]+)` \|", line)
            if row:
                print(f"{table}\t{row.group(1)}")
    return 0


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else "check"
    sys.exit({"check": check, "update": update, "keys": keys}[command]())
