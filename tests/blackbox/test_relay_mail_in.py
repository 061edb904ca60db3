"""Mail into the relay, black box: mails and MM4 placed in QUIBIN/ as the
SMTP server leaves them, routed by quib's inbound router (stored MMS read
by tshark, the MM4 acknowledgement in QUIBACK/, SMS request files for the
gateway, mailbox copies), and the POP3 server read by Python's poplib,
curl and mpop."""

import configparser
import datetime
import email
import hashlib
import mailbox
import pathlib
import poplib
import re
import shutil
import struct
import time
import subprocess
import sys

import pytest

from conftest import SOURCE, free_port, link_settings, need_program, read_debug_log, wait_until, write_ini
from mms_peers import mmse, mmse_and_fields

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402


def sms_account(name, password, smtp=True, allowed=""):
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[51:51 + len(password)] = password.encode()
    record[205] = 1 if smtp else 0
    record[225:225 + len(allowed)] = allowed.encode()
    return bytes(record)


@pytest.fixture
def relay(start_quib, data_dir):
    def start(**extra):
        pop3 = free_port()
        quib = {"WebPort": str(free_port()), "POP3Port": str(pop3), "HostName": "relay.test",
                "DomainName": "example.test", "Debug": "Yes"}
        quib.update({k: str(v) for k, v in extra.items()})
        program = start_quib(quib={"QUIB": quib})
        program.pop3 = pop3
        return program
    return start


def place(data_dir, text, name="0000ABCD.RFC"):
    inbox = data_dir / "QUIBIN"
    inbox.mkdir(exist_ok=True)
    temporary = inbox / (name + ".part")
    temporary.write_bytes(text.encode("latin-1") if isinstance(text, str) else text)
    temporary.rename(inbox / name)
    return inbox / name


def stored_messages(data_dir):
    return sorted((data_dir / "QUIBDATA").rglob("*.MMS")) if (data_dir / "QUIBDATA").exists() else []


FORWARD = ("Received: from peer.test\r\n"
           "X-QUIB-RCPT-TO: system-user\r\n"
           "X-QUIB-Received-From: 127.0.0.1\r\n"
           "X-Mms-3GPP-MMS-Version: 5.3.0\r\n"
           "X-Mms-Message-Type: MM4_forward.REQ\r\n"
           "X-Mms-Transaction-ID: \"T7-p447700900002\"\r\n"
           "X-Mms-Message-ID: \"M7@peer.test\"\r\n"
           "X-Mms-Ack-Request: Yes\r\n"
           "X-Mms-Originator-System: system-user@peer.test\r\n"
           "To: +447700900002/TYPE=PLMN\r\n"
           "From: +447700900099/TYPE=PLMN\r\n"
           "Subject: forwarded\r\n\r\n"
           "Hello from the peer\r\n")


def test_mm4_forward_is_stored_and_acknowledged(relay, data_dir, tmp_path):
    relay()
    place(data_dir, FORWARD)
    # The mail goes last, once the message and the acknowledgement are out.
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    assert any((data_dir / "QUIBACK").glob("*.RFC"))
    stored = stored_messages(data_dir)
    assert len(stored) == 1 and re.fullmatch(r"\d{8}/\d{2}/[0-9A-F]{8}\.MMS",
                                             stored[0].relative_to(data_dir / "QUIBDATA").as_posix())
    fields = mmse(tmp_path, stored[0].read_bytes(), ["message_type", "to", "from"])
    assert fields["message_type"] == "0x84"
    assert fields["to"] == "+447700900002/TYPE=PLMN"
    assert fields["from"] == "+447700900099/TYPE=PLMN"
    check_forward_acknowledgement(email.message_from_bytes(next((data_dir / "QUIBACK").glob("*.RFC")).read_bytes()))


