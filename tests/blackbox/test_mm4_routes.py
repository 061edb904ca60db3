"""MM4 routes, black box: queued messages and their delivery and read
reports leave relay A's route R2 as MM4 mail over SMTP, to an aiosmtpd sink
(tools/smtp_sink.py, scripted replies), read back by Python's email and
tshark's smtp and imf dissectors; end to end to a second relay, directly
and through postfix."""

import base64
import email
import email.policy
import email.utils
import os
import re
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import (BIN, can_connect, free_port, log_text, need_program, read_debug_log, wait_until,
                      write_ini)
from mail_peers import sink
from mms_peers import mmse, mmse_each
import test_routes

SENDER = "+15550000/TYPE=PLMN"
MESSAGE_ID = "20240131/17/0A1B2C3D@relaya.test"
MAIL_ID = "20240131.17.0A1B2C3D@relaya.test"
RECIPIENT = "+15551234/TYPE=VASP:R2"
ROUTE_DIR = ("VASPOUT", "R2")


def compiled_message(tmp_path):
    """An m-send-req compiled by tamblo: Subject "Hi", To +15551234, Cc
    +15551235, Priority High, Delivery-Report Yes, a text part "Hello" and
    an 8x8 JPEG made by convert."""
    need_program("convert", "imagemagick")
    folder = tmp_path / "M"
    if (folder / "P.MMS").exists():
        return (folder / "P.MMS").read_bytes()
    parts = folder / "P"
    parts.mkdir(parents=True)
    subprocess.run(["convert", "-size", "8x8", "xc:red", str(parts / "pic.jpg")], check=True)
    (parts / "note.txt").write_bytes(b"Hello")
    (folder / "P.hdr").write_bytes(
        b"Message-type: m-send-req\r\nTransaction-id: t1\r\nMMS-version: 1.2\r\n"
        b"From: +15550000/TYPE=PLMN\r\nTo: +15551234/TYPE=PLMN\r\nCc: +15551235/TYPE=PLMN\r\nSubject: Hi\r\n"
        b"Priority: High\r\nDelivery-Report: Yes\r\n"
        b"Content-type: application/vnd.wap.multipart.mixed\r\n"
        b"X-ZintMMS-Content-Location: P/note.txt;text/plain\r\n"
        b"X-ZintMMS-Content-Location: P/pic.jpg;image/jpeg\r\n")
    subprocess.run([str(BIN / "tamblo"), str(folder / "P.hdr")], check=True)
    return (folder / "P.MMS").read_bytes()


def queue_entry(data_dir, name, pdu, recipients=(RECIPIENT,), sender=SENDER, message_id=MESSAGE_ID):
    """A VASPQ/ entry as the writers leave it."""
    return test_routes.queue_entry(data_dir, name, recipients, pdu, sender=sender, message_id=message_id)


def delivery_ind(status=0x81, recipient="+15551234/TYPE=PLMN"):
    """m-delivery-ind: the queued id, To, Date, X-Mms-Status."""
    pdu = bytes([0x8C, 0x86, 0x8D, 0x92]) + b"\x8B" + MESSAGE_ID.encode() + b"\0"
    pdu += b"\x97" + recipient.encode() + b"\0" + bytes.fromhex("8504499602D2")
    if status is not None:
        pdu += bytes([0x95, status])
    return pdu


def read_report(status=0x81):
    """m-read-orig-ind: the queued id, To, From, Date, X-Mms-Read-Status."""
    pdu = bytes([0x8C, 0x88, 0x8D, 0x92]) + b"\x8B" + MESSAGE_ID.encode() + b"\0"
    pdu += b"\x97+15550000/TYPE=PLMN\0\x89\x15\x80+15551234/TYPE=PLMN\0" + bytes.fromhex("8504499602D2")
    if status is not None:
        pdu += bytes([0x9B, status])
    return pdu


