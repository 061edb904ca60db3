"""Black-box tests of inbound processing behind a real SMPP link: the npm
smpp package plays the SMSC (tools/node/smsc_sim.js on loopback) and sends
deliver_sm PDUs, which the gateway routes to a local account, joins into
one message when they are parts of a long one, and matches to the message
they report on when they are delivery receipts."""

import contextlib
import os
import pathlib
import sys

import pytest

from conftest import (SOURCE, free_port, published_files, link_settings, log_text,
                      read_debug_log, wait_until)
from smpp_peers import start_bound

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402


def settings(port, section=None, sections=None):
    name = f"SMPP - 127.0.0.1:{port}"
    section = {"UserName": "gw", "Password": "pw", "ReceiveSingleConnection": "Yes",
               **(section or {})}
    return name, link_settings(name, section, sections=sections)


files = published_files


def text_of(path):
    return path.read_bytes().decode()


def key(text, name):
    for line in text.split("\r\n"):
        if line.startswith(name + "="):
            return line[len(name) + 1:]
    return None


def deliver(sim, sender, recipient, message, **fields):
    extra = " ".join(f"{k}={v}" for k, v in fields.items())
    sim.command(f"deliver source_addr={sender} destination_addr={recipient} "
                f"short_message={message.hex()} {extra}".strip())


def test_received_messages_are_routed_by_the_routing_table(start_orviks, data_dir, smsc):
    sim = smsc()
    name, ini = settings(sim.port, {"RouteLocal": "table"},
                         {"Inbound SMS Routing": {"alice": "44*,!447*"}})
    start_bound(start_orviks, sim, ini)
    deliver(sim, "4411", "4412", b"for alice")
    deliver(sim, "4411", "4471", b"for nobody")
    assert sim.wait("deliver_resp", count=2)["status"] == "0"

    queue = data_dir / "USERS" / "alice" / "Q"
    assert wait_until(lambda: files(queue, ".req")), read_debug_log(data_dir)[-3000:]
    text = text_of(files(queue, ".req")[0])
    assert key(text, "RouteToLocalUser") == "alice"
    assert key(text, "PhoneNumber") == "4412"
    assert wait_until(lambda: "OK -- LocalUser:alice" in log_text(data_dir, "SMSOUT-"))

    assert wait_until(lambda: files(data_dir / "SMS-IN", ".SMS"))
    kept = text_of(files(data_dir / "SMS-IN", ".SMS")[0])
    assert key(kept, "PhoneNumber") == "4471" and key(kept, "ModemName") == name
    assert "4411" in log_text(data_dir, "SMSIN-")


def test_segments_out_of_order_are_joined_once(start_orviks, data_dir, smsc):
    sim = smsc()
    _, ini = settings(sim.port)
    start_bound(start_orviks, sim, ini)
    inbound = data_dir / "SMS-IN"
    parts = {1: b"Three parts ", 2: b"arrive out ", 3: b"of order."}
    for count, seq in enumerate((2, 3, 2, 1), start=1):  # part 2 twice
        udh = bytes([5, 0, 3, 0x5A, 3, seq])
        deliver(sim, "447700900123", "1234", udh + parts[seq], esm_class=0x40)
        assert sim.wait("deliver_resp", count=count)["status"] == "0"
        # Each part is taken in by the inbound processing before the next.
        assert wait_until(lambda: not files(inbound, ".in"), 30), read_debug_log(data_dir)[-4000:]
    joined = lambda: [text_of(p) for p in files(inbound, ".SMS")
                      if key(text_of(p), "Sender") == "447700900123"]
    assert wait_until(joined, 30), read_debug_log(data_dir)[-4000:]
    # A later message taken in shows that the duplicate part is behind us.
    deliver(sim, "4499", "1234", b"later")
    assert wait_until(lambda: any(key(text_of(p), "Sender") == "4499"
                                  for p in files(inbound, ".SMS")), 30)
    [text] = joined()
    assert key(text, "Data") == "Three parts arrive out of order."
    assert key(text, "Sender") == "447700900123"
    assert not files(inbound, ".SAR")


def queue_sent_by_alice(data_dir, recipient, sender):
    """A1B2C3D4.REQ in Q/: alice's message, asking for a receipt."""
    queue = data_dir / "Q"
    queue.mkdir()
    (queue / "A1B2C3D4.writing").write_bytes(
        f"[SMS]\r\nPhoneNumber={recipient}\r\nSender={sender}\r\nData=Hello\r\n"
        "ReceiptRequested=Yes\r\nSubmitUser=alice\r\n".encode())
    os.rename(queue / "A1B2C3D4.writing", queue / "A1B2C3D4.REQ")


def test_receipt_is_matched_and_delivered_to_the_submitting_account(start_orviks, data_dir, smsc):
    (data_dir / "USERS" / "alice").mkdir(parents=True)
    (data_dir / "USERS" / "alice" / "RECV.FLG").write_bytes(b"")
    sim = smsc()
    _, ini = settings(sim.port)
    queue_sent_by_alice(data_dir, "+4477", "+4478")
    start_bound(start_orviks, sim, ini)
    sim.wait("submit")
    smsc_id = "ID1"  # the simulator numbers its message ids from 1
    assert wait_until(lambda: "SMSCMsgId=ID1" in log_text(data_dir, "SMSOUT-"))

    receipt = (f"id:{smsc_id} sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
               "stat:DELIVRD err:000 text:Hello").encode()
    deliver(sim, "4477", "4478", receipt, esm_class=4, receipted_message_id=smsc_id,
            message_state=2)
    assert sim.wait("deliver_resp")["status"] == "0"

    inbox = data_dir / "USERS" / "alice" / "Q"
    assert wait_until(lambda: files(inbox, ".req"), 30), read_debug_log(data_dir)[-4000:]
    text = text_of(files(inbox, ".req")[0])
    assert text.startswith("[SMS]\r\n")
    assert key(text, "Data").startswith("id:A1B2C3D4 sub:001")
    assert key(text, "ReceiptMessageId") == "A1B2C3D4"
    assert key(text, "ReceiptDelivered") == "Yes"
    assert key(text, "PhoneNumber") == "+4478" and key(text, "Sender") == "+4477"
    assert "SMSCReceiptMsgId=A1B2C3D4;SMSCReceiptMsgIdOrig=ID1" in log_text(data_dir, "SMSIN-")