def test_a_peers_recipient_class_becomes_a_handsets(relay, data_dir):
    """A peer's To: asking for a WAP push to a local number gets the MMS
    announced as to any handset: how a local number is reached is the
    relay's to choose."""
    relay()
    place(data_dir, FORWARD.replace("To: +447700900002/TYPE=PLMN", "To: +447700900002/TYPE=WAPP"))
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    stored = stored_messages(data_dir)
    assert len(stored) == 1
    sidecar = configparser.ConfigParser(strict=False)
    sidecar.optionxform = str
    sidecar.read_string(stored[0].with_suffix(".INI").read_text())
    assert "+447700900002" in sidecar["NotifyPDU"]
    assert not list((data_dir / "QUIBDATA").rglob("*.WML"))


@pytest.mark.parametrize("mail", [
    FORWARD.replace("MM4_forward.REQ", "MM4_forward.RES").replace(
        "X-Mms-Ack-Request: Yes\r\n", "X-Mms-Request-Status-Code: Ok\r\n"),
    "X-QUIB-Received-From: 127.0.0.1\r\nFrom: ann@ext.test\r\nTo: +447700900002@example.test\r\n\r\nhi\r\n",
], ids=["forward-response", "no-recipient"])
def test_mail_for_nobody_is_consumed(relay, data_dir, mail):
    """A peer's forward response, and a mail without recipients: nothing is
    delivered or acknowledged, and the mail goes."""
    relay()
    place(data_dir, mail)
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    time.sleep(1)
    assert stored_messages(data_dir) == []
    for outbox in ("QUIBACK", "QUIBOUT", "Q"):
        assert not [p for p in (data_dir / outbox).rglob("*") if p.is_file()], outbox


def check_forward_acknowledgement(ack):
    """The acknowledgement of FORWARD, as the peer relay reads it."""
    assert ack["X-Mms-3GPP-MMS-Version"] == "5.3.0"
    assert ack["X-Mms-Message-Type"] == "MM4_forward.RES"
    assert ack["To"] == "system-user@peer.test"
    assert ack["X-Mms-Message-ID"] == '"M7@peer.test"'
    assert ack["X-Mms-Transaction-ID"] == '"T7-p447700900002"'
    assert ack["X-Mms-Request-Status-Code"] == "Ok"
    assert ack["Subject"] == "MM4 Acknowledgement"
    assert re.fullmatch(r"[0-9A-F]{8}@relay\.test", ack["Message-ID"])


def test_mail_to_a_number_becomes_an_mms_with_a_presentation(relay, data_dir, tmp_path):
    relay()
    place(data_dir, "X-QUIB-RCPT-TO: +447700900002\r\nX-QUIB-Received-From: 127.0.0.1\r\n"
                    "From: ann@ext.test\r\nSubject: =?iso-8859-1?Q?Caf=E9?=\r\n\r\nHello\r\n")
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    pdu = stored_messages(data_dir)[0].read_bytes()
    # tshark shows the subject but prints its 8-bit text as ASCII: the field
    # itself must carry the charset utf-8 (MIBenum 106) and UTF-8 bytes.
    subject, (types, start) = mmse_and_fields(tmp_path, pdu, ["subject"], "wsp.header.content_type",
                                              "wsp.parameter.start")
    assert subject["subject"].startswith("Caf")
    assert b"\x96\x07\xea" + "Caf\u00e9".encode() + b"\0" in pdu
    assert types.split("|")[1:] == ["text/plain", "application/smil"], types
    assert b"body.txt\0" in pdu and b"zintsms.smil\0" in pdu
    # The presentation, though last, is the root: start names its Content-ID.
    assert types.split("|")[0] == "application/vnd.wap.multipart.related", types
    assert start and b'\xc0"' + start.encode() + b"\0" + b"<smil>" in pdu, start
    smil = pdu[pdu.index(b"<smil>"):pdu.index(b"</smil>") + 7]
    (tmp_path / "p.smil").write_bytes(smil)
    subprocess.run(["xmllint", "--noout", str(tmp_path / "p.smil")], check=True)
    assert b'<par dur="3s">\r\n<text src="body.txt" region="Text"/>' in smil
    assert not any((data_dir / "QUIBIN" / "DECODE").iterdir())


