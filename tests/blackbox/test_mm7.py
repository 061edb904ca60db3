"""The relay's MM7 server on "/mm7": admission, the answers of each form
and each recognition error (every answer passes xmllint), and hostile
bodies. A recognised submission reaches the delivery engine and is
accepted with the stored message's id; what was accepted survives a kill
of the relay and a power cut."""

import concurrent.futures
import re
import base64
import pathlib
import socket
import signal
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import SOURCE, free_port, need_program, read_debug_log, wait_until
from mms_peers import mmse_each, port_answers
from mm7_client import REL5, content, exchange, jpeg, multipart_request, post, soap, well_formed

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402


def vasp_record(name, password, enabled=True, addresses=""):
    return struct.pack("51s152sB63s245s", name.encode(), password.encode(), 1 if enabled else 0, b"",
                       addresses.encode())


@pytest.fixture
def relay(start_quib, data_dir):
    port = free_port()

    def start(accounts=(("vasp1", "pw1", True, ""),), vasp_ini="", **extra):
        (data_dir / "VASPUSERS.DAT").write_bytes(b"".join(vasp_record(*a) for a in sorted(accounts)))
        ini = data_dir / "VASPIN" / "vasp1"
        ini.mkdir(parents=True, exist_ok=True)
        (ini / "VASP.INI").write_text("[VASP]\nMMSRouting=R1\n" + vasp_ini)
        quib = {"WebPort": str(port), "HostName": "relay.example", "DomainName": "relay.example", "Debug": "Yes"}
        quib.update({k: str(v) for k, v in extra.items()})
        start.program = start_quib(quib={"QUIB": quib})
        assert wait_until(lambda: port_answers(port))
        return port
    return start



def test_admission(relay, tmp_path):
    port = relay()
    token = base64.b64encode(b"vasp1:pw1").decode()
    answer = exchange(port, f"GET /mm7 HTTP/1.1\r\nAuthorization: Basic {token}\r\nConnection: close\r\n\r\n".encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200 OK") and b"Content-Type: text/xml" in head
    for piece in (b"<MM7Version>5.5.0</MM7Version>", b"<StatusCode>4003</StatusCode>",
                  b"<StatusText>Unsupported Operation</StatusText>",
                  b"<Details>HTTP GET not supported on MM7 interface</Details>",
                  b'env:mustUnderstand="1">unknown</TransactionID>'):
        assert piece in body
    assert well_formed(body, tmp_path)

    # 401 with exactly its 98 bytes; the keep-alive connection serves the next request.
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"POST /mm7 HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
        data = b""
        while b"</HTML>" not in data:
            data += s.recv(4096)
        head, _, body = data.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 401 Auth Required")
        assert b"WWW-Authenticate: Basic realm=MM7" in head and b"Content-Length: 98" in head
        assert len(body) == 98
        s.sendall(f"GET /mm7 HTTP/1.1\r\nAuthorization: Basic {token}\r\nConnection: close\r\n\r\n".encode())
        rest = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            rest += chunk
        assert rest.startswith(b"HTTP/1.1 200 OK"), rest[:200]

    head, _ = post(port, b"", "text/xml", auth=None, path="/mm7/vasp1=pw1")
    assert head.startswith("HTTP/1.1 200 OK")
    head, _ = post(port, b"", "text/xml", auth=("vasp1", "bad"))
    assert head.startswith("HTTP/1.1 401")


def test_refusals(relay):
    port = relay(accounts=(("vasp1", "pw1", True, "10.0.0.*"),))
    head, body = post(port, b"", "text/xml")
    assert head.startswith("HTTP/1.1 403 Forbidden")
    assert b"ERROR:  Connection not allowed.Access not allowed for account vasp1 from IP address 127.0.0.1" in body


def test_ssl_required(relay, data_dir):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", str(data_dir / "SSLKEY.PEM"),
                    "-out", str(data_dir / "SSLCERT.PEM")], check=True, capture_output=True)
    ssl_port = free_port()
    port = relay(MM7SSLRequired="Yes", WebPortSSL=ssl_port)
    assert wait_until(lambda: port_answers(ssl_port))
    head, body = post(port, b"", "text/xml")
    assert head.startswith("HTTP/1.1 403") and b"SSL/TLS is required for MM7 connections" in body
    # The same request over the SSL port is admitted and answered as MM7.
    result = subprocess.run(["curl", "-s", "-k", "-i", "-u", "vasp1:pw1", f"https://127.0.0.1:{ssl_port}/mm7"],
                            capture_output=True, timeout=30, check=True)
    assert result.stdout.startswith(b"HTTP/1.1 200 OK"), result.stdout[:300]
    assert b"<Details>HTTP GET not supported on MM7 interface</Details>" in result.stdout


