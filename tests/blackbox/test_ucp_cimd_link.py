"""UCP/EMI and CIMD2 client links of the gateway against the scripted SMSCs
(tools/ucp_smsc_sim.py, tools/cimd_smsc_sim.py) on loopback, with tshark's
ucp and cimd dissectors judging every frame both sides sent: login and
submit on the wire, receipts back to our own id, received messages, login
failures, the reject list, a dropped link, keep-alive, the receive port
with the address restrictions, and a missing engine."""

import contextlib
import http.server
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

import pytest

import conftest
from conftest import (SOURCE, free_port, link_settings, log_text, need_program, queue_file,
                      read_debug_log, wait_until)
from web_helpers import curl
from wire_capture import (MARK_FIELDS, hex_dump_segments, is_marked, marked_filter, pcap_file, tcp_frames,
                          tshark)

TOOLS = SOURCE / "tools"
sys.path.insert(0, str(TOOLS))
import ucp_smsc_sim  # noqa: E402  (frame builder for hand-made peers)

PROTOCOLS = {
    "ucp": {"prefix": "UCP", "sim": TOOLS / "ucp_smsc_sim.py", "refuse": "--nack",
            "refuse_first": "--nack-first", "reject_key": "UCPRejectErrorCodes", "code": "24",
            "alive": "--alert"},
    "cimd": {"prefix": "CIMD", "sim": TOOLS / "cimd_smsc_sim.py", "refuse": "--error",
             "refuse_first": "--error-first", "reject_key": "CIMDRejectErrorCodes",
             "code": "300", "alive": "--alive"},
}


# ---- The SMSC ------------------------------------------------------------------

