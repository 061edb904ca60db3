"""The route workers: queue entries in VASPQ/ leave by MM7 for a Python
provider (tools/mm7_peer.py), in batches, with the answers turned into
success, retries or failures with a delivery report to the sender, Digest
authentication, and the workers' slot locks."""

import base64
import email
import email.policy
import fcntl
import json
import os
import pathlib
import subprocess
import sys
import time

import pytest
from lxml import etree

from conftest import SOURCE, free_port, log_text, published_files, read_debug_log, wait_until, write_ini
from mms_peers import established, mmse, mmse_and_fields, multipart, send_req

JPEG = b"\xff\xd8\xff\xe0" + bytes((i * 37 + 13) & 0xFF for i in range(400))
SENDER = "+447700900999/TYPE=PLMN"


def message(subject="Hi"):
    """m-send-req: Subject, To +447700900001/TYPE=PLMN, Delivery-Report Yes,
    a JPEG and a text part."""
    return send_req(to=("+447700900001/TYPE=PLMN",), subject=subject, extra=b"\x86\x80",
                    parts=((0x1E, JPEG), (0x03, b"hello")))


def queue_entry(data_dir, name, recipients, pdu=None, sender=SENDER, sub="", message_id=None):
    """An entry as the writers leave it: the .INI first, then the .MMS."""
    directory = pathlib.Path(data_dir) / "VASPQ" / sub
    directory.mkdir(parents=True, exist_ok=True)
    lines = ["[Routing]"] + ([f"MessageID={message_id}"] if message_id else [])
    lines += [f"SenderAddress={sender}", "", "[Recipients]"]
    lines += [f"Recip{i + 1}={r}" for i, r in enumerate(recipients)]
    (directory / f".tmp-{name}.INI").write_bytes(("\r\n".join(lines) + "\r\n").encode())
    os.rename(directory / f".tmp-{name}.INI", directory / f"{name}.INI")
    (directory / f".tmp-{name}.MMS").write_bytes(pdu or message())
    os.rename(directory / f".tmp-{name}.MMS", directory / f"{name}.MMS")
    return directory / f"{name}.MMS"


class Peer:
    def __init__(self, tmp_path, name="peer", tls=False):
        self.port = free_port()
        self.log = tmp_path / f"{name}.jsonl"
        self.script_path = tmp_path / f"{name}-script.json"
        self.script(["1000"])
        extra = []
        if tls:
            cert, key = tmp_path / "peer.crt", tmp_path / "peer.key"
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                            "-days", "1", "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
            extra = ["--tls", str(cert), str(key)]
        self.process = subprocess.Popen(
            [sys.executable, str(SOURCE / "tools" / "mm7_peer.py"), "--port", str(self.port),
             "--log", str(self.log), "--script", str(self.script_path)] + extra, stdout=subprocess.PIPE)
        assert self.process.stdout.readline().strip() == b"ready"

    def script(self, answers):
        self.script_path.write_text(json.dumps(answers))

    def requests(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines() if line]

    def stop(self):
        self.process.kill()
        self.process.wait()


