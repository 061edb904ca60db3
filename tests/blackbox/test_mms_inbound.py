"""Black-box tests of received MMS: notifications over UDP port 2948 and
inside an SMPP deliver_sm (the npm smpp SMSC), retrieval from a Python
http.server content server on loopback, the m-notifyresp-ind POSTed to the
connection's MMSURL, the retry state of a failed retrieval, the header and
part files in MMS-IN with the receive callback, and the entry written for
an application provider in VASPQ."""

import configparser
import contextlib
import http.server
import pathlib
import re
import socket
import subprocess
import threading
import time

import pytest

from conftest import free_port, link_settings, need_program, read_debug_log, wait_or_kill, wait_until
from mms_peers import MMS_TYPE, mmse, notification, port_answers, retrieve_conf, send_req
from smpp_peers import start_bound
from test_services import fake_syslog

class ContentServer:
    """The operator's MMS relay as far as the gateway sees it: serves
    messages by path, takes the m-notifyresp-ind and the callback, and
    records every request as (method, path, body)."""

    def __init__(self):
        self.requests = []
        self.answers = {}  # path -> (status, content type, body)
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self, method):
                length = int(self.headers.get("Content-Length") or self.headers.get("Content-length") or 0)
                body = self.rfile.read(length) if length else b""
                owner.requests.append((method, self.path, body, self.request_version))
                status, kind, data = owner.answers.get(self.path, (200, "text/plain", b"ok"))
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.answer("GET")

            def do_POST(self):
                self.answer("POST")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def seen(self, method, path):
        return [r for r in self.requests if r[0] == method and r[1] == path]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def content_server():
    server = ContentServer()
    yield server
    server.close()


def files(directory, suffix):
    directory = pathlib.Path(directory)
    if not directory.exists():
        return []
    # Temporaries of a writer (".tmp-...") are not files yet.
    return sorted(p for p in directory.rglob("*") if p.is_file() and not p.name.startswith(".tmp-")
                  and p.name.lower().endswith(suffix.lower()))


def header_files(data_dir):
    return files(data_dir / "MMS-IN", ".hdr")


def push(pdu):
    """A connectionless WAP push of an MMS PDU: transaction id 1, push,
    headers length 1, content type application/vnd.wap.mms-message."""
    return bytes.fromhex("010601BE") + pdu


def udp_port_2948():
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("0.0.0.0", 2948))
    except OSError:
        pytest.skip("UDP port 2948 is taken on this machine")
    finally:
        probe.close()


