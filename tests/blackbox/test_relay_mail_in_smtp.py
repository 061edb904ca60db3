"""Mail into the relay over SMTP, black box: swaks and smtplib hand mail to
quib's SMTP server, and the inbound router turns it into a stored MMS (read
by tshark), an MM4 acknowledgement, SMS request files for the gateway, a
relayed copy and a mailbox copy with the remembered name."""

import concurrent.futures
import email
import email.policy
import email.utils
import poplib
import re
import smtplib
import struct
import subprocess
import threading
import time
import wave
from email.message import EmailMessage

import pytest

from conftest import (BIN, bin_without_odrel, can_connect, free_port, link_settings, need_program, read_debug_log,
                      wait_until)
from mail_peers import name_server, postfix, sink
from mms_peers import mmse, mmse_fields
from test_relay_mail_in import check_forward_acknowledgement, sms_account, stored_messages
from test_relay_mm1 import mms_user

JPEG = bytes.fromhex("FFD8FFE000104A46494600010100000100010000FFD9")


@pytest.fixture
def relay(start_quib, data_dir):
    def start(sections=None, bin=None, **extra):
        smtp = free_port()
        quib = {"WebPort": str(free_port()), "SMTPPort": str(smtp), "HostName": "relay.test",
                "DomainName": "example.test", "Debug": "Yes"}
        quib.update({k: str(v) for k, v in extra.items()})
        program = start_quib(quib={"QUIB": quib, **(sections or {})}, bin=bin)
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


def test_a_mail_the_full_store_cannot_take_waits_for_room(relay, data_dir, small_disk):
    """The store's file system is full when the router turns a mail into an
    MMS: the mail stays in QUIBIN/ for a later scan instead of losing its
    recipient, and is stored once there is room."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw"))
    program = relay()
    store = small_disk(data_dir / "QUIBDATA", full=True)
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.sendmail("ann@ext.test", ["447700900002@example.test"],
                        "From: ann@ext.test\r\nSubject: wait\r\n\r\nHello\r\n")
    # Tried at one scan and again at the next: it was kept.
    assert wait_until(lambda: read_debug_log(data_dir, "QUIBDEBUG.LOG").count("DeliverMMSMessage error") >= 2,
                      timeout=20), read_debug_log(data_dir, "QUIBDEBUG.LOG")[-3000:]
    assert len(list((data_dir / "QUIBIN").glob("*.RFC"))) == 1
    assert not stored_messages(data_dir)
    (store / "filler").unlink()
    assert wait_until(lambda: stored_messages(data_dir), timeout=20)
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")), timeout=10)


def test_with_every_type_allowed_a_multipart_mail_is_still_split(relay, data_dir, tmp_path):
    """SMTPAllowAllContentTypes lets a part of any type through, but a
    multipart is a container, not a part: the MMS gets each part and the
    SMS recipient the mail's text."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw"))
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    program = relay(SMTPAllowAllContentTypes="Yes")
    message = EmailMessage()
    message["From"] = "ann@ext.test"
    message["To"] = "447700900002@example.test, sms.447700900009@example.test"
    message["Subject"] = "Both"
    message.set_content("see the picture")
    message.add_attachment(JPEG, maintype="image", subtype="jpeg", filename="photo.jpg")
    message.add_attachment(b"%PDF-1.4 tiny", maintype="application", subtype="pdf", filename="doc.pdf")
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.login("carol", "PassWord")
        client.send_message(message)
    assert wait_until(lambda: stored_messages(data_dir))
    pdu = stored_messages(data_dir)[0].read_bytes()
    types = mmse_fields(tmp_path, pdu, "wsp.header.content_type")[0].split("|")
    assert {"text/plain", "image/jpeg", "application/pdf"} <= set(types), types
    assert not [t for t in types if t.startswith("multipart/")], types
    assert JPEG in pdu and b"photo.jpg\0" in pdu and b"%PDF-1.4 tiny" in pdu
    assert b"Content-Type:" not in pdu
    # The gateway's queue holds the MMS recipient's notification too.
    queue = data_dir / "Q" / "MMSQ__"

    def text_request():
        texts = [p.read_bytes().decode() for p in queue.glob("*.req")] if queue.exists() else []
        return [t for t in texts if "PhoneNumber=447700900009\r\n" in t]
    assert wait_until(text_request)
    [request] = text_request()
    assert "PhoneNumber=447700900009\r\nData=ann@ext.test /Both /see the picture\r\n" in request, request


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