def head(request, name):
    for key, value in request["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def parts_of(request):
    """The request body's parts, split by email."""
    raw = (b"Content-Type: " + head(request, "Content-Type").encode() + b"\r\n\r\n"
           + base64.b64decode(request["body"]))
    return email.message_from_bytes(raw, policy=email.policy.compat32).get_payload()


def soap(request):
    if head(request, "Content-Type").startswith("text/xml"):
        return etree.fromstring(base64.b64decode(request["body"]))
    return etree.fromstring(parts_of(request)[0].get_payload(decode=True))


def texts(root, name):
    return [e.text for e in root.iter("{*}" + name)]


@pytest.fixture
def route(start_quib, data_dir, tmp_path):
    """Starts the relay with route R1 pointing at a fresh peer."""
    peers = []

    def start(vasp=None, quib=None, orvik=None, protocol="MM7"):
        peer = Peer(tmp_path, f"peer{len(peers)}")
        peers.append(peer)
        settings = {"Protocol": protocol, "Server": f"127.0.0.1:{peer.port}/mm7", "UserName": "u",
                    "Password": "p"}
        settings.update(vasp or {})
        (data_dir / "VASPOUT" / "R1").mkdir(parents=True, exist_ok=True)
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": settings})
        q = {"WebPort": str(free_port()), "HostName": "relay.example", "Debug": "Yes", "RetryDelay": "1",
             "InitRetryDelayMax": "2"}
        q.update(quib or {})
        program = start_quib(quib={"QUIB": q}, orvik=orvik)
        return program, peer

    yield start
    for peer in peers:
        peer.stop()


def transactions(data_dir):
    return [line for line in log_text(data_dir, "QUIB-").splitlines() if ",MMSOUT" in line]


def test_delivery_in_batches(route, data_dir, tmp_path):
    program, peer = route(vasp={"MaxRecips": "3"})
    pdu = message()
    assert mmse(tmp_path, pdu, ["subject", "message_type"]) == {"subject": "Hi", "message_type": "0x80"}
    numbers = [f"+4477009000{i:02d}" for i in range(1, 8)]
    path = queue_entry(data_dir, "E1", [n + "/TYPE=VASP:R1" for n in numbers], pdu)
    assert wait_until(lambda: not path.exists() and not path.with_suffix(".INI").exists(), 40)
    requests = peer.requests()
    assert len(requests) == 3
    first = requests[0]
    assert first["method"] == "POST" and first["path"] == "/mm7" and first["version"] == "HTTP/1.1"
    assert head(first, "Authorization") == "Basic dTpw"
    assert head(first, "Host") == f"127.0.0.1:{peer.port}"
    assert head(first, "SOAPAction") == '""'
    content_type = head(first, "Content-Type")
    assert content_type.startswith('multipart/related; boundary="---mime-boundary-')
    assert content_type.endswith('; type="text/xml"; start="<mm7_msg>"')
    parts = parts_of(first)
    assert parts[0]["Content-Type"] == "text/xml; charset=utf-8" and parts[0]["Content-ID"] == "<mm7_msg>"
    assert parts[1]["Content-ID"] == "<mms_cid>"
    assert parts[1].get_payload()[0].get_payload(decode=True) == JPEG
    root = soap(first)
    transaction = root.find(".//{*}TransactionID")
    assert transaction.text.endswith("@relay.example") and len(transaction.text.split("-")[0]) == 14
    assert texts(root, "MM7Version") == ["5.5.0"] and texts(root, "Subject") == ["Hi"]
    assert texts(root, "DeliveryReport") == ["true"]
    assert root.find(".//{*}SenderAddress/{*}Number").text == "+447700900999"
    assert root.find(".//{*}Content").get("href") == "cid:mms_cid"
    # Each request's addressees (the header's To is listed too, display-only
    # unless it is in the batch).
    addressees = [[e.text for e in soap(r).find(".//{*}Recipients").iter("{*}Number") if e.get("displayOnly") is None]
                  for r in requests]
    assert addressees == [numbers[0:3], numbers[3:6], numbers[6:7]]
    lines = transactions(data_dir)
    assert len(lines) == 7
    for line in lines:
        assert f",MMSOUT,VASP:R1,{SENDER}," in line and ",OK,E1.MMS," in line
    # One connection served them all.
    assert len({r["connection"] for r in requests}) == 1
    # Seven today in the traffic counter and the route's counter.
    today = time.localtime()

    def today_count(path):
        if not path.exists() or path.stat().st_size != 1464:
            return None
        return __import__("struct").unpack("<366I", path.read_bytes())[today.tm_yday - 1]
    assert wait_until(lambda: today_count(data_dir / "STATS" / f"MMSOUT-VASP-{today.tm_year}.CTR") == 7, 15)
    # The route's counter is written just after the traffic counter.
    assert wait_until(lambda: today_count(data_dir / f"QUIBROUTE--R1-{today.tm_year}.CTR") == 7, 15)


@pytest.mark.parametrize("answer, check", [
    ("4006", "retry"), ("2002", "rejected"), ("3003", "single"), ("http500", "http500"), ("msgid4000", "done"),
])
def test_answers(route, data_dir, watch_published, answer, check):
    program, peer = route()
    published = watch_published(data_dir / "QUIBIN")
    peer.script([answer, "1000"] if check == "single" else [answer])
    path = queue_entry(data_dir, "A1", ["+447700900001/TYPE=VASP:R1", "+447700900002/TYPE=VASP:R1"])
    ini = path.with_suffix(".INI")
    assert wait_until(lambda: len(peer.requests()) >= 1, 30)
    if check == "retry":
        assert wait_until(lambda: "RetryCount=1" in ini.read_text(), 20)
        assert 'LastErrorInfo=MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText="busy"' in ini.read_text()
        assert wait_until(lambda: "RetryCount=2" in ini.read_text(), 30)
    elif check == "http500":
        assert wait_until(lambda: "RetryCount=1" in ini.read_text(), 20)
        assert "LastErrorInfo=MM7 - got unknown response - HTTP status - 500 Internal Server Error" in ini.read_text()
    elif check == "rejected":
        assert wait_until(lambda: not path.exists(), 30)
        lines = transactions(data_dir)
        assert any('FAILED - MM7 returned StatusCode=2002;StatusText="refused"' in line for line in lines)
        assert wait_until(lambda: len(published.files()) >= 2, 10)
        reports = published.files()
        assert len(reports) == 2
        # Caught as they were published: the inbound mail router, running,
        # takes them out of QUIBIN/ at once.
        assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")), 15)
        report = email.message_from_bytes(reports[0].read_bytes())
        assert report["X-Mms-Message-Type"] == "MM4_delivery_report.REQ"
        assert report["X-QUIB-RCPT-TO"] == SENDER
        assert report["To"] == SENDER + "@relay.example"
        assert report["X-Mms-Status"] == "Rejected" and report["Subject"] == "Not Delivered: Hi"
        assert report.get_payload().endswith("was not delivered.")
        names = report.keys()
        assert names.index("X-Mms-Status") + 1 == names.index("X-Mms-MM-Status-Code"), names
    elif check == "single":
        assert wait_until(lambda: not path.exists(), 40)
        vasp = (data_dir / "VASPOUT" / "R1" / "VASP.INI").read_text()
        assert "MaxRecips=1" in vasp
        later = peer.requests()[1:]
        # One addressee a request (the header's To is listed display-only for the other).
        assert len(later) == 2
        for r in later:
            listed = [e for e in soap(r).find(".//{*}Recipients").iter("{*}Number") if e.get("displayOnly") is None]
            assert len(listed) == 1
    else:
        assert wait_until(lambda: not path.exists(), 30)
        assert len(peer.requests()) == 1


@pytest.mark.parametrize("answer", ["407digest", "401digest"])
def test_digest_refused(route, data_dir, answer):
    """A 407 is answered with Proxy-Authorization; a second refusal is a
    connection failure and forgets the challenge."""
    program, peer = route()
    peer.script([answer])
    path = queue_entry(data_dir, "X1", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: len(peer.requests()) >= 2, 30)
    second = peer.requests()[1]
    name = "Proxy-Authorization" if answer == "407digest" else "Authorization"
    assert head(second, name).startswith("Digest ")
    assert wait_until(lambda: (data_dir / "QUIBROUTE--R1.ERR").exists(), 20)
    assert (data_dir / "QUIBROUTE--R1.ERR").read_text() == "MM7 - got authorization failure"
    assert not (data_dir / "VASPOUT" / "R1" / "DIGEST.INI").exists()
    assert path.exists()


def test_digest(route, data_dir):
    program, peer = route()
    peer.script(["digest"])
    path = queue_entry(data_dir, "D1", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: not path.exists(), 30)
    requests = peer.requests()
    assert len(requests) == 2
    assert head(requests[0], "Authorization") == "Basic dTpw"
    digest = head(requests[1], "Authorization")
    assert digest.startswith('Digest username="u", realm="mm7", nonce="abc123", uri="/mm7", qop="auth", '
                             'nc="00000001", cnonce="')
    assert digest.endswith(', opaque="xyz"')
    stored = (data_dir / "VASPOUT" / "R1" / "DIGEST.INI").read_text()
    assert "realm=mm7" in stored and "nc=1" in stored
    path = queue_entry(data_dir, "D2", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: not path.exists(), 30)
    assert 'nc="00000002"' in head(peer.requests()[2], "Authorization")


def locked(path):
    with open(path, "r+b") as f:
        try:
            fcntl.fcntl(f, fcntl.F_OFD_SETLK, __import__("struct").pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))
        except OSError:
            return True
        return False