def udp_listening(port):
    """True when a UDP socket of this network namespace is bound to port."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            lines = pathlib.Path(table).read_text().splitlines()[1:]
        except OSError:
            continue
        if any(int(line.split()[1].rsplit(":", 1)[1], 16) == port for line in lines):
            return True
    return False


def test_udp_notification_is_fetched_once_and_decoded(start_orviks, data_dir, content_server):
    udp_port_2948()
    content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf())
    start_orviks(orvik={"ORVIK": {"ListenMMSNotificationIP": "Yes", "ReceiveMMS": "Yes", "Debug": "Yes",
                                  "ReceiveMMSCallback": content_server.url("/cb?f=@@Filename@@")}})
    datagram = push(notification(content_server.url("/msg/7")))
    # A datagram sent before the gateway binds the port is simply lost.
    assert wait_until(lambda: udp_listening(2948), 30)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.sendto(datagram, ("127.0.0.1", 2948))
        assert wait_until(lambda: content_server.seen("GET", "/msg/7"), 30), read_debug_log(data_dir)[-4000:]
        assert wait_until(lambda: header_files(data_dir), 30), read_debug_log(data_dir)[-4000:]
        [header] = header_files(data_dir)
        assert wait_until(lambda: content_server.seen("GET", f"/cb?f={header.name}"), 30)

        lines = header.read_bytes().decode().split("\r\n")
        ident = header.stem
        assert "Message-type: m-retrieve-conf" in lines
        assert "From: +447700900123/TYPE=PLMN" in lines
        assert "Date: Fri, 13 Feb 2009 23:31:30 GMT" in lines
        assert f"X-ZintMMS-Content-Location: {ident}/note.txt;text/plain;charset=utf-8" in lines
        assert f"X-ZintMMS-Content-Location: {ident}/1.jpg;image/jpeg" in lines
        assert "X-ZintMMS-Content-ID: img/1" in lines
        assert (data_dir / "MMS-IN" / ident / "note.txt").read_bytes() == b"Hi there"
        log = read_debug_log(data_dir)
        assert f"Received {len(datagram)} bytes WAP Push from 127.0.0.1" in log

        sender.sendto(datagram, ("127.0.0.1", 2948))
        assert wait_until(lambda: "MMS Notification is a duplicate" in read_debug_log(data_dir), 30)
    assert len(content_server.seen("GET", "/msg/7")) == 1
    # The entry goes once the receive callback has been answered.
    assert wait_until(lambda: not files(data_dir / "MMSINQ", ".q"), 30), files(data_dir / "MMSINQ", ".q")


def smpp_settings(sim_port, server, extra=None):
    name = f"SMPP - 127.0.0.1:{sim_port}"
    section = {"UserName": "gw", "Password": "pw", "ReceiveSingleConnection": "Yes", "ReceiveMMS": "Yes",
               "MMSURL": f"127.0.0.1:{server.port}/notify", **(extra or {})}
    return name, link_settings(name, section)


def deliver_push(sim, pdu, count=1):
    udh = bytes.fromhex("0605040B8423F0")
    sim.command(f"deliver source_addr=447700900123 destination_addr=447700900456 "
                f"short_message={(udh + push(pdu)).hex()} esm_class=64 data_coding=4")
    assert sim.wait("deliver_resp", count=count)["status"] == "0"


def test_smpp_notification_is_answered_retrieved(start_orviks, data_dir, smsc, content_server, tmp_path):
    sim = smsc()
    content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf())
    _, ini = smpp_settings(sim.port, content_server)
    start_bound(start_orviks, sim, ini)
    deliver_push(sim, notification(content_server.url("/msg/7")))
    assert wait_until(lambda: content_server.seen("POST", "/notify"), 30), read_debug_log(data_dir)[-4000:]
    [(_, _, body, version)] = content_server.seen("POST", "/notify")
    assert version == "HTTP/1.0"
    assert body.hex().upper() == "8C83986E37008D9295819180"
    assert mmse(tmp_path, body, ["message_type", "transaction_id", "status", "report_allowed"]) == {
        "message_type": "0x83", "transaction_id": "n7", "status": "0x81", "report_allowed": "0x80"}
    [header] = header_files(data_dir)
    assert "To: 447700900456/TYPE=PLMN" in header.read_bytes().decode().split("\r\n")


def test_forwarded_message_fields_read_as_relays_write_them(start_orviks, data_dir, smsc, content_server):
    """Previously-Sent-By and -Date of a message forwarded three times, their
    counts Integer-values as every relay encodes them, reach the header
    file as 3, and the fields after them are still read."""
    sim = smsc()
    address = b"+447700900001/TYPE=PLMN\0"
    forwarded = (bytes([0xA0, 1 + len(address), 0x83]) + address
                 + bytes.fromhex("A106" "83" "04499602D2") + bytes.fromhex("AD" "01C8"))
    message = retrieve_conf()
    body = message.index(bytes.fromhex("84A302"))
    content_server.answers["/msg/9"] = (200, MMS_TYPE, message[:body] + forwarded + message[body:])
    _, ini = smpp_settings(sim.port, content_server)
    start_bound(start_orviks, sim, ini)
    deliver_push(sim, notification(content_server.url("/msg/9")))
    assert wait_until(lambda: header_files(data_dir), 30), read_debug_log(data_dir)[-4000:]
    [header] = header_files(data_dir)
    lines = header.read_bytes().decode().split("\r\n")
    assert "X-Mms-Previously-Sent-By: 3,+447700900001/TYPE=PLMN" in lines, lines
    assert "X-Mms-Previously-Sent-Date: 3,Fri, 13 Feb 2009 23:31:30 GMT" in lines, lines
    assert "X-Mms-Message-Count: 200" in lines, lines
    assert f"X-ZintMMS-Content-Location: {header.stem}/note.txt;text/plain;charset=utf-8" in lines, lines


def test_wrong_content_type_is_rejected_for_good(start_orviks, data_dir, smsc, content_server):
    sim = smsc()
    content_server.answers["/msg/8"] = (200, "text/html", b"<html></html>")
    _, ini = smpp_settings(sim.port, content_server)
    start_bound(start_orviks, sim, ini)
    deliver_push(sim, notification(content_server.url("/msg/8")))
    assert wait_until(lambda: content_server.seen("POST", "/notify"), 30), read_debug_log(data_dir)[-4000:]
    [(_, _, body, _)] = content_server.seen("POST", "/notify")
    assert "9582" in body.hex().upper()
    assert wait_until(lambda: files(data_dir / "MMSINQ", ".bad"), 30)
    assert not files(data_dir / "MMSINQ", ".q")
    assert "MMS Content Server returned invalid content type text/html" in read_debug_log(data_dir)


def test_unreachable_server_keeps_the_entry_for_a_retry(start_orviks, data_dir, smsc):
    sim = smsc()
    down = ContentServer()
    down.close()  # a port nobody listens on any more
    _, ini = smpp_settings(sim.port, down)
    start_bound(start_orviks, sim, ini)
    deliver_push(sim, notification(down.url("/msg/9")))

    def retried():
        for entry in files(data_dir / "MMSINQ", ".q"):
            content = entry.read_bytes().decode()
            if "RetryCount=1\r\n" in content:
                return content
        return None
    assert wait_until(retried, 60), read_debug_log(data_dir)[-4000:]
    content = retried()
    assert "FirstAttemptTime=" in content and "LastRetryTime=" in content
    assert content.endswith("\r\n")


def test_routed_message_goes_to_the_application_provider_queue(start_orviks, data_dir, smsc,
                                                                content_server):
    sim = smsc()
    served = retrieve_conf()
    content_server.answers["/msg/7"] = (200, MMS_TYPE, served)
    vasp = data_dir / "VASPOUT" / "ACME"
    vasp.mkdir(parents=True)
    (vasp / "VASP.INI").write_text("[VASP]\r\nProtocol=MM7\r\n")
    _, ini = smpp_settings(sim.port, content_server, {"MMSRouting": "ACME"})
    start_bound(start_orviks, sim, ini)
    deliver_push(sim, notification(content_server.url("/msg/7")))
    assert wait_until(lambda: files(data_dir / "VASPQ", ".mms"), 30), read_debug_log(data_dir)[-4000:]
    [message] = files(data_dir / "VASPQ", ".mms")
    assert message.read_bytes() == served
    ini_file = configparser.ConfigParser()
    ini_file.optionxform = str
    ini_file.read(message.with_suffix(".INI"))
    assert ini_file["Recipients"]["Recip1"] == "447700900456/TYPE=VASP:ACME"
    assert ini_file["Routing"]["SenderAddress"] == "+447700900123/TYPE=PLMN"
    assert not header_files(data_dir)


def email_settings(sim_port, server, relay, routing=None):
    extra = {"MMSRouting": routing} if routing else {}
    name, ini = smpp_settings(sim_port, server, extra)
    return name, ini, {"QUIB": {"WebPort": str(relay.port), "EmbedSenderAddressEnabled": "Yes",
                                "EmbedSenderDefaultDomain": "example.test"}}


def test_message_for_an_email_address_goes_to_the_relay(start_orviks, data_dir, smsc, content_server,
                                                        tmp_path):
    sim = smsc()
    relay = ContentServer()
    try:
        content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf())
        _, ini, quib = email_settings(sim.port, content_server, relay, "bob@example.test")
        start_orviks(orvik=ini, quib=quib)
        sim.wait("bind")
        deliver_push(sim, notification(content_server.url("/msg/7")))
        assert wait_until(lambda: relay.seen("POST", "/localSystem=YOLN"), 30), read_debug_log(data_dir)[-4000:]
        [(_, _, body, version)] = relay.seen("POST", "/localSystem=YOLN")
        assert version == "HTTP/1.0"
        assert mmse(tmp_path, body, ["message_type", "to", "from", "subject"]) == {
            "message_type": "0x80", "to": "bob@example.test", "from": "+447700900123/TYPE=PLMN",
            "subject": "Hello"}
        assert body.endswith(bytes.fromhex("48692074686572650B049EC0223C696D672F313E00FFD8FFD9"))
        assert wait_until(lambda: not files(data_dir / "MMSINQ", ".q"), 30)
        assert not header_files(data_dir)
    finally:
        relay.close()


def test_relay_error_keeps_the_entry_and_embedded_sender_routes(start_orviks, data_dir, smsc,
                                                                content_server, tmp_path):
    sim = smsc()
    relay = ContentServer()
    try:
        relay.answers["/localSystem=YOLN"] = (500, "text/plain", b"busy")
        content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf("Photo (FM: bob)"))
        _, ini, quib = email_settings(sim.port, content_server, relay)
        start_orviks(orvik=ini, quib=quib)
        sim.wait("bind")
        deliver_push(sim, notification(content_server.url("/msg/7")))
        assert wait_until(lambda: relay.seen("POST", "/localSystem=YOLN"), 30), read_debug_log(data_dir)[-4000:]
        [(_, _, body, _)] = relay.seen("POST", "/localSystem=YOLN")
        assert mmse(tmp_path, body, ["to"]) == {"to": "bob@example.test"}

        def kept():
            return [p for p in files(data_dir / "MMSINQ", ".q") if b"RetryCount=1\r\n" in p.read_bytes()]
        assert wait_until(kept, 30), read_debug_log(data_dir)[-4000:]
        assert "Error code 500 from QUIB" in read_debug_log(data_dir)
        assert not content_server.seen("POST", "/notify")  # a temporary failure is not answered
    finally:
        relay.close()


def test_console_shows_nothing_of_a_received_message(start_orviks, data_dir, smsc, content_server):
    """With Debug off the console follows a retrieval and its routing, but
    shows nothing of the message: neither its subject (read for an embedded
    sender address) nor its text."""
    sim = smsc()
    relay = ContentServer()
    try:
        content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf("Kq5photo (FM: bob)"))
        _, ini, quib = email_settings(sim.port, content_server, relay)
        ini["ORVIK"]["Debug"] = "No"
        gateway = start_orviks(orvik=ini, quib=quib)
        sim.wait("bind")
        deliver_push(sim, notification(content_server.url("/msg/7")))
        assert wait_until(lambda: relay.seen("POST", "/localSystem=YOLN"), 30), gateway.stderr_text()[-4000:]
        assert wait_until(lambda: "Routing to embedded sender address bob@example.test" in gateway.stderr_text())
        console = gateway.stderr_text()
        for shown in ["Kq5photo", "Hi there"]:
            assert shown not in console, (shown, console[-4000:])
    finally:
        relay.close()


def entry_text(location, first, count, last):
    return (f"[MMSINQ]\r\nNotification={notification(location).hex().upper()}\r\nContentLocation={location}\r\n"
            f"FirstAttemptTime={first}\r\nRetryCount={count}\r\nLastRetryTime={last}\r\n")


def test_last_attempt_past_a_day(start_orviks, data_dir, content_server):
    """Entries first tried more than a day ago get one more attempt: a
    success ends as a success, a failure moves the entry to .BAD."""
    content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf())
    queue = data_dir / "MMSINQ"
    queue.mkdir()
    down = ContentServer()
    down.close()
    old = time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() - 25 * 3600))
    for name, location in (("00000001.Q", content_server.url("/msg/7")), ("00000002.Q", down.url("/gone"))):
        temporary = queue / (".tmp-" + name)
        temporary.write_text(entry_text(location, old, 20, old))
        temporary.rename(queue / name)
    event = ("MMS Message could not be retrieved.  URL = " + down.url("/gone") + "; Modem = ").encode()
    with fake_syslog() as receiver:
        start_orviks(orvik={"ORVIK": {"Debug": "Yes"}})
        received = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not any(event in m for m in received):
            with contextlib.suppress(socket.timeout):
                received.append(receiver.recv(65536))
        assert any(event in m for m in received), received
    assert wait_until(lambda: (queue / "00000002.BAD").exists(), 30)
    assert wait_until(lambda: not (queue / "00000001.Q").exists(), 30)
    assert not (queue / "00000001.BAD").exists()
    assert len(header_files(data_dir)) == 1


class RawContentServer:
    """A content server that answers every GET with the head it was given
    and then, when drip is set, one byte of body every 2 s for ever."""

    def __init__(self, head, drip=False):
        self.head = head
        self.drip = drip
        self.connections = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.closed = threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closed.is_set():
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.serve, args=(peer,), daemon=True).start()

    def serve(self, peer):
        with peer:
            with contextlib.suppress(OSError):
                peer.recv(65536)
                peer.sendall(self.head)
                while self.drip and not self.closed.wait(2):
                    peer.sendall(b"x")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def close(self):
        self.closed.set()
        self.listener.close()


def queue_entry(queue, name, location, modem=None):
    temporary = queue / (".tmp-" + name)
    temporary.write_text(f"[MMSINQ]\r\n" + (f"ModemName={modem}\r\n" if modem else "") +
                         f"Notification={notification(location).hex().upper()}\r\n"
                         f"ContentLocation={location}\r\n")
    temporary.rename(queue / name)


def unfinished_retrievals():
    """m-retrieve-conf answers that are not the message: its first 30 bytes,
    all but its last 30, the bare type field, and one whose
    X-Mms-Retrieve-Status is an error (0xE1, message not found)."""
    whole = retrieve_conf()
    failed = whole[:9] + bytes.fromhex("99E1") + whole[9:]
    return {"/msg/head": whole[:30], "/msg/tail": whole[:-30], "/msg/bare": bytes.fromhex("8C84"),
            "/msg/failed": failed}


def test_an_answer_that_is_no_message_is_retried_unanswered(start_orviks, data_dir, content_server):
    """A 200 with the MMS content type whose body is no m-retrieve-conf (a
    page of text, another PDU, nothing), or is one cut short anywhere or
    with an error status, retrieved nothing: the entry stays for a retry,
    nothing reaches MMS-IN, and the relay is not told Retrieved, which would
    let it drop the real message. A good answer beside them is still stored
    and answered."""
    queue = data_dir / "MMSINQ"
    queue.mkdir()
    not_conf = {"/msg/page": b"<html>busy</html>", "/msg/other": send_req(), "/msg/empty": b""}
    broken = {**not_conf, **unfinished_retrievals()}
    for number, (path, body) in enumerate(broken.items(), 1):
        content_server.answers[path] = (200, MMS_TYPE, body)
        queue_entry(queue, f"0000000{number}.Q", content_server.url(path), modem="COM3:")
    content_server.answers["/msg/good"] = (200, MMS_TYPE, retrieve_conf())
    queue_entry(queue, "00000009.Q", content_server.url("/msg/good"), modem="COM3:")
    start_orviks(orvik={"ORVIK": {"Debug": "Yes"},
                        "Modem - COM3:": {"MMSURL": f"127.0.0.1:{content_server.port}/notify"}})
    kept = [queue / f"0000000{number}.Q" for number in range(1, len(broken) + 1)]
    assert wait_until(lambda: all(b"RetryCount=1\r\n" in p.read_bytes() for p in kept), 30), \
        read_debug_log(data_dir)[-4000:]
    assert wait_until(lambda: content_server.seen("POST", "/notify"), 30)
    assert wait_until(lambda: not (queue / "00000009.Q").exists(), 30)
    [(_, _, answer, _)] = content_server.seen("POST", "/notify")
    assert answer.hex().upper().endswith("95819180")  # the good one: Retrieved
    assert len(header_files(data_dir)) == 1
    assert not files(queue, ".bad")
    for path in broken:
        assert len(content_server.seen("GET", path)) == 1
    log = read_debug_log(data_dir)
    assert log.count("MMS Content Server returned no m-retrieve-conf") == len(not_conf)
    assert log.count("MMS Content Server returned an m-retrieve-conf that is cut short") == 3
    assert "MMS Content Server returned an m-retrieve-conf with Retrieve-Status 0xE1" in log


@pytest.mark.slow(132)
def test_a_dripping_server_holds_up_nothing_else(start_orviks, data_dir, content_server):
    """A content server that drips its answer holds one fetch, for at most
    120 s from its start; a good notification that comes meanwhile is
    fetched at once, and the slow entry's retry waits from the end of its
    attempt."""
    content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf())
    drip = RawContentServer(b"HTTP/1.1 200 OK\r\nContent-Type: " + MMS_TYPE.encode() +
                            b"\r\nContent-Length: 100000\r\n\r\n", drip=True)
    queue = data_dir / "MMSINQ"
    queue.mkdir()
    try:
        start_orviks(orvik={"ORVIK": {"Debug": "Yes"}})
        queue_entry(queue, "00000001.Q", drip.url("/slow"))
        assert wait_until(lambda: drip.connections == 1, 30)
        started = time.time()
        time.sleep(3)
        queue_entry(queue, "00000002.Q", content_server.url("/msg/7"))
        assert wait_until(lambda: header_files(data_dir), 60), read_debug_log(data_dir)[-4000:]

        slow = queue / "00000001.Q"
        assert wait_until(lambda: b"RetryCount=1" in slow.read_bytes(), 200), read_debug_log(data_dir)[-3000:]
        ended = time.time()
        assert 100 <= ended - started <= 180, ended - started
        keys = dict(line.split("=", 1) for line in slow.read_text().splitlines() if "=" in line)
        last = time.mktime(time.strptime(keys["LastRetryTime"], "%Y%m%d%H%M%S"))
        assert last >= started + 100, (keys, started)
        # Not tried again at the next scans: its wait runs from the attempt's end.
        time.sleep(6)
        assert drip.connections == 1
    finally:
        drip.close()


def test_an_answer_past_the_size_limit_fails_for_good(start_orviks, data_dir):
    huge = RawContentServer(b"HTTP/1.1 200 OK\r\nContent-Type: " + MMS_TYPE.encode() +
                            b"\r\nContent-Length: 70000000\r\n\r\n")
    queue = data_dir / "MMSINQ"
    queue.mkdir()
    try:
        start_orviks(orvik={"ORVIK": {"Debug": "Yes"}})
        queue_entry(queue, "00000001.Q", huge.url("/big"))
        assert wait_until(lambda: (queue / "00000001.BAD").exists(), 30), read_debug_log(data_dir)[-3000:]
        assert "MMS Content Server returned more than 67108864 bytes" in read_debug_log(data_dir)
        assert huge.connections == 1
    finally:
        huge.close()


@pytest.fixture
def closing_proxy(tmp_path):
    """tinyproxy on a free loopback port, as a WAP gateway that is an HTTP
    proxy: before HTTP/1.0 servers such as ContentServer it closes the
    connection after every answer."""
    need_program("tinyproxy", "tinyproxy")
    port = free_port()
    conf = tmp_path / "tinyproxy.conf"
    conf.write_text(f"Port {port}\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                    f"LogFile \"{tmp_path}/tinyproxy.log\"\nLogLevel Info\n")
    proxy = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        assert wait_until(lambda: port_answers(port), 30)
        yield port
    finally:
        proxy.terminate()
        wait_or_kill(proxy, 10)


def backdate_retry(entry, seconds):
    """The entry's LastRetryTime moved back, so that its next try is due."""
    stamp = time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() - seconds))
    text = re.sub(r"LastRetryTime=\d+", "LastRetryTime=" + stamp, entry.read_text())
    temporary = entry.with_name(".tmp-" + entry.name)
    temporary.write_text(text)
    temporary.rename(entry)


