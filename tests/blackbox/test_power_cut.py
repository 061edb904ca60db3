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


def need_power_cut():
    """The SMPP package and the power-cut disk's tools; fails the test when
    the layer cannot run."""
    need_node_package("smpp")
    need_program("mkfs.ext4", "e2fsprogs")
    need_program("fusermount3", "fuse3")
    reason = powercut.available()
    if reason:
        pytest.fail(f"the power-cut layer cannot run here: {reason}")


def lines(text):
    return dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)


@pytest.mark.parametrize("flush", ["journal", "group flush"])
def test_every_answered_message_survives_a_power_cut(tmp_path, flush):
    need_power_cut()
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


def test_receipts_of_sent_messages_route_back_after_a_power_cut(tmp_path, data_dir, start_orviks,
                                                                   smsc, slow_first_start):
    """The gateway's data directory on the power-cut disk, web load with
    receipts requested sent to an SMSC on a window of 10 (the ids of its
    answers stored in batches). The power is cut while the SMSC answers; the
    disk is mounted again and the gateway started on it. Once every answered
    submission has been sent, the SMSC sends a receipt for the last id it
    gave each message: every one finds its message in the id store (a
    message sent again after the cut has a newer id; one whose sending
    survived the cut must have kept its id)."""
    import re
    import signal

    from conftest import log_text, read_debug_log, wait_until
    from test_odrel import gateway_under_receipt_load
    from test_smpp_link import receipt_text
    from web_helpers import queue_files

    need_power_cut()
    disk = powercut.PowerCutDisk(tmp_path / "disk", mount_point=data_dir)
    disk.mount()
    try:
        sim, _, ini, gateway, load = gateway_under_receipt_load(data_dir, start_orviks, smsc, "10",
                                                                "p", 0.02, 120, "cut")
        disk.cut()
        gateway.send_signal(signal.SIGKILL)
        gateway.wait_exit(10)
        sim.wait("close")
        disk.remount()
        gateway = start_orviks(orvik=ini)
        sim.wait("bind", count=2)
        load.join()
        assert len(load.answered) == 400 and not load.running()

        def sent_texts():
            return {bytes.fromhex(f["short_message"]).decode("latin-1") for f in sim.all("submit")}

        assert wait_until(lambda: set(load.answered) <= sent_texts() and not queue_files(data_dir),
                          60), read_debug_log(data_dir)[-3000:]
        sim.command("answered")
        answered = sim.all("answered")[-1]["ids"].split(",")
        submits = sim.all("submit")
        # Every submit was accepted in turn: the n-th answered id is the n-th
        # submit's.
        assert len(answered) == len(submits)
        last_id = {}
        for fields, smsc_id in zip(submits, answered):
            last_id[bytes.fromhex(fields["short_message"]).decode("latin-1")] = smsc_id
        wanted = [last_id[text] for text in load.answered]
        sim.commands([f"deliver source_addr=447700900123 destination_addr=4478 esm_class=4 "
                      f"short_message={receipt_text(smsc_id)} receipted_message_id={smsc_id} "
                      f"message_state=2" for smsc_id in wanted], timeout=60)
        sim.wait("deliver_resp", count=len(wanted), timeout=60)

        def unresolved():
            smsin = log_text(data_dir, "SMSIN-")
            found = set(re.findall(r"SMSCReceiptMsgId=[^;\r\n]+;SMSCReceiptMsgIdOrig=([^;\r\n]*)",
                                   smsin))
            return [smsc_id for smsc_id in wanted if smsc_id not in found]

        wait_until(lambda: not unresolved(), 60)
        debug = read_debug_log(data_dir)
        not_found = [smsc_id for smsc_id in wanted
                     if f"Receipt message id = {smsc_id} not in database" in debug]
        assert not unresolved() and not not_found, (
            f"{len(unresolved())} of {len(wanted)} receipts did not resolve: {unresolved()[:10]}; "
            f"not in the store: {not_found[:10]}")
        gateway.request_stop()
        gateway.wait_exit(30)
    finally:
        disk.close()