def test_mail_to_sms_and_to_a_mailbox(relay, data_dir):
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    relay()
    place(data_dir, "X-QUIB-RCPT-TO: SMS:447700900009\r\nX-QUIB-RCPT-TO: LOCALEMAIL:carol\r\n"
                    "X-QUIB-Auth-User: carol\r\nX-QUIB-Received-From: 127.0.0.1\r\n"
                    "From: Ann <ann@ext.test>\r\nSubject: Hi\r\n\r\nline one\r\nline two\r\n")
    queue = data_dir / "Q" / "MMSQ__"
    mailbox_queue = data_dir / "USERS" / "carol" / "MMSQ"
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    request = next(queue.glob("*.req")).read_bytes().decode()
    assert request.split("\r\n")[:8] == [
        "[SMS]", "SubmittedBy=SMTP sender ann@ext.test to 447700900009", "SubmitUser=carol",
        "PhoneNumber=447700900009", "Data=ann@ext.test /Hi /line one line two", "pid=0", "dcs=0", "Binary=0"]
    # One message counted against carol's quota.
    quota = data_dir / "USERS" / "carol" / f"{datetime.date.today().year}.QTA"
    assert sum(struct.unpack("<366I", quota.read_bytes()[:366 * 4])) == 1
    copies = list(mailbox_queue.glob("*.RFC"))
    assert len(copies) == 1
    assert copies[0].read_bytes().endswith(b"\r\n\r\nline one\r\nline two\r\n")


def test_an_uncounted_mail_to_sms_over_the_limit_is_not_sent(relay, data_dir):
    """A mail of an SMS account that the SMTP server did not count (one
    left from before it did) is counted as the router turns it into SMS:
    with a day limit of 1, the first recipient gets its SMS and is charged,
    the second gets neither."""
    record = bytearray(sms_account("carol", "PassWord"))
    record[206:210] = struct.pack("<i", 1)
    (data_dir / "USERS.DAT").write_bytes(bytes(record))
    write_ini(data_dir / "ORVIK.INI", {"ORVIK": {"DefaultMsgLimitPerDay": "100",
                                                 "DefaultMsgLimitPerMonth": "1000"}})
    credit = data_dir / "USERS" / "carol" / "SMS.CTR"
    credit.parent.mkdir(parents=True)
    credit.write_bytes(struct.pack("<q", 5000))
    relay()
    place(data_dir, "X-QUIB-RCPT-TO: SMS:447700900008\r\nX-QUIB-RCPT-TO: SMS:447700900009\r\n"
                    "X-QUIB-Auth-User: carol\r\nX-QUIB-Received-From: 127.0.0.1\r\n"
                    "From: ann@ext.test\r\nSubject: Hi\r\n\r\nhello\r\n")
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")))
    requests = [p.read_bytes().decode() for p in (data_dir / "Q" / "MMSQ__").glob("*.req")]
    assert [r for r in requests if "PhoneNumber=447700900008\r\n" in r] and len(requests) == 1, requests
    quota = data_dir / "USERS" / "carol" / f"{datetime.date.today().year}.QTA"
    assert sum(struct.unpack("<366I", quota.read_bytes()[:366 * 4])) == 1
    assert struct.unpack("<q", credit.read_bytes()) == (4000,)


def pop3_mailbox(data_dir, allowed=""):
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord", allowed=allowed))
    queue = data_dir / "USERS" / "carol" / "Q"
    queue.mkdir(parents=True)
    (queue / "A.REQ").write_text("[SMS]\r\nSender=447700900077\r\nPhoneNumber=447700900001\r\n"
                                 "Data=first line\\r\\n.dot line\\r\\n.\\r\\nlast\r\ndcs=0\r\n")
    mms = data_dir / "USERS" / "carol" / "MMSQ"
    mms.mkdir(parents=True)
    (mms / "B.RFC").write_bytes(b"From: bob@remote.test\r\nTo: carol@example.test\r\nSubject: s\r\n\r\nbody\r\n.\r\n")
    return queue, mms