class Sim:
    """One scripted SMSC; its JSON-lines log and hex dump of the wire."""

    def __init__(self, tmp_path, protocol, args, tag):
        self.protocol = protocol
        self.log = tmp_path / f"{tag}.jsonl"
        self.capture = tmp_path / f"{tag}.txt"
        self.tmp_path = tmp_path
        port_file = tmp_path / f"{tag}.port"
        command = [sys.executable, str(PROTOCOLS[protocol]["sim"]), "--log", str(self.log),
                   "--capture", str(self.capture)]
        connect = any(a.startswith("--connect") for a in args)
        if not connect:
            command += ["--port", "0", "--port-file", str(port_file)]
        self.proc = subprocess.Popen(command + list(args), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.port = None
        if not connect:
            assert wait_until(port_file.exists, 30), "simulator did not start"
            self.port = int(port_file.read_text())

    def records(self):
        if not self.log.exists():
            return []
        lines = self.log.read_text().splitlines()
        return [json.loads(line) for line in lines if line.endswith("}")]

    def incoming(self, **match):
        return [r for r in self.records() if r.get("dir") == "in" and r.get("problem") is None
                and all(r.get(k) == v for k, v in match.items())]

    def wait_in(self, count=1, timeout=30, **match):
        if not wait_until(lambda: len(self.incoming(**match)) >= count, timeout):
            pytest.fail(f"no {count} frames {match}; log: {self.records()[-20:]}")
        return self.incoming(**match)[count - 1]

    def tshark(self, *fields, display_filter=None):
        """Rows of the fields of every frame in the capture, decoded as the
        protocol on the simulator's side."""
        # The client's side is port 40000, the simulator's 7777.
        segments = hex_dump_segments(self.capture.read_text())
        pcap = pcap_file(self.tmp_path / (self.capture.stem + ".pcap"),
                         tcp_frames(segments, 40000, 7777, directed=True))
        command = ["-d", f"tcp.port==7777,{self.protocol}", "-T", "fields", "-E", "separator=\t"]
        if display_filter:
            command += ["-Y", display_filter]
        for f in fields:
            command += ["-e", f]
        return [line.split("\t") for line in tshark(pcap, *command).splitlines()]

    def assert_all_frames_clean(self):
        # One tshark run: the frames of the protocol and the marked ones,
        # told apart by their marks.
        rows = self.tshark("frame.number", *MARK_FIELDS,
                           display_filter=f"{self.protocol} || {marked_filter('warning')}")
        bad = [[n] for n, malformed, severities in rows if is_marked(malformed, severities.split(","), "warning")]
        assert bad == [], f"frames marked by tshark: {bad}"
        decoded = [[n] for n, malformed, severities in rows
                   if not is_marked(malformed, severities.split(","), "warning")]
        assert decoded, "tshark decoded nothing"

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


@pytest.fixture
def sim(tmp_path):
    need_program("tshark", "tshark")
    started = []

    def start(protocol, *args):
        s = Sim(tmp_path, protocol, args, f"{protocol}-{len(started)}")
        started.append(s)
        return s

    yield start
    for s in started:
        s.close()


# ---- The gateway ---------------------------------------------------------------------

def orvik(protocol, port, settings=None, extra=None):
    name = f"{PROTOCOLS[protocol]['prefix']} - 127.0.0.1:{port}"
    main = {"InitRetryDelay": "1", "InitRetryDelayMultiplier": "0", **(extra or {})}
    section = {"UserName": "gwuser", "Password": "secret", **(settings or {})}
    return name, link_settings(name, section, main)


def gone(path, timeout=40):
    return wait_until(lambda: not path.exists(), timeout)


def stop_cleanly(gateway):
    gateway.request_stop()
    assert gateway.wait_exit(60) == 0, gateway.stderr_text()[-3000:]


def login_of(s):
    if s.protocol == "ucp":
        frame = s.wait_in(ot=60, type="O")
        return frame["fields"][0], bytes.fromhex(frame["fields"][4]).decode()
    frame = s.wait_in(op=1)
    params = dict(frame["params"])
    return params["10"] if "10" in params else params.get(10), None


def submits(s):
    return s.incoming(ot=51, type="O") if s.protocol == "ucp" else s.incoming(op=3)


# ---- Tests -------------------------------------------------------------------------------

@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_login_submit_and_receipt_to_our_id(start_orviks, data_dir, sim, protocol):
    s = sim(protocol, "--user", "gwuser", "--password", "secret", "--receipts")
    name, ini = orvik(protocol, s.port, {"Receive": "Yes"})
    path = queue_file(data_dir, "A1B2C3D4.REQ", {"PhoneNumber": "447700900123", "Sender": "12345",
                                                 "Data": "Hello", "ReceiptRequested": "Yes"})
    gateway = start_orviks(orvik=ini)
    assert gone(path), read_debug_log(data_dir)[-3000:]
    assert wait_until(lambda: f"OK -- {name}" in log_text(data_dir, "SMSOUT-"))
    # The receipt comes back under the queue file's name, not the SMSC's id.
    assert wait_until(lambda: "stat:DELIVRD" in log_text(data_dir, "SMSIN-"), 30), \
        read_debug_log(data_dir)[-3000:]
    assert "A1B2C3D4" in log_text(data_dir, "SMSIN-")

    # Long and UCS-2 texts, as the web submission splits and codes them.
    for recipient, sender, text in [("447700900123", "12345", "x" * 300),
                                    ("447700900124", "Zint", "Ωμέγα €")]:
        query = urllib.parse.urlencode({"PhoneNumber": recipient, "Sender": sender, "Text": text})
        with urllib.request.urlopen(f"http://127.0.0.1:{gateway.web_port}/?{query}",
                                    timeout=30) as reply:
            assert b"Message Submitted" in reply.read()
    assert wait_until(lambda: len(submits(s)) >= 4 and not list((data_dir / "Q").glob("*.REQ")),
                      60), read_debug_log(data_dir)[-3000:]
    stop_cleanly(gateway)

    sent = submits(s)
    if protocol == "ucp":
        first = sent[0]
        assert (first["adc"], first["oadc"], first["text"]) == ("447700900123", "12345", "Hello")
        assert (first["nrq"], first["mt"]) == ("1", "3")
        parts = [f for f in sent if f["adc"] == "447700900123" and f["mt"] == "4"]
        assert len(parts) == 2 and all(f["xser"].startswith("01") for f in parts), parts
        ucs2 = [f for f in sent if f["adc"] == "447700900124"]
        assert ucs2 and ucs2[0]["otoa"] == "5039" and ucs2[0]["oadc"] == "Zint"
        assert ucs2[0]["mt"] == "4" and "020108" in ucs2[0]["xser"], ucs2  # DCS 08: UCS-2
        texts = [row[0] for row in s.tshark("ucp.parm.AMsg", display_filter="ucp.hdr.OT == 51")]
        assert any("Hello" in t for t in texts), texts
    else:
        first = dict((str(c), v) for c, v in sent[0]["params"])
        assert (first["21"], first["23"], sent[0]["text"]) == ("447700900123", "12345", "Hello")
        parts = [dict((str(c), v) for c, v in f["params"]) for f in sent[1:]]
        assert sum(1 for p in parts if "32" in p) == 2, parts
        assert any(p.get("30") == "8" and "34" in p for p in parts), parts
        assert any(p.get("27") for p in parts), parts
    assert login_of(s)[0] == "gwuser"
    s.assert_all_frames_clean()


def sent_message(s, frame):
    """(udh hex, text) of one submit as the handset would read it."""
    if s.protocol == "cimd":
        params = {int(c): v for c, v in frame["params"]}
        udh = params.get(32, "").upper()
        if 34 in params:
            data = bytes.fromhex(params[34])
            return udh, data.decode("utf-16-be") if params.get(30) == "8" else data.hex()
        return udh, frame["text"]
    if frame["mt"] == "3":
        return "", frame["text"]
    xser, items = bytes.fromhex(frame["xser"]), {}
    while len(xser) >= 2:
        items[xser[0]] = xser[2:2 + xser[1]]
        xser = xser[2 + xser[1]:]
    udh, dcs, data = items.get(1, b""), items.get(2, b"\x04")[0], bytes.fromhex(frame["msg"])
    if dcs == 8:
        return udh.hex().upper(), data.decode("utf-16-be")
    if dcs == 0 and not udh:
        return "", ucp_smsc_sim.unpack7(data, int(frame["nb"]) // 7)
    return udh.hex().upper(), data.hex()


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_text_arrives_as_it_was_given(start_orviks, data_dir, sim, protocol):
    # Greek capitals of the GSM alphabet, Greek that needs UCS-2 (nothing in
    # it may be folded to Latin letters), and a long text whose parts must
    # leave in their order.
    s = sim(protocol)
    name, ini = orvik(protocol, s.port)
    gateway = start_orviks(orvik=ini)
    long_text = "".join(chr(ord("a") + i % 26) for i in range(300))
    texts = {"447700900201": "\u0394\u03a6\u0393 \u039b\u03a9\u03a0",
             "447700900202": "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
             "447700900203": long_text}
    for recipient, text in texts.items():
        query = urllib.parse.urlencode({"PhoneNumber": recipient, "Sender": "12345", "Text": text})
        with urllib.request.urlopen(f"http://127.0.0.1:{gateway.web_port}/?{query}",
                                    timeout=30) as reply:
            assert b"Message Submitted" in reply.read()
    assert wait_until(lambda: len(submits(s)) >= 4, 60), read_debug_log(data_dir)[-3000:]
    assert wait_until(lambda: log_text(data_dir, "SMSOUT-").count(f"OK -- {name}") >= 4)
    stop_cleanly(gateway)

    received = {}
    for frame in submits(s):
        recipient = frame["adc"] if protocol == "ucp" else dict(
            (int(c), v) for c, v in frame["params"])[21]
        received.setdefault(recipient, []).append(sent_message(s, frame))
    assert received["447700900201"] == [("", texts["447700900201"])]
    assert received["447700900202"] == [("", texts["447700900202"])]
    parts = received["447700900203"]
    assert [udh[-4:] for udh, _ in parts] == ["0201", "0202"], parts
    # What the log says was sent is what the SMSC got.
    assert texts["447700900201"] in log_text(data_dir, "SMSOUT-")


@pytest.fixture
def recording_server():
    """An HTTP server on loopback that records each request's path and
    answers an empty text/plain body."""
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            requests.append(self.path)
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1], requests
    server.shutdown()
    server.server_close()


# The receipt comes over the link, or over the receive port; an SMSC may
# send one though the message asked for none.
@pytest.mark.parametrize("road", ["link", "link-unasked", "receive-port"])
@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_receipt_after_a_restart_finds_its_message(start_orviks, data_dir, sim, protocol, road,
                                                   recording_server):
    first = sim(protocol)
    receive_port = free_port()
    name, ini = orvik(protocol, first.port, {"Receive": "Yes", **(
        {"ReceivePort": str(receive_port)} if road == "receive-port" else {})})
    asked = {} if road == "link-unasked" else {"ReceiptRequested": "Yes"}
    path = queue_file(data_dir, "A1B2C3D4.REQ", {"PhoneNumber": "447700900123", "Sender": "12345",
                                                 "Data": "Hello", "SubmitUser": "shop", **asked})
    gateway = start_orviks(orvik=ini)
    assert gone(path), read_debug_log(data_dir)[-3000:]
    stop_cleanly(gateway)
    first.close()
    # The SMSC's name of the message, as its answer gave it.
    if protocol == "ucp":
        [ack] = [r for r in first.records()
                 if r.get("dir") == "out" and r.get("type") == "R" and r.get("ot") == 51]
        destination, stamp = ack["fields"][2].split(":")
        report = f"{destination}|12345|{stamp}|0"
    else:
        [ack] = [r for r in first.records() if r.get("dir") == "out" and r.get("op") == 53]
        params = {int(c): v for c, v in ack["params"]}
        destination, stamp = params[21], params[60]
        report = f"{destination}|{stamp}|4"

    # A new process knows nothing of the message but what it stored. The
    # receipt goes on to the application's URL as the guide shows.
    hook_port, requests = recording_server
    ini["ORVIK"]["ReceiveSMSCommand1"] = (f"id:* http://127.0.0.1:{hook_port}/receipt?"
                                          "id=@@RECEIPTMESSAGEID@@&text=@@FULLSMS@@ No")
    if road == "receive-port":
        gateway = start_orviks(orvik=ini)
        gateway.wait_for_log(f"{PROTOCOLS[protocol]['prefix']} Receive started on port {receive_port}", 30)
        second = sim(protocol, "--connect", f"127.0.0.1:{receive_port}", "--report", report)
    else:
        second = sim(protocol, "--port", str(first.port), "--report", report)
        gateway = start_orviks(orvik=ini)
    # The link logs the receipt as it came; the receipt worker, once it has
    # found the message, logs it again under the gateway's id.
    assert wait_until(lambda: "SMSCReceiptMsgId=A1B2C3D4" in log_text(data_dir, "SMSIN-"), 30), \
        log_text(data_dir, "SMSIN-") + read_debug_log(data_dir)[-3000:]
    line = [ln for ln in log_text(data_dir, "SMSIN-").splitlines() if "Id=A1B2C3D4" in ln][0]
    assert "id:A1B2C3D4 " in line and "stat:DELIVRD" in line, line
    assert wait_until(lambda: not [p for p in (data_dir / "SMS-IN").rglob("*")
                                   if p.suffix.lower() == ".rct"], 30)
    assert wait_until(lambda: requests, 30)
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(requests[0]).query)
    assert query["id"] == ["A1B2C3D4.req"] and "stat:DELIVRD" in query["text"][0], requests
    stop_cleanly(gateway)
    second.close()


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_login_failure_text_and_status_file(start_orviks, data_dir, sim, protocol):
    s = sim(protocol, "--user", "gwuser", "--password", "other")
    name, ini = orvik(protocol, s.port)
    gateway = start_orviks(orvik=ini)
    word = PROTOCOLS[protocol]["prefix"]
    expected = (f"{word} Failure -- Unable to login to {word} server with specified "
                "parameters:  ")
    status = data_dir / f"{word} - 127.0.0.1-{s.port}.ERR"
    assert wait_until(lambda: status.exists() and status.read_text().startswith(expected)), \
        read_debug_log(data_dir)[-3000:]
    assert f"System,,{name},{expected}" in log_text(data_dir, "SMSOUT-")
    stop_cleanly(gateway)
    s.assert_all_frames_clean()


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_reject_list_fails_for_good_and_other_codes_retry(start_orviks, data_dir, sim, protocol):
    p = PROTOCOLS[protocol]
    s = sim(protocol, p["refuse"], p["code"], p["refuse_first"], "2")
    name, ini = orvik(protocol, s.port, extra={p["reject_key"]: p["code"]})
    final = queue_file(data_dir, "F1.REQ", {"PhoneNumber": "222", "Sender": "333",
                                            "Data": "never", "ReceiptRequested": "Yes"})
    gateway = start_orviks(orvik=ini)
    assert gone(final), read_debug_log(data_dir)[-3000:]
    assert (data_dir / "Q" / "F1.ERR").exists()
    assert wait_until(lambda: "stat:REJECTD" in log_text(data_dir, "SMSIN-"), 30)
    stop_cleanly(gateway)

    # The same code without a reject list is retried; the third submit goes through.
    (data_dir / "Q" / "F1.ERR").unlink()
    name, ini = orvik(protocol, s.port)
    retried = queue_file(data_dir, "R1.REQ", {"PhoneNumber": "222", "Data": "later"})
    gateway = start_orviks(orvik=ini)
    assert gone(retried, 60), read_debug_log(data_dir)[-3000:]
    assert not (data_dir / "Q" / "R1.ERR").exists()
    assert "Retry Pending - " in log_text(data_dir, "SMSOUT-")
    assert wait_until(lambda: f"OK -- {name}" in log_text(data_dir, "SMSOUT-"))
    assert len(submits(s)) == 3
    stop_cleanly(gateway)
    s.assert_all_frames_clean()


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_dropped_link_reconnects_and_sends_once(start_orviks, data_dir, sim, protocol):
    s = sim(protocol, "--drop-on-submit", "1")
    name, ini = orvik(protocol, s.port)
    path = queue_file(data_dir, "D1.REQ", {"PhoneNumber": "111", "Data": "once"})
    gateway = start_orviks(orvik=ini)
    assert gone(path, 60), read_debug_log(data_dir)[-3000:]
    logins = s.incoming(ot=60, type="O") if protocol == "ucp" else s.incoming(op=1)
    assert len(logins) == 2
    assert len(submits(s)) == 2  # the one dropped unanswered and the one accepted
    assert log_text(data_dir, "SMSOUT-").count(f"OK -- {name}") == 1
    stop_cleanly(gateway)


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_received_message_keep_alive_and_unstored_refusal(start_orviks, data_dir, sim, protocol):
    p = PROTOCOLS[protocol]
    s = sim(protocol, "--mo", "447700900999|12345|Hi there", p["alive"])
    name, ini = orvik(protocol, s.port, {"Receive": "Yes", "KeepAlive": "1"})
    gateway = start_orviks(orvik=ini)
    assert wait_until(lambda: "447700900999" in log_text(data_dir, "SMSIN-"), 30), \
        read_debug_log(data_dir)[-3000:]
    assert "Hi there" in log_text(data_dir, "SMSIN-")
    # The idle link sends its own keep-alive and answers the SMSC's.
    if protocol == "ucp":
        s.wait_in(ot=31, type="O")
        assert s.wait_in(ot=31, type="R")["fields"][0] == "A"
    else:
        s.wait_in(op=40)
        s.wait_in(op=90)
    stop_cleanly(gateway)

    # The inbound directory cannot be written: the SMSC is told to deliver again.
    inbound = data_dir / "SMS-IN"
    inbound.mkdir(exist_ok=True)
    inbound.rename(data_dir / "SMS-IN.away")
    inbound.write_bytes(b"")
    s2 = sim(protocol, "--mo", "447700900888|12345|Keep me")
    name, ini = orvik(protocol, s2.port, {"Receive": "Yes"})
    gateway = start_orviks(orvik=ini)
    if protocol == "ucp":
        answer = s2.wait_in(ot=52, type="R")
        assert answer["fields"][0] == "N", answer
    else:
        answer = s2.wait_in(op=70)
        assert "900" in [str(c) for c, _ in answer["params"]], answer
    assert "447700900888" not in log_text(data_dir, "SMSIN-")
    stop_cleanly(gateway)
    s.assert_all_frames_clean()


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_receive_port_takes_the_smscs_own_connections(start_orviks, data_dir, sim, protocol):
    main_port, receive_port = free_port(), free_port()
    name, ini = orvik(protocol, main_port, {"Receive": "Yes", "ReceivePort": str(receive_port)},
                      extra={"InitRetryDelay": "300"})
    ini["IPRestrictions"] = {"Allowed1": "127.0.0.1"}
    gateway = start_orviks(orvik=ini)
    word = PROTOCOLS[protocol]["prefix"]
    gateway.wait_for_log(f"{word} Receive started on port {receive_port}", 30)

    s = sim(protocol, "--connect", f"127.0.0.1:{receive_port}", "--mo", "447700900777|555|Via port")
    assert wait_until(lambda: "447700900777" in log_text(data_dir, "SMSIN-"), 30), \
        read_debug_log(data_dir)[-3000:]
    assert s.proc.wait(timeout=30) == 0

    def inbound_texts():
        # The inbound worker turns the .in file into its .SMS copy and
        # deletes it meanwhile: a file listed may be gone when read, and a
        # temporary is only half written.
        texts = []
        for f in (data_dir / "SMS-IN").glob("*"):
            if f.name.startswith(".tmp-") or not f.is_file():
                continue
            with contextlib.suppress(FileNotFoundError):
                texts.append(f.read_text(errors="replace"))
        return [t for t in texts if "447700900777" in t]

    assert wait_until(inbound_texts)
    inbound = inbound_texts()
    # What such connections bring is the link's: the file names it, so that
    # its receipts are found where the link stored their messages.
    assert inbound and all(f"ModemName={name}\n" in t for t in inbound), inbound

    # A peer outside the allowed list is refused unread.
    with socket.socket() as peer:
        peer.bind(("127.0.0.2", 0))
        peer.connect(("127.0.0.1", receive_port))
        peer.settimeout(30)
        fields = [""] * 33
        fields[0], fields[1], fields[18], fields[20] = "555", "447700900666", "3", b"no".hex()
        if protocol == "ucp":
            peer.sendall(b"\x02" + ucp_smsc_sim.build(1, "O", 52, fields) + b"\x03")
        else:
            import cimd_smsc_sim
            peer.sendall(b"\x02" + cimd_smsc_sim.build(20, 2, [(21, "555"), (23, "447700900666"),
                                                               (33, "no")]) + b"\x03")
        # Closed unanswered: an end of stream, or a reset when the close
        # found our frame unread.
        try:
            answer = peer.recv(100)
        except ConnectionResetError:
            answer = b""
        assert answer == b""
    assert wait_until(lambda: "127.0.0.2 refused by IP restrictions" in read_debug_log(data_dir))
    assert "447700900666" not in log_text(data_dir, "SMSIN-")
    stop_cleanly(gateway)
    s.assert_all_frames_clean()