def test_worker_slots_and_an_invalid_route(route, data_dir):
    program, peer = route(vasp={"ThreadCount": "3", "Protocol": ""})
    directory = data_dir / "VASPOUT" / "R1"
    names = ["VASPQ.LCK", "VASPQ1.LCK", "VASPQ2.LCK"]
    assert wait_until(lambda: all((directory / n).exists() for n in names), 15)
    assert all(locked(directory / n) for n in names)
    assert wait_until(lambda: read_debug_log(data_dir, "QUIBDEBUG.LOG").count("ThreadProcessVASPQ:  Thread started") == 3, 10)
    path = queue_entry(data_dir, "N1", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: "Invalid QUIB route for VASP R1" in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 20)
    assert wait_until(lambda: (data_dir / "QUIBROUTE--R1.ERR").exists(), 10)
    assert path.exists()
    settings = {"ThreadCount": "1", "Protocol": "", "Server": f"127.0.0.1:{peer.port}/mm7"}
    write_ini(directory / "VASP.INI", {"VASP": settings})
    assert wait_until(lambda: not (directory / "VASPQ1.LCK").exists() and not (directory / "VASPQ2.LCK").exists(), 60)
    assert (directory / "VASPQ.LCK").exists()
    assert peer.requests() == []


def test_a_route_named_with_a_colon_is_refused_once_and_others_deliver(route, data_dir):
    """A recipient reads "q:2" as the routes q and 2: the folder gets no
    worker and one log line, while R1 beside it delivers."""
    refused = data_dir / "VASPOUT" / "q:2"
    refused.mkdir(parents=True)
    write_ini(refused / "VASP.INI", {"VASP": {"Protocol": "MM7", "Server": "127.0.0.1:9/mm7"}})
    program, peer = route()
    line = 'Route q:2 refused: a route name may not hold ":" or ","'
    assert wait_until(lambda: line in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 20)
    queue_entry(data_dir, "N1", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: peer.requests(), 30)
    assert read_debug_log(data_dir, "QUIBDEBUG.LOG").count(line) == 1
    assert not (refused / "VASPQ.LCK").exists()