def test_pop3_sessions(relay, data_dir):
    queue, mms = pop3_mailbox(data_dir)
    program = relay()
    assert wait_until(lambda: "POP3 server started" in read_debug_log(data_dir, "QUIBDEBUG.LOG"))
    pop = poplib.POP3("127.0.0.1", program.pop3, timeout=10)
    assert re.fullmatch(rb"\+OK POP3 Server Ready <[0-9A-F]{8}\.[0-9A-F]{8}@relay\.test>", pop.getwelcome())
    with pytest.raises(poplib.error_proto, match="Invalid Command"):
        pop.stat()
    pop.user("carol")
    pop.pass_("PassWord")
    assert pop.stat()[0] == 2
    with pytest.raises(poplib.error_proto, match="Invalid Message Number"):
        pop.retr(9)
    sms = email.message_from_bytes(b"\r\n".join(pop.retr(1)[1]))
    assert sms["To"] == "carol@example.test"
    assert sms["From"] == "447700900077.sms@example.test"
    assert sms["X-ZintSMS-Recip"] == "447700900001"
    assert sms["Content-Type"] == "text/plain; charset=utf-8"
    assert sms["Subject"] == "SMS text message"
    assert sms.get_payload().split("\r\n")[:4] == ["first line", ".dot line", ".", "last"]
    pop.dele(1)
    assert len(pop.list()[1]) == 2
    pop.rset()
    pop.dele(2)
    pop.quit()
    assert (queue / "A.REQ").exists() and not (mms / "B.RFC").exists()

    # APOP over the upper-case form of the stored password.
    pop = poplib.POP3("127.0.0.1", program.pop3, timeout=10)
    stamp = re.search(rb"<.*>", pop.getwelcome()).group(0)
    pop._shortcmd("APOP carol " + hashlib.md5(stamp + b"PASSWORD").hexdigest())
    assert pop.stat()[0] == 1
    pop.quit()

    # An unknown user: "+OK Password Required", then "-ERR" and the end.
    pop = poplib.POP3("127.0.0.1", program.pop3, timeout=10)
    assert pop.user("nobody").startswith(b"+OK Password Required")
    with pytest.raises(poplib.error_proto):
        pop.pass_("x")

    out = subprocess.run(["curl", "-s", "-u", "carol:PassWord", f"pop3://127.0.0.1:{program.pop3}/1"],
                         capture_output=True, check=True).stdout
    assert b"Subject: SMS text message" in out


def test_pop3_refuses_a_client_outside_the_allowed_list(relay, data_dir):
    pop3_mailbox(data_dir, allowed="10.9.9.9")
    program = relay()
    assert wait_until(lambda: "POP3 server started" in read_debug_log(data_dir, "QUIBDEBUG.LOG"))
    pop = poplib.POP3("127.0.0.1", program.pop3, timeout=10)
    pop.user("carol")
    with pytest.raises(poplib.error_proto):
        pop.pass_("PassWord")


