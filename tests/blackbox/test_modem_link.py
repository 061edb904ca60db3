"""GSM and IP modem links of the gateway against a scripted modem
(tools/modem_responder.py) on one end of a socat pty pair mapped as COM3:,
or on a TCP port as an IP modem: the initialisation in order, a PDU-mode
and a text-mode submission byte for byte, text mode asked for again after a
refused way back from PDU mode, Unicode web texts as UCS-2,
receiving from the message stores (every store on the first poll; deleted
only once stored; kept as received when it cannot be re-routed), a status
report turned into a receipt, the Telnet login
of an IP modem, recovery of a modem that stops answering, the one-thread
rule for modems and the log of a missing modem section, and an unsolicited
message acknowledged only once it was taken over."""

import json
import os
import signal
import subprocess
import sys

import pytest

from conftest import (SOURCE, free_port, link_settings, log_text, need_program, published_files,
                      queue_file, read_debug_log, wait_or_kill, wait_until)
from web_helpers import curl
from wire_capture import pcap_file, tshark

RESPONDER = SOURCE / "tools" / "modem_responder.py"
sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402

PDU_HI = b"0791447700090000" + b"01010C91447700091032000002E834" + b"\x1a"
DELIVER_PDU = ("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07")
# A delivered report of reference 17 for +447700900123.
REPORT_PDU = "0791447700090000" "0611" "0C91447700091032" "62211071000000" "62211071500000" "00"


# ---- The modem -------------------------------------------------------------------

