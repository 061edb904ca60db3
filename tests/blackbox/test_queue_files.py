"""Queue files the gateway did not write: damaged ones (empty, no message
section, garbage, cut off), links, FIFOs, devices and oversized files in Q/.
Each is moved aside as .ERR with a debug-log line naming the reason, nothing
of it is sent, and the queue goes on with the next message; the gateway still
stops when asked. The SMSC is the npm smpp package (tools/node/smsc_sim.js)."""

import os
import time

import pytest

from conftest import link_settings, read_debug_log, wait_until
from smpp_peers import start_bound

MESSAGE = b"[SMS]\r\nPhoneNumber=111\r\nData=leaked\r\n"
# Over the 1 MiB cap, with a sound message at its head.
OVERSIZED = MESSAGE + b"X" * (2 * 1024 * 1024) + b"\r\n"


# Each maker returns what the file held (a link's target, the content of a
# regular file, or None), for comparing with what is moved aside: once the
# file is in Q/ the gateway may move it aside at any moment, so it is not
# read back there.

def plain(content):
    def make(path, tmp_path):
        temporary = path.with_name(".tmp-" + path.name)
        temporary.write_bytes(content)
        if not content:
            # Older than the few seconds in which an empty file may still be
            # being written.
            old = time.time() - 60
            os.utime(temporary, (old, old))
        os.rename(temporary, path)
        return content
    return make


def link_to(target):
    def make(path, tmp_path):
        if target is None:
            outside = tmp_path / "outside.REQ"
            outside.write_bytes(MESSAGE)
            os.symlink(outside, path)
            return str(outside)
        os.symlink(target, path)
        return target
    return make


def fifo(path, tmp_path):
    os.mkfifo(path)
    return None


CASES = {
    "empty": (plain(b""), "is empty"),
    "no-message-section": (plain(b"PhoneNumber=111\r\nData=leaked\r\n"), "without a message section"),
    "garbage": (plain(bytes(range(1, 256)) * 4), "without a message section"),
    "cut-mid-line": (plain(b"[SMS]\r\nPhoneNumber=111\r\nData=lea"), "no line end"),
    "cut-in-text-key": (plain(b"[SMS]\r\nPhoneNumber=111\r\nDa\r\n"), "cut off in its text key"),
    "symlink-to-message": (link_to(None), "is a symbolic link"),
    "symlink-to-dev-zero": (link_to("/dev/zero"), "is a symbolic link"),
    "fifo": (fifo, "is not a regular file"),
    "oversized": (plain(OVERSIZED), "larger than a message file can be"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_unusable_queue_file_is_moved_aside_and_never_sent(start_orviks, data_dir, smsc,
                                                           tmp_path, case):
    make, reason = CASES[case]
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    ini = link_settings(name, {"UserName": "gwuser", "Password": "secret"})
    gateway = start_bound(start_orviks, sim, ini)
    queue = data_dir / "Q"
    queue.mkdir(exist_ok=True)
    bad, aside = queue / "B1.REQ", queue / "B1.ERR"
    kept = make(bad, tmp_path)

    assert wait_until(lambda: os.path.lexists(aside), 60), read_debug_log(data_dir)[-3000:]
    assert not os.path.lexists(bad)

    def lines():
        return [l for l in read_debug_log(data_dir).splitlines()
                if "B1.REQ" in l and "moved aside as B1.ERR" in l]

    # The line is written once the file has been moved.
    assert wait_until(lines), read_debug_log(data_dir)[-3000:]
    [line] = lines()
    assert reason in line, line
    if aside.is_symlink():
        assert os.readlink(aside) == kept
    elif kept is not None:
        assert aside.read_bytes() == kept

    # The queue goes on: the next message is sent, and it is the only one.
    good = queue / "G1.REQ"
    plain(b"[SMS]\r\nPhoneNumber=222\r\nData=good\r\n")(good, tmp_path)
    assert wait_until(lambda: not good.exists(), 60), read_debug_log(data_dir)[-3000:]
    sim.wait("submit")  # its report may still be in the simulator's pipe
    assert [bytes.fromhex(s["short_message"]) for s in sim.all("submit")] == [b"good"]
    gateway.request_stop()
    assert gateway.wait_exit(60) == 0, gateway.stderr_text()[-3000:]


def test_message_without_recipient_is_deleted_with_a_trace(start_orviks, data_dir, smsc, tmp_path):
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    gateway = start_bound(start_orviks, sim, link_settings(name, {"UserName": "u", "Password": "p"}))
    path = data_dir / "Q" / "N1.REQ"
    path.parent.mkdir(exist_ok=True)
    plain(b"[SMS]\r\nData=nobody\r\n")(path, tmp_path)
    assert wait_until(lambda: "N1.REQ has no recipient: deleted" in read_debug_log(data_dir), 60)
    # The line comes before the delete.
    assert wait_until(lambda: not path.exists())
    assert sim.all("submit") == []
    gateway.request_stop()
    assert gateway.wait_exit(60) == 0, gateway.stderr_text()[-3000:]