@pytest.fixture
def relay_a(start_quib, data_dir):
    """Relay A with route R2 (MM4) to port: start(port, vasp={...},
    quib={...})."""
    def start(port, vasp=None, quib=None, sections=None):
        """sections: more sections of QUIB.INI."""
        settings = {"Protocol": "MM4", "Server": f"127.0.0.1:{port}", "Domain": "peer.example",
                    "KeepAliveTimeout": "5"}
        settings.update(vasp or {})
        (data_dir / "VASPOUT" / "R2").mkdir(parents=True, exist_ok=True)
        write_ini(data_dir / "VASPOUT" / "R2" / "VASP.INI", {"VASP": settings})
        q = {"HostName": "relaya.test", "DomainName": "relaya.test", "IPAddress": "127.0.0.1",
             "WebPort": str(free_port()), "SMTPPort": str(free_port()), "Debug": "Yes", "RetryDelay": "1",
             "InitRetryDelayMax": "2"}
        q.update(quib or {})
        return start_quib(quib={"QUIB": q, **(sections or {})})
    return start


def transactions(data_dir):
    return [line for line in log_text(data_dir, "QUIB-").splitlines() if ",MMSOUT" in line]


def debug_log(data_dir):
    return read_debug_log(data_dir, "QUIBDEBUG.LOG")


def gone(path):
    return wait_until(lambda: not path.exists() and not path.with_suffix(".INI").exists(), 40)


def header_lines(data):
    """The header lines of a mail in order (continuations joined)."""
    head = data.split("\r\n\r\n", 1)[0]
    return re.sub(r"\r\n[ \t]", " ", head).split("\r\n")


def today_count(path):
    today = time.localtime()
    if not path.exists() or path.stat().st_size != 1464:
        return None
    return struct.unpack("<366I", path.read_bytes())[today.tm_yday - 1]


def test_forward(relay_a, data_dir, tmp_path, capture):
    pdu = compiled_message(tmp_path)
    assert mmse(tmp_path, pdu, ["subject", "priority"]) == {"subject": "Hi", "priority": "0x82"}
    with sink(tmp_path) as peer:
        wire = capture(peer.port, False, "smtp")
        relay_a(peer.port)
        path = queue_entry(data_dir, "0A1B2C3D", pdu)
        [message] = peer.wait_for(1)
        assert gone(path)
        assert [c for _, c in peer.wait_for_command("RSET")] == [
            "HELO relaya.test", "MAIL FROM:<+15550000/TYPE=PLMN@relaya.test>",
            "RCPT TO:<+15551234/TYPE=PLMN@peer.example>", "DATA", "RSET"]
        lines = header_lines(message["data"])
        assert lines[:12] == [
            "X-Mms-3GPP-MMS-Version: 5.3.0", "X-Mms-Message-Type: MM4_forward.REQ",
            'X-Mms-Transaction-ID: "20240131.17.0A1B2C3D-p15551234"', f'X-Mms-Message-ID: "{MAIL_ID}"',
            "X-Mms-Ack-Request: No", "X-Mms-Originator-System: system-user@relaya.test",
            f"Message-ID: <{MAIL_ID}>", lines[7],
            "Sender: +15550000/TYPE=PLMN@relaya.test", "From: +15550000/TYPE=PLMN",
            "To: +15551234/TYPE=PLMN", "Cc: +15551235/TYPE=PLMN"]
        date = email.utils.parsedate_to_datetime(lines[7][len("Date: "):])
        assert abs(date.timestamp() - time.time()) < 60
        assert lines[7].endswith(time.strftime("%z"))
        assert lines[12:15] == ["X-Mms-Priority: High", "X-Mms-Delivery-Report: Yes", "Subject: Hi"]
        assert re.fullmatch(r'Content-Type: multipart/mixed; boundary="---mime-boundary-[0-9A-F]{8}\.[0-9A-F]{8}"',
                            lines[15]), lines[15]
        parsed = email.message_from_string(message["data"], policy=email.policy.default)
        texts = [p.get_content().strip() for p in parsed.walk() if p.get_content_type() == "text/plain"]
        assert texts == ["Hello"]
        [jpeg] = [p.get_content() for p in parsed.walk() if p.get_content_type() == "image/jpeg"]
        (tmp_path / "got.jpg").write_bytes(jpeg)
        size = subprocess.run(["identify", "-format", "%wx%h", str(tmp_path / "got.jpg")], capture_output=True,
                              text=True, check=True).stdout
        assert size == "8x8"
        [line] = transactions(data_dir)
        assert ",MMSOUT,VASP:R2,+15550000/TYPE=PLMN,+15551234,OK,0A1B2C3D.MMS," in line
        year = time.localtime().tm_year
        assert wait_until(lambda: today_count(data_dir / "STATS" / f"MMSOUT-VASP-{year}.CTR") == 1, 15)
        assert today_count(data_dir / f"QUIBROUTE--R2-{year}.CTR") == 1

        wire.stop()
        assert [c for (c,) in wire.fields("smtp.req", "smtp.req.command")] == ["HELO", "MAIL", "RCPT", "DATA", "RSET"]
        extensions, imfs = wire.field_groups("imf", ("imf.extension.type", "imf.extension.value"),
                                             ("imf.message_id", "imf.sender", "imf.from", "imf.to", "imf.subject"))
        assert extensions[:6] == [
            ("X-Mms-3GPP-MMS-Version", "5.3.0"), ("X-Mms-Message-Type", "MM4_forward.REQ"),
            ("X-Mms-Transaction-ID", '"20240131.17.0A1B2C3D-p15551234"'), ("X-Mms-Message-ID", f'"{MAIL_ID}"'),
            ("X-Mms-Ack-Request", "No"), ("X-Mms-Originator-System", "system-user@relaya.test")]
        [imf] = imfs
        assert imf == (f"<{MAIL_ID}>", "+15550000/TYPE=PLMN@relaya.test", "+15550000/TYPE=PLMN",
                       "+15551234/TYPE=PLMN", "Hi")