def test_errors_and_forms(relay, tmp_path):
    port = relay(vasp_ini="ServiceCode=SC1\n")
    picture = jpeg()
    submit = soap("SubmitReq", transaction_id="<a&b>",
                  Recipients={"To": [("+447700900001", False)], "Cc": [("+447700900002", True)]},
                  Subject="Hello")
    body, ctype = multipart_request(submit, content(picture))
    cases = [
        (b"{}", None, "Missing Content-type header"),
        (b"{}", "application/json", "Unsupported content type in request"),
        (b"<DeliveryReportReq/>", "text/xml", "Missing transaction id in request"),
        (soap("SubmitReq").encode(), "text/xml", "Unsupported MM7 transaction"),
        (body, "multipart/related", "Multipart MIME boundary invalid or missing"),
        (b"nothing", ctype, "Invalid MIME boundary"),
        (multipart_request(soap("SubmitReq"), content(picture))[0],
         ctype, "No valid recipients"),
    ]
    for request_body, content_type, details in cases:
        head, answer = post(port, request_body, content_type)
        assert head.startswith("HTTP/1.1 200 OK"), head
        assert f"<Details>{details}</Details>".encode() in answer, (details, answer)
        assert well_formed(answer, tmp_path), answer
    # A recognised submission reaches the delivery engine and is accepted
    # with the stored message's id.
    head, answer = post(port, body, ctype)
    assert head.startswith("HTTP/1.1 200 OK"), head
    assert b"<StatusCode>1000</StatusCode>" in answer, answer
    assert re.search(rb"<MessageID>\d{8}/\d{2}/[0-9A-F]{8}@relay\.example</MessageID>", answer), answer
    assert well_formed(answer, tmp_path), answer
    assert b"&lt;a&amp;b&gt;</TransactionID>" in answer

    pap = ('<?xml version="1.0"?><pap><push-message push-id="p&quot;1">'
           '<address address-value="+447700900001"/><address address-value="+447700900002"/></push-message></pap>')
    from email.mime.base import MIMEBase
    part = MIMEBase("text", "plain")
    part["X-Mms-Message-Type"] = "m-send-req"
    part.set_payload("hi")
    pap_body, pap_type = multipart_request(pap, part)
    head, answer = post(port, pap_body, pap_type)
    assert head.startswith("HTTP/1.1 202 Accepted") and "Content-Type: application/xml" in head
    assert b'<push-response push-id="p&quot;1">' in answer and b'code="1000"' in answer
    assert well_formed(answer, tmp_path)


def test_refused_quota_queues_nothing(relay, data_dir, tmp_path):
    """A provider allowed one message a day: the first submission is queued
    and counted, the second answered 4003 with the quota's own text."""
    record = bytearray(vasp_record("vasp1", "pw1"))
    struct.pack_into("<II", record, 207, 1, 0)  # one a day, no monthly limit
    port = relay()
    (data_dir / "VASPUSERS.DAT").write_bytes(bytes(record))
    body, ctype = multipart_request(soap("SubmitReq", Recipients={"To": [("+447700900001", False)]}),
                                    content(jpeg()))
    head, answer = post(port, body, ctype)
    assert head.startswith("HTTP/1.1 200 OK") and b"<StatusCode>1000</StatusCode>" in answer, answer
    queued = set(queue_pairs(data_dir))
    assert len(queued) == 1
    head, answer = post(port, body, ctype)
    assert head.startswith("HTTP/1.1 200 OK"), head
    assert b"<StatusCode>4003</StatusCode>" in answer, answer
    assert (b"<Details>VASP Account vasp1:  message quota exceeded.  Account can generate no more than 1 "
            b"messages per day.</Details>") in answer, answer
    assert well_formed(answer, tmp_path)
    assert set(queue_pairs(data_dir)) == queued
    counts = list((data_dir / "VASPIN" / "vasp1").glob("*.QTA"))
    assert len(counts) == 1 and sum(struct.unpack("<366I", counts[0].read_bytes()[:1464])) == 1


