"""The relay's web port: listeners and their shared-memory bytes, the
connection handler's answers, MM1 submissions and their confirmations
(judged byte for byte; every PDU built is first read back by tshark), and
file serving with ranges, validators, retrieval marks and paths that never
leave the data directory. A valid submission reaches the delivery engine,
which stores it for its handset recipients and answers with its id."""

import concurrent.futures
import configparser
import email
import os
import re
import socket
import base64
import subprocess
import sys
import time

import pytest

from conftest import bin_without_odrel, free_port, read_debug_log, wait_until
from mms_peers import MMS_TYPE, exchange, mmse, port_answers, retrieve_conf, send_req

# Stored messages are placed in today's folder: the start-up purge removes
# older days while a test runs.
TODAY = time.localtime()
DAY = time.strftime("%Y%m%d", TODAY)
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
# The same message under its 13-character legacy name.
LEGACY_NAME = f"{TODAY.tm_year - 2000:02X}{TODAY.tm_mon:X}{DIGITS[TODAY.tm_mday]}900C0FFEE"

BASE_HEX = ("8C80985431008D92890181972B3434373730303930303030322F545950453D504C4D4E00"
            "9648690084A30101058348656C6C6F")


def relay_settings(port, **extra):
    quib = {"WebPort": str(port), "HostName": "mmsc.test", "DomainName": "mmsc.test", "Debug": "Yes"}
    quib.update({k: str(v) for k, v in extra.items()})
    return {"QUIB": quib}



def post_mms(port, pdu, path="/", headers=b"", source=None):
    request = (f"POST {path} HTTP/1.0\r\nContent-Type: {MMS_TYPE}\r\n".encode() + headers
               + f"Content-Length: {len(pdu)}\r\n\r\n".encode() + pdu)
    answer = exchange(port, request, source)
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def mms_user(number, password, version=0):
    record = bytearray(512)
    record[0:len(number)] = number.encode()
    record[102:102 + len(password)] = password.encode()
    if version:
        record[283], record[284] = 0xCE, version
    return bytes(record)


def vasp_user(name, password, addresses=""):
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[51:51 + len(password)] = password.encode()
    record[205] = 1
    record[267:267 + len(addresses)] = addresses.encode()
    return bytes(record)


@pytest.fixture
def relay(start_quib, data_dir, tmp_path):
    port = free_port()
    # On the user files without the SQL store, so that the tests read the
    # records QUIBUSERS.DAT holds.
    files_only = bin_without_odrel(tmp_path / "bin")

    def start(**extra):
        program = start_quib(quib=relay_settings(port, **extra), bin=files_only)
        assert wait_until(lambda: port_answers(port))
        program.web_port = port
        return program
    return start



def test_taken_web_port_falls_back_to_a_dynamic_port_then_takes_it_over(start_quib, data_dir):
    port = free_port()
    blocker = socket.socket()
    blocker.bind(("0.0.0.0", port))
    blocker.listen(1)
    try:
        relay = start_quib(quib=relay_settings(port))

        def dynamic():
            parser = configparser.ConfigParser()
            parser.optionxform = str
            parser.read(data_dir / "QUIB.INI")
            return parser["QUIB"].get("WebPortDynamic")
        assert wait_until(dynamic)
        other = int(dynamic())
        assert other != port
        assert exchange(other, b"GET /none HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 404 Not Found")
        assert wait_until(lambda: relay.shm_byte(2) == 1)
        assert "unable to allocate web port %d." % port in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    finally:
        blocker.close()
    # The listener tries its port again every five seconds.
    assert wait_until(lambda: relay.shm_byte(2) == 0 and relay.shm_byte(1) == 1, timeout=30)
    assert exchange(port, b"GET /none HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 404 Not Found")
    relay.request_stop()
    assert relay.wait_exit(30) == 0
    assert not relay.shm_path().exists()