def test_receipt_goes_to_the_sender_account_whatever_range_its_number_is_in(
        start_orviks, data_dir, smsc):
    # alice sends with a sender number in bob's range; the routing table
    # routes messages to that range to bob, but never receipts.
    for account in ("alice", "bob"):
        (data_dir / "USERS" / account).mkdir(parents=True)
        (data_dir / "USERS" / account / "RECV.FLG").write_bytes(b"")
    sim = smsc()
    _, ini = settings(sim.port, {"RouteLocal": "table"},
                      {"Inbound SMS Routing": {"alice": "4470011*", "bob": "4470022*"}})
    queue_sent_by_alice(data_dir, "447700900123", "44700220050")
    start_bound(start_orviks, sim, ini)
    sim.wait("submit")
    assert wait_until(lambda: "SMSCMsgId=ID1" in log_text(data_dir, "SMSOUT-"))

    def receipt(smsc_id, recipient):
        text = (f"id:{smsc_id} sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
                "stat:DELIVRD err:000 text:Hello").encode()
        deliver(sim, "447700900123", recipient, text, esm_class=4,
                receipted_message_id=smsc_id, message_state=2)

    receipt("ID1", "44700220050")
    receipt("M404", "44700220051")  # an id the gateway never sent
    deliver(sim, "447700900124", "44700220052", b"for bob")
    assert sim.wait("deliver_resp", count=3)["status"] == "0"

    alice, bob = (data_dir / "USERS" / name / "Q" for name in ("alice", "bob"))
    assert wait_until(lambda: files(alice, ".req"), 30), read_debug_log(data_dir)[-4000:]
    [text] = [text_of(p) for p in files(alice, ".req")]
    assert key(text, "ReceiptMessageId") == "A1B2C3D4"
    assert key(text, "Data").startswith("id:A1B2C3D4 ")
    assert wait_until(lambda: files(bob, ".req"))
    # The unknown id waits for its look-ups again, in SMS-IN. The matched
    # receipt's file is deleted only after its copy reached alice's queue, so
    # it may still be listed here and gone when read.
    def waiting():
        texts = []
        for p in files(data_dir / "SMS-IN", ".rct"):
            with contextlib.suppress(FileNotFoundError):
                texts.append(text_of(p))
        return texts

    assert wait_until(lambda: any("RetryCount=1" in t for t in waiting()))
    assert [key(t, "ReceiptMessageId") for t in waiting()] == ["M404"]
    # bob has his own message and nothing else.
    assert [key(text_of(p), "Data") for p in files(bob, ".req")] == ["for bob"]


@pytest.mark.slow(45)
@pytest.mark.parametrize("outage", ["nothing listens", "never answers"])
def test_rerouted_message_waits_for_the_accounting_server(start_orviks, data_dir, smsc,
                                                          tmp_path, outage):
    # A message passed on by ReRouteReceived needs the accounting server's
    # yes. While it cannot tell, the SMSC keeps the message and is asked to
    # deliver it again (0x64, a temporary error); its next delivery after
    # the server is back goes out once. A real refusal still drops it.
    sim = smsc()
    if outage == "never answers":
        server = AccountingServer(tmp_path / "accounting")  # listens, answers once started
        port = server.port
    else:
        server, port = None, free_port()
    _, ini = settings(sim.port, {"ReRouteReceived": "any"})
    ini["ORVIK"]["SMSAccountingURL"] = f"http://127.0.0.1:{port}/account"
    start_bound(start_orviks, sim, ini)

    deliver(sim, "4411", "4499", b"passed on once")
    assert sim.wait("deliver_resp", timeout=60)["status"] == str(0x64), \
        read_debug_log(data_dir)[-3000:]
    assert "Accounting PreAuth got no answer" in read_debug_log(data_dir)
    assert not files(data_dir / "Q", ".req")

    server = server or AccountingServer(tmp_path / "accounting", port)
    server.start()
    try:
        deliver(sim, "4411", "4499", b"passed on once")  # the SMSC's next attempt
        assert sim.wait("deliver_resp", count=2)["status"] == "0"
        sent = lambda: [f for f in sim.all("submit")
                        if bytes.fromhex(f["short_message"]) == b"passed on once"]
        assert wait_until(sent), read_debug_log(data_dir)[-3000:]
        assert wait_until(lambda: "OK" in log_text(data_dir, "SMSOUT-"))

        server.set_answer("PreAuth=Deny")
        deliver(sim, "4411", "4498", b"refused")
        assert sim.wait("deliver_resp", count=3)["status"] == "0"
        assert wait_until(lambda: "Message rejected by Accounting PreAuth"
                          in read_debug_log(data_dir))
        assert [f["destination_addr"] for f in sim.all("submit")] == ["4499"]
        assert not files(data_dir / "Q", ".req")
    finally:
        server.stop()