CAROL_OVER_QUOTA = "Account carol:  message quota exceeded.  Account can send no more than 2 messages per day."


@pytest.mark.parametrize("at_once", [False, True], ids=["one-after-another", "at-once"])
def test_quick_mails_to_sms_pass_no_further_than_the_day_limit(start_orviks, smsc, relay, data_dir, at_once):
    """Six mails to SMS from an account with a day limit of 2 and a credit
    of 10, one after another (faster than the router turns them into SMS),
    or at once (each past its recipient check before any sends its data):
    two are accepted, sent by the gateway, counted and charged; the four
    others are refused with the quota text, and nothing of them is sent or
    charged."""
    record = bytearray(sms_account("carol", "PassWord"))
    record[206:210] = struct.pack("<i", 2)
    (data_dir / "USERS.DAT").write_bytes(bytes(record))
    sim = smsc()
    # The account's own limits hold where the gateway's defaults are set.
    start_orviks(orvik=link_settings(f"SMPP - 127.0.0.1:{sim.port}", {"UserName": "gw", "Password": "pw"},
                                     {"InitRetryDelay": "1", "DefaultMsgLimitPerDay": "100",
                                      "DefaultMsgLimitPerMonth": "1000"}))
    sim.wait("bind")
    credit = data_dir / "USERS" / "carol" / "SMS.CTR"
    credit.parent.mkdir(parents=True, exist_ok=True)
    credit.write_bytes(struct.pack("<q", 10000))
    program = relay()
    barrier = threading.Barrier(6 if at_once else 1, timeout=30)

    def send(n):
        """The reply code and text that ended the mail's transaction."""
        with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
            client.login("carol", "PassWord")
            client.mail("ann@ext.test")
            code, text = client.rcpt(f"sms.44770090001{n}@example.test")
            if code == 250:
                barrier.wait()
                code, text = client.data(f"From: ann@ext.test\r\nSubject: n{n}\r\n\r\nmail {n}\r\n")
            elif at_once:
                barrier.abort()
            return code, text.decode()

    if at_once:
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            replies = list(pool.map(send, range(6)))
    else:
        replies = [send(n) for n in range(6)]
    assert sorted(replies) == [(250, "Message Accepted")] * 2 + [(551, CAROL_OVER_QUOTA)] * 4, replies
    sim.wait("submit", count=2)
    time.sleep(1.5)  # a refused mail turned into SMS would have reached the SMSC by now
    assert len(sim.all("submit")) == 2
    quota = data_dir / "USERS" / "carol" / f"{time.localtime().tm_year}.QTA"
    assert sum(struct.unpack("<366I", quota.read_bytes()[:1464])) == 2
    assert struct.unpack("<q", credit.read_bytes()) == (8000,)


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


def nested(depth, inner):
    """A multipart/mixed part holding another depth - 1 levels down to inner."""
    if depth == 0:
        return inner
    boundary = f"n{depth}"
    return (f'Content-Type: multipart/mixed; boundary="{boundary}"\r\n\r\n--{boundary}\r\n'
            + nested(depth - 1, inner) + f"\r\n--{boundary}--\r\n")


