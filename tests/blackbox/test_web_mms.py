"""Black-box tests of MMS from the web form: the gateway compiles the parts
with tamblo and POSTs the message to the relay's web port. A Python
http.server stands in for the relay: it holds the lock of the relay's shared
block (as a running relay does), records each POST and answers with an
m-send-conf. tshark's mmse dissector judges the PDUs, xmllint the SMIL.

With RouteMMSViaQuib=No the real relay runs beside the gateway: the message
is filed in its store, the handset's notification reaches the SMSC
(tools/node/smsc_sim.js) as a WAP push, read by tshark's wsp and mmse
dissectors, and the relay serves the message at the notification's content
location."""

import contextlib
import fcntl
import http.server
import os
import pathlib
import re
import struct
import subprocess
import threading
import time
import urllib.request

import pytest

from conftest import QUIB_SHM, free_port, link_settings, need_program, run_at_once, wait_until
from mms_peers import mmse_fields, port_answers
from web_helpers import account_record, curl, submitted_ids, write_accounts

NUMBER = "447700900123"
MESSAGE_ID = b"20250101/10/0000ABCD@mms.test"
# m-send-conf: transaction "t", version 1.2, status Ok, the Message-ID.
SEND_CONF = b"\x8c\x81\x98t\x00\x8d\x92\x92\x80\x8b" + MESSAGE_ID + b"\x00"
# The smallest GIF: one transparent pixel.
DOT_GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                        "010001000002024401003b")


class RelayStandIn:
    """The relay's web port on loopback, with the relay's liveness lock."""

    def __init__(self, port=None, status=200, delay=0):
        self.posts = []
        self.status = status
        self.port = port or free_port()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-length", "0"))
                stand_in.posts.append((self.requestline, dict(self.headers), self.rfile.read(length)))
                time.sleep(delay)
                self.send_response(stand_in.status)
                self.send_header("Content-Type", "application/vnd.wap.mms-message")
                self.send_header("Content-Length", str(len(SEND_CONF)))
                self.end_headers()
                self.wfile.write(SEND_CONF)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        # The block lives in this test's private /dev/shm.
        self.block = os.open(f"/dev/shm/{QUIB_SHM}", os.O_RDWR | os.O_CREAT, 0o666)
        os.ftruncate(self.block, 512)
        fcntl.fcntl(self.block, fcntl.F_OFD_SETLK, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 0, 0, 0))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        os.close(self.block)
        with contextlib.suppress(FileNotFoundError):
            os.unlink(f"/dev/shm/{QUIB_SHM}")


@pytest.fixture
def gateway(start_orviks, data_dir):
    def start(relay_port):
        write_accounts(data_dir, account_record("alice", "pw"))
        return start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}},
                            quib={"QUIB": {"WebPort": str(relay_port)}})
    return start


def submit(gateway, *fields):
    options = ["-u", "alice:pw"]
    for field in fields:
        options += ["-F", field]
    return curl(f"http://127.0.0.1:{gateway.web_port}/", *options, timeout=120)


def test_form_with_text_and_image(gateway, tmp_path):
    need_program("tshark", "tshark")
    need_program("xmllint", "libxml2-utils")
    (tmp_path / "dot.gif").write_bytes(DOT_GIF)
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "Sender=Shop", "MMSSUBJECT=Hi",
                       "MMSText=Hello", f"MMSFile=@{tmp_path / 'dot.gif'}",
                       # Recipients come from PhoneNumber only.
                       "MMSHeaders=To: 447700900999")
        assert reply.status == 200, reply.text
        assert "MMSMessageID=20250101/10/0000ABCD" in reply.text
        assert len(relay.posts) == 1
        line, headers, body = relay.posts[0]
        assert line == "POST /localSystem=yoln?SENDER=Shop HTTP/1.0"
        assert headers["Content-type"] == "application/vnd.wap.mms-message"
    message_type, to, subject, types = mmse_fields(
        tmp_path, body, "mmse.message_type", "mmse.to", "mmse.subject", "wsp.header.content_type")
    assert message_type == "0x80"
    assert to == f"{NUMBER}/TYPE=PLMN"
    assert subject == "Hi"
    # The parts in order: the text, the picture, the presentation.
    assert types == "application/vnd.wap.multipart.related|text/plain|image/gif|application/smil"
    assert b"Hello" in body and DOT_GIF in body
    smil = body[body.index(b"<smil>"):body.index(b"</smil>") + 7]
    (tmp_path / "p.smil").write_bytes(smil)
    subprocess.run(["xmllint", "--noout", str(tmp_path / "p.smil")], check=True)
    assert b'<text src="' in smil and b'<img src="dot.gif"' in smil