def test_generic_form(relay_a, data_dir, tmp_path):
    with sink(tmp_path) as peer:
        relay_a(peer.port, vasp={"MessageFormat": "Generic"})
        queue_entry(data_dir, "0A1B2C3D", compiled_message(tmp_path))
        [message] = peer.wait_for(1)
        lines = header_lines(message["data"])
        assert not [line for line in lines if line.lower().startswith(("x-mms-", "sender:"))], lines
        assert "From: +15550000@relaya.test" in lines and "To: +15551234@peer.example" in lines
        assert message["mail_from"] == "+15550000@relaya.test" and message["rcpt_tos"] == ["+15551234@peer.example"]


def test_a_provider_message_without_a_sender_address_leaves_from_the_relay(relay_a, data_dir, tmp_path):
    """Such a message's sender is the provider's account, "VASP:shop", no
    mailbox: a peer that keeps to the syntax (the sink) would refuse it in
    MAIL FROM. The relay's originator address goes instead, in both mail
    forms; From: still names the account."""
    pdu = compiled_message(tmp_path)
    with sink(tmp_path) as peer:
        relay_a(peer.port)
        queue_entry(data_dir, "0A1B2C3D", pdu, sender="VASP:shop/TYPE=PLMN")
        [forward] = peer.wait_for(1)
        write_ini(data_dir / "VASPOUT" / "R2" / "VASP.INI", {"VASP": {
            "Protocol": "MM4", "Server": f"127.0.0.1:{peer.port}", "Domain": "peer.example",
            "MessageFormat": "Generic"}})
        queue_entry(data_dir, "0A1B2C3E", pdu, sender="VASP:shop/TYPE=PLMN")
        generic = peer.wait_for(2)[1]
        assert [m["mail_from"] for m in (forward, generic)] == ["system-user@relaya.test"] * 2
        assert "From: VASP:shop/TYPE=PLMN" in header_lines(forward["data"])
        assert "From: VASP:shop@relaya.test" in header_lines(generic["data"])
        # The relay writes its line after the peer's answer to RSET.
        assert wait_until(lambda: len([line for line in transactions(data_dir) if ",OK," in line]) == 2, 15), \
            transactions(data_dir)


def test_kept_connection_and_its_idle_quit(relay_a, data_dir, tmp_path):
    pdu = compiled_message(tmp_path)
    with sink(tmp_path) as peer:
        relay_a(peer.port)
        queue_entry(data_dir, "0A1B2C3D", pdu)
        peer.wait_for(1)
        queue_entry(data_dir, "0A1B2C3E", pdu)
        peer.wait_for(2)
        commands = peer.wait_for_command("QUIT", timeout=30)
        assert [c.split(":")[0] for _, c in commands] == [
            "HELO relaya.test", "MAIL FROM", "RCPT TO", "DATA", "RSET", "MAIL FROM", "RCPT TO", "DATA", "RSET", "QUIT"]
        assert len({session for session, _ in commands}) == 1
        assert "Re-using keep-alive connection" in debug_log(data_dir)