def test_hostile_mail_names_no_path_and_nesting_is_cut(relay, data_dir, tmp_path):
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw"))
    settings = (data_dir / "QUIB.INI")
    program = relay()
    before = settings.read_bytes()
    mail = ("From: ann@ext.test\r\nTo: 447700900002@example.test\r\nSubject: hostile\r\n"
            "X-ZintMMS-Content-Location: ../x;text/plain\r\n"
            'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="top"\r\n\r\n'
            '--top\r\nContent-Type: text/plain; name="../../QUIB.INI"\r\n'
            'Content-Disposition: attachment; filename="../../QUIB.INI"\r\n\r\nnot a settings file\r\n'
            "--top\r\n" + nested(50, "Content-Type: text/plain\r\n\r\ndeep text\r\n")
            + "--top--\r\n")
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.sendmail("ann@ext.test", ["447700900002@example.test"], mail.encode())
    assert wait_until(lambda: stored_messages(data_dir))
    pdu = stored_messages(data_dir)[0].read_bytes()
    assert b"QUIB.INI\0" in pdu and b"not a settings file" in pdu
    assert b"../" not in pdu and b"deep text" not in pdu
    assert settings.read_bytes() == before
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "Skipping multipart nested deeper than 8" in log
    # Nothing written beside the data directory, and the decode directory
    # is empty again.
    assert sorted(p.name for p in tmp_path.iterdir() if p.name in ("x", "QUIB.INI")) == []
    assert wait_until(lambda: not [p for p in (data_dir / "QUIBIN" / "DECODE").rglob("*") if p.is_file()])
    assert not (data_dir / "x").exists() and not (data_dir / "QUIBIN" / "x").exists()


def test_postfix_relays_into_a_mailbox_byte_for_byte(relay, data_dir, tmp_path):
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    program = relay()
    # sendmail takes lines ended LF (-i: a "." line is text); they travel
    # and are stored ended CR LF, the last line's end being the end of DATA.
    body = (b"first line\n.leading dot\n..two dots\n.\n\ttab and trailing blanks   \n"
            + b"y" * 900 + b"\nlast line\n")
    with postfix(tmp_path, f"[127.0.0.1]:{program.smtp}") as mta:
        subprocess.run(["sendmail", "-C", str(mta.config), "-i", "-f", "bob@remote.test", "carol@example.test"],
                       input=b"From: bob@remote.test\nTo: carol@example.test\nSubject: via postfix\n\n" + body,
                       check=True)
        assert wait_until(lambda: "status=sent (250 Message Accepted)" in mta.log()), mta.log()
    mailbox = data_dir / "USERS" / "carol" / "MMSQ"
    assert wait_until(lambda: mailbox.exists() and list(mailbox.glob("*.RFC")))
    copy = next(mailbox.glob("*.RFC")).read_bytes()
    assert copy.endswith(b"\r\n\r\n" + body.replace(b"\n", b"\r\n")[:-2]), copy[-1200:]
    assert email.message_from_bytes(copy)["Subject"] == "via postfix"


def test_pop3_hands_out_mail_as_sent_without_the_relays_envelope(relay, data_dir):
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    queue = data_dir / "USERS" / "carol" / "Q"
    queue.mkdir(parents=True)
    (queue / "A.REQ").write_text("[SMS]\r\nSender=447700900077\r\nPhoneNumber=447700900001\r\nData=hi\r\n")
    pop3 = free_port()
    program = relay(POP3Port=pop3)
    head = [b"From: bob@remote.test", b"To: carol@example.test", b"Subject: to carol", b""]
    body = [b"first line", b".leading dot", b"last line"]
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.sendmail("bob@remote.test", ["carol@example.test"], b"\r\n".join(head + body) + b"\r\n")
    mailbox = data_dir / "USERS" / "carol" / "MMSQ"
    assert wait_until(lambda: mailbox.exists() and list(mailbox.glob("*.RFC")))
    # A file that already ends its last line gets no blank line after it.
    (mailbox / "Z.RFC").write_bytes(b"\r\n".join(head + body) + b"\r\n")
    assert b"X-QUIB-" in next(mailbox.glob("[!Z]*.RFC")).read_bytes()

    assert wait_until(lambda: can_connect(pop3))
    pop = poplib.POP3("127.0.0.1", pop3, timeout=10)
    pop.user("carol")
    pop.pass_("PassWord")
    sms = email.message_from_bytes(b"\r\n".join(pop.retr(1)[1]))
    assert email.utils.parsedate_to_datetime(sms["Date"]).timestamp() == (queue / "A.REQ").stat().st_mtime // 1
    assert re.fullmatch(r"<[^<>@\s]+@example\.test>", sms["Message-ID"]), sms["Message-ID"]
    for number in (2, 3):
        lines = pop.retr(number)[1]
        assert not [line for line in lines if line.upper().startswith(b"X-QUIB")], lines
        assert lines[-len(body) - 1:] == [b""] + body, lines
        assert b"Subject: to carol" in lines
    pop.quit()