class Modem:
    """modem_responder.py with a JSON script; log() is every byte it got."""

    def __init__(self, tmp_path, script, tcp=False):
        self.dir = tmp_path / ("tcp-modem" if tcp else "pty-modem")
        self.dir.mkdir(exist_ok=True)
        self.log_path = self.dir / "modem.log"
        script_path = self.dir / "modem.json"
        script_path.write_text(json.dumps(script))
        self.inject_path = self.dir / "unsolicited"
        where = ["--tcp"] if tcp else ["--pty", str(self.dir)]
        self.proc = subprocess.Popen(
            [sys.executable, str(RESPONDER), *where, "--script", str(script_path),
             "--log", str(self.log_path), "--inject", str(self.inject_path)],
            stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline().split()
        assert ready and ready[0] == "READY", ready
        self.where = ready[2]  # the pty path or the TCP port

    def log(self):
        return self.log_path.read_bytes() if self.log_path.exists() else b""

    def wait_for(self, data, timeout=60, count=1):
        if not wait_until(lambda: self.log().count(data) >= count, timeout, 0.1):
            pytest.fail(f"the modem never got {data!r}; it got {self.log()[-2000:]!r}")

    def send_unsolicited(self, text):
        """The modem sends text of its own accord, as it does a "+CMT:"."""
        self.inject_path.write_text(text)
        self.proc.send_signal(signal.SIGUSR1)

    def commands_after(self, count):
        """Waits until the gateway has sent count more AT commands."""
        seen = len(commands(self.log()))
        assert wait_until(lambda: len(commands(self.log())) >= seen + count, 60, 0.1), \
            self.log()[-300:]

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        wait_or_kill(self.proc, 10)


@pytest.fixture
def modem(tmp_path):
    need_program("socat", "socat")
    started = []

    def start(script=None, tcp=False):
        m = Modem(tmp_path, script or {}, tcp)
        started.append(m)
        return m

    yield start
    for m in started:
        m.close()


# ---- The gateway ---------------------------------------------------------------------

def orvik(modem, settings=None, extra=None, name="COM3:"):
    """ORVIK.INI with one modem connection: COM3: on the modem's pty, or an
    IP modem. A modem's section is its name behind "Modem - "; an IP
    modem's is its name."""
    ini = link_settings(name, main={"InitRetryDelay": "1", **(extra or {})})
    section = {"SMSC": "+447700900000", **(settings or {})}
    del ini[name]
    ini[name if name.startswith("IPModem - ") else "Modem - " + name] = section
    if name == "COM3:":
        ini["Modem Ports"] = {"COM3": modem.where}
    return ini


def gone(path, timeout=60):
    return wait_until(lambda: not path.exists(), timeout)


def stop_cleanly(gateway):
    gateway.request_stop()
    assert gateway.wait_exit(90) == 0, gateway.stderr_text()[-3000:]


def commands(log):
    """The AT commands in what the modem got, in order."""
    return [c.strip().decode("latin-1") for c in log.replace(b"\x1a", b"\r").split(b"\r")
            if c.strip().upper().startswith(b"AT")]


def missing_in_order(sequence, steps):
    """The first of steps not found (as a prefix) after the one before it."""
    at = 0
    for step in steps:
        while at < len(sequence) and not sequence[at].startswith(step):
            at += 1
        if at == len(sequence):
            return step
        at += 1
    return None


def tshark_view(tmp_path, pdu_hex):
    """tshark's reading of a PDU as the modem got it (service centre field,
    then the TPDU), wrapped in RP-DATA from the phone."""
    sc_length = 1 + int(pdu_hex[:2], 16)
    sc, tpdu = pdu_hex[:2 * sc_length], pdu_hex[2 * sc_length:]
    rp = "0001" "00" + sc + f"{len(tpdu) // 2:02X}" + tpdu
    # Link type 147: the first user link type, read as gsm_a_rp.
    pcap = pcap_file(tmp_path / "frames.pcap", [bytes.fromhex(rp)], link_type=147)
    return tshark(pcap, "-o", 'uat:user_dlts:"User 0 (DLT=147)","gsm_a_rp","0","","0",""', "-V")


# ---- Tests -------------------------------------------------------------------------------

def test_pdu_submission_and_the_run_steps_in_order(start_orviks, data_dir, modem, tmp_path):
    m = modem({"rules": [{"match": "AT+CPIN?", "reply": "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n",
                          "times": 1}]})
    path = queue_file(data_dir, "A1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    gateway = start_orviks(orvik=orvik(m, {"PIN": "1234", "ReceiveSMS": "Yes",
                                           "CommandPreInit1": "AT+XPRE",
                                           "CommandPostInit1": "AT+XPOST"}))

    m.wait_for(b"AT+CMGS=15\r" + PDU_HI)
    assert gone(path), read_debug_log(data_dir)[-3000:]
    assert wait_until(lambda: "OK -- COM3:" in log_text(data_dir, "SMSOUT-"))
    stop_cleanly(gateway)

    need_program("tshark", "tshark")
    view = tshark_view(tmp_path, PDU_HI[:-1].decode())
    for line in ("TP-MTI: SMS-SUBMIT", "TP-DA Digits: 447700900123", "SMS text: hi"):
        assert line in view, view

    # The gateway writes its closing command and closes the port without
    # waiting for an answer: the responder may not have logged it yet.
    assert wait_until(lambda: commands(m.log())[-1:] == ["AT+CNMI=2,0"]), m.log()[-300:]
    sent = commands(m.log())
    steps = ['AT+CPIN?', 'AT+CPIN="1234"', 'AT+XPRE', 'ATE0V1', 'ATE0V1', 'ATI0', 'AT+CSMS=0',
             'AT+CMGF=0', 'AT+CPMS?', 'AT+CNMI=2,0', 'AT+CPMS=?', 'AT+CPMS="SM"', 'AT+CMEE=1',
             'AT+CNUM', 'AT+XPOST', 'AT+CMMS=2', 'AT+CMGS=15']
    assert missing_in_order(sent, steps) is None, sent
    assert sent[-1] == "AT+CNMI=2,0", sent[-5:]