def delivery_ind(message_id="m-1", status=0x81):
    """m-delivery-ind: Message-ID, To (the handset), Date, X-Mms-Status."""
    return (bytes([0x8C, 0x86, 0x8D, 0x92]) + b"\x8B" + message_id.encode() + b"\0"
            + b"\x97+447700900555/TYPE=PLMN\0" + b"\x85\x04\x60\x00\x00\x00" + bytes([0x95, status]))


def test_reports(route, data_dir, tmp_path):
    program, peer = route(vasp={"MM7Schema": "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-4"})
    pdu = delivery_ind()
    assert mmse(tmp_path, pdu, ["message_type"]) == {"message_type": "0x86"}
    path = queue_entry(data_dir, "R1", ["+447700900001/TYPE=VASP:R1", "+447700900002/TYPE=VASP:R1"], pdu)
    assert wait_until(lambda: not path.exists(), 40)
    requests = peer.requests()
    assert len(requests) == 2  # one recipient a request
    assert head(requests[0], "Content-Type") == 'text/xml; charset="utf-8"'
    root = soap(requests[0])
    assert root.find(".//{*}DeliveryReportReq") is not None
    assert texts(root, "MMStatus") == ["Retrieved"] and texts(root, "StatusText") == ["Retrieved"]
    assert len(texts(root, "TimeStamp")) == 1
    lines = transactions(data_dir)
    assert len(lines) == 2 and all(",MMSOUT-DeliveryReport,VASP:R1," in line and ",OK," in line for line in lines)


def test_reports_not_carried(route, data_dir):
    program, peer = route(vasp={"DisableDeliveryReport": "Yes"})
    path = queue_entry(data_dir, "R2", ["+447700900001/TYPE=VASP:R1"], delivery_ind())
    assert wait_until(lambda: not path.exists(), 30)
    assert peer.requests() == []
    assert any(line.endswith(",FAILED,R2.MMS,16") and ",MMSOUT-DeliveryReport,VASP:R1," in line
               for line in transactions(data_dir))


def test_final_failure_at_the_retry_limit(route, data_dir, watch_published):
    program, peer = route(quib={"RetryMaxAttempts": "2"})
    published = watch_published(data_dir / "QUIBIN")
    peer.script(["4006"])
    path = queue_entry(data_dir, "F1", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: not path.exists(), 60)
    assert len(peer.requests()) == 3
    lines = transactions(data_dir)
    assert sum(",Retry Pending - " in line for line in lines) == 2
    assert sum(",FAILED - MM7 Retry Pending - MM7 returned StatusCode=4006" in line for line in lines) == 1
    assert wait_until(lambda: len(published.files()) >= 1, 10)
    reports = published.files()
    assert len(reports) == 1
    report = email.message_from_bytes(reports[0].read_bytes())
    assert report["X-Mms-Status"] == "Rejected" and report["X-Mms-Status-Text"] == "Message Delivery Failure"


@pytest.mark.parametrize("vasp, answer, connections", [
    ({}, "1000", 1),
    ({"UseKeepAlive": "No"}, "1000", 5),
    ({}, "http10", 5),
    ({}, "close", 5),
])
def test_connections(route, data_dir, vasp, answer, connections):
    program, peer = route(vasp={"KeepAliveTimeout": "2", **vasp})
    peer.script([answer])
    paths = [queue_entry(data_dir, f"K{i}", [f"+44770090000{i}/TYPE=VASP:R1"]) for i in range(5)]
    assert wait_until(lambda: not any(p.exists() for p in paths), 60)
    requests = peer.requests()
    assert len(requests) == 5
    assert len({r["connection"] for r in requests}) == connections
    if vasp.get("UseKeepAlive") == "No":
        assert all(head(r, "Connection") == "close" for r in requests)
    if connections == 1:
        assert wait_until(lambda: "closing keep-alive connection" in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 15)