def provider_record(name, password):
    """A provider account that may log in to the SMTP server."""
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[51:51 + len(password)] = password.encode()
    record[203] = 1  # enabled
    record[204] = 1  # SMTP access
    return bytes(record)


@pytest.mark.parametrize("check", [True, False], ids=["refused", "check-disabled"])
def test_a_provider_routed_back_to_itself_is_refused_as_circular(relay, data_dir, tmp_path, check):
    """Provider shop acknowledges over route R; mail it sends for a number
    that R serves would go straight back to it."""
    (data_dir / "VASPUSERS.DAT").write_bytes(provider_record("shop", "shoppw"))
    (data_dir / "VASPIN" / "shop").mkdir(parents=True)
    (data_dir / "VASPIN" / "shop" / "VASP.INI").write_text("[VASP]\r\nMM4AckRoute=R\r\n")
    (data_dir / "VASPOUT" / "R").mkdir(parents=True)
    (data_dir / "VASPOUT" / "R" / "VASP.INI").write_text("[VASP]\r\nProtocol=MM7\r\n")
    with sink(tmp_path) as peer:
        quib = {"RelayHost": f"127.0.0.1:{peer.port}"}
        if not check:
            quib["DisableCircularRoutingCheck"] = "Yes"
        program = relay(sections={"Outbound MMS Routing": {"R": "4478*"}}, **quib)
        swaks(program.smtp, "--auth", "LOGIN", "--auth-user", "shop", "--auth-password", "shoppw",
              "--to", "447800000001@example.test", "--from", "system-user@peer.test",
              "--add-header", "X-Mms-3GPP-MMS-Version: 5.3.0", "--add-header", "X-Mms-Message-Type: MM4_forward.REQ",
              "--add-header", 'X-Mms-Transaction-ID: "T8"', "--add-header", 'X-Mms-Message-ID: "M8@peer.test"',
              "--add-header", "X-Mms-Ack-Request: Yes",
              "--add-header", "X-Mms-Originator-System: system-user@peer.test",
              "--header", "To: +447800000001/TYPE=PLMN", "--header", "From: +447700900099/TYPE=PLMN",
              "--body", "round and round")
        [sent] = peer.wait_for(1)
    ack = email.message_from_string(sent["data"], policy=email.policy.default)
    assert ack["X-Mms-Message-Type"] == "MM4_forward.RES"
    queued = [p for p in (data_dir / "VASPQ").rglob("*") if p.is_file()] if (data_dir / "VASPQ").exists() else []
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    if check:
        assert ack["X-Mms-Request-Status-Code"] == "Error-unspecified"
        assert ack["X-Mms-Status-Text"] == "Recipient is not local, circular routing"
        assert "Message rejected for circular routing" in log
        assert queued == []
    else:
        assert ack["X-Mms-Request-Status-Code"] == "Ok"
        assert queued, log[-2000:]


SHOP_OVER_QUOTA = ("VASP Account shop:  message quota exceeded.  Account can generate no more than 4 messages "
                   "per day.")