def test_text_mode_sends_the_text_without_control_characters(start_orviks, data_dir, modem):
    m = modem()
    path = queue_file(data_dir, "T1.REQ", {"PhoneNumber": "+447700900123", "Data": "a\x1ab\x1bc"})
    gateway = start_orviks(orvik=orvik(m, {"ModemTextMode": "Yes"}))

    m.wait_for(b'AT+CMGS="+447700900123"\ra b c\x1a')
    assert gone(path)
    assert wait_until(lambda: "OK -- COM3:" in log_text(data_dir, "SMSOUT-"))
    assert b"AT+CMGF=1\r" in m.log()

    # A segment of a long message cannot go as text: it goes as a PDU with
    # its header, and the modem is put back in text mode.
    segment = queue_file(data_dir, "T2.REQ", {"PhoneNumber": "+447700900123", "UDH": "0500030A0201",
                                              "Data": "68656C6C6F", "Binary": "1"})
    m.wait_for(b"AT+CMGF=1\r", count=2)
    assert gone(segment)
    tail = m.log().split(b"a b c\x1a", 1)[1]
    pdu_mode, submit = tail.find(b"AT+CMGF=0\r"), tail.find(b"AT+CMGS=")
    assert 0 <= pdu_mode < submit < tail.find(b"AT+CMGF=1\r"), tail
    assert b"0500030A020168656C6C6F\x1a" in tail.upper(), tail
    stop_cleanly(gateway)


def test_text_mode_is_set_again_after_a_refused_way_back(start_orviks, data_dir, modem):
    # The modem takes text mode at initialisation, but refuses the way back
    # after a Unicode message went as a PDU; it stays in PDU mode, where it
    # answers a text-mode submission "+CMS ERROR: 304", until asked again.
    m = modem({"rules": [{"match": "AT+CMGF=1", "reply": "\r\nOK\r\n", "times": 1},
                         {"match": "AT+CMGF=1", "reply": "\r\nERROR\r\n", "times": 1}]})
    unicode = queue_file(data_dir, "W1.REQ", {"PhoneNumber": "+447700900123", "Data": "Ж",
                                              "dcs": "08"})
    gateway = start_orviks(orvik=orvik(m, {"ModemTextMode": "Yes"}, extra={"RetryDelay": "1"}))
    assert gone(unicode), read_debug_log(data_dir)[-3000:]
    assert b"AT+CMGF=1\r" in m.log().split(b"AT+CMGF=0\r", 1)[1]

    plain = queue_file(data_dir, "W2.REQ", {"PhoneNumber": "+447700900123", "Data": "plain"})
    assert gone(plain, 30), log_text(data_dir, "SMSOUT-")
    assert wait_until(lambda: log_text(data_dir, "SMSOUT-").count("OK -- COM3:") == 2)
    assert "304" not in log_text(data_dir, "SMSOUT-")
    tail = m.log().split(b"AT+CMGF=0\r", 1)[1]
    assert tail.count(b"AT+CMGF=1\r") == 2, tail
    assert tail.rindex(b"AT+CMGF=1\r") < tail.index(b'AT+CMGS="+447700900123"\rplain\x1a'), tail
    stop_cleanly(gateway)


def test_received_message_is_stored_then_deleted(start_orviks, data_dir, modem):
    listing = f"\r\n+CMGL: 1,0,,30\r\n{DELIVER_PDU}\r\n\r\nOK\r\n"
    m = modem({"rules": [{"match": "AT+CMGL", "reply": listing, "times": 1}]})
    gateway = start_orviks(orvik=orvik(m, {"ReceiveSMS": "Yes", "PhoneNumber": "+447700900999"}))

    assert wait_until(lambda: "How are you?" in log_text(data_dir, "SMSIN-"), 60), \
        read_debug_log(data_dir)[-3000:]
    smsin = log_text(data_dir, "SMSIN-")
    assert "+31641600986" in smsin and "COM3:" in smsin
    m.wait_for(b"AT+CMGD=1\r")
    log = m.log()
    assert log.index(b"AT+CMGL") < log.index(b"AT+CMGD=1\r")
    stop_cleanly(gateway)