def test_a_kept_connection_the_peer_dropped(route, data_dir):
    program, peer = route()
    peer.script(["drop"])
    first = queue_entry(data_dir, "K0", ["+447700900001/TYPE=VASP:R1"])
    assert wait_until(lambda: not first.exists(), 30)
    # The peer drops the kept connection 2 s after its answer.
    assert wait_until(lambda: not established(peer.port), 30)
    second = queue_entry(data_dir, "K1", ["+447700900002/TYPE=VASP:R1"])
    assert wait_until(lambda: not second.exists(), 30)
    assert "Error Re-using keep-alive connection" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert len({r["connection"] for r in peer.requests()}) == 2
    assert not any("Retry Pending" in line for line in transactions(data_dir))


def test_peer_down_then_up(route, data_dir, tmp_path):
    program, peer = route(orvik={"ORVIK": {"AlertEMailRecip": "ops@example.com", "DisableEventLog": "Yes"}})
    port = peer.port
    peer.stop()
    path = queue_entry(data_dir, "P1", ["+447700900001/TYPE=VASP:R1"])
    error = data_dir / "QUIBROUTE--R1.ERR"
    assert wait_until(lambda: error.exists(), 20)
    assert error.read_text() == f"MM7 - unable to connect to server 127.0.0.1:{port}"
    alert = lambda text: any(text in p.read_text() for p in published_files(data_dir / "QUIBOUT", ".RFC"))
    assert wait_until(lambda: alert("Error initializing QUIB Route 'R1'."), 40)
    assert path.exists() and "RetryCount" not in path.with_suffix(".INI").read_text()
    log = tmp_path / "again.jsonl"
    again = subprocess.Popen([sys.executable, str(SOURCE / "tools" / "mm7_peer.py"), "--port", str(port),
                              "--log", str(log), "--script", str(peer.script_path)], stdout=subprocess.PIPE)
    try:
        assert again.stdout.readline().strip() == b"ready"
        assert wait_until(lambda: not path.exists(), 40)
        assert wait_until(lambda: not error.exists(), 10)
        assert wait_until(lambda: alert("QUIB Route 'R1' successfully initiaized.  Error condition resolved."), 20)
    finally:
        again.kill()
        again.wait()


def test_https_is_never_sent_in_clear(route, data_dir):
    program, peer = route()
    settings = {"Protocol": "MM7", "Server": f"https://127.0.0.1:{peer.port}/mm7", "UserName": "u", "Password": "p"}
    write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": settings})
    path = queue_entry(data_dir, "S1", ["+447700900001/TYPE=VASP:R1"])
    error = data_dir / "QUIBROUTE--R1.ERR"
    assert wait_until(lambda: error.exists(), 40)
    assert error.read_text() == f"MM7 - unable to negotiate SSL/TLS connection with server 127.0.0.1:{peer.port}"
    assert peer.requests() == [] and path.exists()


def test_https(route, data_dir, tmp_path):
    program, plain = route()
    peer = Peer(tmp_path, "tls", tls=True)
    try:
        settings = {"Protocol": "MM7", "Server": f"https://127.0.0.1:{peer.port}/mm7", "UserName": "u", "Password": "p"}
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": settings})
        path = queue_entry(data_dir, "S2", ["+447700900001/TYPE=VASP:R1"])
        assert wait_until(lambda: not path.exists(), 40)
        assert len(peer.requests()) == 1 and head(peer.requests()[0], "Authorization") == "Basic dTpw"
        assert "SSL OK" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    finally:
        peer.stop()


