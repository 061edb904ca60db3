"""The operator's guide (docs/guide.md) against the programs: the
getting-started steps of the gateway and of the relay run as the guide
shows them (they are quoted from docs/examples/getting-started.sh and
relay-getting-started.sh, and guide_blocks.py checks the quotes), every key
the gateway's settings table and connection readers read has a row in its
reference tables (orviks_settings_keys lists them), and the relay's
reference table has a row for every key of the relay's settings table and
none besides (quib_settings_keys lists them)."""

import os
import re
import subprocess
import sys

import pytest

from conftest import BIN, SOURCE, free_port, need_node_package, need_program

EXAMPLES = SOURCE / "docs" / "examples"
# A reader's keys may be documented in its own table or in the table of
# keys every connection section has.
TABLES = {"SMPP": ("SMPP", "CONNECTION"), "HTTP": ("HTTP", "CONNECTION"),
          "MODEM": ("MODEM", "CONNECTION")}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)


def run_steps(script, tmp_path, *port_names):
    """Runs a getting-started script on a fresh data directory, each of its
    port settings on a free port, and checks that every step worked."""
    need_node_package("smpp")
    for program, package in (("curl", "curl"), ("mkfifo", "coreutils")):
        need_program(program, package)
    data = tmp_path / "data"
    data.mkdir()
    ports = set()
    while len(ports) < len(port_names):
        ports.add(free_port())
    # The scripts' python3 is the interpreter these tests run on: a version
    # manager's shim first on PATH may take seconds to start, and the
    # scripts start python3 for every handset they play.
    python = tmp_path / "python"
    python.mkdir()
    (python / "python3").symlink_to(sys.executable)
    path = os.pathsep.join([str(python), os.environ.get("PATH", "")])
    env = {**os.environ, "TRY_DATA_DIR": str(data), "ZINT_BIN": str(BIN), "PATH": path,
           **{name: str(port) for name, port in zip(port_names, sorted(ports))}}
    env.pop("ZINT_DATA_DIR", None)
    result = run([str(EXAMPLES / script)], env=env, cwd=SOURCE)
    assert result.returncode == 0, (result.stdout + result.stderr)[-6000:]
    assert "All steps done" in result.stdout, result.stdout[-3000:]


def test_getting_started_steps_run(tmp_path):
    run_steps("getting-started.sh", tmp_path, "WEB_PORT", "SMSC_PORT", "HOOK_PORT")


@pytest.mark.slow(60)
def test_relay_getting_started_steps_run(tmp_path):
    """Both programs, the test SMSC, the test peer relay and the test
    provider from a fresh data directory: users, MM1 with notification,
    fetch, acknowledgement and delivery report, a provider over MM7 with its
    delivery and read reports, a mail, a route to the peer; and the worked
    examples: an SMS route with its view server, a peer relay's messages and
    reports both ways over MM4."""
    run_steps("relay-getting-started.sh", tmp_path, "WEB_PORT", "RELAY_PORT", "SMTP_PORT", "SMSC_PORT",
              "PEER_PORT", "PROVIDER_PORT", "VIEW_PORT")


def test_guide_quotes_the_tested_steps():
    result = run([sys.executable, str(EXAMPLES / "guide_blocks.py"), "check"])
    assert result.returncode == 0, result.stderr


def test_every_key_the_gateway_reads_is_in_the_guide(tmp_path):
    code = run([str(BIN / "orviks_settings_keys")], env={**os.environ, "ZINT_DATA_DIR": str(tmp_path)},
               check=True).stdout
    guide = run([sys.executable, str(EXAMPLES / "guide_blocks.py"), "keys"], check=True).stdout
    documented = {tuple(line.split("\t")) for line in guide.splitlines()}
    documented = {(table, key.lower()) for table, key in documented}
    rows = [tuple(line.split("\t")) for line in code.splitlines()]
    assert len(rows) > 100, code

    def in_guide(table, key):
        # Numbered keys (Modem1, Route1) have one row written "Modem<n>".
        names = {key.lower(), re.sub(r"\d+$", "<n>", key).lower()}
        return any((t, n) in documented for t in TABLES.get(table, (table,)) for n in names)

    missing = [f"{table} {key}" for table, key in rows if not in_guide(table, key)]
    assert missing == [], "keys the code reads and the guide does not document: " + ", ".join(missing)


def test_relay_settings_table_and_the_guide_agree():
    code = run([str(BIN / "quib_settings_keys")], check=True).stdout
    guide = run([sys.executable, str(EXAMPLES / "guide_blocks.py"), "relay-keys"], check=True).stdout
    rows = {tuple(line.split("\t")) for line in code.splitlines()}
    documented = [tuple(line.split("\t")) for line in guide.splitlines()]
    assert len(rows) > 80, code
    missing = sorted(rows - set(documented))
    stale = sorted(set(documented) - rows)
    twice = sorted({row for row in documented if documented.count(row) > 1})
    assert (missing, stale, twice) == ([], [], []), (
        f"read by the relay, not in the guide: {missing}; in the guide, not read: {stale}; twice: {twice}")