def test_received_message_without_a_recipient_is_kept_when_it_cannot_be_rerouted(
        start_orviks, data_dir, modem):
    # Without the modem's own number set a received message has no
    # recipient; passed on to the outbound queue it could never be sent.
    listing = f"\r\n+CMGL: 1,0,,30\r\n{DELIVER_PDU}\r\n\r\nOK\r\n"
    m = modem({"rules": [{"match": "AT+CMGL", "reply": listing, "times": 1}]})
    gateway = start_orviks(orvik=orvik(m, {"ReceiveSMS": "Yes", "ReRouteReceived": "any"}))

    m.wait_for(b"AT+CMGD=1\r")
    kept = lambda: [p for suffix in (".in", ".SMS") for p in published_files(data_dir / "SMS-IN", suffix)
                    if b"Data=How are you?" in p.read_bytes()]
    assert wait_until(kept, 30), read_debug_log(data_dir)[-3000:]
    assert b"Sender=+31641600986" in kept()[0].read_bytes()
    assert "has no recipient to re-route to" in read_debug_log(data_dir)
    assert not published_files(data_dir / "Q", ".req")
    assert log_text(data_dir, "SMSIN-").count("How are you?") == 1
    stop_cleanly(gateway)


def test_status_report_becomes_a_receipt_for_the_message_sent(start_orviks, data_dir, modem):
    # The report arrives unsolicited soon after the modem accepted the message.
    m = modem({"rules": [{"match": "<body>", "times": 1, "parts": [
        ["\r\n+CMGS: 17\r\n\r\nOK\r\n", 0], [f"\r\n+CDS: 25\r\n{REPORT_PDU}\r\n", 1500]]}]})
    path = queue_file(data_dir, "R1B2C3D4.REQ", {"PhoneNumber": "+447700900123", "Data": "hi",
                                                 "ReceiptRequested": "Yes"})
    gateway = start_orviks(orvik=orvik(m))

    assert gone(path), read_debug_log(data_dir)[-3000:]
    assert wait_until(lambda: "id:R1B2C3D4" in log_text(data_dir, "SMSIN-"), 60), \
        log_text(data_dir, "SMSIN-") + read_debug_log(data_dir)[-3000:]
    smsin = log_text(data_dir, "SMSIN-")
    assert "stat:DELIVRD" in smsin and "SMSCReceiptMsgId=R1B2C3D4" in smsin
    stop_cleanly(gateway)


def test_ip_modem_login_with_telnet_answers(start_orviks, data_dir, modem):
    m = modem({"greeting": "\u00ff\u00fd\u0001Username: ",
               "rules": [{"match": "modemuser", "reply": "\r\nPassword: ", "times": 1},
                         {"match": "secret", "reply": "\r\nOK\r\n", "times": 1}]}, tcp=True)
    name = f"IPModem - 127.0.0.1:{m.where}"
    path = queue_file(data_dir, "I1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    gateway = start_orviks(orvik=orvik(m, {"Username": "modemuser", "Password": "secret"},
                                       name=name))

    m.wait_for(b"AT+CMGS=15\r")
    assert gone(path), read_debug_log(data_dir)[-3000:]
    log = m.log()
    # The answer to DO ECHO: DO and WILL suppress-go-ahead, WONT echo.
    assert log.startswith(b"\xff\xfd\x03\xff\xfb\x03\xff\xfc\x01"), log[:200]
    assert log.index(b"modemuser\r") < log.index(b"secret\r") < log.index(b"ATE0V1\r")
    assert wait_until(lambda: f"OK -- {name}" in log_text(data_dir, "SMSOUT-"))
    stop_cleanly(gateway)


