"""The relay's alert mails at start and stop, judged by Python's email
parser, its events in syslog, and its alert files beside the gateway's."""

import contextlib
import email
import re
import socket
import time

from conftest import wait_until
from test_services import fake_syslog

BANNER = "Zint SMS/MMS Gateway v"


def mails(data_dir):
    outbox = data_dir / "QUIBOUT"
    return sorted(outbox.glob("*.RFC")) if outbox.exists() else []


def alerting(**extra):
    return {"ORVIK": {"AlertEMailRecip": "ops@example.org", "DisableEventLog": "Yes", **extra}}


def test_start_and_stop_each_leave_one_mail(start_quib, data_dir):
    relay = start_quib(orvik=alerting(), quib={"QUIB": {"DomainName": "relay.example.org",
                                                        "WebPort": "8090", "SMTPPort": "2525"}})
    assert wait_until(lambda: len(mails(data_dir)) == 1)
    relay.request_stop()
    assert relay.wait_exit() == 0
    files = mails(data_dir)
    assert len(files) == 2 and all(re.fullmatch(r"[0-9A-F]{8}\.RFC", f.name) for f in files)
    texts = []
    for path in files:
        raw = path.read_bytes()
        assert b"\n" not in raw.replace(b"\r\n", b"")
        message = email.message_from_bytes(raw)
        assert message["To"] == "ops@example.org"
        assert message["X-QUIB-RCPT-TO"] == "ops@example.org"
        assert message["From"] == "zintsms@relay.example.org"
        assert message["Subject"] == "ZintSMS Alert - Information"
        assert b"\r\nSubject:  ZintSMS Alert - Information\r\n" in raw
        assert email.utils.parsedate_to_datetime(message["Date"]) is not None
        body = message.get_payload().split("\r\n")
        texts.append(body[0])
        assert re.fullmatch(r".+ @ .+", body[1]), body
    # The start names the ports the listeners took.
    assert sorted(t.split(" service ")[1] for t in texts) == [
        "started.  Using web port 8090.  Using SMTP port 2525.", "stopped."]
    assert all(t.startswith(BANNER) for t in texts)


def test_sender_falls_back_to_host_name_and_info_switch_stops_mail(start_quib, data_dir):
    relay = start_quib(orvik=alerting(), quib={"QUIB": {"HostName": "mms.example.org"}})
    assert wait_until(lambda: len(mails(data_dir)) == 1)
    message = email.message_from_bytes(mails(data_dir)[0].read_bytes())
    assert message["From"] == "zintsms@mms.example.org"
    relay.request_stop()
    assert relay.wait_exit() == 0
    for path in mails(data_dir):
        path.unlink()

    quiet = start_quib(orvik=alerting(AlertEMailSendInfo="No"))
    quiet.request_stop()
    assert quiet.wait_exit() == 0
    assert mails(data_dir) == []


def test_events_reach_syslog_as_zintsms(start_quib):
    with fake_syslog() as receiver:
        relay = start_quib()
        received = []
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not any(b"service started." in m for m in received):
            with contextlib.suppress(socket.timeout):
                received.append(receiver.recv(65536))
        relay.request_stop()
        assert relay.wait_exit() == 0
    event = next(m for m in received if b"service started." in m)
    assert b"ZintSMS" in event and BANNER.encode() in event


def test_alert_files_of_both_programs_land_side_by_side(start_quib, start_orviks, data_dir):
    gateway = start_orviks(orvik=alerting())
    relay = start_quib()
    relay.request_stop()
    assert relay.wait_exit() == 0
    gateway.request_stop()
    assert gateway.wait_exit() == 0
    texts = [email.message_from_bytes(p.read_bytes()).get_payload() for p in mails(data_dir)]
    assert len(texts) == 4
    assert sum("service started." in t for t in texts) == 2
    assert sum("service stopped." in t for t in texts) == 2