def test_http10_closes_and_pipelined_requests_share_a_connection(relay):
    port = relay().web_port
    answer = exchange(port, b"GET /missing.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
    assert answer.startswith(b"HTTP/1.0 404 Not Found\r\n")
    two = b"GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(two)
        got = b""
        while got.count(b"HTTP/1.1 404") < 2:
            chunk = s.recv(65536)
            assert chunk, got
            got += chunk
    assert got.count(b"Connection: Keep-Alive") == 2


def test_idle_keep_alive_client_does_not_hold_up_a_stop(relay):
    program = relay()
    with socket.create_connection(("127.0.0.1", program.web_port), timeout=5) as s:
        s.sendall(b"GET /a HTTP/1.1\r\nHost: x\r\n\r\n")
        assert s.recv(4096).startswith(b"HTTP/1.1 404")
        started = time.monotonic()
        program.request_stop()
        assert program.wait_exit(30) == 0
        assert time.monotonic() - started < 10


def test_unknown_request_and_refused_client(relay, start_quib, data_dir):
    program = relay()
    answer = exchange(program.web_port, b"POST /x HTTP/1.1\r\nContent-Type: text/plain\r\n"
                                        b"Content-Length: 2\r\n\r\nhi").decode()
    assert answer.startswith("HTTP/1.0 500 Internal Error\r\nContent-Type: text/html\r\n"
                             "Connection: close\r\nDate: ")
    assert "\r\nExpires: " in answer and "Unknown request:  content type is unknown" in answer
    program.request_stop()
    assert program.wait_exit(30) == 0
    port = free_port()
    start_quib(quib=relay_settings(port, QUIBIPRestrict="10.1.2.3"))
    assert wait_until(lambda: port_answers(port))
    answer = exchange(port, b"GET / HTTP/1.0\r\n\r\n").decode()
    assert answer.startswith("HTTP/1.0 403 Forbidden\r\n")
    assert "ERROR:  Connection not allowed from 127.0.0.1." in answer


def test_base_pdu_reads_as_tshark_says(tmp_path):
    pdu = send_req()
    assert pdu.hex().upper() == BASE_HEX
    assert mmse(tmp_path, pdu, ["message_type", "transaction_id", "to", "subject"]) == {
        "message_type": "0x80", "transaction_id": "T1", "to": "+447700900002/TYPE=PLMN", "subject": "Hi"}


# Accepted: the confirmation goes on with the Message-ID of the stored message.
ACCEPTED = object()
STORED_ID = re.compile(rb"\x8B(\d{8}/\d{2}/[0-9A-F]{8})@mmsc\.test\x00")

CASES = [
    # (what, pdu, path, source, expected confirmation hex, text)
    ("unknown user", send_req(), "/nobody=x", None, "8C81985431008D9292C1", None),
    ("unknown user 1.0", send_req(version=0x90), "/nobody=x", None, "8C81985431008D9092 84", None),
    ("phone-accounts password", send_req(), "/+447700900009=**PhoneAccounts**", None,
     "8C81985431008D9292C1", None),
    ("localsystem from elsewhere", send_req(), "/localsystem=yoln", "127.0.0.2",
     "8C81985431008D9292C1", None),
    ("two at signs", send_req(to=("bob@x@y",)), "/+447700900001=pw", None,
     "8C81985431008D9292E2", "No valid recipients for message"),
    ("21 digits 1.0", send_req(to=("1" * 21,), version=0x90), "/+447700900001=pw", None,
     "8C81985431008D909283", "No valid recipients for message"),
    ("no transaction", send_req(transaction=None, version=0x95), "/nobody=x", None,
     "8C81986E696C008D9392C1", None),
    ("old version", send_req(version=0x85), "/nobody=x", None, "8C81985431008D909284", None),
    ("hide 1.2", send_req(extra=b"\x94\x80"), "/+447700900001=pw", None, "8C81985431008D9292EA", None),
    ("reply charging", send_req(extra=b"\x9C\x80"), "/+447700900001=pw", None,
     "8C81985431008D9292E9", None),
    ("no content type", send_req(content_type=False), "/+447700900001=pw", None,
     "8C81985431008D9292E2", None),
    ("notification", send_req(message_type=0x82), "/", None, "8C81985431008D929288", None),
    ("mbox view", send_req(message_type=0x8D), "/", None, "8C8E985431008D9292E0",
     "Mbox transactions not supported"),
    ("engine 1.1 hides", send_req(extra=b"\x94\x80", version=0x91), "/+447700900001=pw", None,
     "8C81985431008D919280", ACCEPTED),
    ("engine", send_req(), "/+447700900001=PW", None, "8C81985431008D929280", ACCEPTED),
]


def test_confirmations(relay, data_dir):
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x90))
    port = relay().web_port
    stored = []
    for what, pdu, path, source, expected, text in CASES:
        head, body = post_mms(port, pdu, path, source=source)
        assert head.startswith("HTTP/1.0 200 OK"), what
        assert f"Content-Type: {MMS_TYPE}" in head, what
        want = bytes.fromhex(expected.replace(" ", ""))
        if text is ACCEPTED:
            assert body.startswith(want), (what, body.hex().upper())
            match = STORED_ID.fullmatch(body[len(want):])
            assert match, (what, body)
            stored.append(match.group(1).decode())
            continue
        if text:
            want += b"\x93" + text.encode() + b"\0"
        assert body == want, (what, body.hex().upper())
    record = (data_dir / "QUIBUSERS.DAT").read_bytes()
    assert record[283] == 0xCE and record[284] == 0x92  # the last version the handset used
    transactions = "".join(p.read_text(errors="replace") for p in data_dir.rglob("QUIB*.LOG")
                           if "DEBUG" not in p.name)
    assert "MMSIN,127.0.0.1,nobody,,User Not Defined,FAILED" in transactions
    # Only the accepted submissions are stored, each for its handset recipient.
    store = data_dir / "QUIBDATA"
    assert sorted(p.relative_to(store).as_posix() for p in data_dir.rglob("*.MMS")) == \
        sorted(f"{store_id}.MMS" for store_id in stored)
    for store_id in stored:
        assert "+447700900002=Pending" in (store / f"{store_id}.INI").read_text()


def test_the_id_a_sender_is_shown_does_not_name_the_next_message(relay, data_dir):
    """A stored message opens with its id and its recipient's number alone
    (GET /<day>/<hour>/<id>.MMS?id=<number>): the id alice is confirmed for
    her message to herself must not lead to carol's message to bob. A linear
    step from alice's id would reach carol's within the ids drawn between."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw") + mms_user("+447700900003", "pw"))
    port = relay().web_port

    def submit(sender, recipient):
        _, body = post_mms(port, send_req(to=(recipient + "/TYPE=PLMN",)), f"/{sender}=pw")
        match = STORED_ID.search(body)
        assert match, body.hex()
        return match.group(1).decode()

    alice = submit("+447700900001", "+447700900001")
    carol = submit("+447700900003", "+447700900002")
    reach, step = set(), int(alice[-8:], 16)
    for _ in range(10000):
        step = (step * 1345 + 9876543) & 0xFFFFFFFF
        reach.add(step)
    assert int(carol[-8:], 16) not in reach, (alice, carol)
    # The guess is all it would take: the right id opens bob's message.
    answer = exchange(port, f"GET /{carol}.MMS?id=%2B447700900002 HTTP/1.0\r\n\r\n".encode())
    assert answer.startswith(b"HTTP/1.0 200 OK"), answer[:80]


def test_empty_and_long_id_requests_are_confirmed_as_handsets_expect(relay, data_dir):
    """An empty MM1 POST is answered as a message cut short is (format
    corrupt), and a Transaction-Id of 5,000 bytes comes back whole, in an
    acceptance and in a refusal before the body is read."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x90))
    port = relay().web_port
    for path in ("/", "/+447700900001=pw"):
        head, body = post_mms(port, b"", path)
        assert head.startswith("HTTP/1.0 200 OK") and f"Content-Type: {MMS_TYPE}" in head, (path, head)
        assert body == bytes.fromhex("8C81986E696C008D909283"), (path, body.hex().upper())
    long_id = "T" * 5000
    field = b"\x98" + long_id.encode() + b"\0"
    _, body = post_mms(port, send_req(transaction=long_id), "/+447700900001=pw")
    assert body.startswith(b"\x8C\x81" + field + bytes.fromhex("8D929280")), body[:40].hex()
    assert STORED_ID.fullmatch(body[2 + len(field) + 4:]), body[-40:]
    _, body = post_mms(port, send_req(transaction=long_id), "/nobody=x")
    assert body == b"\x8C\x81" + field + bytes.fromhex("8D9292C1"), body[:40].hex()