def quota_counted(data_dir, account="vasp1"):
    """The messages the provider's day counters hold this year."""
    counts = list((data_dir / "VASPIN" / account).glob("*.QTA"))
    return sum(sum(struct.unpack("<366I", c.read_bytes()[:1464])) for c in counts)


def test_submissions_at_once_pass_no_further_than_the_day_limit(relay, data_dir, tmp_path):
    """Six submissions of a provider allowed two a day, at once, each held a
    second by the pre-authorisation that follows its quota check, so that
    every one has passed the check before any is taken on: two are queued
    and counted, the four others refused with the quota's text."""
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        accounting.set_answers([["PreAuth=Yes", "", 1]])
        port = relay(MMSAccountingURL=accounting.url)
        record = bytearray(vasp_record("vasp1", "pw1"))
        struct.pack_into("<II", record, 207, 2, 0)  # two a day, no monthly limit
        (data_dir / "VASPUSERS.DAT").write_bytes(bytes(record))
        body, ctype = multipart_request(soap("SubmitReq", Recipients={"To": [("+447700900001", False)]}),
                                        content(jpeg()))
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            answers = list(pool.map(lambda _: post(port, body, ctype)[1], range(6)))
    finally:
        accounting.stop()
    codes = sorted(re.search(rb"<StatusCode>(\d+)</StatusCode>", a).group(1) for a in answers)
    assert codes == [b"1000"] * 2 + [b"4003"] * 4, answers
    refused = [a for a in answers if b"<StatusCode>4003</StatusCode>" in a]
    assert all(b"<Details>VASP Account vasp1:  message quota exceeded.  Account can generate no more than 2 "
               b"messages per day.</Details>" in a for a in refused), refused
    assert len(queue_pairs(data_dir)) == 2
    assert quota_counted(data_dir) == 2


def test_a_full_disk_asks_the_provider_to_send_again(relay, data_dir, tmp_path, small_disk):
    """The route queue's file system is full: the submission is answered
    4006 (Service Unavailable), so that the provider sends it again, and its
    count is taken back; once there is room it is taken."""
    port = relay()
    queue = small_disk(data_dir / "VASPQ", full=True)
    body, ctype = multipart_request(soap("SubmitReq", Recipients={"To": [("+447700900001", False)]}),
                                    content(jpeg()))
    head, answer = post(port, body, ctype)
    assert head.startswith("HTTP/1.1 200 OK"), head
    assert b"<StatusCode>4006</StatusCode>" in answer, answer
    assert well_formed(answer, tmp_path)
    assert queue_pairs(data_dir) == {}
    assert quota_counted(data_dir) == 0
    (queue / "filler").unlink()
    head, answer = post(port, body, ctype)
    assert b"<StatusCode>1000</StatusCode>" in answer, answer
    assert len(queue_pairs(data_dir)) == 1
    assert quota_counted(data_dir) == 1


def test_a_full_inbound_directory_asks_the_provider_to_send_again(relay, data_dir, tmp_path, small_disk):
    """A provider routed to the gateway's inbound MMS directory, whose file
    system is full: 4006, so that the provider sends the message again,
    instead of an acceptance of a header file that holds nothing."""
    port = relay(vasp_ini="")
    (data_dir / "VASPIN" / "vasp1" / "VASP.INI").write_text("[VASP]\nMMSRouting=~MMSIN\n")
    inbound = small_disk(data_dir / "MMS-IN", full=True)
    body, ctype = multipart_request(soap("SubmitReq", Recipients={"To": [("+447700900001", False)]}),
                                    content(jpeg()))
    head, answer = post(port, body, ctype)
    assert b"<StatusCode>4006</StatusCode>" in answer, answer
    assert quota_counted(data_dir) == 0
    (inbound / "filler").unlink()
    head, answer = post(port, body, ctype)
    assert b"<StatusCode>1000</StatusCode>" in answer, answer
    headers = [p for p in inbound.glob("*.hdr") if p.stat().st_size > 0]
    assert len(headers) == 1 and b"+447700900001" in headers[0].read_bytes()


