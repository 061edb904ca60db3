"""Every HTTP form of the route workers (MM1, EAIF, ...) in one table: relay
A ("relaya.test") queues one m-send-req compiled by tamblo for two
recipients of route R1, whose VASP.INI names the form and a loopback peer
(tools/mm7_peer.py, which records each request and answers from a script).
Each row says how its form answers and what it writes; each case runs for
every row: delivered, HTTP 500, rejected, silence, peer down, HTTPS, HTTPS
against a plain peer, and a queued delivery report.

A form joins with one row in FORMS (and its own tests in a file of its own);
the helpers here (relay_a, queue_form_entry, ...) serve those files too."""

import dataclasses
import email
import re
import struct
import subprocess
import time

import pytest

from conftest import BIN, free_port, need_program, read_debug_log, wait_until, write_ini
from test_routes import Peer, queue_entry, transactions  # noqa: F401 (the form tests import it from here)

MESSAGE_ID = "20240131/17/0A1B2C3D@relaya.test"
SENDER = "+15550000/TYPE=PLMN"
RECIPIENTS = ("+15551234", "+15551235")


@dataclasses.dataclass
class Form:
    """One form: its VASP.INI keys (Server and HttpTimeout are added), the
    path its Server names, its error prefix and texts, and the answers that
    deliver, refuse (None: the form never refuses for good) and fail."""
    vasp: dict
    path: str
    prefix: str
    delivered: dict
    http500_text: str
    timeout_text: str
    rejected: dict = None
    rejected_status_text: str = ""
    tls_failure_retries: bool = False  # a TLS failure is a retry, not a connection failure
    quib: dict = dataclasses.field(default_factory=dict)


FORMS = {
    "MM1": Form(
        vasp={"Protocol": "MM1", "MMSVersion": "1.2"}, path="mm1", prefix="MM1 - ",
        delivered={"status": 200, "headers": [["Content-Type", "application/vnd.wap.mms-message"]],
                   "body_hex": "8c81987431008d929280" + "8b" + b"peer-1".hex() + "00"},
        rejected={"status": 200, "headers": [["Content-Type", "application/vnd.wap.mms-message"]],
                  "body_hex": "8c81987431008d9292e1"},
        rejected_status_text="Message Rejected by QUIB",
        http500_text="MM1 - got unknown response - HTTP Status: 500 Internal Server Error",
        timeout_text="MM1 - timeout waiting for response"),
    "EAIF": Form(
        vasp={"Protocol": "EAIF"}, path="eaif", prefix="EAIF - ",
        delivered={"status": 204, "headers": [["X-Nokia-QUIB-Message-Id", "e1"]]},
        rejected={"status": 404},
        rejected_status_text="Message Rejected by QUIB",
        http500_text="EAIF - got unknown response 500 Internal Server Error",
        timeout_text="EAIF - timeout waiting for response from server"),
    "EricssonMM7": Form(
        vasp={"Protocol": "EricssonMM7", "VASPID": "vp", "VASID": "vs"}, path="soap", prefix="MM7 - ",
        delivered={"status": 200, "headers": [["Content-Type", "text/xml"]],
                   "body": "<Rsp><MessageID>m1</MessageID></Rsp>"},
        rejected={"status": 200, "headers": [["Content-Type", "text/xml"]],
                  "body": "<Rsp><StatusCode>2002</StatusCode><StatusText>bad address</StatusText></Rsp>"},
        rejected_status_text="bad address",
        http500_text="MM7 - got unknown response - HTTP Status: 500 Internal Server Error",
        timeout_text="MM7 - timeout waiting for response"),
    "LogicaCMG": Form(
        vasp={"Protocol": "MM7", "LogicaCMG": "Yes"}, path="pap", prefix="MM7 - ",
        delivered={"status": 200, "headers": [["Content-Type", "application/xml"]],
                   "body": '<pap><push-response push-id="x"><response-result code="1001" desc="ok" '
                           'message-id="L1"/></push-response></pap>'},
        rejected={"status": 200, "headers": [["Content-Type", "application/xml"]],
                  "body": '<pap><push-response push-id="x"><response-result code="1001" desc="ok"/>'
                          '</push-response></pap>'},
        rejected_status_text="Failed",
        http500_text="MM7 - got unknown response - HTTP Status: 500 Internal Server Error",
        timeout_text="MM7 - timeout waiting for response"),
    "PHPMultipartPost": Form(
        vasp={"Protocol": "MM7", "PHPMultipartPost": "Yes"}, path="form", prefix="MM7 - ",
        delivered={"status": 200},
        http500_text="MM7 - PHP Post - got unknown response - HTTP Status: 500 Internal Server Error",
        timeout_text="MM7 - timeout waiting for response", tls_failure_retries=True),
    "AnnyWay": Form(
        vasp={"Protocol": "MM7", "AnnyWay": "Yes", "ServiceCode": "sc1", "MessageClass": "Informational",
              "VASPID": "vp", "VASID": "vs"},
        path="mm7", prefix="MM7 - ",
        delivered={"status": 200, "headers": [["Content-Type", "text/xml"]],
                   "body": "<Rsp><MessageID>m1</MessageID></Rsp>"},
        rejected={"status": 200, "headers": [["Content-Type", "text/xml"]],
                  "body": "<Rsp><StatusCode>2002</StatusCode><Status-Text>bad address</Status-Text></Rsp>"},
        rejected_status_text="bad address",
        http500_text="MM7 - got unknown response - HTTP Status: 500 Internal Server Error",
        timeout_text="MM7 - timeout waiting for response"),
}


