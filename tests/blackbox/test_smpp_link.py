"""SMPP client links of the gateway against the npm smpp package as the SMSC
(tools/node/smsc_sim.js) on loopback, with tshark judging every PDU the
gateway sends: bind kinds and versions, the submit on the wire, message ids
for receipts, throttling, final failures, reconnection, the window, enquire
links, received messages (and the temporary error when they cannot be
stored), TLS, and hostile input from the SMSC."""

import contextlib
import socket
import ssl
import struct
import subprocess
import threading
import time

import pytest

from conftest import link_settings, log_text, queue_file, read_debug_log, wait_until
from smpp_peers import start_bound
from web_helpers import curl


# ---- A TLS front for the SMSC ------------------------------------------------------

class TlsProxy:
    """A TLS server on loopback that passes the plain bytes to the SMSC."""

    def __init__(self, tmp_path, target_port):
        cert, key = tmp_path / "smsc-cert.pem", tmp_path / "smsc-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.handshakes = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                raw, _ = self.listener.accept()
                tls = self.context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                if self.listener.fileno() < 0:
                    return
                continue
            self.handshakes += 1
            plain = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self._pump, args=(tls, plain), daemon=True).start()
            threading.Thread(target=self._pump, args=(plain, tls), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except (OSError, ssl.SSLError):
            pass
        for s in (source, sink):
            with contextlib.suppress(OSError):
                s.shutdown(socket.SHUT_RDWR)

    def close(self):
        self.listener.close()


# ---- The gateway ---------------------------------------------------------------------

def orvik(port, settings=None, extra=None):
    name = f"SMPP - 127.0.0.1:{port}"
    section = {"UserName": "gwuser", "Password": "secret", **(settings or {})}
    main = {"InitRetryDelay": "1", "SMPPThrottleErrorDelay": "1", **(extra or {})}
    return name, link_settings(name, section, main)


def gone(path, timeout=30):
    return wait_until(lambda: not path.exists(), timeout)


def stop_cleanly(gateway):
    gateway.request_stop()
    assert gateway.wait_exit(60) == 0, gateway.stderr_text()[-3000:]


def receipt_text(smsc_id):
    return (f"id:{smsc_id} sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
            "stat:DELIVRD err:000 text:Hello").encode().hex()


def deliver_sm_with_long_tlv():
    """A deliver_sm whose mandatory fields are sound, followed by a TLV
    that claims 256 octets where one follows."""
    body = (b"\x00" + b"\x01\x01" + b"4411\x00" + b"\x01\x01" + b"555\x00" +
            b"\x00\x00\x00" + b"\x00" + b"\x00" + b"\x00\x00\x00\x00" + b"\x00" +
            struct.pack(">HH", 0x0204, 256) + b"\x01")
    return (struct.pack(">IIII", 16 + len(body), 5, 0, 4) + body).hex()


SUBMIT_SM = "0x00000004"
BIND_IDS = {"transmitter": "0x00000002", "transceiver": "0x00000009"}


# ---- Tests -------------------------------------------------------------------------------

@pytest.mark.parametrize("version,interface,kind", [
    ("v3.3", 0x33, "transmitter"),
    ("v3.4", 0x34, "transceiver"),
])
def test_bind_submit_and_receipt(start_orviks, data_dir, smsc, capture, version, interface, kind):
    sim = smsc()
    cap = capture(sim.port, gateway_listens=False)
    name, ini = orvik(sim.port, {"SMPPVersion": version,
                                 "ReceiveSingleConnection": "Yes" if kind == "transceiver" else "No"})
    path = queue_file(data_dir, "A1B2C3D4.REQ", {"PhoneNumber": "+4477", "Sender": "+4478",
                                                 "Data": "Hello", "ReceiptRequested": "Yes"})
    gateway = start_orviks(orvik=ini)

    bind = sim.wait("bind")
    assert bind["command"] == "bind_" + kind
    assert (bind["system_id"], bind["password"]) == ("gwuser", "secret")
    assert int(bind["interface_version"]) == interface
    submit = sim.wait("submit")
    assert (submit["source_addr_ton"], submit["source_addr"]) == ("1", "4478")
    assert (submit["destination_addr"], submit["data_coding"], submit["esm_class"]) == ("4477", "0", "0")
    assert bytes.fromhex(submit["short_message"]) == b"Hello"
    assert submit["registered_delivery"] == "1"
    assert gone(path), read_debug_log(data_dir)[-3000:]
    assert wait_until(lambda: f"OK -- {name}" in log_text(data_dir, "SMSOUT-"))
    assert "SMSCMsgId=ID1" in log_text(data_dir, "SMSOUT-")

    if kind == "transceiver":
        # The receipt names the SMSC's id; the stored id turns it back into ours.
        sim.command("deliver source_addr=4477 destination_addr=4478 esm_class=4 "
                    f"short_message={receipt_text('ID1')} receipted_message_id=ID1 message_state=2")
        assert sim.wait("deliver_resp")["status"] == "0"
        assert wait_until(lambda: "SMSCReceiptMsgId=A1B2C3D4" in log_text(data_dir, "SMSIN-"), 30), \
            log_text(data_dir, "SMSIN-") + read_debug_log(data_dir)[-3000:]

    stop_cleanly(gateway)
    sim.wait("unbind")
    cap.stop()
    commands = cap.assert_well_formed()
    assert BIND_IDS[kind] in commands and SUBMIT_SM in commands, commands


def test_throttling_is_retried_and_invalid_destination_fails(start_orviks, data_dir, smsc):
    sim = smsc()
    name, ini = orvik(sim.port)
    gateway = start_bound(start_orviks, sim, ini)

    sim.command("status value=88 count=1")
    throttled = queue_file(data_dir, "T1.REQ", {"PhoneNumber": "111", "Data": "later"})
    assert gone(throttled, 40)
    # The simulator reports each submit before it answers it, but the report
    # comes through a pipe our reader may not have read when the file goes.
    sim.wait("submit", count=2)
    assert len(sim.all("submit")) == 2
    out = log_text(data_dir, "SMSOUT-")
    assert "Retry Pending - " in out and "THROTTLED" in out.upper()

    sim.command("status value=11 count=1")
    final = queue_file(data_dir, "F1.REQ", {"PhoneNumber": "222", "Sender": "333", "Data": "never",
                                            "ReceiptRequested": "Yes"})
    assert gone(final)
    assert (data_dir / "Q" / "F1.ERR").exists()
    assert wait_until(lambda: "stat:REJECTD" in log_text(data_dir, "SMSIN-"), 30)
    sim.wait("submit", count=3)
    assert len(sim.all("submit")) == 3
    stop_cleanly(gateway)


def test_broken_link_reconnects_and_sends_once(start_orviks, data_dir, smsc):
    sim = smsc()
    name, ini = orvik(sim.port)
    gateway = start_bound(start_orviks, sim, ini)
    sim.command("silent count=1")
    path = queue_file(data_dir, "R1.REQ", {"PhoneNumber": "111", "Data": "once"})
    sim.wait("submit")
    sim.command("drop")
    sim.wait("bind", count=2)
    assert gone(path, 40)
    sim.wait("submit", count=2)  # the report may still be in the pipe
    assert len(sim.all("submit")) == 2
    assert log_text(data_dir, "SMSOUT-").count("R1.REQ") >= 1
    assert sum(1 for l in log_text(data_dir, "SMSOUT-").splitlines()
               if "R1.REQ" in l and f"OK -- {name}" in l) == 1
    stop_cleanly(gateway)


def test_status_page_shows_a_lost_link_while_it_waits_to_bind_again(start_orviks, data_dir, smsc):
    """The next bind is a minute away; the status page tells of the lost
    link at once, not only once that bind fails."""
    sim = smsc()
    name, ini = orvik(sim.port, extra={"InitRetryDelay": "60", "AdminUser": "admin",
                                       "AdminPassword": "DWJTDTOYOLPY"})  # "secret"
    gateway = start_bound(start_orviks, sim, ini)
    status = lambda: curl(f"http://127.0.0.1:{gateway.web_port}/ADMIN/STATUS",
                          "-u", "admin:secret").text
    assert "All Connections OK" in status()
    sim.command("drop")
    sim.wait("close", timeout=10)
    lost = f"{name} : SMPP Failure -- Link to SMPP server lost, connecting again"
    assert wait_until(lambda: lost in status(), 5), status()
    stop_cleanly(gateway)


def test_a_silent_smsc_is_given_up_after_the_command_timeout(start_orviks, data_dir, smsc):
    """CommandTimeout=2: an SMSC that answers neither the submit nor the
    enquire link that follows loses its link within seconds, not minutes;
    once it answers again the message goes."""
    sim = smsc()
    name, ini = orvik(sim.port, {"CommandTimeout": "2"})
    gateway = start_bound(start_orviks, sim, ini)
    sim.command("mute on=1")
    path = queue_file(data_dir, "C1.REQ", {"PhoneNumber": "111", "Data": "timed"})
    sim.wait("submit")
    started = time.monotonic()
    sim.wait("enquire_link", timeout=10)
    assert time.monotonic() - started < 5  # the submit waited 2 s, not 60
    sim.wait("close", timeout=10)
    assert time.monotonic() - started < 8  # the enquire link too
    sim.command("mute on=0")
    sim.wait("bind", count=2)
    assert gone(path, 40)
    stop_cleanly(gateway)


@pytest.mark.parametrize("window, first_retry_free", [("0", False), ("2", False), ("0", True),
                                                    ("2", True)])
def test_a_late_acceptance_counts_and_the_message_is_not_sent_again(start_orviks, data_dir, smsc,
                                                                    window, first_retry_free):
    """An SMSC that accepts each submit 1.5 s after the CommandTimeout ran
    out: the submit times out and the message waits for its retry; the late
    acceptance arrives meanwhile, so the retry settles the message as sent
    with that id instead of submitting a copy (both send loops). The retry
    waits either by RetryDelay (3 s, with RetryDelayAfterAttempts=1), or,
    where the first retry is free and due at once, for as long again as
    CommandTimeout gave the SMSC."""
    sim = smsc()
    retry = {} if first_retry_free else {"RetryDelay": "3", "RetryDelayAfterAttempts": "1"}
    name, ini = orvik(sim.port, {"CommandTimeout": "3", "WindowSize": window}, retry)
    gateway = start_bound(start_orviks, sim, ini)
    sim.command("delay ms=4500")
    path = queue_file(data_dir, "L1.REQ", {"PhoneNumber": "111", "Data": "late"})
    assert gone(path, 30), read_debug_log(data_dir)[-3000:]
    out = [l for l in log_text(data_dir, "SMSOUT-").splitlines() if "L1.REQ" in l]
    assert any("Retry Pending - " in l for l in out), out
    [sent] = [l for l in out if f"OK -- {name}" in l]
    assert "SMSCMsgId=ID1" in sent, sent
    assert len(sim.all("submit")) == 1
    stop_cleanly(gateway)


def test_window_matches_answers_and_settles_on_link_loss(start_orviks, data_dir, smsc, capture):
    sim = smsc()
    cap = capture(sim.port, gateway_listens=False)
    name, ini = orvik(sim.port, {"WindowSize": "5"})
    gateway = start_bound(start_orviks, sim, ini)

    sim.command("hold count=3 order=3,1,2")
    texts = {"W1.REQ": "alpha", "W2.REQ": "bravo", "W3.REQ": "charlie"}
    paths = [queue_file(data_dir, n, {"PhoneNumber": "111", "Data": t}) for n, t in texts.items()]
    for p in paths:
        assert gone(p), read_debug_log(data_dir)[-3000:]
    # The SMSC numbered its ids in submit order and answered 3, 1, 2: each
    # file's line carries the id of its own submit. The reports of the
    # submits may still be in the pipe when the files go.
    sim.wait("submit", count=3)
    order = [bytes.fromhex(s["short_message"]).decode() for s in sim.all("submit")]
    out = log_text(data_dir, "SMSOUT-").splitlines()
    for file, text in texts.items():
        [line] = [l for l in out if file in l and "OK -- " in l]
        assert f"SMSCMsgId=ID{order.index(text) + 1}" in line, line

    # Submits outstanding when the link goes are all settled and sent again.
    sim.command("silent count=3")
    lost = [queue_file(data_dir, f"X{i}.REQ", {"PhoneNumber": "111", "Data": f"x{i}"})
            for i in range(1, 4)]
    sim.wait("submit", count=6)
    sim.command("drop")
    for p in lost:
        assert gone(p, 60), read_debug_log(data_dir)[-3000:]
    sim.wait("bind", count=2)
    assert len(sim.all("bind")) >= 2
    stop_cleanly(gateway)
    cap.stop()
    cap.assert_well_formed()


def test_enquire_link_both_ways(start_orviks, data_dir, smsc):
    sim = smsc()
    name, ini = orvik(sim.port, {"KeepAlive": "1"})
    gateway = start_bound(start_orviks, sim, ini)
    sim.wait("enquire_link", timeout=20)
    sim.command("enquire")
    assert sim.wait("enquire_resp")["status"] == "0"
    stop_cleanly(gateway)


def test_received_message_is_never_acknowledged_unstored(start_orviks, data_dir, smsc):
    sim = smsc()
    name, ini = orvik(sim.port, {"ReceiveSingleConnection": "Yes"})
    gateway = start_bound(start_orviks, sim, ini)
    sim.command(f"deliver source_addr=4411 destination_addr=555 short_message={b'hi'.hex()}")
    assert sim.wait("deliver_resp")["status"] == "0"
    assert wait_until(lambda: "4411" in log_text(data_dir, "SMSIN-"))

    # The inbound directory cannot be written: the SMSC gets a temporary error.
    inbound = data_dir / "SMS-IN"
    inbound.mkdir(exist_ok=True)
    inbound.rename(data_dir / "SMS-IN.away")
    inbound.write_bytes(b"")
    sim.command(f"deliver source_addr=4422 destination_addr=555 short_message={b'keep'.hex()}")
    refused = sim.wait("deliver_resp", count=2)
    assert refused["status"] != "0"
    assert "4422" not in log_text(data_dir, "SMSIN-")

    inbound.unlink()
    (data_dir / "SMS-IN.away").rename(inbound)
    sim.command(f"deliver source_addr=4422 destination_addr=555 short_message={b'keep'.hex()}")
    assert sim.wait("deliver_resp", count=3)["status"] == "0"
    stop_cleanly(gateway)


def test_tls_link(start_orviks, data_dir, smsc, tmp_path):
    sim = smsc()
    proxy = TlsProxy(tmp_path, sim.port)
    try:
        name, ini = orvik(proxy.port, {"UseSSL": "Yes"})
        path = queue_file(data_dir, "S1.REQ", {"PhoneNumber": "111", "Data": "secret"})
        gateway = start_orviks(orvik=ini)
        assert sim.wait("bind")["system_id"] == "gwuser"
        assert bytes.fromhex(sim.wait("submit")["short_message"]) == b"secret"
        assert gone(path)
        assert proxy.handshakes >= 1
        stop_cleanly(gateway)
    finally:
        proxy.close()


@pytest.mark.parametrize("raw", [
    "00000008000000050000000000000001",                     # command_length under 16
    "7fffffff000000050000000000000002",                     # command_length over any cap
    "0000001500000005000000000000000341424344454647",        # C-octet string without its NUL
    deliver_sm_with_long_tlv(),
], ids=["length-under-16", "length-over-cap", "string-without-nul", "tlv-past-the-end"])
def test_hostile_input_from_the_smsc(start_orviks, data_dir, smsc, raw):
    sim = smsc()
    name, ini = orvik(sim.port, {"ReceiveSingleConnection": "Yes"})
    gateway = start_bound(start_orviks, sim, ini)
    sim.command(f"raw hex={raw}")
    # A generic_nack or a clean disconnect and a new bind; never a crash.
    assert wait_until(lambda: sim.all("generic_nack") or len(sim.all("bind")) >= 2
                      or len(sim.all("close")) >= 1, 30), sim.events[-20:]
    assert gateway.running(), gateway.stderr_text()[-3000:]
    path = queue_file(data_dir, "H1.REQ", {"PhoneNumber": "111", "Data": "still here"})
    assert gone(path, 60), read_debug_log(data_dir)[-3000:]
    stop_cleanly(gateway)


def pdu_hex(command_id, sequence, body=b""):
    return (struct.pack(">IIII", 16 + len(body), command_id, 0, sequence) + body).hex()


@pytest.mark.parametrize("command_id,body,window", [
    (0x80000015, b"", "1"),                  # enquire_link_resp
    (0x80000005, b"\x00", "1"),              # deliver_sm_resp
    (0x80000006, b"", "1"),                  # unbind_resp
    (0x80000004, b"ABC", "1"),               # submit_sm_resp, message id without its NUL
    (0x80000004, b"ABC", "0"),               # the same on the waiting (windowless) link
    (0x80000004, b"X" * 80 + b"\x00", "0"),  # submit_sm_resp, message id over 65 octets
], ids=["enquire-link-resp", "deliver-sm-resp", "unbind-resp", "id-without-nul",
        "id-without-nul-waiting", "id-too-long-waiting"])
def test_only_a_readable_submit_response_settles_a_submit(start_orviks, data_dir, smsc,
                                                         command_id, body, window):
    """An answer of another kind with the submit's sequence number and status
    0, or an acceptance whose message id cannot be read, is no acceptance:
    the message is submitted again and counted as sent only by the real
    answer (the second submit's, ID1)."""
    sim = smsc()
    name, ini = orvik(sim.port, {"WindowSize": window, "CommandTimeout": "2"})
    gateway = start_bound(start_orviks, sim, ini)
    sim.command("silent count=1")
    path = queue_file(data_dir, "K1.REQ", {"PhoneNumber": "111", "Data": "once"})
    first = sim.wait("submit")
    sim.command(f"raw hex={pdu_hex(command_id, int(first['seq']), body)}")
    assert gone(path, 60), read_debug_log(data_dir)[-3000:]
    sim.wait("submit", count=2)  # the report may still be in the pipe
    assert len(sim.all("submit")) == 2
    [line] = [l for l in log_text(data_dir, "SMSOUT-").splitlines()
              if "K1.REQ" in l and "OK -- " in l]
    assert "SMSCMsgId=ID1" in line, line
    stop_cleanly(gateway)


def test_line_breaks_from_the_smsc_never_start_a_log_line(start_orviks, data_dir, smsc):
    """Text and a receipt id with CR LF in them, from the SMSC: every log line
    of the gateway stays one line (the breaks are escaped as "\\r\\n")."""
    sim = smsc()
    name, ini = orvik(sim.port, {"ReceiveSingleConnection": "Yes"}, {"Debug2": "Yes"})
    gateway = start_bound(start_orviks, sim, ini)
    forged = b"x\r\n12:00:00:000 [1] FORGED:  text"
    sim.command(f"deliver source_addr=4411 destination_addr=555 short_message={forged.hex()}")
    receipt = (b"id:R1\r\nFORGED sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
               b"stat:DELIVRD err:000 text:x")
    sim.command("deliver source_addr=4477 destination_addr=4478 esm_class=4 "
                f"short_message={receipt.hex()} receipted_message_id=R1%0D%0AFORGED message_state=2")
    sim.wait("deliver_resp", count=2)
    assert wait_until(lambda: "4411" in log_text(data_dir, "SMSIN-")
                      and "not in database" in read_debug_log(data_dir), 30)
    stop_cleanly(gateway)
    for log in [read_debug_log(data_dir)] + [p.read_bytes().decode("utf-8", "replace")
                                             for p in data_dir.glob("*.LOG")]:
        lines = log.replace("\r\n", "\n").split("\n")
        assert not [l for l in lines if l.startswith(("FORGED", "12:00:00:000 [1] FORGED"))]
    assert "FORGED" in read_debug_log(data_dir)


def test_separate_receiver_bind(start_orviks, data_dir, smsc):
    sim = smsc()
    name, ini = orvik(sim.port, {"Receive": "Yes"})
    gateway = start_bound(start_orviks, sim, ini, binds=2)
    assert sorted(b["command"] for b in sim.all("bind")) == ["bind_receiver", "bind_transmitter"]
    sim.command(f"deliver source_addr=4455 destination_addr=555 short_message={b'rx'.hex()}")
    sim.wait("deliver_resp", count=2)
    assert any(r["status"] == "0" for r in sim.all("deliver_resp"))
    assert wait_until(lambda: "4455" in log_text(data_dir, "SMSIN-"))
    path = queue_file(data_dir, "T1.REQ", {"PhoneNumber": "111", "Data": "out"})
    assert gone(path)
    stop_cleanly(gateway)
    # The gateway ends once both unbinds are answered; the simulator's
    # reports of them may still be in the pipe.
    sim.wait("unbind", count=2)
    assert len(sim.all("unbind")) == 2


@pytest.mark.parametrize("setting, ton, npi, address_range", [
    ("+44770", "1", "1", "44770"),
    ("44770", "0", "1", "44770"),
    ("^4477.*", "0", "0", "^4477.*"),
    ("", "0", "0", ""),
], ids=["international", "digits", "pattern", "none"])
def test_bind_carries_the_address_range(start_orviks, data_dir, smsc, capture,
                                        setting, ton, npi, address_range):
    sim = smsc()
    cap = capture(sim.port, gateway_listens=False)
    _, ini = orvik(sim.port, {"AddressRange": setting, "Receive": "Yes"})
    gateway = start_bound(start_orviks, sim, ini, binds=2)
    # The transmitter and the separate receiver bind alike.
    for bind in sim.all("bind"):
        assert (bind["addr_ton"], bind["addr_npi"], bind["address_range"]) == (ton, npi, address_range)
    stop_cleanly(gateway)
    cap.stop()
    cap.assert_well_formed()
    wire = cap.fields("smpp.command_id == 0x00000002 || smpp.command_id == 0x00000001",
                      "smpp.addr_ton", "smpp.addr_npi", "smpp.address_range")
    assert len(wire) == 2 and all(row[2] == address_range for row in wire), wire
    assert all(int(row[0], 0) == int(ton) and int(row[1], 0) == int(npi) for row in wire), wire


@pytest.mark.parametrize("dcs, coding", [("F0", 0x18), ("F1", 0x19), ("10", 0x18), ("C0", 0xE0)])
def test_unicode_text_keeps_its_class_and_goes_as_ucs2(start_orviks, data_dir, smsc, capture,
                                                        dcs, coding):
    sim = smsc()
    cap = capture(sim.port, gateway_listens=False)
    _, ini = orvik(sim.port)
    gateway = start_bound(start_orviks, sim, ini)
    # "Яю": two Cyrillic letters, which no GSM 7-bit coding holds.
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=4477&Text=%D0%AF%D1%8E"
                 f"&dcs={dcs}")
    assert "Message Submitted" in reply.text, reply.text
    submit = sim.wait("submit")
    assert int(submit["data_coding"]) == coding
    assert bytes.fromhex(submit["short_message"]) == "Яю".encode("utf-16-be")
    assert wait_until(lambda: "OK -- " in log_text(data_dir, "SMSOUT-"))
    stop_cleanly(gateway)
    cap.stop()
    cap.assert_well_formed()
    [(data_coding, sm_length)] = cap.fields("smpp.command_id == 0x00000004",
                                            "smpp.data_coding", "smpp.sm_length")
    assert int(data_coding, 0) == coding and int(sm_length) == 4