def test_hostile_bodies(relay, tmp_path):
    port = relay()
    submit = soap("SubmitReq", Recipients={"To": [("+447700900001", False)]})
    deep = "leaf"
    for i in range(50):
        deep = f"Content-Type: multipart/mixed; boundary=b{i}\r\n\r\n--b{i}\r\n{deep}\r\n--b{i}--\r\n"
    many = "Content-Type: multipart/mixed; boundary=x\r\n\r\n" + "--x\r\nContent-Type: text/plain\r\n\r\np\r\n" * 2000 + "--x--\r\n"
    junk = "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n!!**%%$$\r\n"
    for inner in (deep, many, junk):
        body = (f"--o\r\nContent-Type: text/xml\r\n\r\n{submit}\r\n--o\r\n{inner}\r\n--o--\r\n").encode()
        head, answer = post(port, body, "multipart/related; boundary=o")
        assert head.startswith("HTTP/1.1 200 OK"), head
        assert well_formed(answer, tmp_path)
    assert port_answers(port)


def test_a_request_with_differing_lengths_is_refused_and_closed(relay):
    """Two Content-Length values: 400 and the close, so the bytes behind the
    shorter one are never read as a request of their own on the connection."""
    port = relay()
    token = base64.b64encode(b"vasp1:pw1").decode()
    behind = f"GET /mm7 HTTP/1.1\r\nAuthorization: Basic {token}\r\n\r\n".encode()
    for lengths in ((len(behind), 0), (0, len(behind)), ("x",)):
        head = b"".join(b"Content-Length: %s\r\n" % str(n).encode() for n in lengths)
        answer = exchange(port, b"POST /mm7 HTTP/1.1\r\nContent-Type: text/xml\r\n" + head +
                          b"\r\n" + behind)
        assert answer.startswith(b"HTTP/1.0 400 Bad Request"), answer[:200]
        assert answer.count(b"HTTP/1.") == 1, answer


V009 = "urn:quib:mm7:v0.09"
MM7_UNVERSIONED = "urn:quib:mm7:rel-5"
ANSWERED_ID = re.compile(rb"<(?:MessageID|Message-ID|mm7:Message-ID)(?: [^>]*)?>([^<]+)<")


def queue_pairs(data_dir):
    """{MessageID of [Routing]: (ini text, mms bytes)} of the VASP queue's
    complete entries. The .INI is placed before its .MMS, so a relay killed
    between the two leaves an .INI alone: that request was never answered.
    A power cut can also leave the files of an unanswered request empty or
    zero-filled (their names reached the disk, their data and journal record
    did not); the relay deletes such an entry as finished. An answered one
    left so would be missing from the result."""
    pairs = {}
    for ini in (data_dir / "VASPQ").rglob("*.INI"):
        mms = ini.with_suffix(".MMS")
        if not mms.exists():
            continue
        if not ini.read_bytes().strip(b"\0"):
            continue
        # A running relay may be rewriting the entry's retry state in place.
        for _ in range(20):
            text = ini.read_text()
            found = re.search(r"MessageID=(.*)", text)
            if found:
                break
            time.sleep(0.05)
        assert found, (ini, text)
        pairs[found.group(1).strip()] = (text, mms.read_bytes())
    return pairs