@pytest.mark.parametrize("auth", ["user", "apop"])
def test_mpop_fetches_everything(relay, data_dir, tmp_path, auth):
    need_program("mpop", "mpop")
    queue, mms = pop3_mailbox(data_dir)
    program = relay()
    assert wait_until(lambda: "POP3 server started" in read_debug_log(data_dir, "QUIBDEBUG.LOG"))
    box = tmp_path / "inbox.mbox"
    box.write_bytes(b"")
    (tmp_path / "password").write_text("PassWord\n")
    config = tmp_path / "mpoprc"
    config.write_text(f"account default\nhost 127.0.0.1\nport {program.pop3}\nuser carol\nauth {auth}\n"
                      f"passwordeval cat {tmp_path / 'password'}\ntls off\nkeep off\nonly_new off\n"
                      f"uidls_file {tmp_path / 'uidls'}\ndelivery mbox {box}\n")
    config.chmod(0o600)
    result = subprocess.run(["mpop", "-C", str(config), "-q"], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    messages = list(mailbox.mbox(str(box)))
    assert sorted(m["Subject"] for m in messages) == ["SMS text message", "s"]
    assert not list(queue.glob("*.REQ")) and not list(mms.glob("*.RFC"))


PREFIX = "ann@ext.test /Hi /"
SMS_CASES = [
    # (body, [QUIB] and [ORVIK] settings, submits as (data_coding, esm_class
    # has UDH), joined text)
    ("line one\r\nline two\r\n", {}, {}, [(0, False)], PREFIX + "line one line two"),
    ("x" * 180, {"SMSPerEMail": "3"}, {}, [(0, True), (0, True)], PREFIX + "x" * 180),
    ("\u0416 hi", {}, {}, [(8, False)], PREFIX + "\u0416 hi"),
    # One SMS an e-mail: the first 160 characters.
    ("y" * 200, {"SMSPerEMail": "1"}, {}, [(0, False)], (PREFIX + "y" * 200)[:160]),
    # Long text as it is: one request file of the text cut to 2 x 153
    # septets, which the gateway sends whole in one submit_sm
    # (message_payload).
    ("z" * 300, {"SMSPerEMail": "2"}, {"SendLongMessagesAsIs": "Yes"}, None, (PREFIX + "z" * 300)[:306]),
    ("line one\r\nline two\r\n", {"EMailSMSTextOnly": "Yes"}, {}, [(0, False)], "line one line two"),
]


@pytest.mark.parametrize("body,quib,orvik,submits,text", SMS_CASES,
                         ids=["text", "segments", "ucs2", "one-sms", "as-is", "text-only"])
def test_mail_to_sms_reaches_the_smsc(start_orviks, smsc, relay, data_dir, watch_published, body, quib, orvik, submits,
                                      text):
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    start_orviks(orvik=link_settings(name, {"UserName": "gw", "Password": "pw"}, {"InitRetryDelay": "1", **orvik}))
    sim.wait("bind")
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    queue = data_dir / "Q" / "MMSQ__"
    # Each request file linked as it comes: the gateway takes it within a
    # second, and its first open waits for the link.
    written = watch_published(queue, ".req") if submits is None else None
    relay(**quib)
    place(data_dir, ("X-QUIB-RCPT-TO: SMS:447700900009\r\nX-QUIB-Auth-User: carol\r\n"
                     "X-QUIB-Received-From: 127.0.0.1\r\nFrom: Ann <ann@ext.test>\r\nSubject: Hi\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body).encode())
    if submits is None:
        # The relay wrote one unsegmented request.
        assert wait_until(lambda: written.files())
        time.sleep(1)
        [request] = [p.read_bytes().decode("latin-1") for p in written.files()]
        assert f"\r\nData={text}\r\n" in request and "\r\nUDH=" not in request
        submits = [(0, False)]
    got = [sim.wait("submit", count=n + 1) for n in range(len(submits))]
    time.sleep(1)
    assert len(sim.all("submit")) == len(submits)
    joined = ""
    for submit, (coding, has_udh) in zip(got, submits):
        assert submit["destination_addr"] == "447700900009"
        assert int(submit["data_coding"]) == coding
        assert bool(int(submit["esm_class"]) & 0x40) == has_udh
        data = bytes.fromhex(submit["short_message"] or submit.get("tlv.message_payload", ""))
        if has_udh:
            assert data[1:3] == b"\x00\x03"  # the concatenation element
            data = data[data[0] + 1:]
        # GSM text arrives as one septet an octet: "@" is 0x00.
        joined += data.decode("utf-16-be") if coding == 8 else data.decode("latin-1").replace("\0", "@")
    assert joined == text


def gateway_for_carol(start_orviks, smsc, data_dir):
    """orviks on an SMPP link whose received SMS go to carol's queue; the
    SMSC simulator."""
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    start_orviks(orvik=link_settings(name, {"UserName": "gw", "Password": "pw", "ReceiveSingleConnection": "Yes",
                                            "RouteLocal": "carol"}))
    sim.wait("bind")
    return sim


def test_sms_received_by_the_gateway_is_read_over_pop3(start_orviks, smsc, relay, data_dir):
    sim = gateway_for_carol(start_orviks, smsc, data_dir)
    program = relay()
    text = "first line\n.dot line\nlast"
    sim.command(f"deliver source_addr=447700900077 destination_addr=447700900001 short_message={text.encode().hex()}")
    sim.command("deliver source_addr=447700900078 destination_addr=447700900001 short_message=0102ff data_coding=4")
    assert sim.wait("deliver_resp", count=2)["status"] == "0"
    queue = data_dir / "USERS" / "carol" / "Q"
    assert wait_until(lambda: len([p for p in queue.rglob("*") if p.suffix.lower() == ".req"]) == 2), \
        sorted(str(p.relative_to(data_dir)) for p in data_dir.rglob("*") if p.is_file())
    assert wait_until(lambda: "POP3 server started" in read_debug_log(data_dir, "QUIBDEBUG.LOG"))
    pop = poplib.POP3("127.0.0.1", program.pop3, timeout=10)
    pop.user("carol")
    pop.pass_("PassWord")
    mails = [email.message_from_bytes(b"\r\n".join(pop.retr(n)[1])) for n in (1, 2)]
    pop.quit()
    by_sender = {m["From"]: m for m in mails}
    textual = by_sender["447700900077.sms@example.test"]
    assert textual["To"] == "carol@example.test"
    assert textual["X-ZintSMS-Recip"] == "447700900001"
    assert textual["MIME-Version"] == "1.0"
    assert textual["Subject"] == "SMS text message"
    assert textual.get_payload().split("\r\n")[:3] == ["first line", ".dot line", "last"]
    binary = by_sender["447700900078.sms@example.test"]
    assert binary["Subject"] == "SMS binary message"
    assert binary.get_payload().strip().upper() == "0102FF"


def test_segments_of_a_long_sms_are_one_message_over_pop3(start_orviks, smsc, relay, data_dir):
    """The gateway leaves each received segment as a request file in carol's
    queue, which the relay holds as a SAR- file; at login the POP3 server
    shows the set as one message."""
    sim = gateway_for_carol(start_orviks, smsc, data_dir)
    halves = ("The first half of a long text, ", "and then its second half.")
    for number, half in enumerate(halves, 1):
        sim.command(f"deliver source_addr=447700900077 destination_addr=447700900001 esm_class=64 "
                    f"short_message=0500034E020{number}{half.encode().hex()}")
    queue = data_dir / "USERS" / "carol" / "Q"
    assert wait_until(lambda: len([p for p in queue.rglob("*") if p.suffix.lower() == ".req"]) == 2), \
        sorted(str(p.relative_to(data_dir)) for p in data_dir.rglob("*") if p.is_file())
    assert all(b"\r\nUDH=0500034E020" in p.read_bytes() for p in queue.glob("*.req"))
    program = relay()
    assert wait_until(lambda: "POP3 server started" in read_debug_log(data_dir, "QUIBDEBUG.LOG"))
    pop = poplib.POP3("127.0.0.1", program.pop3, timeout=10)
    pop.user("carol")
    pop.pass_("PassWord")
    assert pop.stat()[0] == 1
    message = email.message_from_bytes(b"\r\n".join(pop.retr(1)[1]))
    pop.dele(1)
    pop.quit()
    assert message["From"] == "447700900077.sms@example.test"
    assert message.get_payload().strip() == "".join(halves)
    assert not [p for p in queue.rglob("*") if p.is_file() and p.suffix.lower() == ".req"]


def test_mail_events_carry_the_extra_headers_of_the_message(relay, data_dir, tmp_path):
    """AccountingExtraHeaders names MMS headers: a mail made into an MMS
    reports them as an MM1 submission does."""
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        relay(MMSAccountingURL=accounting.url, AccountingExtraHeaders="Subject")
        place(data_dir, "X-QUIB-RCPT-TO: +447700900002\r\nX-QUIB-Received-From: 127.0.0.1\r\n"
                        "From: ann@ext.test\r\nSubject: Lunch at one\r\n\r\nHello\r\n")
        assert wait_until(lambda: [t for _, t in accounting.requests() if "Type=MMSEMail" in t]), \
            accounting.requests()
        [event] = [t for _, t in accounting.requests() if "Type=MMSEMail" in t]
        assert event.startswith("/account?Type=MMSEMail&From=ann@ext.test&To=%2B447700900002&"), event
        assert event.endswith("&Subject=Lunch%20at%20one"), event
    finally:
        accounting.stop()