def test_ready_made_message_goes_with_our_recipient_and_one_date(gateway, data_dir, tmp_path):
    need_program("tshark", "tshark")
    # An m-send-req without a Date, To someone else, one text part.
    clip = (b"\x8c\x80\x98c1\x00\x8d\x92\x97old/TYPE=PLMN\x00\x96Clip\x00"
            b"\x84\xa3\x01\x02\x83\x81Hi")
    (data_dir / "TEMP").mkdir(exist_ok=True)
    (data_dir / "TEMP" / "clip.mms").write_bytes(clip)
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSFile=clip.mms")
        assert reply.status == 200, reply.text
        body = relay.posts[0][2]
    # The message went as a copy: the file placed in TEMP/ stays as it was.
    assert (data_dir / "TEMP" / "clip.mms").read_bytes() == clip
    to, subject, dates = mmse_fields(tmp_path, body, "mmse.to", "mmse.subject", "mmse.date")
    assert to == f"{NUMBER}/TYPE=PLMN"
    assert subject == "Clip"
    assert dates and "|" not in dates
    assert body.endswith(b"\x84\xa3\x01\x02\x83\x81Hi")


@pytest.mark.parametrize("value", ["../ORVIK.INI", "/etc/passwd", "a\\b.gif", "x/../../ORVIK.INI"])
def test_part_names_outside_temp_are_refused(gateway, data_dir, value):
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        reply = submit(orviks, f"PhoneNumber={NUMBER}", f"MMSFile={value}")
        assert reply.status == 400, reply.text
        assert "Invalid Parameter" in reply.text
        assert relay.posts == []
    assert (data_dir / "ORVIK.INI").exists()


def test_a_part_is_what_the_request_uploaded_or_a_file_placed_in_temp(gateway, data_dir, tmp_path):
    """Another request's upload directory is never read: naming a file in it
    is refused, alone or beside an upload of the request's own, and the
    file stays. A file placed in TEMP/ goes in the message and stays too."""
    temp = data_dir / "TEMP"
    theirs = temp / "0000002A"
    theirs.mkdir(parents=True)
    (theirs / "theirs.gif").write_bytes(DOT_GIF)
    (temp / "keep.txt").write_bytes(b"placed by the operator")
    (tmp_path / "dot.gif").write_bytes(DOT_GIF)
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        for fields in [["MMSFile=0000002A/theirs.gif"],
                       [f"MMSFile=@{tmp_path / 'dot.gif'}", "MMSImageFile=0000002A/theirs.gif"]]:
            reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=x", *fields)
            assert reply.status == 400, reply.text
            assert "Invalid MMS part file name" in reply.text
        assert relay.posts == []
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=x", "MMSFile=keep.txt")
        assert reply.status == 200, reply.text
        assert b"placed by the operator" in relay.posts[0][2]
    assert (theirs / "theirs.gif").read_bytes() == DOT_GIF
    assert (temp / "keep.txt").read_bytes() == b"placed by the operator"


def place_part(kind, temp, outside):
    """TEMP/part.txt as the kind says; outside is a file beyond TEMP/."""
    part = temp / "part.txt"
    if kind == "a link to a file outside":
        part.symlink_to(outside)
    elif kind == "a link to /dev/zero":
        part.symlink_to("/dev/zero")
    elif kind == "a FIFO":
        os.mkfifo(part)
    elif kind == "a directory":
        part.mkdir()