@pytest.mark.slow(90)
def test_silent_modem_is_tested_and_reset_and_nothing_is_lost(start_orviks, data_dir, modem):
    # The first prompt never comes, nor do the answers to the three
    # "ATE0V1" of the test that follows (after the four of opening and
    # initialising); then the modem answers again.
    m = modem({"rules": [{"match": "AT+CMGS=", "silent": True, "times": 1},
                         {"match": "ATE0V1", "reply": "\r\nOK\r\n", "times": 4},
                         {"match": "ATE0V1", "silent": True, "times": 3}]})
    path = queue_file(data_dir, "S1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    gateway = start_orviks(orvik=orvik(m, extra={"RetryDelay": "1"}))

    # The silent attempt used up message reference 1.
    m.wait_for(b"AT+CMGS=15\r" + PDU_HI.replace(b"01010C91", b"01020C91"), timeout=300)
    assert gone(path, 60), read_debug_log(data_dir)[-3000:]
    out = log_text(data_dir, "SMSOUT-")
    assert "Retry Pending" in out and "Error waiting for response from modem (1)" in out
    assert out.count("OK -- COM3:") == 1
    debug = read_debug_log(data_dir)
    for text in ("modem test failed", "Dropping DTR"):
        assert text in debug
    # The failed attempt is aborted, the modem tested (woken, DTR dropped),
    # reset, opened again, and only then is the message sent.
    log = m.log()
    first = log.index(b"AT+CMGS=15\r")
    assert log.index(b"\x1b\rAT\rATE0V1\r\x1b\rAT\rATE0V1\rATE0V1\rAT+CFUN=?\r", first) \
        < log.index(b"AT*E2RESET\r", first) < log.rindex(b"ATI0\r") < log.rindex(b"AT+CMGS=15\r")
    stop_cleanly(gateway)


def test_one_thread_serves_a_modem(start_orviks, data_dir, modem):
    m = modem()
    path = queue_file(data_dir, "C1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    gateway = start_orviks(orvik=orvik(m, {"ThreadCount": "3"}))

    assert gone(path), read_debug_log(data_dir)[-3000:]
    debug = read_debug_log(data_dir)
    assert debug.count("ThreadCount=3 ignored for COM3:") == 1
    assert "Unable to access modem" not in log_text(data_dir, "SMSOUT-")
    stop_cleanly(gateway)


@pytest.mark.parametrize("text, user_data", [
    ("Καλημέρα", "039A03B103BB03B703BC03AD03C103B1"),
    ("Hi \U0001F600", "004800690020D83DDE00"),  # outside the BMP: a surrogate pair
])
@pytest.mark.parametrize("mode", [{}, {"ModemTextMode": "Yes"}], ids=["pdu", "text"])
def test_short_unicode_web_text_leaves_as_ucs2(start_orviks, data_dir, modem, tmp_path,
                                               text, user_data, mode):
    m = modem()
    gateway = start_orviks(orvik=orvik(m, mode, extra={"SeparateUserQueues": "No"}))
    quoted = "".join(f"%{b:02X}" for b in text.encode())
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=447700900123&Text={quoted}")
    assert "Message Submitted" in reply.text, reply.text

    octets = len(user_data) // 2
    pdu = ("0791447700090000" "0101" "0C81447700091032" "0008" f"{octets:02X}" + user_data)
    m.wait_for(f"AT+CMGS={13 + octets}\r{pdu}\x1a".encode())
    assert wait_until(lambda: "OK -- COM3:" in log_text(data_dir, "SMSOUT-"))
    if mode:
        # Text mode has no UCS-2 here: the message goes as a PDU in between.
        tail = m.log().split(b"AT+CMGF=1\r", 1)[1]
        assert tail.index(b"AT+CMGF=0\r") < tail.index(b"AT+CMGS=") < tail.index(b"AT+CMGF=1\r")
    stop_cleanly(gateway)

    need_program("tshark", "tshark")
    assert f"SMS text: {text}" in tshark_view(tmp_path, pdu)


def test_unicode_text_longer_than_one_message_is_refused_not_cut(start_orviks, data_dir, modem):
    # 71 characters: 81 bytes of UTF-8, but 142 octets of UCS-2.
    m = modem()
    path = queue_file(data_dir, "U1.REQ", {"PhoneNumber": "+447700900123",
                                           "Data": "a" * 61 + "Ж" * 10, "dcs": "08"})
    gateway = start_orviks(orvik=orvik(m))

    assert gone(path), read_debug_log(data_dir)[-3000:]
    assert wait_until(lambda: "142 octets" in log_text(data_dir, "SMSOUT-")), \
        log_text(data_dir, "SMSOUT-")
    assert b"AT+CMGS" not in m.log()
    stop_cleanly(gateway)


def test_first_poll_reads_both_stores(start_orviks, data_dir, modem):
    listing = f"\r\n+CMGL: 4,0,,30\r\n{DELIVER_PDU}\r\n\r\nOK\r\n"
    m = modem({"rules": [
        {"match": "AT+CPMS=?", "reply": '\r\n+CPMS: ("SM","ME"),("SM","ME"),("SM","ME")\r\n\r\nOK\r\n'},
        {"match": "AT+CMGL=0", "store": "ME", "reply": listing, "times": 1}]})
    gateway = start_orviks(orvik=orvik(m, {"ReceiveSMS": "Yes", "PhoneNumber": "+447700900999"}))

    assert wait_until(lambda: "How are you?" in log_text(data_dir, "SMSIN-"), 60), \
        read_debug_log(data_dir)[-3000:]
    m.wait_for(b"AT+CMGD=4\r")
    log = m.log()
    assert log.index(b'AT+CPMS="SM"\r') < log.index(b'AT+CPMS="ME"\r') < log.index(b"AT+CMGD=4\r")
    stop_cleanly(gateway)


@pytest.mark.parametrize("section, logged", [("COM3:", True), ("Modem - COM3:", False)])
def test_missing_modem_section_is_logged(start_orviks, data_dir, modem, section, logged):
    m = modem()
    ini = orvik(m)
    ini[section] = ini.pop("Modem - COM3:")
    path = queue_file(data_dir, "M1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    gateway = start_orviks(orvik=ini)

    assert gone(path), read_debug_log(data_dir)[-3000:]
    line = "No section [Modem - COM3:] in ORVIK.INI"
    assert (line in read_debug_log(data_dir)) == logged
    assert (line in gateway.stderr_text()) == logged
    stop_cleanly(gateway)


@pytest.mark.slow(30)
def test_unsolicited_message_is_acknowledged_only_once_taken_over(start_orviks, data_dir, modem,
                                                                  tmp_path):
    # A received message that ReRouteReceived passes on needs the accounting
    # server's yes. While nothing answers there, its +CMT is not taken over
    # and so not acknowledged: the network keeps it and delivers it again.
    # That next delivery, with the server back, is acknowledged once handed
    # on and sent out once.
    m = modem()
    port = free_port()
    gateway = start_orviks(orvik=orvik(
        m, {"ReceiveSMS": "Yes", "AllowPhase2Plus": "Yes", "PhoneNumber": "+447700900999",
            "ReRouteReceived": "any"},
        extra={"SMSAccountingURL": f"http://127.0.0.1:{port}/account"}))
    assert wait_until(lambda: "Modem initialization complete" in read_debug_log(data_dir), 60), \
        read_debug_log(data_dir)[-3000:]
    cmt = f"\r\n+CMT: ,30\r\n{DELIVER_PDU}\r\n"

    m.send_unsolicited(cmt)
    assert wait_until(lambda: "Accounting PreAuth got no answer" in read_debug_log(data_dir)), \
        read_debug_log(data_dir)[-3000:]
    m.commands_after(2)  # an acknowledgement would have gone out by now
    assert b"AT+CNMA" not in m.log(), m.log()[-500:]
    assert not published_files(data_dir / "Q", ".req")
    assert "How are you?" not in log_text(data_dir, "SMSIN-")

    server = AccountingServer(tmp_path / "accounting", port).start()
    try:
        m.send_unsolicited(cmt)  # the network's next attempt
        m.wait_for(b"AT+CNMA\r")
        assert wait_until(lambda: "OK -- COM3:" in log_text(data_dir, "SMSOUT-"), 60), \
            read_debug_log(data_dir)[-3000:]
        m.commands_after(2)
        log = m.log()
        assert log.count(b"AT+CNMA") == 1 and log.count(b"AT+CMGS=") == 1, log[-500:]
        assert log.index(b"AT+CNMA\r") < log.index(b"AT+CMGS=")
        assert log_text(data_dir, "SMSIN-").count("How are you?") == 1
        stop_cleanly(gateway)
    finally:
        server.stop()