def test_acknowledgements_are_empty(relay):
    port = relay().web_port
    for kind in (0x83, 0x85, 0x87):
        head, body = post_mms(port, send_req(message_type=kind))
        assert "Content-Length: 0" in head and body == b""


def test_size_limit_and_blocked_content_for_the_local_system(relay, data_dir):
    (data_dir / "MMSBLOCK.TXT").write_text("image/gif\n")
    port = relay(MMSMessageSizeLimit=1).web_port
    big = next(p for p in (send_req(parts=((0x03, b"x" * n),)) for n in range(1100, 1200)) if len(p) == 1200)
    _, body = post_mms(port, big, "/localSystem=yoln?SENDER=Shop")
    assert body == bytes.fromhex("8C81985431008D929282") + b"\x93Message Size Limit Exceeded:  1200 > 1024\0"
    gif = send_req(parts=((0x1D, b"GIF89a"),))
    _, body = post_mms(port, gif, "/localSystem=YOLN")
    assert body == bytes.fromhex("8C81985431008D929282") + b"\x93Message Content is not allowed\0"
    # The refusal names the part that was blocked.
    _, body = post_mms(port, send_req(parts=((0x03, b"Hi"), (0x1D, b"GIF89a"))), "/localSystem=yoln")
    assert body == bytes.fromhex("8C81985431008D929282") + b"\x93Message Content is not allowed\0"
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "CheckMMSBlockedContent:  body part #1 Content-Type = image/gif\r\n" in log, log[-3000:]
    assert "CheckMMSBlockedContent:  body part #2 Content-Type = image/gif\r\n" in log, log[-3000:]


def dumped_bytes(text, tag):
    """The bytes of the hex dumps logged under tag (in the debug log or on
    standard error), one after the other."""
    dumped = b""
    for line in text.splitlines():
        match = re.search(tag + r":  ?((?:[0-9A-F]{2} {1,3}){1,16})", line)
        if match:
            dumped += bytes.fromhex(match.group(1))
    return dumped


# A message's subject and text, and pieces of them shorter than a dump line.
MESSAGE_TEXTS = ("Meet at noon by the old mill", "the quick brown fox jumps over the lazy dog")
MESSAGE_PIECES = ("old mill", "quick brown", "lazy dog")


def assert_dumped_only_with_debug(console, log, tag, debug, dumped):
    """MESSAGE_TEXTS stand whole neither on standard error nor in the debug
    log. With Debug off the log is empty and nothing of them, nor any dump
    under tag, reaches standard error; with it on, dumped (bytes) shows in
    the dumps under tag of both."""
    # A dump shows 16 bytes a line: longer runs of the message never stand whole.
    for shown in (console, log):
        for text in MESSAGE_TEXTS:
            assert text not in shown, text
    if debug == "No":
        assert log == ""
        for piece in MESSAGE_PIECES:
            assert piece not in console, piece
        assert dumped_bytes(console, tag) == b""
    else:
        assert dumped in dumped_bytes(log, tag), log[-3000:]
        assert dumped in dumped_bytes(console, tag)


@pytest.mark.parametrize("debug", ["No", "Yes"])
def test_message_bodies_reach_only_the_debug_log_as_a_hex_dump(relay, data_dir, debug):
    """The request line and head of a submission are logged as text; its
    body, which holds the message, only as a hex dump in the debug log when
    Debug is on (the console shows what the log shows); with Debug off
    nothing of it reaches standard error."""
    subject, words = MESSAGE_TEXTS
    pdu = send_req(subject=subject, parts=((0x03, words.encode()),))
    program = relay(Debug=debug)
    _, body = post_mms(program.web_port, pdu, "/localSystem=yoln")
    assert body.startswith(bytes.fromhex("8C81985431008D929280")), body.hex()
    assert wait_until(lambda: "Processing Complete" in program.stderr_text())
    console = program.stderr_text()
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert f"POST /localSystem=**** HTTP/1.0\\r\\nContent-Type: {MMS_TYPE}" in console
    assert_dumped_only_with_debug(console, log, "ThreadProcessConnection", debug, pdu)


def test_the_web_forms_sender_is_stored_when_the_message_names_none(relay, data_dir):
    port = relay().web_port
    _, body = post_mms(port, send_req(), "/localSystem=yoln?SENDER=Shop")
    assert body.startswith(bytes.fromhex("8C81985431008D929280")), body.hex()
    record = data_dir / "QUIBDATA" / f"{STORED_ID.fullmatch(body[10:]).group(1).decode()}.INI"
    assert wait_until(record.exists)
    assert "\nSender=Shop\n" in record.read_text(), record.read_text()