@pytest.mark.parametrize("kind", ["a link to a file outside", "a link to /dev/zero", "a FIFO", "a directory"])
def test_a_placed_part_that_is_not_a_plain_file_is_refused_at_once(gateway, data_dir, tmp_path, kind):
    """A part named in TEMP/ that is a link (wherever it points), a FIFO or a
    directory is the client's error, answered at once:
    nothing is read through it, nothing compiled or sent, nothing in TEMP/
    changed, and the gateway does not grow."""
    temp = data_dir / "TEMP"
    temp.mkdir(exist_ok=True)
    outside = tmp_path / "outside.txt"
    outside.write_bytes(b"NOT FOR ANY MMS")
    place_part(kind, temp, outside)
    before = sorted(p.name for p in temp.iterdir())
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        started = time.monotonic()
        reply = curl(f"http://127.0.0.1:{orviks.web_port}/", "-u", "alice:pw", "-F", f"PhoneNumber={NUMBER}",
                     "-F", "MMSText=x", "-F", "MMSFile=part.txt", timeout=15)
        assert time.monotonic() - started < 5
        assert reply.status == 400, reply.text
        assert "MMS part file is not a plain file." in reply.text
        assert relay.posts == []
    assert sorted(p.name for p in temp.iterdir()) == before
    assert outside.read_bytes() == b"NOT FOR ANY MMS"
    status = pathlib.Path(f"/proc/{orviks.pid}/status").read_text()
    assert int(re.search(r"VmRSS:\s+(\d+)", status).group(1)) < 200 * 1024


def test_a_requests_working_files_cannot_be_named_by_another(gateway):
    """The text and header a request compiles sit in TEMP/ itself, where a
    part name alone may name a file: their names are drawn at random, so
    one request cannot name the next one's text while it compiles."""
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        for _ in range(2):
            reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=x")
            assert reply.status == 200, reply.text
        names = [re.findall(rb"([0-9A-F]{8})\.txt", post[2]) for post in relay.posts]
    assert all(names), names
    first, second = int(names[0][0], 16), int(names[1][0], 16)
    assert abs(second - first) > 10000, (hex(first), hex(second))


def test_relay_not_running_or_failing(gateway):
    port = free_port()
    orviks = gateway(port)
    reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=Hello")
    assert reply.status == 500
    assert "Error: QUIB Service Not Active" in reply.text
    with RelayStandIn(port=port, status=500) as relay:
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=Hello")
        assert reply.status == 500
        assert "Error:  Internal Error (unable to connect to QUIB)" in reply.text
        assert len(relay.posts) == 1


def test_forward_lock_with_rights(gateway, tmp_path):
    need_program("xmllint", "libxml2-utils")
    (tmp_path / "dot.gif").write_bytes(DOT_GIF)
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        reply = submit(orviks, f"PhoneNumber={NUMBER}", f"MMSFile=@{tmp_path / 'dot.gif'}",
                       "MMSForwardLock=Yes", "DRMRestrict=Yes", "DRMRestrictTextXML=Yes",
                       "DRMPermissionDisplay=Yes", "DRMConstraintStart=2005/3/7 10:20",
                       "DRMConstraintInterval=30")
        assert reply.status == 200, reply.text
        body = relay.posts[0][2]
    rights = body[body.index(b"<o-ex:rights"):body.index(b"</o-ex:rights>") + 14]
    (tmp_path / "rights.xml").write_bytes(rights)
    subprocess.run(["xmllint", "--noout", str(tmp_path / "rights.xml")], check=True)
    assert b"<o-dd:start>2005-03-07T10:20:00</o-dd:start>" in rights
    assert b"<o-dd:interval>P30D</o-dd:interval>" in rights
    assert b"dot.gif.dm" in body and DOT_GIF in body


def test_a_message_with_a_missing_part_is_not_sent(gateway, data_dir):
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=Hi", "MMSFile=missing.gif")
        assert reply.status == 400, reply.text
        assert "MMS part file not found." in reply.text
        assert relay.posts == []
    assert list((data_dir / "TEMP").glob("*")) == []