def test_route_lists(route, data_dir, tmp_path):
    program, peer = route()
    other = Peer(tmp_path, "other")
    try:
        for name in ("R2", "R"):
            (data_dir / "VASPOUT" / name).mkdir(parents=True, exist_ok=True)
        write_ini(data_dir / "VASPOUT" / "R2" / "VASP.INI",
                  {"VASP": {"Protocol": "MM7", "Server": f"127.0.0.1:{other.port}/mm7"}})
        write_ini(data_dir / "VASPOUT" / "R" / "VASP.INI",
                  {"VASP": {"Protocol": "MM7", "Server": f"127.0.0.1:{other.port}/r"}})
        # A recipient naming two routes is taken by whichever worker comes
        # first: one request in all.
        both = queue_entry(data_dir, "B1", ["+447700900001/TYPE=VASP:R1:R2"])
        assert wait_until(lambda: not both.exists(), 40)
        time.sleep(1)
        assert len(peer.requests()) + len(other.requests()) == 1
        # R never takes RB's; R1's failures leave it alone byte for byte.
        peer.script(["4006"])
        rb = queue_entry(data_dir, "B2", ["+447700900002/TYPE=VASP:RB"])
        before = rb.with_suffix(".INI").read_bytes()
        failing = queue_entry(data_dir, "B3", ["+447700900003/TYPE=VASP:R1"])
        assert wait_until(lambda: "RetryCount=1" in failing.with_suffix(".INI").read_text(), 30)
        time.sleep(2)
        assert rb.with_suffix(".INI").read_bytes() == before and rb.exists()
        assert all(r["path"] != "/r" for r in other.requests())
    finally:
        other.stop()


def test_send_limit_spaces_the_requests(route, data_dir):
    program, peer = route(vasp={"ThreadCount": "2", "SendLimit": "1/2"})
    paths = [queue_entry(data_dir, f"T{i}", [f"+44770090000{i}/TYPE=VASP:R1"]) for i in range(3)]
    assert wait_until(lambda: not any(p.exists() for p in paths), 60)
    times = sorted(r["time"] for r in peer.requests())
    assert len(times) == 3
    assert all(b - a >= 1.9 for a, b in zip(times, times[1:])), times


def test_digest_through_lighttpd(route, data_dir, tmp_path):
    """lighttpd (mod_auth digest over an htdigest file, mod_proxy to the
    peer) is a real Digest server: the entry is delivered through it."""
    from conftest import need_program
    need_program("lighttpd", "lighttpd")
    program, peer = route()
    port = free_port()
    users = tmp_path / "htdigest"
    users.write_text("u:mm7:" + __import__("hashlib").md5(b"u:mm7:p").hexdigest() + "\n")
    conf = tmp_path / "lighttpd.conf"
    conf.write_text(
        f'server.document-root = "{tmp_path}"\n'
        f'server.port = {port}\nserver.bind = "127.0.0.1"\n'
        f'server.errorlog = "{tmp_path}/lighttpd.err"\n'
        'server.modules = ("mod_auth", "mod_authn_file", "mod_proxy")\n'
        'auth.backend = "htdigest"\n'
        f'auth.backend.htdigest.userfile = "{users}"\n'
        'auth.require = ("/mm7" => ("method" => "digest", "realm" => "mm7", "require" => "valid-user"))\n'
        f'proxy.server = ("" => (("host" => "127.0.0.1", "port" => {peer.port})))\n')
    server = subprocess.Popen(["lighttpd", "-D", "-f", str(conf)], stderr=subprocess.PIPE)
    try:
        from conftest import can_connect
        assert wait_until(lambda: can_connect(port), 10)
        settings = {"Protocol": "MM7", "Server": f"127.0.0.1:{port}/mm7", "UserName": "u", "Password": "p"}
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": settings})
        path = queue_entry(data_dir, "L1", ["+447700900001/TYPE=VASP:R1"])
        assert wait_until(lambda: not path.exists(), 40)
        assert len(peer.requests()) == 1
        assert head(peer.requests()[0], "Authorization").startswith("Digest ")
        assert ",OK,L1.MMS," in "\n".join(transactions(data_dir))
    finally:
        server.kill()
        server.wait()


def test_sms_route_opens_its_web_view_port(route, data_dir):
    from conftest import can_connect
    port = free_port()
    program, peer = route(protocol="SMS")
    write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": {"Protocol": "SMS"}, "MMSSMS": {"ServerPort": str(port)}})
    assert wait_until(lambda: f"Web interface for MMS message retrieval started on port {port}"
                      in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 20)
    assert can_connect(port)
    # The view listener ends with the relay: no shutdown wait for its threads
    # (reported every 10 s while it lasts).
    program.request_stop()
    assert program.wait_exit() == 0
    assert "Shutdown:  waiting for" not in program.stderr_text(), program.stderr_text()[-2000:]


def test_an_emptied_batch_directory_goes_once_it_has_stayed_empty(route, data_dir):
    route()
    path = queue_entry(data_dir, "B1", ["+447700900001/TYPE=VASP:R1"], sub="65000000")
    batch = path.parent
    assert wait_until(lambda: not path.exists() and not path.with_suffix(".INI").exists(), 40)
    assert batch.is_dir() and not any(batch.iterdir())
    # Ten minutes unchanged: the next scan removes it.
    old = time.time() - 600
    os.utime(batch, (old, old))
    assert wait_until(lambda: not batch.exists(), 30)