def test_providers_in_eaif_and_mm1_style(relay, data_dir):
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_user("acme", "s3cret") + vasp_user("zed", "pw", "10.9.9.9"))
    port = relay().web_port
    auth = b"Authorization: Basic " + base64.b64encode(b"acme:s3cret") + b"\r\n"
    head, _ = post_mms(port, send_req(to=("bob@x@y",)), "/eaif", auth)
    assert head.startswith("HTTP/1.0 400 No Valid Message Recipients")
    assert "Content-Length: 0" in head and "X-Nokia-QUIB-Version: 2.0" in head
    head, _ = post_mms(port, send_req(extra=b"\x9C\x80"), "/eaif", auth)
    assert head.startswith("HTTP/1.0 499 Rejected")
    _, body = post_mms(port, send_req(), "/mm1/acme=s3cret?x=1")
    assert body[8] != 0xC1 and body.startswith(bytes.fromhex("8C81985431008D9292"))
    _, body = post_mms(port, send_req(), "/mm1/zed=pw")
    assert body == bytes.fromhex("8C81985431008D9292C1")
    # The request dump hides the credentials once and keeps the next header.
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "Authorization: Basic ****\\r\\nContent-Length: " in log, log[-3000:]
    assert base64.b64encode(b"acme:s3cret").decode() not in log


def test_eaif_acceptance_and_size_limit(relay, data_dir):
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_user("acme", "s3cret"))
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw", 0x92))
    port = relay(MMSMessageSizeLimit=1).web_port
    auth = b"Authorization: Basic " + base64.b64encode(b"acme:s3cret") + b"\r\n"
    head, body = post_mms(port, send_req(), "/eaif", auth)
    lines = head.split("\r\n")
    assert lines[0] == "HTTP/1.0 204 No Content" and body == b"", head
    assert "Content-Length: 0" in lines and "X-Nokia-QUIB-Version: 2.0" in lines
    ids = [line.split(": ", 1)[1] for line in lines if line.startswith("X-Nokia-QUIB-Message-Id: ")]
    assert len(ids) == 1 and re.fullmatch(r"\d{8}/\d{2}/[0-9A-F]{8}@mmsc\.test", ids[0]), head
    store_id = ids[0].split("@")[0]
    assert (data_dir / "QUIBDATA" / f"{store_id}.MMS").exists()
    big = send_req(parts=((0x03, b"x" * 1100),))
    head, body = post_mms(port, big, "/eaif", auth)
    assert head.split("\r\n")[0] == "HTTP/1.0 599 Message Size Limit Exceeded" and body == b"", head
    assert "X-Nokia-QUIB-Version: 2.0" in head


def test_eaif_on_a_full_disk_is_asked_to_send_again(relay, data_dir, small_disk):
    """The store's file system is full: EAIF answers 503 with Retry-After,
    not a refusal of the message, and takes it once there is room."""
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_user("acme", "s3cret"))
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw", 0x92))
    port = relay().web_port
    store = small_disk(data_dir / "QUIBDATA", full=True)
    auth = b"Authorization: Basic " + base64.b64encode(b"acme:s3cret") + b"\r\n"
    head, _ = post_mms(port, send_req(), "/eaif", auth)
    lines = head.split("\r\n")
    assert lines[0] == "HTTP/1.0 503 Service Unavailable" and "Retry-After: 60" in lines, head
    assert not list(store.rglob("*.MMS"))
    (store / "filler").unlink()
    head, _ = post_mms(port, send_req(), "/eaif", auth)
    assert head.startswith("HTTP/1.0 204 No Content"), head
    assert len(list(store.rglob("*.MMS"))) == 1


def test_forward_fetches_only_own_messages(relay, data_dir):
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw"))
    port = relay().web_port
    listener = socket.socket()
    listener.bind(("127.0.0.2", 0))
    listener.listen(1)
    listener.settimeout(0.5)
    other = f"http://example.test:{listener.getsockname()[1]}/x.MMS"
    (data_dir / "QUIBDATA").mkdir(exist_ok=True)
    (data_dir / "QUIBDATA" / "plain.MMS").write_bytes(send_req())
    for location in (None, other.encode(), f"http://127.0.0.1:{port}/plain.MMS".encode()):
        extra = b"" if location is None else b"\x83" + location + b"\0"
        pdu = send_req(message_type=0x89, extra=extra, content_type=False)
        _, body = post_mms(port, pdu, "/+447700900001=pw")
        assert body == bytes.fromhex("8C8A985431008D9292E4"), body.hex()
    with pytest.raises(socket.timeout):
        listener.accept()
    listener.close()
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "Forward request missing content-location header" in log
    assert "Unable to retrieve message" in log


def test_file_ranges_validators_and_paths(relay, data_dir):
    port = relay().web_port
    store = data_dir / "QUIBDATA"
    store.mkdir(exist_ok=True)
    content = os.urandom(1000)
    (store / "static.bin").write_bytes(content)

    def get(path, *headers):
        request = f"GET {path} HTTP/1.0\r\n" + "".join(h + "\r\n" for h in headers) + "\r\n"
        head, _, body = exchange(port, request.encode()).partition(b"\r\n\r\n")
        return head.decode("latin-1"), body

    head, body = get("/static.bin", "Range: bytes=10-")
    assert head.startswith("HTTP/1.0 206") and "Content-Range: bytes 10-999/1000" in head
    assert body == content[10:]
    assert get("/static.bin", "Range: bytes=0-0")[1] == content[:1]
    assert get("/static.bin", "Range: bytes=-20")[1] == content[:21]
    for bad in ("bytes=2000-", "bytes=50-10"):
        head, body = get("/static.bin", "Range: " + bad)
        assert head.startswith("HTTP/1.0 416") and "Content-Length: 0" in head and body == b""
    head, _ = get("/STATIC.BIN")
    modified = [l for l in head.split("\r\n") if l.startswith("Last-Modified: ")][0][15:]
    assert get("/static.bin", "If-Modified-Since: " + modified)[0].startswith("HTTP/1.0 304")
    for path in ("/../QUIB.INI", "/..%2FQUIB.INI", "/a/..%5C..%5CQUIB.INI", "/URL.DB"):
        head, body = get(path)
        assert b"[QUIB]" not in body and "200 OK" not in head, path