def jpeg_8x8(tmp_path):
    need_program("convert", "imagemagick")
    path = tmp_path / "pic.jpg"
    if not path.exists():
        subprocess.run(["convert", "-size", "8x8", "xc:red", str(path)], check=True)
    return path.read_bytes()


def form_message(tmp_path, subject="Hi"):
    """The queued m-send-req, compiled by tamblo: Subject, To and Cc, class
    Informational, priority High, both report flags Yes, "Hello" and an
    8x8 JPEG."""
    folder = tmp_path / "form-message"
    parts = folder / "P"
    parts.mkdir(parents=True, exist_ok=True)
    (parts / "pic.jpg").write_bytes(jpeg_8x8(tmp_path))
    (parts / "hello.txt").write_bytes(b"Hello")
    (folder / "P.hdr").write_bytes(
        b"Message-type: m-send-req\r\nTransaction-id: t1\r\nMMS-version: 1.2\r\n"
        b"From: +15550000/TYPE=PLMN\r\nTo: +15551234/TYPE=PLMN\r\nCc: +15551235/TYPE=PLMN\r\n"
        + b"Subject: " + subject.encode() + b"\r\n"
        b"Message-class: Informational\r\nPriority: High\r\nDelivery-report: Yes\r\nRead-reply: Yes\r\n"
        b"Content-type: application/vnd.wap.multipart.mixed\r\n"
        b"X-ZintMMS-Content-Location: P/hello.txt;text/plain\r\n"
        b"X-ZintMMS-Content-Location: P/pic.jpg;image/jpeg\r\n")
    subprocess.run([str(BIN / "tamblo"), str(folder / "P.hdr")], check=True)
    return (folder / "P.MMS").read_bytes()


def delivery_ind():
    """A queued m-delivery-ind for the sender: id, To, Date, Retrieved."""
    return (bytes([0x8C, 0x86, 0x8D, 0x92]) + b"\x8Bpeer-9\0" + b"\x97+15551234/TYPE=PLMN\0"
            + b"\x85\x04\x60\x00\x00\x00" + bytes([0x95, 0x81]))


def queue_form_entry(data_dir, pdu, name="E1", recipients=RECIPIENTS, message_id=MESSAGE_ID, sender=SENDER):
    """The entry as the engine leaves it, for route R1."""
    return queue_entry(data_dir, name, [f"{r}/TYPE=VASP:R1" for r in recipients], pdu, sender=sender,
                       message_id=message_id)


@pytest.fixture
def relay_a(start_quib, data_dir, tmp_path):
    """relay_a(form, vasp={...}, quib={...}, server=None, tls_peer=False,
    peer_script=None, bin=None): starts a peer (TLS with tls_peer, answering
    peer_script) and relay A with route R1 of the form pointing at it;
    returns (program, peer). server replaces the Server value ("{port}" is
    the peer's port)."""
    peers = []

    def start(form, vasp=None, quib=None, server=None, tls_peer=False, peer_script=None, bin=None):
        peer = Peer(tmp_path, f"peer{len(peers)}", tls=tls_peer)
        peers.append(peer)
        if peer_script is not None:
            peer.script(peer_script)
        settings = dict(form.vasp)
        settings["Server"] = (server or "127.0.0.1:{port}/" + form.path).format(port=peer.port)
        settings["HttpTimeout"] = "3"
        settings.update(vasp or {})
        (data_dir / "VASPOUT" / "R1").mkdir(parents=True, exist_ok=True)
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": settings})
        q = {"WebPort": str(free_port()), "HostName": "relaya.test", "IPAddress": "127.0.0.1", "Debug": "Yes",
             "RetryDelay": "1", "InitRetryDelayMax": "2"}
        q.update(form.quib)
        q.update(quib or {})
        program = start_quib(quib={"QUIB": q}, bin=bin)
        return program, peer

    yield start
    for peer in peers:
        peer.stop()