def test_relay_to_relay(start_quib, data_dir, tmp_path):
    """Relay A's route R1 delivers to relay B's /mm7; B's id maps back to
    A's, so B's delivery report reaches A's sender with A's own id."""
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("relay B needs a mount namespace of its own (/dev/shm)")
    from conftest import ORVIKS_READY, quib_in_own_namespace, stop_all
    from mm7_client import content, multipart_request, post, soap as mm7_soap
    from mms_peers import port_answers
    from test_mm7 import vasp_record

    def accounts(root, entries):
        (root / "VASPUSERS.DAT").write_bytes(b"".join(vasp_record(name, pw) for name, pw, _ in sorted(entries)))
        for name, _, routing in entries:
            (root / "VASPIN" / name).mkdir(parents=True, exist_ok=True)
            (root / "VASPIN" / name / "VASP.INI").write_text(f"[VASP]\nMMSRouting={routing}\n")

    b_dir = tmp_path / "relay-b"
    b_dir.mkdir()
    b_port = free_port()
    accounts(b_dir, [("relayA", "pw", "R9")])
    write_ini(b_dir / "QUIB.INI", {"QUIB": {"WebPort": str(b_port), "HostName": "b.example", "Debug": "Yes"}})
    relay_b = quib_in_own_namespace(b_dir, tmp_path)
    try:
        relay_b.wait_for(ORVIKS_READY)
        assert wait_until(lambda: port_answers(b_port))
        a_port = free_port()
        accounts(data_dir, [("vasp1", "pw1", "R1"), ("relayB", "pw", "R2")])
        (data_dir / "VASPOUT" / "R1").mkdir(parents=True)
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": {
            "Protocol": "MM7", "Server": f"127.0.0.1:{b_port}/mm7", "UserName": "relayA", "Password": "pw"}})
        # Without the SQL store A keeps the id pairs in its monthly index.
        from conftest import bin_without_odrel
        start_quib(quib={"QUIB": {"WebPort": str(a_port), "HostName": "a.example", "Debug": "Yes"}},
                   bin=bin_without_odrel(tmp_path / "bin-a"))
        assert wait_until(lambda: port_answers(a_port))
        submit = mm7_soap("SubmitReq", SenderIdentification="SNDR", Recipients={"To": [("+447700900001", False)]},
                          Subject="Hi", DeliveryReport="true")
        submit = submit.replace(">SNDR<", "><SenderAddress><Number>+447700900999</Number></SenderAddress><")
        body, ctype = multipart_request(submit, content(JPEG))
        head_a, answer = post(a_port, body, ctype)
        assert b"<StatusCode>1000</StatusCode>" in answer, answer
        a_id = etree.fromstring(answer).find(".//{*}MessageID").text
        b_queue = b_dir / "VASPQ"
        assert wait_until(lambda: published_files(b_queue, ".MMS"), 60)
        assert wait_until(lambda: not published_files(data_dir / "VASPQ", ".MMS"), 30)
        queued = published_files(b_queue, ".MMS")[0]
        # What the client sent, carried across both relays: tshark reads the
        # fields and the picture's bytes in B's queued message.
        b_pdu = queued.read_bytes()
        fields, (media,) = mmse_and_fields(tmp_path, b_pdu, ["message_type", "subject", "from", "to"],
                                           "media.type")
        assert fields == {
            "message_type": "0x80", "subject": "Hi", "from": "+447700900999/TYPE=PLMN",
            "to": "+447700900001/TYPE=PLMN"}
        assert JPEG.hex() in media.split("|")
        assert "h\u00e9llo w\u00f6rld".encode() in b_pdu
        assert any(",MMSOUT,VASP:R1," in line and ",OK," in line for line in transactions(data_dir))
        month = time.strftime("%Y%m")
        assert (data_dir / "VASPOUT" / f"ID{month}.D2A").exists()
        b_id = [line.split("=", 1)[1] for line in queued.with_suffix(".INI").read_text().splitlines()
                if line.startswith("MessageID=")][0]
        report = mm7_soap("DeliveryReportReq", MessageID=b_id, Recipient="RCPT", Sender="SNDR", MMStatus="Retrieved")
        report = report.replace(">RCPT<", "><Number>+447700900001</Number><").replace(">SNDR<", "><Number>+447700900999</Number><")
        head_r, answer = post(a_port, report.encode(), "text/xml", auth=("relayB", "pw"))
        assert b"<StatusCode>1000</StatusCode>" in answer, answer
        assert wait_until(lambda: any(a_id.encode() in p.read_bytes()
                                      for p in published_files(data_dir / "VASPQ", ".MMS")), 30)
    finally:
        stop_all([relay_b])