def test_stored_message_retrieval_marks_once(relay, data_dir, tmp_path, watch_published):
    port = relay().web_port
    published = watch_published(data_dir / "QUIBIN")
    hour = data_dir / "QUIBDATA" / DAY / "09"
    hour.mkdir(parents=True)
    # An m-retrieve-conf of 1.3 with Previously-Sent-By (0xA0) above 0x98.
    stored = send_req(message_type=0x84, version=0x93, to=(), extra=b"\xA0\x05\x80+44\0")
    assert mmse(tmp_path, stored, ["previously_sent_by"]) == {"previously_sent_by": "+44"}
    (hour / "00C0FFEE.MMS").write_bytes(stored)
    pdu = send_req(message_type=0x84, version=0x90, to=())
    (hour / "00C0FFEE.INI").write_text(
        "[Message]\r\nSender=+447700900001\r\nSubject=Holiday\r\nDeliveryNotification=Yes\r\n\r\n"
        "[Recipient Status]\r\n+447700900002=Pending\r\n\r\n[Recipient MMS Version]\r\n+447700900002=1.0\r\n")
    subprocess.run(["touch", "-d", "2026-03-12 09:30:00", str(hour / "00C0FFEE.MMS")], check=True)
    url = f"/{DAY}/09/00C0FFEE.MMS?id=%2B447700900002"
    head, _, body = exchange(port, f"HEAD {url} HTTP/1.0\r\n\r\n".encode()).partition(b"\r\n\r\n")
    assert body == b"" and "Pending" in (hour / "00C0FFEE.INI").read_text()
    head, _, body = exchange(port, f"GET {url} HTTP/1.0\r\n\r\n".encode()).partition(b"\r\n\r\n")
    head = head.decode()
    assert head.startswith("HTTP/1.0 200 OK") and body == pdu
    assert mmse(tmp_path, body, ["mms_version", "previously_sent_by"]) == {"mms_version": "1.0", "previously_sent_by": ""}
    assert 'ETag: "20260312093000:0"' in head
    assert head.split("\r\n")[-1] == f"Content-Length: {len(body)}"
    assert "+447700900002=Delivered" in (hour / "00C0FFEE.INI").read_text()
    exchange(port, f"GET {url} HTTP/1.0\r\n\r\n".encode())
    # One transition, one delivery report to the local sender.
    assert wait_until(lambda: published.files(), 10)
    time.sleep(1)  # a second report would be written by now
    reports = [email.message_from_bytes(p.read_bytes()) for p in published.files()]
    assert [(r["To"], r["Subject"]) for r in reports] == [("+447700900001@mmsc.test", "Delivered: Holiday")]
    started = time.monotonic()
    refused = exchange(port, f"GET /{DAY}/09/00C0FFEE.MMS?id=%2B447700900003 HTTP/1.0\r\n\r\n".encode())
    assert refused.startswith(b"HTTP/1.0 404") and time.monotonic() - started >= 5


def test_msisdn_header_provisions_and_is_read_from_the_header_block_only(relay, data_dir):
    port = relay(MSISDNHeader="X-MSISDN", MSISDNHeaderGateways="127.0.0.1",
                 MSISDNHeaderDefaultCountryCode="44").web_port
    _, body = post_mms(port, send_req(), "/", b"X-MSISDN: 07700900123\r\n")
    assert body.startswith(bytes.fromhex("8C81985431008D929280")), body.hex().upper()
    users = (data_dir / "QUIBUSERS.DAT").read_bytes()
    assert len(users) == 512
    assert users[:14] == b"+447700900123\0" and users[102:120] == b"**PhoneAccounts**\0"
    assert users[283] == 0xCE and users[284] == 0x92
    # Not from a trusted gateway, or only inside the body: nobody.
    _, body = post_mms(port, send_req(), "/", b"X-MSISDN: 07700900124\r\n", source="127.0.0.2")
    assert body == bytes.fromhex("8C81985431008D9292C1")
    in_body = send_req(subject="x\r\nX-MSISDN: 07700900125\r\n")
    _, body = post_mms(port, in_body, "/")
    assert body == bytes.fromhex("8C81985431008D9292C1")
    assert len((data_dir / "QUIBUSERS.DAT").read_bytes()) == 512


def test_msisdn_header_required_for_receive(relay, data_dir):
    port = relay(MSISDNHeader="X-MSISDN", MSISDNHeaderGateways="127.0.0.1", MSISDNHeaderDefaultCountryCode="44",
                 MSISDNHeaderRequiredForReceive="Yes").web_port
    hour = stored_fixture(data_dir)
    url = f"/{DAY}/09/00C0FFEE.MMS?id=%2B447700900002"

    def get(header, source=None):
        return exchange(port, f"GET {url} HTTP/1.0\r\n{header}\r\n".encode(), source)

    # The recipient's id alone no longer serves: the trusted gateway must
    # name the same number. Each refusal waits its 5 s, so they run at once.
    refused = [("", None), ("X-MSISDN: 07700900003\r\n", None),
               ("X-MSISDN: 07700900002\r\n", "127.0.0.2")]
    with concurrent.futures.ThreadPoolExecutor(len(refused)) as pool:
        answers = list(pool.map(lambda case: get(*case), refused))
    for case, answer in zip(refused, answers):
        assert answer.startswith(b"HTTP/1.0 404 Not Found"), (case, answer[:100])
    assert "+447700900002=Pending" in (hour / "00C0FFEE.INI").read_text()
    log = "".join(p.read_text(errors="replace") for p in data_dir.rglob("QUIB-*.LOG"))
    failed = [line for line in log.splitlines() if ",MMSRETRIEVE," in line and line.endswith(",FAILED")]
    assert len(failed) == 3, log
    assert "MSISDN Header required for authentication to allow message delivery" in read_debug_log(
        data_dir, "QUIBDEBUG.LOG")

    head, _, body = get("X-MSISDN: 07700900002\r\n").partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK") and body == (hour / "00C0FFEE.MMS").read_bytes()
    assert wait_until(lambda: "+447700900002=Delivered" in (hour / "00C0FFEE.INI").read_text(), 10)