def test_each_submission_form_lands_in_the_queue(relay, data_dir, tmp_path):
    port = relay()
    picture = jpeg()
    recipients = {"To": [("+447700900001", False)], "Cc": [("+447700900002", True)]}
    forms = [
        ("REL-5", soap("SubmitReq", Recipients=recipients, Subject="Hello"), b"<StatusCode>1000</StatusCode>"),
        ("v0.09", soap("MultiMediaSubmit", schema=V009, Recipients=recipients, Subject="Hello"),
         b'<Request-Status xsi:type="xsd:string">1000</Request-Status>'),
        ("mm7:", soap("submitRequest", schema=MM7_UNVERSIONED, Recipients=recipients, Subject="Hello"),
         b"<Request-Status>1000</Request-Status>"),
    ]
    answered = []
    for name, envelope, success in forms:
        body, ctype = multipart_request(envelope, content(picture))
        head, answer = post(port, body, ctype)
        assert head.startswith("HTTP/1.1 200 OK") and success in answer, (name, answer)
        assert well_formed(answer, tmp_path), (name, answer)
        match = ANSWERED_ID.search(answer)
        assert match, (name, answer)
        answered.append(match.group(1).decode())
    pairs = queue_pairs(data_dir)
    for message_id in answered:
        assert message_id in pairs, (message_id, sorted(pairs))
    read = mmse_each(tmp_path, [pairs[m][1] for m in answered], ["message_type", "from", "subject", "to"])
    for message_id, fields in zip(answered, read):
        ini, pdu = pairs[message_id]
        assert "Recip1=+447700900001/TYPE=VASP:R1" in ini
        assert fields["message_type"] == "0x80" and fields["subject"] == "Hello", fields
        assert fields["to"].startswith("+447700900001"), fields
        assert picture in pdu


def record_in_the_store(data_dir, calls):
    """Runs calls (Python text over lib, libodrel.so) on the relay's SQL store;
    each must answer 1."""
    import os
    from conftest import BIN
    add = f"import ctypes,sys; lib=ctypes.CDLL(sys.argv[1]); sys.exit(0 if all(c == 1 for c in ({calls},)) else 1)"
    subprocess.run([sys.executable, "-c", add, str(BIN / "libodrel.so")], check=True,
                   env={**os.environ, "ZINT_DATA_DIR": str(data_dir)})


def test_reports_map_ids_through_the_sql_store_first(relay, data_dir, tmp_path):
    port = relay()
    # The relay's message of +447700900999, known to the peer as peer-9.
    record_in_the_store(data_dir, "lib.sqlMMSRemoteIDAdd(b'peer-9', b'20260312/09/0000ABCD@relay.example'), "
                                  "lib.sqlMMSLocalIDAdd(b'20260312/09/0000ABCD@relay.example', b'+447700900999', None)")
    report = soap("DeliveryReportReq", Sender="+447700900999", Recipient="+447700900001", MessageID="peer-9",
                  MMStatus="Retrieved")
    head, answer = post(port, report.encode(), "text/xml")
    assert head.startswith("HTTP/1.1 200 OK") and b"<StatusCode>1000</StatusCode>" in answer, answer
    pairs = queue_pairs(data_dir)
    assert "20260312/09/0000ABCD@relay.example" in pairs or any(
        b"20260312/09/0000ABCD@relay.example" in pdu for _, pdu in pairs.values()), sorted(pairs)


def zeep_service(port):
    """A zeep client of the REL-5 report operations on the relay's port."""
    zeep = pytest.importorskip("zeep")
    from requests import Session
    from zeep.transports import Transport
    session = Session()
    session.auth = ("vasp1", "pw1")
    session.trust_env = False
    client = zeep.Client(str(pathlib.Path(__file__).with_name("mm7_rel5.wsdl")),
                         transport=Transport(session=session))
    return client.create_service("{urn:zint:test:mm7-wsdl}MM7Binding", f"http://127.0.0.1:{port}/mm7")


def queued_pdus(data_dir):
    return {ini: ini.with_suffix(".MMS").read_bytes() for ini in (data_dir / "VASPQ").rglob("*.INI")}