def test_quota_counts_what_the_relay_took(start_orviks, data_dir):
    write_accounts(data_dir, account_record("alice", "pw", daily_limit=1, monthly_limit=10))
    with RelayStandIn() as relay:
        orviks = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "DefaultMsgLimitPerDay": "100",
                                               "DefaultMsgLimitPerMonth": "1000"}},
                              quib={"QUIB": {"WebPort": str(relay.port)}})
        assert submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=one").status == 200
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=two")
        assert reply.status == 403
        assert "Message Quota Exceeded" in reply.text
        assert len(relay.posts) == 1
    assert list((data_dir / "TEMP").glob("*")) == []


def test_concurrent_submissions_take_only_what_is_left(start_orviks, data_dir):
    # Six requests at once with two messages left of the day; the relay
    # answers each after a moment, so all are in flight together.
    write_accounts(data_dir, account_record("alice", "pw", daily_limit=2, monthly_limit=10))
    with RelayStandIn(delay=0.5) as relay:
        orviks = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "DefaultMsgLimitPerDay": "100",
                                               "DefaultMsgLimitPerMonth": "1000"}},
                              quib={"QUIB": {"WebPort": str(relay.port)}})
        replies = run_at_once([lambda n=n: submit(orviks, f"PhoneNumber={NUMBER}",
                                                  f"MMSText=m{n}") for n in range(6)])
        assert sorted(reply.status for reply in replies) == [200, 200, 403, 403, 403, 403]
        assert len(relay.posts) == 2
    quota = data_dir / "USERS" / "alice" / f"{time.localtime().tm_year}.QTA"
    assert sum(struct.unpack("<366I", quota.read_bytes())) == 2


# ---- Filed in the relay's store, with the gateway's own notification --------

@pytest.fixture
def beside_relay(start_orviks, start_quib, smsc, data_dir):
    """orviks bound to a fresh SMSC with RouteMMSViaQuib=No (and the [ORVIK]
    keys of main), the account alice (account: its record), and unless not
    with_relay the real relay on the same data directory: start() gives
    (gateway, smsc, relay web port)."""

    def start(with_relay=True, account=None, main=None):
        sim = smsc()
        name = f"SMPP - 127.0.0.1:{sim.port}"
        web_port = free_port()
        write_accounts(data_dir, account or account_record("alice", "pw"))
        orviks = start_orviks(
            orvik=link_settings(name, {"UserName": "gwuser", "Password": "secret"},
                                {"InitRetryDelay": "1", "SeparateUserQueues": "No",
                                 "RouteMMSViaQuib": "No", **(main or {})}),
            quib={"QUIB": {"WebPort": str(web_port), "HostName": "127.0.0.1", "Debug": "Yes"}})
        sim.wait("bind")
        if with_relay:
            start_quib()
            assert wait_until(lambda: port_answers(web_port))
        return orviks, sim, web_port
    return start


def pushed_notification(sim, before):
    """The WAP push of the notification the SMSC got after its first before
    submits, its segments joined (each behind the WAP port header, with its
    concatenation element when there are several)."""
    data = bytes.fromhex(sim.wait("submit", count=before + 1)["short_message"])
    if data[:7] == bytes.fromhex("0605040B8423F0"):
        return data[7:]
    assert data[:9] == bytes.fromhex("0B05040B8423F00003"), data.hex()
    total = data[10]
    sim.wait("submit", count=before + total)
    segments = {}
    for f in sim.all("submit")[before:before + total]:
        segment = bytes.fromhex(f["short_message"])
        assert int(f["esm_class"]) & 0x40 and segment[:11] == data[:11], segment.hex()
        segments[segment[11]] = segment[12:]
    assert sorted(segments) == list(range(1, total + 1)), segments
    return b"".join(segments[n] for n in sorted(segments))