def test_a_providers_mails_at_once_pass_no_further_than_its_day_limit(relay, data_dir):
    """Provider shop may send 4 a day and sent 2 today. Six mails at once
    (AUTH, one handset each, every one past its recipient check before any
    sends its data): two are accepted, stored and counted, the four others
    refused with the quota's text, and nothing of them is stored."""
    record = bytearray(provider_record("shop", "shoppw"))
    struct.pack_into("<II", record, 207, 4, 0)  # four a day, no monthly limit
    (data_dir / "VASPUSERS.DAT").write_bytes(bytes(record))
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900111", "pw", 0x92))
    today = time.localtime()
    quota = data_dir / "VASPIN" / "shop" / f"{today.tm_year}.QTA"
    quota.parent.mkdir(parents=True)
    days = [0] * 366
    days[today.tm_yday - 1] = 2
    quota.write_bytes(struct.pack("<366I", *days))
    program = relay()
    barrier = threading.Barrier(6, timeout=30)

    def send(n):
        with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
            client.login("shop", "shoppw")
            client.mail("news@shop.test")
            code, text = client.rcpt("+447700900111@example.test")
            if code != 250:
                barrier.abort()
                return code, text.decode()
            barrier.wait()
            code, text = client.data(f"From: news@shop.test\r\nSubject: n{n}\r\n\r\nnews {n}\r\n")
            return code, text.decode()

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        replies = list(pool.map(send, range(6)))
    assert sorted(replies) == [(250, "Message Accepted")] * 2 + [(551, SHOP_OVER_QUOTA)] * 4, replies
    inbox = data_dir / "QUIBIN"
    assert wait_until(lambda: len(stored_messages(data_dir)) == 2 and not list(inbox.glob("*.RFC")), timeout=20), \
        (stored_messages(data_dir), list(inbox.glob("*.RFC")))
    assert len(stored_messages(data_dir)) == 2
    assert sum(struct.unpack("<366I", quota.read_bytes()[:1464])) == 4


