"""Power cut under load: the gateway's data directory lies on an ext4 file
system over the power-cut layer (tools/powercut, bench/powercut.py), which
drops every write not yet flushed at the cut. Web clients and SMPP client
applications (over the gateway's SMPP server) submit while the connection
sends; the power is cut, the file system mounted again and the gateway
started on it: every message whose request got a success answer (200, or
submit_sm_resp with status 0) must reach the sink SMSC. A short form of
bench/crash --power-cut."""

import subprocess
import sys

import pytest

from conftest import SOURCE, need_node_package, need_program

sys.path.insert(0, str(SOURCE / "bench"))
import powercut  # noqa: E402


def lines(text):
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


@pytest.mark.parametrize("flush", ["journal", "group flush"])
def test_every_answered_message_survives_a_power_cut(tmp_path, flush):
    need_node_package("smpp")
    need_program("mkfs.ext4", "e2fsprogs")
    need_program("fusermount3", "fuse3")
    reason = powercut.available()
    if reason:
        pytest.fail(f"the power-cut layer cannot run here: {reason}")
    command = [sys.executable, str(SOURCE / "bench" / "crash"), "--power-cut", "--runs", "1",
               "--count", "400", "--warmup", "50", "--rate", "400", "--clients", "4",
               "--window", "10", "--smpp-count", "200", "--smpp-clients", "2",
               "--smpp-rate", "200", "--data-root", str(tmp_path)]
    if flush == "group flush":
        command.append("--group-flush")
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    result = lines(done.stdout)
    assert done.returncode == 0, done.stdout + done.stderr[-3000:]
    assert result["answered"] == "400"
    assert result["lost"] == "0", done.stdout
    # The SMPP clients lose what was in flight at the cut, no more.
    assert int(result["smpp_answered"]) >= 100, done.stdout
    assert result["smpp_lost"] == "0", done.stdout
    # Their charges (the account's quota count) survived the cut with them.
    assert result["run1_smpp_answered_uncharged"] == "0", done.stdout