def test_ssl_web_port_answers_as_the_plain_one(relay, data_dir):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", str(data_dir / "SSLKEY.PEM"),
                    "-out", str(data_dir / "SSLCERT.PEM")], check=True, capture_output=True)
    ssl_port = free_port()
    program = relay(WebPortSSL=ssl_port)
    assert wait_until(lambda: port_answers(ssl_port))
    listening = subprocess.run(["ss", "-ltn"], capture_output=True, text=True, check=True).stdout
    assert f":{program.web_port} " in listening and f":{ssl_port} " in listening
    request = b"POST /x HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n"
    result = subprocess.run(["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{ssl_port}"],
                            input=request, capture_output=True, timeout=30, check=False)
    assert result.stdout.startswith(b"HTTP/1.0 500 Internal Error\r\n")
    assert exchange(program.web_port, request).startswith(b"HTTP/1.0 500 Internal Error\r\n")


def stored_fixture(data_dir):
    """<today>/09/00C0FFEE.MMS for +447700900002, sent by +447700900001."""
    hour = data_dir / "QUIBDATA" / DAY / "09"
    hour.mkdir(parents=True, exist_ok=True)
    (hour / "00C0FFEE.MMS").write_bytes(send_req(message_type=0x84, version=0x90, to=()))
    (hour / "00C0FFEE.INI").write_text(
        "[Message]\r\nSender=+447700900001\r\nSubject=Holiday\r\nDeliveryNotification=Yes\r\n\r\n"
        "[Recipient Status]\r\n+447700900002=Pending\r\n")
    return hour


def xml_ok(tmp_path, text):
    page = tmp_path / "page.xml"
    page.write_bytes(text)
    return subprocess.run(["xmllint", "--noout", "--nonet", str(page)], capture_output=True).returncode == 0


def test_legacy_names_reply_page_and_wml_ids(relay, data_dir, tmp_path, watch_published):
    port = relay().web_port
    published = watch_published(data_dir / "QUIBIN")
    hour = stored_fixture(data_dir)
    head, _, body = exchange(port, f"GET /{LEGACY_NAME}?I447700900002 HTTP/1.0\r\n\r\n".encode()).partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK") and body == (hour / "00C0FFEE.MMS").read_bytes()
    assert "Converted request" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "+447700900002=Delivered" in (hour / "00C0FFEE.INI").read_text()
    # A recipient's reply is sent; anyone else's is not.
    for query, outcome, id_text in (
            ("id=%2B447700900002&replytext=See%20you", b"Reply Sent", b'value="+447700900002"'),
            ("id=%3C%22%26&replytext=x", b"Reply Not Sent", b'value="&lt;&quot;&amp;"')):
        answer = exchange(port, f"GET /{DAY}/09/00C0FFEE.MMS?{query} HTTP/1.0\r\n\r\n".encode())
        head, _, page = answer.partition(b"\r\n\r\n")
        assert b"Content-Type: text/vnd.wap.wml" in head and xml_ok(tmp_path, page), page
        assert f"<card title=\"{outcome.decode()}\">".encode() in page and id_text in page
    mails = {}
    assert wait_until(lambda: len(published.files()) >= 2, 10)
    for path in published.files():
        mail = email.message_from_bytes(path.read_bytes())
        mails[mail["Subject"]] = mail
    assert sorted(mails) == ["Delivered: Holiday", "RE: Holiday"]
    report, reply = mails["Delivered: Holiday"], mails["RE: Holiday"]
    for name, value in (("X-Mms-3GPP-MMS-Version", "5.3.0"), ("X-Mms-Message-Type", "MM4_delivery_report.REQ"),
                        ("X-QUIB-RCPT-TO", "+447700900001"), ("To", "+447700900001@mmsc.test"),
                        ("X-Mms-MM-Status-Code", "retrieved"), ("X-Mms-Status", "retrieved"),
                        ("X-QUIB-Auth-User", "localsystem"), ("Sender", "system-user@mmsc.test"),
                        ("From", "+447700900002")):
        assert report[name] == value, name
    assert report.get_payload().startswith('The MMS message that you sent to "+447700900002" with subject')
    assert reply["To"] == "+447700900001@mmsc.test" and reply["From"] == "+447700900002/TYPE=PLMN"
    assert reply.get_payload() == "See you"
    retrieved = list(data_dir.rglob("MMSRETRIEVED-*.CTR"))
    assert len(retrieved) == 1
    # A page for legacy handsets gets the asking number, escaped.
    (data_dir / "QUIBDATA" / "page.WML").write_text(
        '<?xml version="1.0"?><wml><card><p>To @@MSISDN@@</p><p a="@@msisdn@@"/></card></wml>')
    answer = exchange(port, b"GET /page.WML?id=%3C%22%26 HTTP/1.0\r\nAccept: text/vnd.wap.wml\r\n\r\n")
    head, _, page = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK") and xml_ok(tmp_path, page), page
    assert page.count(b"&lt;&quot;&amp;") == 2
    assert f"Content-Length: {len(page)}".encode() in head


