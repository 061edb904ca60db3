"""Mail into the relay over SMTP, black box: swaks and smtplib hand mail to
quib's SMTP server, and the inbound router turns it into a stored MMS (read
by tshark), an MM4 acknowledgement, SMS request files for the gateway, a
relayed copy and a mailbox copy with the remembered name."""

import email
import email.policy
import re
import smtplib
import subprocess
import time
from email.message import EmailMessage

import pytest

from conftest import can_connect, free_port, need_program, wait_until
from mail_peers import name_server, sink
from mms_peers import mmse, mmse_fields
from test_relay_mail_in import check_forward_acknowledgement, sms_account, stored_messages
from test_relay_mm1 import mms_user

JPEG = bytes.fromhex("FFD8FFE000104A46494600010100000100010000FFD9")


@pytest.fixture
def relay(start_quib, data_dir):
    def start(**extra):
        smtp = free_port()
        quib = {"WebPort": str(free_port()), "SMTPPort": str(smtp), "HostName": "relay.test",
                "DomainName": "example.test", "Debug": "Yes"}
        quib.update({k: str(v) for k, v in extra.items()})
        program = start_quib(quib={"QUIB": quib})
        if not wait_until(lambda: can_connect(smtp), timeout=10):
            pytest.skip("no SMTP server in this build")
        program.smtp = smtp
        return program
    return start


def swaks(port, *args):
    need_program("swaks", "swaks")
    result = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(port), "--silent", "2", *args],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mm4_forward_over_smtp(relay, data_dir, tmp_path):
    program = relay()
    swaks(program.smtp, "--to", "system-user@example.test", "--from", "system-user@peer.test",
          "--add-header", "X-Mms-3GPP-MMS-Version: 5.3.0", "--add-header", "X-Mms-Message-Type: MM4_forward.REQ",
          "--add-header", 'X-Mms-Transaction-ID: "T7-p447700900002"',
          "--add-header", 'X-Mms-Message-ID: "M7@peer.test"', "--add-header", "X-Mms-Ack-Request: Yes",
          "--add-header", "X-Mms-Originator-System: system-user@peer.test",
          "--header", "To: +447700900002/TYPE=PLMN", "--header", "From: +447700900099/TYPE=PLMN",
          "--body", "Hello from the peer")
    assert wait_until(lambda: stored_messages(data_dir))
    fields = mmse(tmp_path, stored_messages(data_dir)[0].read_bytes(), ["message_type", "to", "from"])
    assert fields == {"message_type": "0x84", "to": "+447700900002/TYPE=PLMN", "from": "+447700900099/TYPE=PLMN"}


def test_mail_to_mms_over_smtp(relay, data_dir, tmp_path):
    # An MMS user: its number without "+" names it (swaks takes "+" for an option).
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw"))
    program = relay()
    photo = tmp_path / "photo.jpg"
    photo.write_bytes(JPEG)
    swaks(program.smtp, "--to", "447700900002@example.test", "--from", "ann@ext.test",
          "--body", "Hello", "--attach-type", "application/octet-stream", "--attach-name", "photo.jpg",
          "--attach", f"@{photo}")
    assert wait_until(lambda: stored_messages(data_dir))
    pdu = stored_messages(data_dir)[0].read_bytes()
    types = mmse_fields(tmp_path, pdu, "wsp.header.content_type")[0].split("|")
    assert "image/jpeg" in types and "text/plain" in types and "application/smil" in types, types
    assert JPEG in pdu
    smil = pdu[pdu.index(b"<smil>"):pdu.index(b"</smil>") + 7]
    assert re.search(rb'<par dur="3s">\r\n<text src="[^"]+" region="Text"/>\r\n</par>\r\n'
                     rb'<par dur="5s">\r\n<img src="photo.jpg" region="Image"/>', smil), smil


def test_mail_to_sms_mailbox_and_remote_over_smtp(relay, data_dir):
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    program = relay()
    swaks(program.smtp, "--auth", "LOGIN", "--auth-user", "carol", "--auth-password", "PassWord",
          "--to", "sms.447700900009@example.test", "--from", "ann@ext.test",
          "--header", "From: Ann <ann@ext.test>", "--header", "Subject: Hi", "--body", "line one\nline two")
    queue = data_dir / "Q" / "MMSQ__"
    assert wait_until(lambda: queue.exists() and list(queue.glob("*.req")))
    request = next(queue.glob("*.req")).read_bytes().decode()
    assert "SubmitUser=carol\r\nPhoneNumber=447700900009\r\nData=ann@ext.test /Hi /line one line two\r\n" in request

    message = EmailMessage()
    message["From"] = "carol@example.test"
    message["To"] = "Bob Smith <bob@remote.test>"
    message["Subject"] = "to bob"
    message.set_content("hi bob")
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.login("carol", "PassWord")
        client.send_message(message)
    outbox = data_dir / "QUIBOUT"
    assert wait_until(lambda: outbox.exists() and list(outbox.glob("*.RFC")))
    relayed = next(outbox.glob("*.RFC")).read_bytes()
    assert relayed.startswith(b"X-QUIBSMTP-RCPT-TO: bob@remote.test\r\n")
    assert b"\nX-QUIB-" not in relayed

    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.sendmail("bob@remote.test", ["carol@example.test"],
                        b"From: bob@remote.test\r\nTo: carol@example.test\r\nSubject: back\r\n\r\nfrom bob\r\n")
    mailbox = data_dir / "USERS" / "carol" / "MMSQ"
    assert wait_until(lambda: mailbox.exists() and list(mailbox.glob("*.RFC")))
    copy = email.message_from_bytes(next(mailbox.glob("*.RFC")).read_bytes())
    assert copy["From"] == "bob@remote.test (Bob Smith)"


def test_mm4_acknowledgement_reaches_the_peer_by_mx(relay, data_dir, tmp_path):
    # No relay host: the acknowledgement goes to the originator system's
    # domain by its MX record, which dnsmasq points at a sink on 127.0.0.2:25.
    with name_server(tmp_path, "--mx-host=peer.test,mx.peer.test,10",
                     "--host-record=mx.peer.test,127.0.0.2"), \
            sink(tmp_path, host="127.0.0.2", port=25) as peer:
        program = relay(RelayHost="")
        swaks(program.smtp, "--to", "system-user@example.test", "--from", "system-user@peer.test",
              "--add-header", "X-Mms-3GPP-MMS-Version: 5.3.0",
              "--add-header", "X-Mms-Message-Type: MM4_forward.REQ",
              "--add-header", 'X-Mms-Transaction-ID: "T7-p447700900002"',
              "--add-header", 'X-Mms-Message-ID: "M7@peer.test"', "--add-header", "X-Mms-Ack-Request: Yes",
              "--add-header", "X-Mms-Originator-System: system-user@peer.test",
              "--header", "To: +447700900002/TYPE=PLMN", "--header", "From: +447700900099/TYPE=PLMN",
              "--body", "Hello from the peer")
        [sent] = peer.wait_for(1)
        assert sent["mail_from"] == "system-user@example.test"
        assert sent["rcpt_tos"] == ["system-user@peer.test"]
        assert sent["hello"] == "relay.test"
        assert "X-QUIB" not in sent["data"]
        check_forward_acknowledgement(email.message_from_string(sent["data"], policy=email.policy.default))
        # Sent once: the acknowledgement leaves QUIBACK/ with no retry record.
        assert wait_until(lambda: not list((data_dir / "QUIBACK").glob("*")), timeout=10)