def test_a_changed_server_ends_the_kept_connection(relay_a, data_dir, tmp_path):
    """The route's Server is edited while the worker keeps a connection to
    the old peer: the next message goes to the new one, long before the
    kept connection would have idled out, and the old one is told QUIT."""
    pdu = compiled_message(tmp_path)
    with sink(tmp_path) as old, sink(tmp_path) as new:
        relay_a(old.port, vasp={"KeepAliveTimeout": "90"})
        queue_entry(data_dir, "0A1B2C3D", pdu)
        old.wait_for(1)
        write_ini(data_dir / "VASPOUT" / "R2" / "VASP.INI", {"VASP": {
            "Protocol": "MM4", "Server": f"127.0.0.1:{new.port}", "Domain": "peer.example",
            "KeepAliveTimeout": "90"}})
        queue_entry(data_dir, "0A1B2C3E", pdu)
        new.wait_for(1, timeout=30)
        assert len(old.messages()) == 1
        assert [c for _, c in old.wait_for_command("QUIT", timeout=10)][-1] == "QUIT"


@pytest.mark.parametrize("pattern", ["exact@mail2.example", "*@mail2.example"])
def test_an_e_mail_recipient_leaves_by_its_route_and_stays_in_the_lists(relay_a, data_dir, tmp_path, pattern):
    """A handset's message To a handset of this relay and Cc an e-mail
    address that the routing table gives R2, by the exact address or by a
    wildcard: the MM4 forward carries the address in RCPT TO and in its
    Cc: line beside the To: of the handset."""
    from test_relay_mm1 import mms_user, post_mms
    from mms_peers import send_req, text
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+4477001", "pw", 0x92) + mms_user("+4477002", "pw", 0x92))
    with sink(tmp_path) as peer:
        web_port = free_port()
        relay_a(peer.port, quib={"WebPort": str(web_port)}, sections={"Outbound MMS Routing": {"R2": pattern}})
        pdu = send_req(to=("+4477002/TYPE=PLMN",), extra=b"\x82" + text("exact@mail2.example"))
        head, body = post_mms(web_port, pdu, "/+4477001=pw")
        assert head.startswith("HTTP/1.0 200 OK"), head
        assert mmse(tmp_path, body, ["response_status"]) == {"response_status": "0x80"}
        [message] = peer.wait_for(1)
        assert message["rcpt_tos"] == ["exact@mail2.example"]
        lines = header_lines(message["data"])
        assert "To: +4477002/TYPE=PLMN" in lines and "Cc: exact@mail2.example" in lines, lines
        # Not as plain mail besides.
        assert not [f for f in (data_dir / "QUIBOUT").rglob("*") if f.is_file() and b"mail2" in f.read_bytes()]


def test_without_keep_alive_every_message_quits(relay_a, data_dir, tmp_path):
    pdu = compiled_message(tmp_path)
    with sink(tmp_path) as peer:
        relay_a(peer.port, vasp={"UseKeepAlive": "No"})
        queue_entry(data_dir, "0A1B2C3D", pdu)
        peer.wait_for(1)
        queue_entry(data_dir, "0A1B2C3E", pdu)
        peer.wait_for(2)
        commands = peer.wait_for_command("QUIT", count=2)
        assert [c for _, c in commands if not c.startswith(("MAIL", "RCPT"))] == [
            "HELO relaya.test", "DATA", "QUIT", "HELO relaya.test", "DATA", "QUIT"]
        assert len({session for session, _ in commands}) == 2


@pytest.mark.parametrize("script, reconnect", [
    ({"close_after_message": 0.5}, "Error Re-using keep-alive connection"),
    ({"command_replies": [("RSET", "500 no")]}, None),
])
def test_a_connection_the_peer_ends_is_not_reused(relay_a, data_dir, tmp_path, script, reconnect):
    pdu = compiled_message(tmp_path)
    with sink(tmp_path, **script) as peer:
        relay_a(peer.port)
        first = queue_entry(data_dir, "0A1B2C3D", pdu)
        peer.wait_for(1)
        # The next entry arrives before the worker's next scan.
        queue_entry(data_dir, "0A1B2C3E", pdu)
        peer.wait_for(2)
        assert gone(first)
        commands = peer.commands()
        sessions = sorted({session for session, _ in commands})
        assert len(sessions) == 2
        assert [c for s, c in commands if s == sessions[1]][:2] == ["HELO relaya.test",
                                                                     "MAIL FROM:<+15550000/TYPE=PLMN@relaya.test>"]
        assert wait_until(lambda: len(transactions(data_dir)) == 2, 15), transactions(data_dir)
        lines = transactions(data_dir)
        assert len(lines) == 2 and all(",OK," in line for line in lines)
        if reconnect:
            assert reconnect in debug_log(data_dir)