def test_short_links_resolve_through_the_sql_store(start_quib, data_dir):
    port = free_port()
    start_quib(quib=relay_settings(port))
    assert wait_until(lambda: port_answers(port))
    (data_dir / "QUIBDATA").mkdir(exist_ok=True)
    (data_dir / "QUIBDATA" / "view.txt").write_bytes(b"the view")
    add = ("import ctypes,sys; lib=ctypes.CDLL(sys.argv[1]); "
           "sys.exit(0 if lib.sqlShortURLAdd(b'Ab-.1234', b'/view.txt?id=%2B447700900002') == 1 else 1)")
    from conftest import BIN
    subprocess.run([sys.executable, "-c", add, str(BIN / "libodrel.so")], check=True,
                   env={**os.environ, "ZINT_DATA_DIR": str(data_dir)})
    answer = exchange(port, b"GET /MZ/Ab-.1234 HTTP/1.0\r\n\r\n")
    assert answer.startswith(b"HTTP/1.0 200 OK") and answer.endswith(b"\r\n\r\nthe view")
    assert exchange(port, b"GET /MZ/AAAAAAAA HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 404")


def test_forward_adds_previously_sent_fields(relay, data_dir, tmp_path):
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw"))
    port = relay().web_port
    (data_dir / "QUIBDATA").mkdir(exist_ok=True)
    (data_dir / "QUIBDATA" / "fwd.MMS").write_bytes(retrieve_conf("Trip"))
    location = f"http://127.0.0.1:{port}/fwd.MMS".encode()
    pdu = send_req(message_type=0x89, subject=None, content_type=False, extra=b"\x83" + location + b"\0")
    _, body = post_mms(port, pdu, "/+447700900001=pw")
    assert body.startswith(bytes.fromhex("8C8A985431008D929280")), body.hex().upper()
    store_id = STORED_ID.fullmatch(body[10:]).group(1).decode()
    stored = (data_dir / "QUIBDATA" / f"{store_id}.MMS").read_bytes()
    fields = mmse(tmp_path, stored, ["previously_sent_by", "previously_sent_date", "subject"])
    assert "+447700900123" in fields["previously_sent_by"] and fields["previously_sent_date"]
    assert fields["subject"] == "Trip"


def delivery_ind(message_id):
    """m-delivery-ind of MMS 1.2: Message-ID, To, Date, Status Retrieved."""
    return (bytes.fromhex("8C868D92") + b"\x8B" + message_id + b"\0" + b"\x97+447700900099/TYPE=PLMN\0"
            + bytes.fromhex("85045F5F5F5F") + bytes.fromhex("9581"))


@pytest.mark.parametrize("with_sql", [False, True])
def test_eaif_delivery_reports(start_quib, data_dir, tmp_path, with_sql):
    from conftest import BIN
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_user("acme", "s3cret"))
    port = free_port()
    bin_dir = BIN if with_sql else bin_without_odrel(tmp_path / "bin")
    start_quib(quib=relay_settings(port, RouteEAIFDeliveryReport="Yes"), bin=bin_dir)
    assert wait_until(lambda: port_answers(port))
    if with_sql:
        add = ("import ctypes,sys; lib=ctypes.CDLL(sys.argv[1]); "
               "ok = lib.sqlMMSRemoteIDAdd(b'peer-1', b'20260312/09/00C0FFEE@mmsc.test') == 1 and "
               "lib.sqlMMSLocalIDAdd(b'20260312/09/00C0FFEE@mmsc.test', b'+447700900001', None) == 1; "
               "sys.exit(0 if ok else 1)")
        subprocess.run([sys.executable, "-c", add, str(BIN / "libodrel.so")], check=True,
                       env={**os.environ, "ZINT_DATA_DIR": str(data_dir)})
    auth = b"Authorization: Basic " + base64.b64encode(b"acme:s3cret") + b"\r\n"
    pdu = delivery_ind(b"peer-1")
    assert mmse(tmp_path, pdu, ["message_type", "status"])["message_type"] == "0x86"
    head, body = post_mms(port, pdu, "/eaif", auth)
    assert head.startswith("HTTP/1.0 200 OK") and "Content-Length: 0" in head and body == b""
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    if with_sql:
        assert "Remote Message ID peer-1 matches local Message ID 20260312/09/00C0FFEE@mmsc.test" in log
    else:
        assert "Message ID peer-1 not found in MMS Message ID tracking database" in log
    # Outside the EAIF path the same PDU is unsupported.
    _, body = post_mms(port, pdu, "/", auth)
    assert body == bytes.fromhex("8C81986E696C008D929288")


def refused_conf(kind, version):
    """The confirmation refusing the login of an m-send-req (0x80) or an
    m-forward-req (0x89) of transaction T1."""
    conf = {0x80: 0x81, 0x89: 0x8A}[kind]
    return bytes([0x8C, conf, 0x98]) + b"T1\0" + bytes([0x8D, version, 0x92, 0xC1 if version > 0x90 else 0x84])


def large_mm1_head(path, declared, headers=b"", version="1.0"):
    return (f"POST {path} HTTP/{version}\r\nContent-Type: {MMS_TYPE}\r\n".encode() + headers
            + f"Content-Length: {declared}\r\n\r\n".encode())