def test_wav_and_bmp_attachments_arrive_as_amr_and_jpeg(relay, data_dir, tmp_path):
    """With the converters beside quib (AMR converter, ImageMagick), a WAV and
    a BMP attached to a mail are in the MMS as AMR and JPEG."""
    if not (BIN / "AudioBin" / "converter").exists():
        pytest.skip("no AMR converter in this build")
    need_program("convert", "imagemagick")
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw"))
    # An installation lists the media types MMS may carry beyond the
    # built-ins in QUIBTYPE.INI beside quib.
    programs = bin_without_odrel(tmp_path / "bin")
    (programs / "QUIBTYPE.INI").write_text("[MMS Content Types]\r\naudio/wav=.wav\r\nimage/bmp=.bmp\r\n"
                                           "audio/amr=.amr\r\n")
    program = relay(bin=programs)
    with wave.open(str(tmp_path / "tone.wav"), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", (n % 40) * 400 - 8000) for n in range(4000)))
    subprocess.run(["convert", "-size", "16x16", "xc:red", str(tmp_path / "red.bmp")], check=True)
    message = EmailMessage()
    message["From"] = "ann@ext.test"
    message["To"] = "447700900002@example.test"
    message["Subject"] = "media"
    message.set_content("sound and picture")
    message.add_attachment((tmp_path / "tone.wav").read_bytes(), maintype="audio", subtype="wav",
                           filename="tone.wav")
    message.add_attachment((tmp_path / "red.bmp").read_bytes(), maintype="image", subtype="bmp",
                           filename="red.bmp")
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        client.send_message(message)
    assert wait_until(lambda: stored_messages(data_dir))
    pdu = stored_messages(data_dir)[0].read_bytes()
    types = mmse_fields(tmp_path, pdu, "wsp.header.content_type")[0].split("|")
    assert "audio/amr" in types and "image/jpeg" in types, types
    assert "audio/wav" not in types and "image/bmp" not in types, types
    assert b"tone.amr\0" in pdu and b"red.jpg\0" in pdu
    assert b"#!AMR\n" in pdu and b"\xff\xd8\xff" in pdu


def smtp_session(port, lines, timeout=30):
    """Sends a whole SMTP session at once and reads the replies to the close."""
    import socket
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(lines)
        replies = b""
        while chunk := s.recv(65536):
            replies += chunk
    return replies.decode("latin-1")


@pytest.mark.parametrize("dot_line", [b"\n.\n", b"\r\n.\n", b"\n.\r\n"], ids=["lf_lf", "crlf_lf", "lf_crlf"])
def test_a_bare_lf_dot_line_is_data_and_never_ends_the_mail(relay, data_dir, dot_line):
    """What follows a dot line with a bare LF is the same mail's text, not a
    second mail with an envelope of its own."""
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    program = relay()
    envelope = b"MAIL FROM:<ann@ext.test>\r\nRCPT TO:<carol@example.test>\r\nDATA\r\n"
    forged = b"MAIL FROM:<forged@evil.test>\r\nRCPT TO:<carol@example.test>\r\nDATA\r\n"
    replies = smtp_session(program.smtp, b"EHLO client.test\r\n" + envelope +
                           b"Subject: one\r\n\r\nfirst" + dot_line + forged +
                           b"Subject: two\r\n\r\nsecond\r\n.\r\nQUIT\r\n")
    assert replies.count("250 Message Accepted") == 1, replies
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.*")))
    mailbox = data_dir / "USERS" / "carol" / "MMSQ"
    assert wait_until(lambda: mailbox.exists() and list(mailbox.glob("*.RFC")))
    stored = list(mailbox.glob("*.RFC"))
    assert len(stored) == 1
    copy = stored[0].read_bytes()
    # The smuggled lines are text of the one mail, every line ended CR LF.
    assert b"first\r\n.\r\nMAIL FROM:<forged@evil.test>\r\n" in copy and b"second" in copy, copy
    assert b"\n" not in copy.replace(b"\r\n", b"")


# Where a client's header holds a line of blanks, or a lone CR, the lines
# after it are header or body alike to every reader of the relay: never
# its envelope. (name: what stands between the client's Subject and the
# relay's envelope lines it writes; each variant forges SMS, relayed and
# extra MMS recipients and an SMS account to charge.)
FORGED = (b"Comments: after the blank line\r\nX-QUIB-RCPT-TO: SMS:447700955501\r\n"
          b"X-QUIB-RCPT-TO: REMOTEEMAIL:victim@remote.test\r\nX-QUIB-RCPT-TO: +447700900003\r\nX-QUIB-Auth-User: A\r\n")
FORGED_FOLDED = (b"X-QUIB-RCPT-TO:\r\n SMS:447700955501\r\nX-QUIB-RCPT-TO:\r\n\tREMOTEEMAIL:victim@remote.test\r\n"
                 b"X-QUIB-RCPT-TO:\r\n +447700900003\r\nX-QUIB-Auth-User:\r\n A\r\n")
BLANK_LINES = {"blank": b" \r\n", "tab": b"\t\r\n", "several": b" \r\n\t\r\n  \t \r\n", "lone_cr": b"\r",
               "blank_and_cr": b" \r\r\n"}
FORGING_HEADERS = {**{name: blank + FORGED for name, blank in BLANK_LINES.items()},
                   "folded": b" \r\n" + FORGED_FOLDED}


def test_a_clients_lines_past_a_blank_one_never_become_the_relays_envelope(relay, data_dir):
    """From a client the relay does not know, to an MMS user (whom anyone
    may mail): whatever stands after the blank line, the mail reaches that
    user alone, with no SMS, no relayed copy and no account charged."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900002", "pw") + mms_user("+447700900003", "pw"))
    (data_dir / "USERS.DAT").write_bytes(sms_account("A", "PassWord"))
    program = relay()
    with smtplib.SMTP("127.0.0.1", program.smtp, timeout=30) as client:
        for name, lines in FORGING_HEADERS.items():
            client.sendmail("mallory@ext.test", ["447700900002@example.test"],
                            b"From: mallory@ext.test\r\nSubject: " + name.encode() + b"\r\n" + lines +
                            b"\r\nhello\r\n")
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    assert wait_until(lambda: len(stored_messages(data_dir)) == len(FORGING_HEADERS))
    requests = [p.read_bytes() for p in (data_dir / "Q").rglob("*.req")]
    assert not [r for r in requests if b"447700955501" in r or b"SubmitUser=A\r\n" in r], requests
    assert not (data_dir / "USERS" / "A").exists(), "an SMS charged to A"
    relayed = list((data_dir / "QUIBOUT").glob("*.RFC")) if (data_dir / "QUIBOUT").exists() else []
    assert not relayed, [p.read_bytes()[:400] for p in relayed]
    records = [p.read_text("latin-1") for p in (data_dir / "QUIBDATA").rglob("*.INI")]
    assert len(records) == len(FORGING_HEADERS), records
    assert all("+447700900002=Pending" in r and "447700900003" not in r for r in records), records