def refusing_greeter(greeting):
    """A few lines of raw socket: a listener that greets with greeting and
    closes; returns its port and a stop function."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.5)
    stopping = threading.Event()

    def serve():
        while not stopping.is_set():
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            with conn:
                conn.sendall(greeting)
                conn.settimeout(5)
                try:
                    conn.recv(1024)
                except OSError:
                    pass
        listener.close()

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1], stopping.set


def retry_record(ini):
    text = ini.read_text() if ini.exists() else ""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


@pytest.mark.parametrize("case", ["550 rcpt", "554 data", "550 two lines", "451 rcpt", "421 greeting",
                                  "nothing listening"])
def test_outcomes(relay_a, data_dir, tmp_path, watch_published, case):
    pdu = compiled_message(tmp_path)
    replies, script = [], {}
    if case == "550 rcpt":
        replies = [("+15551234/TYPE=PLMN@peer.example", "550 5.1.1 no such user")]
    elif case == "550 two lines":
        replies = [("+15551234/TYPE=PLMN@peer.example", "550-a\\n550 b")]
    elif case == "451 rcpt":
        replies = [("+15551234/TYPE=PLMN@peer.example", "451 4.3.0 later")]
    elif case == "554 data":
        script = {"data_reply": "554 no"}
    with sink(tmp_path, replies, **script) as peer:
        port = peer.port
        stop = None
        if case == "421 greeting":
            port, stop = refusing_greeter(b"421 busy\r\n")
        elif case == "nothing listening":
            port = free_port()
        inbox = watch_published(data_dir / "QUIBIN")
        relay_a(port)
        path = queue_entry(data_dir, "0A1B2C3D", pdu)
        ini = path.with_suffix(".INI")
        try:
            if case in ("550 rcpt", "554 data", "550 two lines"):
                assert gone(path)
                [line] = transactions(data_dir)
                assert ",MMSOUT,VASP:R2,+15550000/TYPE=PLMN,+15551234,FAILED,0A1B2C3D.MMS," in line
                assert wait_until(lambda: inbox.files(), 20)
                [report] = inbox.files()
                assert re.fullmatch(r"[0-9A-F]{8}\.RFC", report.name)
                mail = email.message_from_bytes(report.read_bytes(), policy=email.policy.compat32)
                assert mail["X-Mms-Message-Type"] == "MM4_delivery_report.REQ"
                assert mail["X-QUIB-RCPT-TO"] == "+15550000/TYPE=PLMN"
                assert mail["X-Mms-Status"] == "Rejected"
                status_text = mail["X-Mms-Status-Text"]
                if case == "550 rcpt":
                    assert "550 5.1.1 no such user" in status_text
                    assert "Recipient rejected" in debug_log(data_dir)
                    assert "DATA" not in [c for _, c in peer.commands()]
                elif case == "550 two lines":
                    assert "550-a" in status_text and "550 b" in status_text
                    assert "\n" not in status_text and "\r" not in status_text
                else:
                    assert "554 no" in status_text
            elif case in ("451 rcpt", "421 greeting"):
                assert wait_until(lambda: retry_record(ini).get("RetryCount") == "1", 30), retry_record(ini)
                record = retry_record(ini)
                assert re.fullmatch(r"\d{14}", record["LastRetryTime"])
                assert record["LastErrorInfo"] == "MM4 - timeout during message transmission"
                assert path.exists()
            else:
                error_file = data_dir / "QUIBROUTE--R2.ERR"
                expected = f"MM4 - unable to connect to server 127.0.0.1:{port}"
                assert wait_until(lambda: error_file.exists() and expected in error_file.read_text(), 30)
                assert path.exists() and "RetryCount" not in retry_record(ini)
        finally:
            if stop:
                stop()


def test_authenticated_route(relay_a, data_dir, tmp_path):
    with sink(tmp_path) as peer:
        relay_a(peer.port, vasp={"UserName": "mm4user", "Password": "s3cret"})
        queue_entry(data_dir, "0A1B2C3D", compiled_message(tmp_path))
        [message] = peer.wait_for(1)
        assert message["ehlo"] and message["auth"] == ["mm4user", "s3cret"]
        assert [c for _, c in peer.commands()][:3] == ["EHLO relaya.test", "AUTH LOGIN", "MAIL FROM:<+15550000/TYPE=PLMN@relaya.test>"]
        log = debug_log(data_dir)
        for secret in ("s3cret", base64.b64encode(b"s3cret").decode(), base64.b64encode(b"mm4user").decode()):
            assert secret not in log


def test_reports(relay_a, data_dir, tmp_path):
    entries = [("D1", delivery_ind(0x81)), ("D2", delivery_ind(0x83)), ("D3", delivery_ind(0x80)),
               ("R1", read_report(0x81)), ("R2", read_report(None))]
    read = mmse_each(tmp_path, [pdu for _, pdu in entries], ["message_type"])
    for (name, _), fields in zip(entries, read):
        assert fields["message_type"] in ("0x86", "0x88"), name
    with sink(tmp_path) as peer:
        relay_a(peer.port, vasp={"ExtraHeader": "X-Route: r2"})
        for name, pdu in entries:
            queue_entry(data_dir, name, pdu, recipients=("+15551234/TYPE=VASP:R2",))
            peer.wait_for(len(peer.messages()) + 1)
        messages = peer.messages()
    ids = []
    for (name, _), message in zip(entries, messages):
        assert message["mail_from"] == "system-user@relaya.test", name
        mail = email.message_from_string(message["data"], policy=email.policy.compat32)
        transaction = mail["X-Mms-Transaction-ID"]
        assert re.fullmatch(r'"[0-9A-F]{8}\.[0-9A-F]{8}@relaya\.test"', transaction), transaction
        assert mail["Message-ID"] == "<" + transaction.strip('"') + ">"
        assert mail["X-Mms-Message-ID"] == f'"{MESSAGE_ID}"'
        assert mail["Sender"] == "system-user@relaya.test" and mail["To"] == "+15551234/TYPE=PLMN"
        body = mail.get_payload().split("\r\n")
        assert body[0] == "X-Route: r2", name
        ids.append(transaction)
        if name.startswith("D"):
            word = {"D1": "Retrieved", "D2": "Indeterminate", "D3": "Expired"}[name]
            assert mail["X-Mms-Message-Type"] == "MM4_delivery_report.REQ"
            assert mail["X-Mms-MM-Status-Code"] == word and mail["X-Mms-Status-text"] == word
            assert body[1] == ("MMS message delivery to +15551234 was successful" if word == "Retrieved"
                               else "MMS message delivery to +15551234 FAILED")
        else:
            word = "Deleted without being read" if name == "R1" else "Read"
            assert mail["X-Mms-Message-Type"] == "MM4_read_reply_report.REQ"
            assert mail["X-Mms-Read-Status"] == word
            assert body[1] == f"MMS message was {word} by recipient"
    assert len(set(ids)) == len(ids)
    assert wait_until(lambda: len(transactions(data_dir)) == len(entries), 15), transactions(data_dir)
    lines = transactions(data_dir)
    assert len([line for line in lines if ",MMSOUT-DeliveryReport,VASP:R2," in line and ",OK," in line]) == 3
    assert len([line for line in lines if ",MMSOUT-ReadReport,VASP:R2," in line and ",OK," in line]) == 2


def test_reports_not_carried(relay_a, data_dir, tmp_path):
    with sink(tmp_path) as peer:
        relay_a(peer.port, vasp={"DisableDeliveryReport": "Yes"})
        path = queue_entry(data_dir, "D1", delivery_ind())
        assert gone(path)
        assert peer.messages() == [] and peer.commands() == []
    [line] = transactions(data_dir)
    assert ",MMSOUT-DeliveryReport,VASP:R2,+15550000/TYPE=PLMN,+15551234,FAILED,D1.MMS,16" in line


def test_accounting_counts_forwards_not_reports(relay_a, data_dir, tmp_path):
    import sys
    from conftest import SOURCE
    sys.path.insert(0, str(SOURCE / "tools"))
    from accounting_server import AccountingServer
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        with sink(tmp_path) as peer:
            relay_a(peer.port, quib={"MMSAccountingURL": accounting.url})
            queue_entry(data_dir, "0A1B2C3D", compiled_message(tmp_path))
            peer.wait_for(1)
            queue_entry(data_dir, "D1", delivery_ind())
            peer.wait_for(2)
        assert wait_until(lambda: len(transactions(data_dir)) == 2, 10)
        time.sleep(1)
        events = [target for _, target in accounting.requests() if "Type=MMSOut" in target]
        assert len(events) == 1, events
        assert "From=%2B15550000" in events[0] and "VASP=R2" in events[0] and "To=%2B15551234" in events[0]
    finally:
        accounting.stop()

# ---- End to end: relay A's route R2 to relay B's SMTP server ----------------

class RelayB:
    """A second relay in a mount namespace of its own (a fresh /dev/shm: the
    relay's shared block is single-instance) on 127.0.0.2, in the test's
    network namespace; stopped by SIGTERM."""

    def __init__(self, tmp_path, smtp_clients, quib=None, prepare=None):
        """quib: more [QUIB] settings; prepare(folder): writes more files of
        its data directory before the start."""
        from conftest import ORVIKS_READY, quib_in_own_namespace
        subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], capture_output=True)
        self.dir = tmp_path / "relay-b"
        self.dir.mkdir()
        self.web_port = free_port()
        write_ini(self.dir / "QUIB.INI", {"QUIB": {
            "HostName": "relayb.test", "DomainName": "relayb.test", "IPAddress": "127.0.0.2",
            "SMTPIPAddressList": smtp_clients, "MM4AckToSourceIP": "Yes", "WebPort": str(self.web_port),
            "Debug": "Yes", **(quib or {})}})
        if prepare is not None:
            prepare(self.dir)
        self.program = quib_in_own_namespace(self.dir, tmp_path)
        self.program.wait_for(ORVIKS_READY)
        assert wait_until(lambda: can_connect(25, "127.0.0.2"), 20), self.program.stderr_text()

    def stop(self):
        if self.program.running():
            self.program.send_signal(15)
            try:
                self.program.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        self.program.kill()


@pytest.fixture
def relay_b(tmp_path):
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("relay B needs mount and network namespaces of its own (root)")
    started = []

    def start(smtp_clients, quib=None, prepare=None):
        started.append(RelayB(tmp_path, smtp_clients, quib, prepare))
        return started[-1]

    yield start
    for relay in started:
        relay.stop()


def mm4_lines(text):
    """The lines of a mail from its first "X-Mms-" line to its empty line."""
    lines = text.split("\r\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("X-Mms-"))
    return lines[start:lines.index("", start)]


def assert_arrived_as_written(received, data_dir):
    """The MM4 header lines that arrived are those relay A wrote (the hex
    dump of the mail in its debug log shows them), unchanged and in order,
    up to the content's own lines."""
    from test_relay_mm1 import dumped_bytes
    text = dumped_bytes(debug_log(data_dir), "ThreadProcessVASPQ").decode("latin-1").replace("\r\n", "\n")
    written = text[text.index("X-Mms-3GPP-MMS-Version:"):].split("\n")
    arrived = mm4_lines(received)
    end = next(i for i, line in enumerate(arrived) if line.startswith("Content-Type:"))
    assert arrived[:end] == written[:end], (arrived, written)
    return arrived


def test_relay_to_relay(relay_a, relay_b, data_dir, tmp_path, capture, watch_published):
    from test_relay_mail_in import stored_messages
    b = relay_b("127.0.0.1")
    b_inbox = watch_published(b.dir / "QUIBIN")
    a_inbox = watch_published(data_dir / "QUIBIN")
    wire = capture(25, False, "smtp")
    relay_a(25, vasp={"Server": "127.0.0.2", "Domain": "relayb.test", "RequestAck": "Yes"},
            quib={"SMTPPort": "25"})
    path = queue_entry(data_dir, "0A1B2C3D", compiled_message(tmp_path))
    assert gone(path)
    assert wait_until(lambda: b_inbox.files(), 30)
    received = b_inbox.files()[0].read_bytes().decode("latin-1")
    lines = received.split("\r\n")
    assert lines[0].startswith("Received: ") and "relaya.test" in lines[0] and "127.0.0.1" in lines[0], lines[:3]
    assert any(line.startswith("X-QUIB-RCPT-TO:") and "+15551234" in line for line in lines[1:3]), lines[:4]
    assert "X-Mms-Ack-Request: Yes" in assert_arrived_as_written(received, data_dir)
    assert [line for line in transactions(data_dir) if ",OK," in line]

    # B stores the message and acknowledges it to A's SMTP server.
    assert wait_until(lambda: stored_messages(b.dir), 30)
    fields = mmse(tmp_path, stored_messages(b.dir)[0].read_bytes(), ["subject"])
    assert fields["subject"] == "Hi"
    assert wait_until(lambda: a_inbox.files(), 30)
    ack = email.message_from_bytes(a_inbox.files()[0].read_bytes(), policy=email.policy.compat32)
    assert ack["X-Mms-Message-Type"] == "MM4_forward.RES"
    assert ack["X-Mms-Request-Status-Code"] == "Ok"
    # B's intake turns a reported message's ids back into store-id form.
    assert ack["X-Mms-Transaction-ID"] == '"20240131/17/0A1B2C3D-p15551234"'
    time.sleep(2)
    assert not list((data_dir / "VASPQ").glob("*.MMS"))
    assert len(transactions(data_dir)) == 1

    wire.stop()
    commands = [c for (c,) in wire.fields("smtp.req && ip.dst==127.0.0.2", "smtp.req.command", side=None)]
    assert commands[:5] == ["HELO", "MAIL", "RCPT", "DATA", "RSET"], commands
    extensions = dict(wire.fields("imf && ip.dst==127.0.0.2", "imf.extension.type", "imf.extension.value",
                                  side=None))
    assert extensions["X-Mms-Ack-Request"] == "Yes"
    assert extensions["X-Mms-Message-Type"] == "MM4_forward.REQ"
    responses = [r for (r,) in wire.fields("smtp.response && ip.src==127.0.0.2", "smtp.rsp.parameter", side=None)]
    assert "Message Accepted" in responses, responses


def test_relay_to_relay_through_postfix(relay_a, relay_b, data_dir, tmp_path, watch_published):
    from mail_peers import Relaying, postfix
    b = relay_b("127.0.0.3")
    b_inbox = watch_published(b.dir / "QUIBIN")
    with postfix(tmp_path, relaying=Relaying("127.0.0.3", "relayb.test", "[127.0.0.2]:25")) as mta:
        relay_a(25, vasp={"Server": "127.0.0.3", "Domain": "relayb.test"}, quib={"SMTPPort": "25"})
        queue_entry(data_dir, "0A1B2C3D", compiled_message(tmp_path))
        assert wait_until(lambda: b_inbox.files(), 60), mta.log()
        received = b_inbox.files()[0].read_bytes().decode("latin-1")
        # Under B's and postfix's Received: lines, every line A wrote, in order.
        assert "by mta.test" in received.split("X-Mms-")[0], received[:600]
        assert_arrived_as_written(received, data_dir)
        # A report whose first body line is "." keeps it (the route's keys
        # are read for each mail).
        write_ini(data_dir / "VASPOUT" / "R2" / "VASP.INI", {"VASP": {
            "Protocol": "MM4", "Server": "127.0.0.3", "Domain": "relayb.test", "ExtraHeader": "."}})
        queue_entry(data_dir, "D1", delivery_ind())
        assert wait_until(lambda: len(b_inbox.files()) == 2, 60), mta.log()
        report = [f for f in b_inbox.files() if b"MM4_delivery_report.REQ" in f.read_bytes()][0]
        body = report.read_bytes().decode("latin-1").split("\r\n\r\n", 1)[1]
        assert body.split("\r\n")[:2] == [".", "MMS message delivery to +15551234 was successful"]
        # A provider's message without a sender address names the account,
        # no mailbox: the relay's own address is MAIL FROM, which postfix
        # passes on as it came (it had quoted the account's form to mend
        # it), and From: still names the account.
        queue_entry(data_dir, "0A1B2C3E", compiled_message(tmp_path), sender="VASP:shop/TYPE=PLMN",
                    message_id="20240131/17/0A1B2C3E@relaya.test")
        assert wait_until(lambda: len(b_inbox.files()) == 3, 60), mta.log()
        [forward] = [f for f in b_inbox.files() if b"0A1B2C3E" in f.read_bytes()]
        mail = email.message_from_bytes(forward.read_bytes(), policy=email.policy.compat32)
        assert (mail["X-QUIB-ENV-MAIL-FROM"], mail["From"]) == ("<system-user@relaya.test>", "VASP:shop/TYPE=PLMN")
