"""Black-box tests of MMS from the web form: the gateway compiles the parts
with tamblo and POSTs the message to the relay's web port. A Python
http.server stands in for the relay: it holds the lock of the relay's shared
block (as a running relay does), records each POST and answers with an
m-send-conf. tshark's mmse dissector judges the PDUs, xmllint the SMIL."""

import contextlib
import fcntl
import http.server
import os
import struct
import subprocess
import threading

import pytest

from conftest import QUIB_SHM, free_port, need_program
from mms_peers import mmse_fields
from web_helpers import account_record, curl, write_accounts

NUMBER = "447700900123"
MESSAGE_ID = b"20250101/10/0000ABCD@mms.test"
# m-send-conf: transaction "t", version 1.2, status Ok, the Message-ID.
SEND_CONF = b"\x8c\x81\x98t\x00\x8d\x92\x92\x80\x8b" + MESSAGE_ID + b"\x00"
# The smallest GIF: one transparent pixel.
DOT_GIF = bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                        "010001000002024401003b")


class RelayStandIn:
    """The relay's web port on loopback, with the relay's liveness lock."""

    def __init__(self, port=None, status=200):
        self.posts = []
        self.status = status
        self.port = port or free_port()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-length", "0"))
                stand_in.posts.append((self.requestline, dict(self.headers), self.rfile.read(length)))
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
    assert not (data_dir / "TEMP" / "clip.mms").exists()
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


def test_a_message_that_does_not_compile_is_not_sent(gateway, data_dir):
    with RelayStandIn() as relay:
        orviks = gateway(relay.port)
        reply = submit(orviks, f"PhoneNumber={NUMBER}", "MMSText=Hi", "MMSFile=missing.gif")
        assert reply.status == 500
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
