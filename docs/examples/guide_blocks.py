#!/usr/bin/env python3
"""Keeps docs/guide.md and its getting-started scripts together: the
gateway's docs/examples/getting-started.sh and the relay's
docs/examples/relay-getting-started.sh.

  guide_blocks.py check       exit 1 when a getting-started block of the
                              guide differs from its step in its script, or
                              a step of a script is missing from the guide
  guide_blocks.py update      rewrite the guide's blocks from the scripts
  guide_blocks.py keys        print the gateway's documented settings, one
                              a line: "<table>\t<key>" (table: ORVIK, SMPP,
                              HTTP, CONNECTION, OTHER, SHARED, QUIB,
                              MODEM)
  guide_blocks.py relay-keys  print the rows of the relay's settings table,
                              one a line: "<section>\t<key>" (QUIB, ORVIK)

In the guide, a block is the fenced ```sh block right after the line
"<!-- getting-started: STEP -->" (the gateway's script) or
"<!-- relay-getting-started: STEP -->" (the relay's); in a script, a step
is the lines between "# ---- step: STEP" and "# ---- end of step". A
reference table of the gateway is the table after the line "### 15.n ..."
whose rows start with a backticked key: "| `Key` | default | limits |
meaning |"; the relay's is the table after "### 24.1 ..." whose rows start
with the section and the key: "| `[QUIB]` | `Key` | default | meaning |".
"""

import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
GUIDE = HERE.parent / "guide.md"
SCRIPTS = {"getting-started": HERE / "getting-started.sh",
           "relay-getting-started": HERE / "relay-getting-started.sh"}

STEP = re.compile(r"^# ---- step: (\S+)\n(.*?)^# ---- end of step\n", re.S | re.M)
BLOCK = re.compile(r"^<!-- ((?:relay-)?getting-started): (\S+) -->\n```sh\n(.*?)^```\n", re.S | re.M)
TABLES = {"15.1": "ORVIK", "15.2": "SMPP", "15.3": "HTTP", "15.4": "CONNECTION",
          "15.5": "OTHER", "15.6": "SHARED", "15.7": "QUIB", "15.8": "MODEM"}


def steps():
    """{(marker, step): text} of every step of both scripts."""
    return {(marker, name): body for marker, path in SCRIPTS.items()
            for name, body in STEP.findall(path.read_text())}


def check():
    script = steps()
    guide = {(marker, name): body for marker, name, body in BLOCK.findall(GUIDE.read_text())}
    bad = [s for s in script if guide.get(s) != script[s]]
    bad += [s for s in guide if s not in script]
    for marker, name in bad:
        print(f"{marker} step {name!r}: guide and script differ", file=sys.stderr)
    return 1 if bad else 0


def update():
    script = steps()
    text = BLOCK.sub(lambda m: f"<!-- {m.group(1)}: {m.group(2)} -->\n```sh\n"
                     f"{script[(m.group(1), m.group(2))]}```\n", GUIDE.read_text())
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


def relay_keys():
    inside = False
    for line in GUIDE.read_text().splitlines():
        if line.startswith("#"):
            inside = line.startswith("### 24.1 ")
        elif inside:
            row = re.match(r"^\| `\[(QUIB|ORVIK)\]` \| `([^`]+)` \|", line)
            if row:
                print(f"{row.group(1)}\t{row.group(2)}")
    return 0


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else "check"
    sys.exit({"check": check, "update": update, "keys": keys, "relay-keys": relay_keys}[command]())