def test_reports_from_a_soap_client(relay, data_dir, tmp_path):
    port = relay()
    # The message reported on: +447700900999's, by the id peer-1.
    record_in_the_store(data_dir, "lib.sqlMMSLocalIDAdd(b'peer-1', b'+447700900999', None)")
    service = zeep_service(port)
    cases = [
        # (operation, status, field checks of the queued PDU)
        ("DeliveryReport", "", {"message_type": "0x86", "status": "0x81", "message_id": "peer-1",
                                "to": "+447700900001/TYPE=PLMN"}),
        ("DeliveryReport", "Deferred", {"status": "0x84"}),
        # A read reply leaves for the route as a read report from the reader
        # (never as an empty message); the route line names the sender.
        ("ReadReply", "Deleted", {"message_type": "0x88", "read_status": "0x81", "message_id": "peer-1",
                                  "from": "+447700900001/TYPE=PLMN"}),
        ("ReadReply", "Indeterminate", {"message_type": "0x88", "read_status": "0x80"}),
    ]
    queued = []
    for number, (operation, status, expected) in enumerate(cases):
        before = set(queued_pdus(data_dir))
        answer = getattr(service, operation)(
            MM7Version="5.3.0", MessageID="peer-1", Recipient={"Number": "+447700900001"},
            Sender={"Number": "+447700900999"}, MMStatus=status, _soapheaders={"TransactionID": f"z{number}"})
        assert answer.Status.StatusCode == 1000 and answer.Status.StatusText == "Success", answer
        new = {ini: pdu for ini, pdu in queued_pdus(data_dir).items() if ini not in before}
        assert len(new) == 1, (operation, status)
        ini, pdu = next(iter(new.items()))
        queued.append(pdu)
        assert b"MessageID=peer-1\r\n" in ini.read_bytes(), (operation, ini.read_bytes())
        assert b"Recip1=+447700900999/TYPE=VASP:R1\r\n" in ini.read_bytes(), (operation, ini.read_bytes())
    # The queued PDUs, read in one tshark run: the fields each case names.
    names = sorted({name for _, _, expected in cases for name in expected})
    for (operation, status, expected), read in zip(cases, mmse_each(tmp_path, queued, names)):
        fields = {name: read[name] for name in expected if name in read}
        assert fields == expected, (operation, status, fields)