def test_slow_bodies_nobody_accepted_leave_the_budget_to_a_submission(relay, data_dir):
    """Requests that declare bodies of nearly the largest size and send a
    byte of them (MM1 without credentials, a POST to a page that does not
    exist) hold only what they sent of the bodies' shared budget: an
    authenticated 2 MB submission beside them is taken, not answered 503."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x92))
    port = relay().web_port
    declared = 32 * 1024 * 1024 - 4096  # four of them fill the budget
    heads = [large_mm1_head("/", declared, version="1.1"),
             f"POST /nowhere HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: {declared}\r\n\r\n".encode()]
    slow = []
    try:
        for n in range(4):
            source = f"127.0.0.{40 + n}"
            s = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
            s.sendall(heads[n % 2] + b"x")
            slow.append(s)
            assert wait_until(lambda: f"Processing connection from {source}"
                              in read_debug_log(data_dir, "QUIBDEBUG.LOG"))
        big = send_req(parts=((0x03, b"y" * (2 * 1024 * 1024)),))
        head, body = post_mms(port, big, "/+447700900001=pw")
        assert head.startswith("HTTP/1.0 200 OK"), head
        assert body.startswith(bytes.fromhex("8C81985431008D929280")), body.hex()
    finally:
        for s in slow:
            s.close()


def test_a_chunked_body_with_wrong_credentials_is_refused_by_its_first_data(relay, data_dir):
    """A chunked MM1 submission whose head carries a wrong password is
    refused by the first data of its body, framing taken off, without
    waiting for the rest: in one chunk or in small ones."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x92))
    port = relay().web_port
    pdu = send_req(version=0x92, parts=((0x03, b"x" * (16 * 1024)),))
    head = (f"POST /+447700900001=guess HTTP/1.1\r\nContent-Type: {MMS_TYPE}\r\n"
            "Transfer-Encoding: chunked\r\n\r\n").encode()
    for size in (len(pdu), 1000):
        chunks = b"".join(b"%x\r\n" % len(pdu[i:i + size]) + pdu[i:i + size] + b"\r\n"
                          for i in range(0, len(pdu), size))
        with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
            s.sendall(head + chunks)  # no last chunk: the body never ends
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        assert answer.startswith(b"HTTP/1.1 200 OK\r\n"), (size, answer[:200])
        assert answer.endswith(refused_conf(0x80, 0x92)), (size, answer.hex())


def test_wrong_credentials_in_the_head_refuse_a_large_body_unread(relay, data_dir):
    """MM1 requests of a declared 30 MB whose head carries wrong credentials
    (Basic, or in the path) are refused by what the first bytes of their body
    say (type, version, transaction), before the rest is sent; a crowd of
    them, sent all at once or slowly, leaves the relay's memory alone; the
    right credentials still bring a large message in."""
    from test_ucp_cimd_link import peak_rss_kb_while, rss_kb
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x92))
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_user("acme", "s3cret"))
    program = relay()
    port, pid = program.web_port, program.pid
    declared = 30 * 1024 * 1024
    # The body's first 64 KB: a PDU with its fields first, then padding.
    padding = (0x03, b"x" * (64 * 1024))

    def basic(auth):
        return b"Authorization: Basic " + base64.b64encode(auth.encode()) + b"\r\n"

    # (path, extra headers, message type, version, what the answer ends with)
    cases = [
        ("/+447700900001=guess", b"", 0x80, 0x90, refused_conf(0x80, 0x90)),
        ("/", basic("+447700900001:guess"), 0x80, 0x92, refused_conf(0x80, 0x92)),
        ("/mm1/acme=wrong", b"", 0x80, 0x93, refused_conf(0x80, 0x93)),
        ("/eaif", basic("acme:wrong"), 0x80, 0x92, refused_conf(0x80, 0x92)),
        ("/nobody=pw", b"", 0x89, 0x92, refused_conf(0x89, 0x92)),
        ("/+447700900001=guess", b"", 0x87, 0x92, b"Content-Length: 0\r\n\r\n"),
    ]
    for n, (path, headers, kind, version, want) in enumerate(cases):
        pdu = send_req(version=version, message_type=kind, parts=(padding,))
        with socket.create_connection(("127.0.0.1", port), timeout=20,
                                      source_address=(f"127.0.0.{20 + n}", 0)) as s:
            s.sendall(large_mm1_head(path, declared, headers, "1.1") + pdu)
            answer = b""
            while chunk := s.recv(65536):
                answer += chunk
        assert answer.startswith(b"HTTP/1.1 200 OK\r\n"), (path, answer[:200])
        assert b"Connection: close\r\n" in answer and answer.endswith(want), (path, answer.hex())
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert log.count("Login refused before the message was read") == len(cases), log[-3000:]

    # A crowd from twenty addresses: half send the body as fast as the relay
    # takes it, half a piece a second; none is read past its first bytes.
    base = rss_kb(pid)
    answers = []

    def post(n):
        import select
        number = f"+4477009001{n:02d}"  # no such user: each a count of its own
        pdu = send_req(parts=(padding,))
        answer, sent = b"", len(pdu)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60,
                                          source_address=(f"127.0.0.{30 + n % 20}", 0)) as s:
                s.sendall(large_mm1_head(f"/{number}=guess", declared) + pdu)
                piece = b"x" * (1024 * 1024 if n % 2 else 1024)
                for _ in range(declared // len(piece)):
                    if select.select([s], [], [], 0 if n % 2 else 1)[0]:
                        break
                    s.sendall(piece)
                    sent += len(piece)
                answer = s.recv(65536)
        except OSError:
            pass
        answers.append((answer, sent))

    peak = peak_rss_kb_while(pid, post, 40)
    assert peak - base < 50 * 1024, (base, peak)
    # Each was closed before its body was whole; answers the close did not
    # cut off are the refusal.
    assert all(sent < declared for _, sent in answers), [sent for _, sent in answers]
    assert all(a == b"" or a.endswith(refused_conf(0x80, 0x92)) for a, _ in answers), answers
    assert any(a != b"" for a, _ in answers), answers

    # The right credentials in the head: the large message is read and taken.
    big = send_req(parts=((0x03, b"y" * (5 * 1024 * 1024)),))
    for path, headers in (("/+447700900001=pw", b""), ("/", basic("+447700900001:pw"))):
        head, body = post_mms(port, big, path, headers)
        assert head.startswith("HTTP/1.0 200 OK"), head
        assert body.startswith(bytes.fromhex("8C81985431008D929280")), body.hex()
    # The request dump hides the path's password.
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "POST /+447700900001=**** HTTP/1.0" in log and "=pw HTTP" not in log, log[-3000:]