def test_service_type_route_and_the_recipients_type_of_number(start_orviks, data_dir, smsc):
    """Route1=service_type=WAP takes the messages of that service type
    whatever their number; a web recipient written +44... leaves as digits
    with type of number unknown and plan ISDN."""
    wap, other = smsc(), smsc()
    wap_name, ini = orvik(wap.port, {"Route1": "service_type=WAP"})
    other_name = f"SMPP - 127.0.0.1:{other.port}"
    ini["ORVIK"]["Modem2"] = other_name
    ini[other_name] = {"UserName": "gwuser", "Password": "secret", "Route1": "44*"}
    gateway = start_orviks(orvik=ini)
    wap.wait("bind")
    other.wait("bind")
    web = f"http://127.0.0.1:{gateway.web_port}/"
    for query in ("?PhoneNumber=%2B447700900123&Text=wap&ServiceType=WAP",
                  "?PhoneNumber=%2B447700900124&Text=plain"):
        assert "Message Submitted" in curl(web + query).text
    submit = wap.wait("submit")
    assert bytes.fromhex(submit["short_message"]) == b"wap"
    assert (submit["destination_addr"], submit["dest_addr_ton"], submit["dest_addr_npi"]) == \
        ("447700900123", "0", "1")
    assert bytes.fromhex(other.wait("submit")["short_message"]) == b"plain"
    assert wait_until(lambda: log_text(data_dir, "SMSOUT-").count("OK -- ") == 2)
    assert len(wap.all("submit")) == 1 and len(other.all("submit")) == 1
    assert f"OK -- {wap_name}" in log_text(data_dir, "SMSOUT-")
    stop_cleanly(gateway)