def test_filed_in_the_store_notified_by_sms_and_fetched_from_the_relay(beside_relay, data_dir, tmp_path):
    from test_relay_handsets import wsp_fields
    need_program("tshark", "tshark")
    (tmp_path / "dot.gif").write_bytes(DOT_GIF)
    # An m-retrieve-conf made elsewhere: filed as it is, with our recipient
    # and a Date.
    clip = (b"\x8c\x84\x98c1\x00\x8d\x92\x96Clip\x00"
            b"\x84\xa3\x01\x02\x83\x81Hi")
    (data_dir / "TEMP").mkdir(exist_ok=True)
    (data_dir / "TEMP" / "clip.mms").write_bytes(clip)
    orviks, sim, web_port = beside_relay()
    cases = [  # the fields; the fetched message's Subject, To and content
        (["MMSSUBJECT=Hi", "MMSFROM=+447700900001", "MMSText=Hello",
          f"MMSFile=@{tmp_path / 'dot.gif'}"], "Hi", "", [b"Hello", DOT_GIF]),
        (["MMSFile=clip.mms"], "Clip", f"{NUMBER}/TYPE=PLMN", [b"\x83\x81Hi"]),
    ]
    store = re.compile(rf"http://127\.0\.0\.1:{web_port}/(\d{{8}}/\d{{2}}/[0-9A-F]{{8}}a\.MMS)")
    for fields, subject, recipients, content in cases:
        before = len(sim.all("submit"))
        reply = submit(orviks, f"PhoneNumber={NUMBER}", *fields)
        assert reply.status == 200, reply.text
        # One line per queued segment of the notification.
        ids = submitted_ids(reply)
        assert ids and {recipient for _, recipient in ids} == {NUMBER}, reply.text

        push = pushed_notification(sim, before)
        pdu_type, app_id, message_type, location, announced = wsp_fields(
            tmp_path, push, "wsp.pdu_type", "wsp.header.x_wap_application_id",
            "mmse.message_type", "mmse.content_location", "mmse.subject")
        assert (pdu_type, app_id, message_type) == ("0x06", "x-wap-application:mms.ua", "0x82")
        assert announced == subject
        match = store.fullmatch(location)
        assert match, location
        assert (data_dir / "QUIBDATA" / match.group(1)).is_file()

        # The handset's fetch.
        with urllib.request.urlopen(location, timeout=15) as answer:
            assert answer.status == 200
            assert answer.headers["Content-Type"] == "application/vnd.wap.mms-message"
            body = answer.read()
        message_type, to, fetched_subject = mmse_fields(
            tmp_path, body, "mmse.message_type", "mmse.to", "mmse.subject")
        assert (message_type, fetched_subject, to) == ("0x84", subject, recipients)
        assert all(part in body for part in content), body
    # Filed as a copy: the file placed in TEMP/ stays as it was.
    assert (data_dir / "TEMP" / "clip.mms").read_bytes() == clip


def test_nothing_is_filed_or_left_when_refused(beside_relay, start_quib, data_dir):
    orviks, sim, web_port = beside_relay(
        with_relay=False, account=account_record("alice", "pw", daily_limit=1, monthly_limit=10),
        main={"WebAuth": "Yes", "DefaultMsgLimitPerDay": "100", "DefaultMsgLimitPerMonth": "1000"})
    # A notification of two segments is over a quota of one message a day.
    fields = [f"PhoneNumber={NUMBER}", "MMSText=Hello",
              "MMSSUBJECT=A subject long enough for a notification of two segments"]
    reply = submit(orviks, *fields)
    assert reply.status == 500, reply.text
    assert "Error: QUIB Service Not Active" in reply.text

    start_quib()
    assert wait_until(lambda: port_answers(web_port))
    reply = submit(orviks, *fields)
    assert reply.status == 403, reply.text
    assert "Message Quota Exceeded" in reply.text
    # Nobody was told of the message: it is not left in the store.
    assert not list((data_dir / "QUIBDATA").rglob("*.MMS"))
    assert sim.all("submit") == []


def test_a_part_fetched_from_a_url_stays_off_the_console(gateway):
    """The part's bytes are message content: the console (Debug=No) shows
    the fetch, not what it brought."""
    secret = b"secret words of a part"

    class Part(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(secret)))
            self.end_headers()
            self.wfile.write(secret)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Part)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        with RelayStandIn() as relay:
            orviks = gateway(relay.port)
            reply = submit(orviks, f"PhoneNumber={NUMBER}",
                           f"MMSFile=http://127.0.0.1:{server.server_address[1]}/part.txt")
            assert reply.status == 200, reply.text
            assert len(relay.posts) == 1 and secret in relay.posts[0][2]
        assert secret.decode() not in orviks.stderr_text()
    finally:
        server.shutdown()
        server.server_close()