def routing(ini):
    """[Routing] of an entry's .INI as a dict."""
    values = {}
    for line in ini.read_text().splitlines():
        if "=" in line:
            key, _, value = line.partition("=")
            values.setdefault(key.strip(), value.strip())
    return values


def today_count(path):
    """Today's figure of a day-counter file (366 little-endian words)."""
    if not path.exists() or path.stat().st_size != 1464:
        return None
    return struct.unpack("<366I", path.read_bytes())[time.localtime().tm_yday - 1]


CASES = ["delivered", "http500", "rejected", "silence", "down", "https", "https_plain", "report"]


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("name", sorted(FORMS))
def test_every_form(relay_a, data_dir, tmp_path, watch_published, name, case):
    form = FORMS[name]
    if case == "rejected" and form.rejected is None:
        pytest.skip(f"{name} never refuses for good")
    answer = {"delivered": form.delivered, "rejected": form.rejected, "http500": {"status": 500},
              "silence": {"silence": 8}}.get(case, form.delivered)
    published = watch_published(data_dir / "QUIBIN") if case == "rejected" else None
    server = None
    if case == "https":
        server = "https://127.0.0.1:{port}/" + form.path
    elif case == "https_plain":
        server = "https://127.0.0.1:{port}/" + form.path
    program, peer = relay_a(form, server=server, tls_peer=case == "https", peer_script=[answer])
    if case == "down":
        peer.stop()
    pdu = delivery_ind() if case == "report" else form_message(tmp_path)
    path = queue_form_entry(data_dir, pdu)
    ini = path.with_suffix(".INI")
    error_file = data_dir / "QUIBROUTE--R1.ERR"

    if case in ("delivered", "https"):
        assert wait_until(lambda: not path.exists() and not ini.exists(), 40)
        requests = peer.requests()
        sizes = {len(__import__("base64").b64decode(r["body"])) for r in requests}
        lines = transactions(data_dir)
        for recipient in RECIPIENTS:
            mine = [line for line in lines if f",MMSOUT,VASP:R1,{SENDER},{recipient},OK,E1.MMS," in line]
            assert len(mine) == 1, lines
            assert int(mine[0].rsplit(",", 1)[1]) in sizes
        assert wait_until(lambda: today_count(data_dir / "STATS" / f"MMSOUT-VASP-{time.localtime().tm_year}.CTR") == 2, 15)
        if case == "https":
            assert "SSL OK" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    elif case in ("http500", "silence"):
        assert wait_until(lambda: ini.exists() and routing(ini).get("RetryCount") == "1", 40)
        text = form.http500_text if case == "http500" else form.timeout_text
        assert routing(ini)["LastErrorInfo"] == text
    elif case == "rejected":
        assert wait_until(lambda: not path.exists() and not ini.exists(), 40)
        assert wait_until(lambda: len(published.files()) >= 2, 15)
        for report_file in published.files()[:2]:
            assert re.fullmatch(r"[0-9A-Fa-f]{8}\.RFC", report_file.name, re.I), report_file.name
            report = email.message_from_bytes(report_file.read_bytes())
            assert report["X-Mms-Status"] == "Rejected"
            assert report["X-Mms-Status-Text"] == form.rejected_status_text
    elif case == "down":
        assert wait_until(lambda: error_file.exists(), 40)
        assert error_file.read_text() == f"{form.prefix}unable to connect to server 127.0.0.1:{peer.port}"
        assert path.exists() and "RetryCount" not in routing(ini)
    elif case == "https_plain":
        tls_text = f"{form.prefix}unable to negotiate SSL/TLS connection with server 127.0.0.1:{peer.port}"
        if form.tls_failure_retries:
            assert wait_until(lambda: ini.exists() and routing(ini).get("RetryCount") == "1", 40)
            assert not error_file.exists()
        else:
            assert wait_until(lambda: error_file.exists(), 40)
            assert error_file.read_text() == tls_text
        assert tls_text in read_debug_log(data_dir, "QUIBDEBUG.LOG")
        assert peer.requests() == [] and path.exists()
    elif case == "report":
        assert wait_until(lambda: not path.exists(), 40)
        lines = transactions(data_dir)
        assert any(",MMSOUT-DeliveryReport,VASP:R1," in line and line.endswith(",FAILED,E1.MMS,16") for line in lines), lines
        assert peer.requests() == []