def submit_until_answered(port, count):
    """8 clients send SubmitReqs until about count were answered 1000; the
    answered MessageIDs, a list the clients keep filling, and the event that
    stops them."""
    picture = jpeg()
    answered, lock, stop = [], threading.Lock(), threading.Event()

    def client(first):
        for n in range(first, 2 * count, 8):
            if stop.is_set():
                return
            envelope = soap("SubmitReq", transaction_id=f"k{n}", Recipients={"To": [("+447700900001", False)]},
                            Subject=f"s{n}")
            body, ctype = multipart_request(envelope, content(picture))
            try:
                _, answer = post(port, body, ctype)
            except OSError:
                return
            match = ANSWERED_ID.search(answer)
            if b"<StatusCode>1000</StatusCode>" in answer and match:
                with lock:
                    answered.append(match.group(1).decode())

    threads = [threading.Thread(target=client, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    assert wait_until(lambda: len(answered) >= count, 120)
    return answered, lock, stop, threads


def kill_relay(relay, answered, lock, stop, threads):
    """SIGKILL of the relay while the clients of submit_until_answered send;
    the message ids answered up to it."""
    relay.program.send_signal(signal.SIGKILL)
    relay.program.wait_exit()
    stop.set()
    for t in threads:
        t.join(30)
    with lock:
        return list(answered)


def assert_every_answer_queued(data_dir, acknowledged):
    pairs = queue_pairs(data_dir)
    missing = [message_id for message_id in acknowledged if message_id not in pairs]
    assert not missing, (len(missing), len(acknowledged))


def test_answered_submissions_survive_a_kill(relay, data_dir):
    port = relay()
    answered, lock, stop, threads = submit_until_answered(port, 200)
    acknowledged = kill_relay(relay, answered, lock, stop, threads)
    relay()  # the restart replays whatever it must
    assert_every_answer_queued(data_dir, acknowledged)


@pytest.fixture
def data_dir_on_power_cut_disk(tmp_path, data_dir, slow_first_start):
    """The data directory is the mount point of an ext4 file system on the
    power-cut layer (bench/powercut.py). Requested before the relay, so it is
    unmounted after the relay was stopped."""
    need_program("mkfs.ext4", "e2fsprogs")
    need_program("fusermount3", "fuse3")
    sys.path.insert(0, str(SOURCE / "bench"))
    import powercut
    reason = powercut.available()
    if reason:
        pytest.fail(f"the power-cut layer cannot run here: {reason}")
    disk = powercut.PowerCutDisk(tmp_path / "disk", size="512M", mount_point=data_dir)
    disk.mount()
    yield disk
    disk.close()


def test_answered_submissions_survive_a_power_cut(data_dir_on_power_cut_disk, relay, data_dir):
    disk = data_dir_on_power_cut_disk
    port = relay()
    answered, lock, stop, threads = submit_until_answered(port, 200)
    disk.cut()  # what was not flushed by now is gone
    # Requests meet the dead disk for a moment: none of them may be answered
    # as accepted, so every answer up to the kill counts.
    time.sleep(0.5)
    acknowledged = kill_relay(relay, answered, lock, stop, threads)
    disk.remount()
    relay()
    assert_every_answer_queued(data_dir, acknowledged)
    # The journal put back what the cut took (the queue files are flushed
    # only at its checkpoints) and named each file it wrote again.
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    recovery = re.search(r"Recovery: (\d+) records after the checkpoint, (\d+) files complete, "
                         r"(\d+) consumed, (\d+) written again, (\d+) could not be written", log)
    assert recovery, log[-3000:]
    records, _, _, rewritten, failed = map(int, recovery.groups())
    assert records > 0 and failed == 0, recovery.group(0)
    written_again = re.findall(r"Recovered (\S+) \(\d+ bytes\)", log)
    assert len(written_again) == rewritten, (recovery.group(0), written_again)
    assert all(pathlib.Path(path).is_file() for path in written_again), written_again


def submit_mm1_until_stopped(port, stop):
    """4 handset clients send m-send-reqs until stop is set; the message ids
    confirmed accepted, a list they keep filling, and their threads."""
    from mms_peers import send_req
    from test_relay_mm1 import post_mms
    accepted_id = re.compile(rb"^\x8C\x81\x98T1\x00\x8D\x92\x92\x80\x8B([^\x00]+)\x00$")
    answered = []

    def client():
        while not stop.is_set():
            try:
                _, body = post_mms(port, send_req(), "/+447700900001=pw")
            except OSError:
                return
            match = accepted_id.match(body)
            if match:
                answered.append(match.group(1).decode())

    threads = [threading.Thread(target=client) for _ in range(4)]
    for t in threads:
        t.start()
    return answered, threads


def ids_not_in_the_store(data_dir, message_ids):
    """The message ids the SQL store does not know as ours (asked through the
    library, beside the running relay)."""
    import os
    from conftest import BIN
    ask = ("import ctypes,sys; lib=ctypes.CDLL(sys.argv[1]); s=ctypes.create_string_buffer(512); "
           "r=ctypes.create_string_buffer(512); "
           "[print(i) for i in sys.stdin.read().split() if lib.sqlMMSLocalIDGet(i.encode(), s, 512, r, 512) != 1]")
    done = subprocess.run([sys.executable, "-c", ask, str(BIN / "libodrel.so")], input="\n".join(message_ids),
                          capture_output=True, text=True, check=True,
                          env={**os.environ, "ZINT_DATA_DIR": str(data_dir)})
    return done.stdout.split()


def test_ids_of_answered_submissions_survive_a_power_cut(data_dir_on_power_cut_disk, relay, data_dir):
    """MM7 and MM1 submissions at once; the power is cut, the disk mounted
    again and the relay started on it: the id of every answered submission
    is in the SQL store (its reports find their way back), though the
    store's commits made no flush of their own: the ids went into the
    journal with each message's files and were stored again at the start."""
    from test_relay_mm1 import mms_user
    disk = data_dir_on_power_cut_disk
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x92))
    port = relay()
    answered, lock, stop, threads = submit_until_answered(port, 200)
    mm1_answered, mm1_threads = submit_mm1_until_stopped(port, stop)
    assert wait_until(lambda: len(mm1_answered) >= 100, 120)
    disk.cut()
    time.sleep(0.5)
    acknowledged = kill_relay(relay, answered, lock, stop, threads + mm1_threads)
    mm1_acknowledged = list(mm1_answered)
    disk.remount()
    relay()
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    notes = re.search(r"Recovery: (\d+) notes handed back", log)
    assert notes and int(notes.group(1)) > 0, log[-3000:]
    missing = ids_not_in_the_store(data_dir, acknowledged + mm1_acknowledged)
    assert not missing, (len(missing), len(acknowledged), len(mm1_acknowledged), missing[:5])


