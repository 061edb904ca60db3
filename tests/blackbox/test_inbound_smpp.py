"""Black-box tests of inbound processing behind a real SMPP link: the npm
smpp package plays the SMSC (tools/node/smsc_sim.js on loopback) and sends
deliver_sm PDUs, which the gateway routes to a local account, joins into
one message when they are parts of a long one, and matches to the message
they report on when they are delivery receipts."""

import contextlib
import os
import pathlib
import shutil
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import SOURCE, read_debug_log, wait_until

SIM = SOURCE / "tools" / "node" / "smsc_sim.js"


class Smsc:
    """smsc_sim.js on a free loopback port, its events collected."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", str(SIM), "--port", "0"], cwd=SIM.parent, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.wait("listening")["port"])

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if parts:
                fields = dict(item.partition("=")[::2] for item in parts[1:])
                fields = {k: urllib.parse.unquote(v) for k, v in fields.items()}
                with self.lock:
                    self.events.append((parts[0], fields))

    def wait(self, word, count=1, timeout=30):
        def found():
            with self.lock:
                return [f for w, f in self.events if w == word]
        if not wait_until(lambda: len(found()) >= count, timeout):
            pytest.fail(f"no {count} {word!r} events: {self.events[-20:]}")
        return found()[count - 1]

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def close(self):
        with contextlib.suppress(OSError):
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def smsc():
    if shutil.which("node") is None or not SIM.exists():
        pytest.skip("node or tools/node/smsc_sim.js missing")
    sim = Smsc()
    yield sim
    sim.close()


def settings(port, section=None, extra=None):
    name = f"SMPP - 127.0.0.1:{port}"
    ini = {"ORVIK": {"Modem1": name, "Debug": "Yes", "RetryDelay": "0"},
           name: {"UserName": "gw", "Password": "pw", "ReceiveSingleConnection": "Yes"}}
    ini[name].update(section or {})
    ini.update(extra or {})
    return name, ini


def files(directory, suffix):
    directory = pathlib.Path(directory)
    return sorted(p for p in directory.rglob("*") if p.is_file() and p.name.lower().endswith(suffix.lower())) \
        if directory.exists() else []


def text_of(path):
    return path.read_bytes().decode()


def key(text, name):
    for line in text.split("\r\n"):
        if line.startswith(name + "="):
            return line[len(name) + 1:]
    return None


def log_text(data_dir, prefix):
    return "".join(p.read_bytes().decode("utf-8", "replace") for p in pathlib.Path(data_dir).glob(prefix + "*.LOG"))


def deliver(sim, sender, recipient, message, **fields):
    extra = " ".join(f"{k}={v}" for k, v in fields.items())
    sim.command(f"deliver source_addr={sender} destination_addr={recipient} "
                f"short_message={message.hex()} {extra}".strip())


def test_received_messages_are_routed_by_the_routing_table(start_orviks, data_dir, smsc):
    name, ini = settings(smsc.port, {"RouteLocal": "table"},
                         {"Inbound SMS Routing": {"alice": "44*,!447*"}})
    start_orviks(orvik=ini)
    smsc.wait("bind")
    deliver(smsc, "4411", "4412", b"for alice")
    deliver(smsc, "4411", "4471", b"for nobody")
    assert smsc.wait("deliver_resp", 2)["status"] == "0"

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
    _, ini = settings(smsc.port)
    start_orviks(orvik=ini)
    smsc.wait("bind")
    parts = {1: b"Three parts ", 2: b"arrive out ", 3: b"of order."}
    for count, seq in enumerate((2, 3, 2, 1), start=1):  # part 2 twice
        udh = bytes([5, 0, 3, 0x5A, 3, seq])
        deliver(smsc, "447700900123", "1234", udh + parts[seq], esm_class=0x40)
        assert smsc.wait("deliver_resp", count)["status"] == "0"
        time.sleep(1)
    joined = lambda: files(data_dir / "SMS-IN", ".SMS")
    assert wait_until(joined, 20), read_debug_log(data_dir)[-4000:]
    time.sleep(2)
    assert len(joined()) == 1
    text = text_of(joined()[0])
    assert key(text, "Data") == "Three parts arrive out of order."
    assert key(text, "Sender") == "447700900123"
    assert not files(data_dir / "SMS-IN", ".SAR")


def test_receipt_is_matched_and_delivered_to_the_submitting_account(start_orviks, data_dir, smsc):
    (data_dir / "USERS" / "alice").mkdir(parents=True)
    (data_dir / "USERS" / "alice" / "RECV.FLG").write_bytes(b"")
    _, ini = settings(smsc.port)
    queue = data_dir / "Q"
    queue.mkdir()
    (queue / "A1B2C3D4.writing").write_bytes(
        b"[SMS]\r\nPhoneNumber=+4477\r\nSender=+4478\r\nData=Hello\r\n"
        b"ReceiptRequested=Yes\r\nSubmitUser=alice\r\n")
    os.rename(queue / "A1B2C3D4.writing", queue / "A1B2C3D4.REQ")
    start_orviks(orvik=ini)
    smsc.wait("submit")
    smsc_id = "ID1"  # the simulator numbers its message ids from 1
    assert wait_until(lambda: "SMSCMsgId=ID1" in log_text(data_dir, "SMSOUT-"))

    receipt = (f"id:{smsc_id} sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
               "stat:DELIVRD err:000 text:Hello").encode()
    deliver(smsc, "4477", "4478", receipt, esm_class=4, receipted_message_id=smsc_id,
            message_state=2)
    assert smsc.wait("deliver_resp")["status"] == "0"

    inbox = data_dir / "USERS" / "alice" / "Q"
    assert wait_until(lambda: files(inbox, ".req"), 30), read_debug_log(data_dir)[-4000:]
    text = text_of(files(inbox, ".req")[0])
    assert text.startswith("[SMS]\r\n")
    assert key(text, "Data").startswith("id:A1B2C3D4 sub:001")
    assert key(text, "ReceiptMessageId") == "A1B2C3D4"
    assert key(text, "ReceiptDelivered") == "Yes"
    assert key(text, "PhoneNumber") == "+4478" and key(text, "Sender") == "+4477"
    assert "SMSCReceiptMsgId=A1B2C3D4;SMSCReceiptMsgIdOrig=ID1" in log_text(data_dir, "SMSIN-")