def rss_kb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise AssertionError("no VmRSS")


def peak_rss_kb_while(pid, target, count):
    """Runs target(n) for n below count, each on a thread of its own; the
    highest VmRSS of pid read while any runs."""
    threads = [threading.Thread(target=target, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    peak = rss_kb(pid)
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_kb(pid))
        time.sleep(0.05)
    return peak


def receive_gateway(start_orviks, protocol, extra):
    receive_port = free_port()
    name, ini = orvik(protocol, free_port(), {"Receive": "Yes", "ReceivePort": str(receive_port)},
                      extra={"InitRetryDelay": "300", **extra})
    gateway = start_orviks(orvik=ini)
    gateway.wait_for_log(f"{PROTOCOLS[protocol]['prefix']} Receive started on port {receive_port}",
                         30)
    return gateway, receive_port


def deliver_via_port(sim, data_dir, protocol, port, number):
    s = sim(protocol, "--connect", f"127.0.0.1:{port}", "--mo", f"{number}|555|After the flood")
    assert wait_until(lambda: number in log_text(data_dir, "SMSIN-"), 30), \
        read_debug_log(data_dir)[-3000:]
    assert s.proc.wait(timeout=30) == 0


def test_receive_port_outlives_a_descriptor_flood(start_orviks, data_dir, sim):
    """1,100 connections dripping a frame that never ends, against a gateway
    limited to 1,024 descriptors: accepts fail and are logged, and once the
    peers leave, the port takes connections again, the web port serves, and
    the engine has let go of every session's input."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 2500:
        pytest.skip("needs 2,500 descriptors for the peers")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 2500), hard))
    # The port limit above the descriptors, so that accept itself fails.
    gateway, port = receive_gateway(start_orviks, "ucp", {"MaxConnectionsPerPort": "5000",
                                                          "MaxConnectionsPerAddress": "100"})
    resource.prlimit(gateway.pid, resource.RLIMIT_NOFILE, (1024, 1024))
    deliver_via_port(sim, data_dir, "ucp", port, "447700900111")
    time.sleep(2)
    before = rss_kb(gateway.pid)

    partial = b"\x02" + b"01/00045/O/52/" + b"7" * 60000  # no ETX
    peers = []
    try:
        for i in range(1100):
            peer = socket.socket()
            peer.settimeout(5)
            peer.bind((f"127.0.1.{1 + i // 90}", 0))
            try:
                peer.connect(("127.0.0.1", port))
                peer.sendall(partial)
            except OSError:
                pass  # past the backlog of a gateway out of descriptors
            peers.append(peer)
        assert wait_until(lambda: "Error accepting connection" in read_debug_log(data_dir), 60)
        held = rss_kb(gateway.pid)
    finally:
        for peer in peers:
            peer.close()
    assert held > before + 60000, (before, held)  # the dripped input was held

    # The same listener goes on: a message through the port, and a web
    # submission (descriptors are back).
    assert wait_until(lambda: len(os.listdir(f"/proc/{gateway.pid}/fd")) < 200, 60)
    deliver_via_port(sim, data_dir, "ucp", port, "447700900222")
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=4477009003&Text=after")
    assert reply.status == 200 and "Message Submitted" in reply.text, reply.text
    # What the links held is given back: what stays (the allocator's pools
    # of a thousand threads) is a small part of the 60 MB they held.
    assert wait_until(lambda: rss_kb(gateway.pid) < before + 32000, 60), \
        (before, held, rss_kb(gateway.pid))
    stop_cleanly(gateway)


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_receive_port_limits_and_idle_time(start_orviks, data_dir, sim, protocol):
    """The receive port has the limits of the other server ports: connections
    from one address, and a connection that completes no frame is closed
    after ReceivePortIdleTime."""
    gateway, port = receive_gateway(start_orviks, protocol, {"MaxConnectionsPerAddress": "2",
                                                             "ReceivePortIdleTime": "3"})
    word = PROTOCOLS[protocol]["prefix"]
    peers = [socket.create_connection(("127.0.0.1", port)) for _ in range(3)]
    try:
        assert wait_until(lambda: "Too many connections - refused 127.0.0.1"
                          in read_debug_log(data_dir), 30)
        for peer in peers[:2]:
            peer.settimeout(30)
            peer.sendall(b"\x02" + b"0")  # a frame begun that never ends
        started = time.monotonic()
        closed_after = []
        for peer in peers[:2]:
            while True:
                try:
                    if peer.recv(100) == b"":
                        break
                except ConnectionResetError:
                    break
            closed_after.append(time.monotonic() - started)
        assert all(2 <= t < 20 for t in closed_after), closed_after
        assert f"{word} connection from 127.0.0.1 closed: no complete frame in 3 s" \
            in read_debug_log(data_dir)
    finally:
        for peer in peers:
            peer.close()
    # A connection that delivers is not cut.
    deliver_via_port(sim, data_dir, protocol, port, "447700900333")
    stop_cleanly(gateway)


def test_missing_engines_fail_with_their_texts(start_orviks, data_dir, tmp_path, monkeypatch):
    # The program alone, without the libraries that are built beside it.
    alone = tmp_path / "alone"
    alone.mkdir()
    shutil.copy2(conftest.BIN / "orviks", alone / "orviks")
    monkeypatch.setattr(conftest, "BIN", alone)
    ini = {"ORVIK": {"Modem1": "UCP - 127.0.0.1:1", "Modem2": "CIMD - 127.0.0.1:2",
                     "InitRetryDelay": "1"}}
    gateway = start_orviks(orvik=ini)
    for status, text in [
            ("UCP - 127.0.0.1-1.ERR", "UCP Failure -- Support DLL GADDRO.DLL did not initialize"),
            ("CIMD - 127.0.0.1-2.ERR", "CIMD Failure -- Support DLL HESPEL.DLL did not initialize")]:
        assert wait_until(lambda: (data_dir / status).exists()
                          and (data_dir / status).read_text() == text), status
    stop_cleanly(gateway)


@pytest.mark.parametrize("protocol", ["ucp", "cimd"])
def test_debug_log_never_shows_the_link_password(start_orviks, data_dir, sim, protocol):
    """With Debug on, the frames sent are logged, the login among them: its
    password shows as "****", neither as text nor as the hexadecimal a UCP
    login carries it in."""
    s = sim(protocol, "--user", "gwuser", "--password", "Pa55-w0rd")
    _, ini = orvik(protocol, s.port, {"Password": "Pa55-w0rd"})
    gateway = start_orviks(orvik=ini)
    assert login_of(s)[0] == "gwuser"
    connected = f"{PROTOCOLS[protocol]['prefix']} connection OK"
    assert wait_until(lambda: connected in read_debug_log(data_dir)), read_debug_log(data_dir)[-3000:]
    stop_cleanly(gateway)
    logged = (read_debug_log(data_dir) + gateway.stderr_text()).lower()
    for shown in ["Pa55-w0rd", b"Pa55-w0rd".hex()]:
        assert shown.lower() not in logged, shown
    if protocol == "ucp":
        assert "/****/" in logged  # the login is still logged, its password masked