@pytest.mark.parametrize("road", ["http", "proxy"])
def test_an_acknowledgement_not_sent_is_sent_again(road, start_orviks, data_dir, content_server, request):
    """The m-notifyresp-ind goes out after the message, straight to MMSURL or
    through a WAP gateway that is an HTTP proxy closing its connection after
    the fetch. The relay answers it 503: that is logged, the message stays
    stored once, and the entry is kept marked Retrieved; its next try sends
    the acknowledgement alone, and the entry is done once it is answered."""
    section = {"MMSURL": f"127.0.0.1:{content_server.port}/notify"}
    if road == "proxy":
        section["WAPGatewayIP"] = f"http://127.0.0.1:{request.getfixturevalue('closing_proxy')}/"
    content_server.answers["/msg/7"] = (200, MMS_TYPE, retrieve_conf())
    content_server.answers["/notify"] = (503, "text/plain", b"busy")
    queue = data_dir / "MMSINQ"
    queue.mkdir()
    queue_entry(queue, "00000001.Q", content_server.url("/msg/7"), modem="COM3:")
    entry = queue / "00000001.Q"
    start_orviks(orvik={"ORVIK": {"Debug": "Yes"}, "Modem - COM3:": section})
    assert wait_until(lambda: b"RetryCount=1\r\n" in entry.read_bytes(), 30), read_debug_log(data_dir)[-4000:]
    assert b"Retrieved=Yes\r\n" in entry.read_bytes()
    assert len(content_server.seen("POST", "/notify")) == 1
    assert len(header_files(data_dir)) == 1
    not_sent = re.escape(f"m-notifyresp-ind to 127.0.0.1:{content_server.port}/notify not sent: HTTP/1.")
    assert re.search(not_sent + r"\d 503", read_debug_log(data_dir)), read_debug_log(data_dir)[-4000:]

    content_server.answers["/notify"] = (200, "text/plain", b"ok")
    backdate_retry(entry, 120)
    assert wait_until(lambda: not entry.exists(), 30), read_debug_log(data_dir)[-4000:]
    assert len(content_server.seen("GET", "/msg/7")) == 1
    assert len(content_server.seen("POST", "/notify")) == 2
    assert len(header_files(data_dir)) == 1
    assert not files(queue, ".bad")