def test_unauthenticated_large_bodies_are_not_held(relay):
    """40 POSTs of 30 MB of a declared 31 MB, to /mm7 without credentials and
    to the MM1 intake: a refused head's body is never read, and the bodies
    read at once are bounded together."""
    from test_ucp_cimd_link import peak_rss_kb_while, rss_kb
    port = relay()
    pid = relay.program.pid
    base = rss_kb(pid)
    declared, sent = 31 * 1024 * 1024, 30 * 1024 * 1024
    piece = b"x" * (1024 * 1024)
    answers = []

    def post_body(n):
        import select
        path, ctype = ("/mm7", "text/xml") if n % 2 else ("/", "application/vnd.wap.mms-message")
        answer = b""
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                s.sendall(f"POST {path} HTTP/1.1\r\nContent-Type: {ctype}\r\n"
                          f"Content-Length: {declared}\r\n\r\n".encode())
                for k in range(sent // len(piece)):
                    # An answer that came before the body was sent is kept.
                    # The first look waits a moment, as a client that sends
                    # a large body would: on a loaded machine the refusal of
                    # the head can come after the first piece went, and the
                    # close that follows it resets the connection under the
                    # answer.
                    if select.select([s], [], [], 0.5 if k == 0 else 0)[0]:
                        break
                    s.sendall(piece)
                else:
                    s.shutdown(socket.SHUT_WR)
                answer = s.recv(64)
        except OSError:
            pass
        answers.append(answer)

    peak = peak_rss_kb_while(pid, post_body, 40)
    assert (peak - base) < 200 * 1024, (base, peak)
    # Answers the close did not cut off: refusals only (401 for /mm7, 503
    # past the budget; how many of these the budget meets depends on how
    # the 40 overlap).
    assert all(a[:12] in (b"", b"HTTP/1.1 401", b"HTTP/1.0 503") for a in answers), answers
    assert any(a.startswith(b"HTTP/1.1 401") for a in answers), answers
    # Memory read goes back, and the port still serves.
    assert wait_until(lambda: rss_kb(pid) - base < 64 * 1024, timeout=10), (base, rss_kb(pid))
    assert post(port, b"", "text/xml")[0].startswith("HTTP/1.1 200 OK")


def test_a_few_addresses_cannot_hold_the_port(relay, data_dir):
    """Five addresses open more connections than their share, on the web and
    the SMTP port, and send a header byte now and then: each holds no more
    than its share over both ports, and a client from a sixth is answered at
    once meanwhile."""
    smtp = free_port()
    port = relay(SMTPPort=smtp)
    assert wait_until(lambda: port_answers(smtp))
    share, held = 50, []
    for n in range(2, 7):
        source = f"127.0.0.{n}"
        mine = [socket.create_connection(("127.0.0.1", smtp), timeout=10, source_address=(source, 0))
                for _ in range(10)]
        for _ in range(share):
            s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
            s.sendall(b"GET /mm7 HTTP/1.1\r\nX-Slow: ")
            mine.append(s)
        held.append(mine)
    try:
        def open_ones(sockets):
            alive = 0
            for s in sockets:
                s.setblocking(False)
                try:
                    alive += s.recv(1) != b""
                except BlockingIOError:
                    alive += 1
                except OSError:
                    pass
            return alive
        # The excess is closed as the relay accepts it.
        wait_until(lambda: all(open_ones(mine) <= share for mine in held), 30)
        for mine in held:
            for s in mine[10:]:
                try:
                    s.send(b"a")
                except OSError:
                    pass
        # The SMTP greeting counts as open: each address holds its share.
        assert all(open_ones(mine) <= share for mine in held), [open_ones(m) for m in held]
        started = time.monotonic()
        answer = exchange(port, b"GET /mm7/vasp1=pw1 HTTP/1.0\r\n\r\n")
        assert answer.startswith(b"HTTP/1.0 200 OK"), answer[:200]
        assert time.monotonic() - started < 2
        assert "Too many connections - refused 127.0.0.2" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    finally:
        for mine in held:
            for s in mine:
                s.close()