def test_past_the_retry_age_fails_at_the_first_settling(start_quib, data_dir, tmp_path, watch_published):
    """Under libfaketime two minutes on (file times real), an entry past
    RetryMaxAge=1 fails for good at its first settling."""
    faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
    if not os.path.exists(faketime):
        pytest.fail("libfaketime is missing: install the Debian package faketime (scripts/install-deps.sh)")
    peer = Peer(tmp_path)
    try:
        peer.script(["4006"])
        (data_dir / "VASPOUT" / "R1").mkdir(parents=True)
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI",
                  {"VASP": {"Protocol": "MM7", "Server": f"127.0.0.1:{peer.port}/mm7"}})
        path = queue_entry(data_dir, "G1", ["+447700900001/TYPE=VASP:R1"])
        published = watch_published(data_dir / "QUIBIN")
        start_quib(quib={"QUIB": {"WebPort": str(free_port()), "HostName": "relay.example", "Debug": "Yes",
                                  "RetryMaxAge": "1"}},
                   env={"LD_PRELOAD": faketime, "FAKETIME": "+2m", "NO_FAKE_STAT": "1",
                        "FAKETIME_DONT_FAKE_MONOTONIC": "1"})
        assert wait_until(lambda: not path.exists(), 40)
        assert len(peer.requests()) == 1
        assert any(",FAILED - " in line for line in transactions(data_dir))
        assert wait_until(lambda: len(published.files()) >= 1, 10)
        assert len(published.files()) == 1
    finally:
        peer.stop()


def test_a_killed_relay_loses_no_entry(route, start_quib, data_dir):
    """SIGKILL while 200 entries flow: after a restart every recipient
    reaches the provider at least once, and repeats are at most the
    requests that were in flight (one a worker)."""
    numbers = [f"+4477009{i:05d}" for i in range(200)]
    paths = [queue_entry(data_dir, f"Z{i:03d}", [n + "/TYPE=VASP:R1"]) for i, n in enumerate(numbers)]
    program, peer = route(vasp={"ThreadCount": "2"})
    assert wait_until(lambda: len(peer.requests()) >= 40, 60)
    program.kill()
    start_quib()
    assert wait_until(lambda: not any(p.exists() for p in paths), 180)
    sent = [n for r in peer.requests()
            for n in (e.text for e in soap(r).find(".//{*}Recipients").iter("{*}Number")
                      if e.get("displayOnly") is None)]
    assert set(sent) == set(numbers)
    assert len(sent) - len(numbers) <= 2


@pytest.mark.parametrize("debug", ["No", "Yes"])
@pytest.mark.parametrize("protocol", ["MM4", "MM7", "EricssonMM7"])
def test_sent_content_reaches_only_the_debug_log_as_a_hex_dump(route, data_dir, tmp_path, protocol, debug):
    """What a route sends of a message (the MM4 mail, the MM7 or older SOAP
    envelope) is logged only as a hex dump in the debug log with Debug on
    (the console shows what the log shows); with Debug off nothing of it
    reaches standard error. The request head stays text."""
    from mail_peers import sink
    from test_relay_mm1 import MESSAGE_TEXTS, assert_dumped_only_with_debug
    subject, words = MESSAGE_TEXTS
    pdu = send_req(to=("+447700900001/TYPE=PLMN",), subject=subject, parts=((0x03, words.encode()),))
    with sink(tmp_path) as mail_peer:
        vasp = {"VASPID": "vp", "VASID": "vs"}
        if protocol == "MM4":
            vasp = {"Server": f"127.0.0.1:{mail_peer.port}", "Domain": "peer.example", "UserName": "",
                    "Password": ""}
        program, _ = route(vasp=vasp, quib={"Debug": debug}, protocol=protocol)
        path = queue_entry(data_dir, "E1", ["+447700900001/TYPE=VASP:R1"], pdu)
        assert wait_until(lambda: not path.exists(), 40), program.stderr_text()[-3000:]
    console = program.stderr_text()
    if protocol != "MM4":
        assert "POST /mm7 HTTP/1.1\\r\\nAuthorization: " in console, console[-3000:]
    assert_dumped_only_with_debug(console, read_debug_log(data_dir, "QUIBDEBUG.LOG"), "ThreadProcessVASPQ", debug,
                                  subject.encode())
