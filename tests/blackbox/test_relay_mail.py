"""Mail in and out of the relay: its SMTP server as mail clients see it
(exact replies on a socket, swaks, smtplib) and the QUIBIN/ file it writes,
and the outbound sender's sessions as an aiosmtpd sink records them."""

import configparser
import math
import pathlib
import struct
import sys
import wave
import email
import email.policy
import email.utils
import fcntl
import re
import smtplib
import socket
import subprocess
import time

import pytest

from conftest import BIN, SOURCE, bin_without_odrel, free_port, link_settings, need_program, wait_or_kill, wait_until
from mail_peers import maildir_postfix, mms_user_record, name_server, postfix, sink, sms_account_record
from mms_peers import exchange, mmse, port_answers, send_req, uintvar
from test_relay_mail_in_smtp import JPEG
from test_relay_mm1 import post_mms
import wire_capture

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402

DOMAIN = "example.test"


@pytest.fixture
def relay(start_quib, data_dir, tmp_path, watch_published):
    """Starts quib on the user files with its SMTP port; extra [QUIB] keys.
    The mail files published into QUIBIN/ are kept as they arrive (quib's
    inbound mail router takes them within a second): inbound_files."""
    global _inbound
    _inbound = watch_published(data_dir / "QUIBIN")
    files_only = bin_without_odrel(tmp_path / "bin")
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user_record("+447700900001"))
    (data_dir / "USERS.DAT").write_bytes(
        sms_account_record("bob", "secret") + sms_account_record("tina", "pw", text_only=True))

    def start(orvik=None, **extra):
        port = free_port()
        quib = {"WebPort": str(free_port()), "SMTPPort": str(port), "HostName": "relay.test",
                "DomainName": DOMAIN, "Debug": "Yes"}
        quib.update({k: str(v) for k, v in extra.items()})
        program = start_quib(quib={"QUIB": quib}, orvik=orvik, bin=files_only)
        assert wait_until(lambda: _answers(port))
        program.smtp_port = port
        return program
    return start


def _answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.settimeout(5)
            return s.recv(100).startswith(b"220")
    except OSError:
        return False


class Client:
    """A line-by-line SMTP client that returns each reply's exact bytes."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""
        self.greeting = self.reply()

    def reply(self):
        while True:
            lines = self.buffer.split(b"\r\n")
            for n, line in enumerate(lines[:-1]):
                if re.match(rb"\d{3} ", line):
                    end = sum(len(l) + 2 for l in lines[:n + 1])
                    text, self.buffer = self.buffer[:end], self.buffer[end:]
                    return text
            data = self.sock.recv(65536)
            if not data:
                return self.buffer
            self.buffer += data

    def say(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.reply()

    def close(self):
        self.sock.close()


_inbound = None


def inbound_files(data_dir, count=0):
    """The mail files published into QUIBIN/ since the relay started, once
    at least count of them are there. The watcher links a file within
    milliseconds of its arrival, or at the router's first open of it, which
    a busy machine can put off for a second or more: a file expected is
    waited for, and a moment more is given for one that should not come."""
    def linked():
        return [p for p in _inbound.files() if p.name.upper().endswith(".RFC")]
    if count:
        wait_until(lambda: len(linked()) >= count, 30)
    time.sleep(0.3)
    return linked()


def test_server_replies_recipients_and_the_file(relay, data_dir):
    program = relay()
    c = Client(program.smtp_port)
    assert c.greeting == b"220 SMTP Ready\r\n"
    assert c.say("EHLO client.test") == b"250-Ok\r\n250-AUTH LOGIN\r\n250 HELP\r\n"
    for line, reply in [("VRFY x", "252 Argument not checked"),
                        ("HELP", "250 Help?!?! You're asking the wrong guy."),
                        ("NOOP", "250 Ok, thanks for wasting my time."),
                        ("DATA", "503 Invalid sequence, no recipients (RCPT TO) specified"),
                        ("AUTH PLAIN", "504 Unrecognised authentication type"),
                        ("XYZZY", "500 Unknown command"),
                        ("MAIL FROM:<a@ext.test>", "250 Ok"),
                        ("RCPT TO:<+447700900001@example.test>", "250 Ok"),
                        ("RCPT TO:<447700900001@example.test>", "250 Ok"),
                        ("RCPT TO:<x@remote.test>", "550 Recipient unknown or not local"),
                        ("DATA", '354 Ok, end with "." on a new line...')]:
        assert c.say(line) == (reply + "\r\n").encode(), line
    sent = time.time()
    # The client's own envelope line goes; the body keeps its dots undoubled.
    assert c.say("X-Quib-Rcpt-To: SMS:1\r\n SMS:2\r\nSubject: hi\r\n\r\n..x\r\nX-QUIB-x\r\n.") == \
        b"250 Message Accepted\r\n"
    assert c.say("QUIT") == b"221 Goodbye\r\n"
    c.close()

    [path] = inbound_files(data_dir, 1)
    raw = path.read_bytes()
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    assert raw.startswith(b"Received: from client.test [127.0.0.1] (<a@ext.test>) by relay.test; ")
    received = email.utils.parsedate_to_datetime(message["Received"].split("; ", 1)[1])
    assert abs(received.timestamp() - sent) < 60
    # Routed by the outbound routing: a local handset.
    assert message.get_all("X-QUIB-RCPT-TO") == ["+447700900001/TYPE=PLMN"] * 2
    assert message["X-QUIB-Auth-User"] is None
    assert message["X-QUIB-Received-From"] == "127.0.0.1"
    assert message["X-QUIB-ENV-MAIL-FROM"] == "<a@ext.test>"
    assert b"SMS:1" not in raw and b"SMS:2" not in raw
    assert raw.endswith(b"Subject: hi\r\n\r\n.x\r\nX-QUIB-x")
    program.wait_for("Processing SMTP connection from 127.0.0.1...")
    log = "".join(p.read_text(errors="replace") for p in data_dir.rglob("QUIB-*.LOG"))
    assert ",SMTPIN,127.0.0.1,a@ext.test,x@remote.test,REJECTED,REJECTED\n" in log


def test_auth_login_with_swaks_smtplib_and_the_growing_delay(relay, data_dir):
    need_program("swaks", "swaks")
    program = relay()
    port = program.smtp_port
    out = subprocess.run(
        ["swaks", "--server", f"127.0.0.1:{port}", "--auth", "LOGIN", "--auth-user", "bob",
         "--auth-password", "secret", "--from", "bob@ext.test",
         "--to", f"sms.447700900009@{DOMAIN}", "--body", "Hello"],
        capture_output=True, text=True, timeout=60)
    assert "334 VXNlcm5hbWU6" in out.stdout and "334 UGFzc3dvcmQ6" in out.stdout, out.stdout
    assert "235 Ok" in out.stdout and "250 Message Accepted" in out.stdout, out.stdout

    with smtplib.SMTP("127.0.0.1", port, timeout=30) as client:
        client.ehlo("client.test")
        client.login("bob", "secret")  # initial response form
        client.sendmail("bob@ext.test", [f"447700900009.wappush@{DOMAIN}", "x@remote.test"],
                        b"Subject: two\r\n\r\nbody\r\n")
    recipients = sorted(tuple(email.message_from_bytes(p.read_bytes()).get_all("X-QUIB-RCPT-TO"))
                        for p in inbound_files(data_dir, 2))
    assert recipients == [("SMS:447700900009",), ("WAPP:447700900009", "REMOTEEMAIL:x@remote.test")]

    c = Client(port)
    started = time.monotonic()
    assert c.say("AUTH LOGIN Ym9i") == b"334 UGFzc3dvcmQ6\r\n"
    assert c.say("d3Jvbmc=") == b"535 Authentication Failed\r\n"
    first = time.monotonic() - started
    assert c.say("AUTH LOGIN Ym9i") == b"334 UGFzc3dvcmQ6\r\n"
    assert c.say("d3Jvbmc=") == b"535 Authentication Failed\r\n"
    second = time.monotonic() - started - first
    assert first >= 5 and second >= 10
    assert c.say("AUTH LOGIN Ym9i") == b"334 UGFzc3dvcmQ6\r\n"
    quick = time.monotonic()
    assert c.say("c2VjcmV0") == b"235 Ok\r\n"
    assert time.monotonic() - quick < 2
    c.close()


def test_oversized_data_is_refused_whole_and_the_session_goes_on(relay, data_dir):
    program = relay()
    c = Client(program.smtp_port)
    c.say("HELO client.test")
    c.say("MAIL FROM:<a@ext.test>")
    assert c.say("RCPT TO:<+447700900001@example.test>") == b"250 Ok\r\n"
    c.say("DATA")
    line = b"x" * 998 + b"\r\n"
    c.sock.sendall(line * (11 * 1024 * 1024 // len(line)))
    assert c.say(".") == b"552 Message size exceeds fixed maximum message size\r\n"
    assert inbound_files(data_dir) == []
    assert c.say("MAIL FROM:<b@ext.test>") == b"250 Ok\r\n"
    assert c.say("RCPT TO:<+447700900001@example.test>") == b"250 Ok\r\n"
    c.say("DATA")
    assert c.say("-- a message that begins with dashes\r\nsecond line\r\n.") == \
        b"250 Message Accepted\r\n"
    [path] = inbound_files(data_dir, 1)
    assert path.read_bytes().endswith(b"-- a message that begins with dashes\r\nsecond line")
    c.close()


def _status_kb(pid, field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise AssertionError(f"no {field}")


def test_mail_data_of_many_sessions_stays_within_one_shared_bound(relay, data_dir):
    """Forty anonymous sessions each send 6 MB of a mail before its end: far
    more than the bound all sessions' data share. Those past it are answered
    452 when their data ends, read on and dropped instead of held, so the
    relay's peak memory stays near the bound; the first ones, inside it, are
    taken, and so is a mail sent once the others are done."""
    program = relay()
    before = _status_kb(program.pid, "VmRSS")
    line = b"x" * 998 + b"\r\n"
    block = line * (6 * 1024 * 1024 // len(line))
    clients = []
    try:
        for _ in range(40):
            c = Client(program.smtp_port)
            c.say("HELO client.test")
            c.say("MAIL FROM:<a@ext.test>")
            assert c.say(f"RCPT TO:<bob@{DOMAIN}>") == b"250 Ok\r\n"
            assert c.say("DATA").startswith(b"354 ")
            c.sock.sendall(block)
            clients.append(c)
        replies = [c.say(".") for c in clients]
    finally:
        for c in clients:
            c.close()
    grown_mb = (_status_kb(program.pid, "VmHWM") - before) / 1024
    accepted = replies.count(b"250 Message Accepted\r\n")
    refused = replies.count(b"452 Insufficient system storage, try again later\r\n")
    assert accepted >= 3 and refused and accepted + refused == len(replies), replies
    assert grown_mb < 200, grown_mb
    assert len(inbound_files(data_dir, accepted)) == accepted
    with smtplib.SMTP("127.0.0.1", program.smtp_port, timeout=30) as client:
        client.sendmail("a@ext.test", [f"bob@{DOMAIN}"], b"Subject: after\r\n\r\n" + block)


def traced_calls(trace):
    """The system calls of an strace -f log as (name, first line, last line,
    text), a call split into "unfinished" and "resumed" lines joined."""
    calls, open_calls = [], {}
    for n, line in enumerate(trace.read_text(errors="replace").splitlines()):
        pid = line.split()[0] if line[:1].isdigit() else ""
        body = line[len(pid):].strip()
        resumed = re.match(r"<\.\.\. (\w+) resumed>", body)
        if resumed and (pid, resumed.group(1)) in open_calls:
            call = open_calls.pop((pid, resumed.group(1)))
            calls[call] = (calls[call][0], calls[call][1], n, calls[call][3] + body)
            continue
        name = re.match(r"(\w+)\(", body)
        if not name:
            continue
        calls.append((name.group(1), n, n, body))
        if body.endswith("<unfinished ...>"):
            open_calls[(pid, name.group(1))] = len(calls) - 1
    return calls


def traced(pid):
    """True when every thread of pid has a tracer attached (seized: the
    tracer may still be on its way to stopping it)."""
    tasks = pathlib.Path(f"/proc/{pid}/task")
    try:
        return all(re.search(r"^TracerPid:\s*[1-9]", (task / "status").read_text(), re.M)
                   for task in tasks.iterdir())
    except OSError:
        return False


def test_accepted_mail_is_durable_before_its_250(relay, data_dir, tmp_path):
    """strace -f on quib: per mail, the QUIBIN/ file is placed (linked, or
    renamed from a temporary), then a flush to disk starts and ends, and
    only then is "250 Message Accepted" written."""
    need_program("strace", "strace")
    program = relay()
    trace = tmp_path / "strace.log"
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-s", "4096", "-o", str(trace), "-e",
                               "trace=rename,renameat,renameat2,link,linkat,fsync,fdatasync,syncfs,sync_file_range,"
                               "write,sendto,sendmsg", "-p", str(program.pid)],
                              stderr=subprocess.DEVNULL)

    def written(reply):
        """How many writes of reply the trace holds so far."""
        return len(re.findall(r'(?:write|sendto|sendmsg)\(\d+, "' + reply, trace.read_text(errors="replace"))
                   if trace.exists() else "")
    try:
        # Every thread taken, and the greeting traced: the tracer has them
        # all and follows the threads they start.
        assert wait_until(lambda: traced(program.pid), 30)
        c = Client(program.smtp_port)
        assert wait_until(lambda: written("220 SMTP Ready"), 30)
        c.say("HELO client.test")
        # To a mailbox: the router only copies (no compiler is started, so
        # no child process is traced).
        for n in range(3):
            c.say("MAIL FROM:<a@ext.test>")
            c.say(f"RCPT TO:<bob@{DOMAIN}>")
            c.say("DATA")
            assert c.say(f"Subject: {n}\r\n\r\nbody {n}\r\n.") == b"250 Message Accepted\r\n"
        c.close()
        # The client can read a reply before the tracer has written its call.
        assert wait_until(lambda: written("250 Message Accepted") >= 3, 30)
    finally:
        tracer.terminate()
        wait_or_kill(tracer, 20)
    calls = traced_calls(trace)
    replies = [c for c in calls if re.match(r'(write|sendto|sendmsg)\(\d+, "250 Message Accepted', c[3])]
    assert len(replies) == 3, trace.read_text()[-3000:]
    for _, reply_start, _, _ in replies:
        renames = [c for c in calls if c[0].startswith(("rename", "link")) and "QUIBIN/" in c[3]
                   and ".RFC" in c[3] and c[2] < reply_start]
        assert renames, reply_start
        renamed = renames[-1][2]
        flushes = [c for c in calls if c[0] in ("fsync", "fdatasync", "syncfs")
                   and renamed < c[1] and c[2] < reply_start and "= 0" in c[3]]
        assert flushes, (renames[-1], [c for c in calls if renamed <= c[1] <= reply_start])


def queue_mail(data_dir, name, text, folder="QUIBOUT"):
    outbox = data_dir / folder
    outbox.mkdir(exist_ok=True)
    temporary = outbox / (name + ".tmp")
    temporary.write_bytes(text.replace("\n", "\r\n").encode())
    temporary.rename(outbox / name)


def retry_record(path):
    parser = configparser.ConfigParser()
    parser.optionxform = str
    parser.read(path)
    return parser


def test_sender_one_session_per_envelope_recipient_without_relay_lines(relay, data_dir, tmp_path):
    with sink(tmp_path) as peer:
        relay(RelayHost=f"127.0.0.1:{peer.port}",
              orvik={"ORVIK": {"AlertEMailRecip": "ops@x.test", "DisableEventLog": "Yes"}})
        alert = peer.wait_for(1)[0]
        assert alert["rcpt_tos"] == ["ops@x.test"] and "ZintSMS Alert" in alert["data"]
        queue_mail(data_dir, "0000ABCD.RFC",
                   "X-QUIBSMTP-RCPT-TO: a@x.test\nX-QUIBSMTP-RCPT-TO: b@y.test\nTo: c@z.test\n"
                   "From: Ann <ann@example.test>\nSubject: dots\n\nfirst\n.\n.x\nlast\n")
        messages = peer.wait_for(3)[1:]
        assert sorted(m["rcpt_tos"][0] for m in messages) == ["a@x.test", "b@y.test"]
        for m in messages:
            assert m["hello"] == "relay.test" and not m["ehlo"] and m["auth"] is None
            assert m["mail_from"] == "ann@example.test"
            assert "X-QUIB" not in m["data"]
            assert m["data"] == "To: c@z.test\r\nFrom: Ann <ann@example.test>\r\nSubject: dots\r\n" \
                                "\r\nfirst\r\n.\r\n.x\r\nlast\r\n"
        assert wait_until(lambda: not list((data_dir / "QUIBOUT").glob("0000ABCD.*")))

        queue_mail(data_dir, "0000ABCE.RFC", "To: a@x.test,\n b@y.test\nCc: c@z.test\n\nhi\n")
        peer.wait_for(6)
        assert sorted(m["rcpt_tos"][0] for m in peer.messages()[3:]) == \
            ["a@x.test", "b@y.test", "c@z.test"]


def test_temporary_failure_retries_and_refusal_notifies_the_local_sender(relay, data_dir, tmp_path):
    with sink(tmp_path, [("later@x.test", "451 4.3.0 later"), ("no@y.test", "550 5.1.1 no")]) as peer:
        relay(RelayHost=f"127.0.0.1:{peer.port}")
        queue_mail(data_dir, "0000ABCF.RFC",
                   "X-QUIBSMTP-RCPT-TO: later@x.test\nX-QUIBSMTP-RCPT-TO: no@y.test\n"
                   "X-QUIBSMTP-RCPT-TO: yes@z.test\nFrom: +447700900001@example.test\n"
                   "Subject: Photo\n\nbody\n")
        ini = data_dir / "QUIBOUT" / "0000ABCF.INI"
        assert wait_until(lambda: ini.exists() and "RetryCount" in ini.read_text())
        record = retry_record(ini)
        assert dict(record["Recipients"]) == {"Recip1": "later@x.test"}
        assert record["Routing"]["RetryCount"] == "1"
        for key in ("LastRetryTime", "FirstAttemptTime"):
            assert re.fullmatch(r"\d{14}", record["Routing"][key])
        assert [m["rcpt_tos"] for m in peer.messages()] == [["yes@z.test"]]

        [notice] = inbound_files(data_dir, 1)
        text = notice.read_bytes().decode()
        assert text.startswith("X-QUIB-RCPT-TO: +447700900001\r\n")
        assert "From: MMS Delivery Notification <MMS.Delivery@example.test>\r\n" in text
        assert "Subject: ERROR: Photo\r\n" in text
        assert ('An ERROR occurred routing your message to an e-mail recipient.  The MMS message '
                'that you sent to "no@y.test" with subject "Photo" was NOT delivered.') in text


def test_a_refused_mail_waits_for_the_user_store_to_notify_its_sender(relay, data_dir, tmp_path):
    """The non-delivery notice goes to the sender when the store says it is
    a local user: while the store cannot be read the refused recipient is
    kept (it used to go, and the notice with it), and the next pass with
    the store back writes the notice."""
    with sink(tmp_path, [("no@y.test", "550 5.1.1 no")]) as peer:
        relay(RelayHost=f"127.0.0.1:{peer.port}")
        users = data_dir / "QUIBUSERS.DAT"
        users.rename(tmp_path / "QUIBUSERS.DAT")
        users.mkdir()  # there, but it cannot be read
        queue_mail(data_dir, "0000ABDF.RFC",
                   "X-QUIBSMTP-RCPT-TO: no@y.test\nFrom: +447700900001@example.test\nSubject: Wait\n\nbody\n")
        ini = data_dir / "QUIBOUT" / "0000ABDF.INI"
        assert wait_until(lambda: ini.exists() and "RetryCount=1" in ini.read_text())
        assert dict(retry_record(ini)["Recipients"]) == {"Recip1": "no@y.test"}
        assert inbound_files(data_dir) == []
        users.rmdir()
        (tmp_path / "QUIBUSERS.DAT").rename(users)
        # The next pass is due a minute after the first: moved back by two.
        record = ini.read_text()
        last = time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() - 120))
        temporary = ini.with_name(ini.name + ".tmp")
        temporary.write_text(re.sub(r"LastRetryTime=\d+", "LastRetryTime=" + last, record))
        temporary.replace(ini)
        assert wait_until(lambda: not ini.exists() and not (data_dir / "QUIBOUT" / "0000ABDF.RFC").exists())
        [notice] = inbound_files(data_dir, 1)
        assert 'you sent to "no@y.test" with subject "Wait" was NOT delivered.' in notice.read_text()


def test_mm4_route_line_names_the_server_and_its_login(relay, data_dir, tmp_path):
    with sink(tmp_path) as relay_host, sink(tmp_path) as peer:
        relay(RelayHost=f"127.0.0.1:{relay_host.port}")
        queue_mail(data_dir, "0000ABD0.RFC",
                   f"X-QUIBSMTP-RCPT-TO: +447700900002/TYPE=PLMN@mm4.peer.test\n"
                   f"X-QUIB-MM4-Route-Info: relay.test,127.0.0.1:{peer.port}, mm4u, mm4p\n"
                   "From: +447700900001/TYPE=PLMN@relay.test\n\nmm4\n")
        [m] = peer.wait_for(1)
        assert m["ehlo"] and m["auth"] == ["mm4u", "mm4p"]
        assert "X-QUIB" not in m["data"] and "mm4p" not in m["data"]
        assert relay_host.messages() == []


def test_relay_host_with_a_user_name_gets_ehlo_and_auth_login(relay, data_dir, tmp_path):
    with sink(tmp_path) as relay_host:
        relay(RelayHost=f"127.0.0.1:{relay_host.port}", RelayHostUsername="ru", RelayHostPassword="rp")
        queue_mail(data_dir, "0000ABD5.RFC", "X-QUIBSMTP-RCPT-TO: a@x.test\nFrom: b@example.test\n\nhi\n")
        [m] = relay_host.wait_for(1)
        assert m["ehlo"] and m["hello"] == "relay.test" and m["auth"] == ["ru", "rp"]
        assert m["rcpt_tos"] == ["a@x.test"]


def test_a_denying_pre_authorisation_refuses_the_recipient(relay, data_dir, tmp_path):
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        accounting.set_answers([["PreAuth=Yes", "PreAuth=Deny\r\nRejectMessage=Not today\r\n"]])
        program = relay(MMSAccountingURL=accounting.url)
        c = Client(program.smtp_port)
        c.say("HELO client.test")
        c.say("MAIL FROM:<a@ext.test>")
        assert c.say("RCPT TO:<+447700900001@example.test>") == b"551 Not today\r\n"
        assert c.say("DATA") == b"503 Invalid sequence, no recipients (RCPT TO) specified\r\n"
        c.close()
        targets = [target for _, target in accounting.requests()]
        assert any("PreAuth=Yes&Type=MMSEMail" in t for t in targets), targets
    finally:
        accounting.stop()
    assert inbound_files(data_dir) == []


def test_retry_schedule_and_the_final_scan(relay, data_dir, tmp_path):
    with sink(tmp_path, [("later@x.test", "451 4.3.0 later")]) as peer:
        relay(RelayHost=f"127.0.0.1:{peer.port}")
        ini = data_dir / "QUIBOUT" / "0000ABD1.INI"

        def rewrite(count, minutes_ago, first_hours_ago=0):
            now = time.time()
            last = time.strftime("%Y%m%d%H%M%S", time.localtime(now - minutes_ago * 60))
            first = time.strftime("%Y%m%d%H%M%S", time.localtime(now - first_hours_ago * 3600))
            # Replaced whole, as the relay writes it: one rewritten in place
            # can be read half written (the emptied record below).
            temporary = ini.with_name(ini.name + ".tmp")
            temporary.write_text(f"[Recipients]\r\nRecip1=later@x.test\r\n[Routing]\r\nRetryCount={count}\r\n"
                                 f"LastRetryTime={last}\r\nFirstAttemptTime={first}\r\n")
            temporary.replace(ini)

        def tried(count, due):
            # A pass runs every second: one that is due is waited for as long
            # as a busy machine may take, one that is not for a few passes.
            return wait_until(lambda: f"RetryCount={count}" in ini.read_text(), timeout=30 if due else 4)

        # The mail first: a pass between a retry record and its mail would
        # take the record for an orphan and delete it. The loop below writes
        # the record whole each time, whatever a first attempt left in it.
        queue_mail(data_dir, "0000ABD1.RFC",
                   "X-QUIBSMTP-RCPT-TO: later@x.test\nFrom: +447700900001@example.test\n"
                   "Subject: Late\n\nbody\n")
        # The first attempt ends before the test writes the record: a pass
        # still under way would write its own count over the test's.
        assert wait_until(lambda: ini.exists() and "RetryCount=1" in ini.read_text())
        for count, minutes, due in [(3, 2, False), (3, 3, True), (40, 14, False), (40, 15, True)]:
            rewrite(count, minutes)
            assert tried(count + 1, due) == due, (count, minutes)
        # After a day and more than 10 retries the scan is the last.
        rewrite(11, 20, first_hours_ago=25)
        assert wait_until(lambda: not ini.exists() and not (data_dir / "QUIBOUT" / "0000ABD1.RFC").exists())
        [notice] = inbound_files(data_dir, 1)
        assert 'you sent to "later@x.test" with subject "Late" was NOT delivered.' in notice.read_text()

        # A retry record without its mail goes in the next pass.
        orphan = data_dir / "QUIBOUT" / "0000ABD2.INI"
        orphan.write_text("[Recipients]\r\nRecip1=x@y.test\r\n")
        assert wait_until(lambda: not orphan.exists(), timeout=30)

        # A record without its recipient list (emptied, or caught while it is
        # rewritten in place) is built again from the mail, not read as
        # "every recipient served": the mail is delivered, then both go.
        emptied = data_dir / "QUIBOUT" / "0000ABD7.INI"
        staged = data_dir / "QUIBOUT" / "0000ABD7.RFC.tmp"
        staged.write_bytes(b"X-QUIBSMTP-RCPT-TO: now@x.test\r\nFrom: a@example.test\r\nSubject: Kept\r\n\r\nbody\r\n")
        with open(staged, "rb") as held:
            # Locked, the mail is skipped until its emptied record is beside it.
            fcntl.lockf(held, fcntl.LOCK_SH)
            staged.rename(emptied.with_suffix(".RFC"))
            emptied.write_bytes(b"")
        [kept] = peer.wait_for(1)
        assert kept["rcpt_tos"] == ["now@x.test"]
        assert wait_until(lambda: not emptied.exists() and not emptied.with_suffix(".RFC").exists(), timeout=30)


def test_mx_delivery_by_preference_and_the_bare_domain(relay, data_dir, tmp_path):
    with name_server(tmp_path, "--mx-host=example.net,mx2.example.net,10",
                     "--mx-host=example.net,mx1.example.net,20",
                     "--host-record=mx2.example.net,127.0.0.2", "--host-record=mx1.example.net,127.0.0.3",
                     "--host-record=bare.test,127.0.0.4"), \
            sink(tmp_path, host="127.0.0.2", port=25) as mx2, \
            sink(tmp_path, host="127.0.0.3", port=25) as mx1, \
            sink(tmp_path, host="127.0.0.4", port=25) as bare:
        relay()
        queue_mail(data_dir, "0000ABD3.RFC",
                   "X-QUIBSMTP-RCPT-TO: u@example.net\nX-QUIBSMTP-RCPT-TO: v@bare.test\n"
                   "From: a@example.test\nSubject: mx\n\nhello\n")
        [m] = mx2.wait_for(1)
        assert m["rcpt_tos"] == ["u@example.net"] and m["hello"] == "relay.test"
        [b] = bare.wait_for(1)
        assert b["rcpt_tos"] == ["v@bare.test"]
        assert mx1.messages() == []


def test_mx_fallback_into_postfixs_maildir_and_the_query_on_the_wire(relay, data_dir, tmp_path):
    """mx2 (preference 10) does not answer, so the mail goes to mx1, a postfix
    that delivers example.net into a Maildir. tshark's DNS dissector reads
    the relay's MX query off the loopback interface."""
    need_program("tshark", "tshark")
    need_program("dumpcap", "tshark")
    with name_server(tmp_path, "--mx-host=example.net,mx2.example.net,10",
                     "--mx-host=example.net,mx1.example.net,20",
                     "--host-record=mx2.example.net,127.0.0.2", "--host-record=mx1.example.net,127.0.0.1"), \
            maildir_postfix(tmp_path, ["example.net"]) as mta:
        # The knocks go where no name server listens, so only the relay's
        # queries reach the one at 127.0.0.1.
        capture = wire_capture.Capture(tmp_path, 53, True, "dns", capture_filter="udp port 53",
                                       knock_host="127.0.0.2")
        try:
            relay()
            queue_mail(data_dir, "0000ABD6.RFC",
                       "X-QUIBSMTP-RCPT-TO: u@example.net\nFrom: a@example.test\nSubject: by mx1\n\nfallback body\n")
            [message] = mta.wait_for(1)
            capture.stop()
        finally:
            capture.proc.kill()
            capture.proc.wait()
    assert message["Subject"] == "by mx1"
    assert message.get_payload().strip() == "fallback body"
    assert not [key for key in message.keys() if key.upper().startswith("X-QUIB")]
    fields = subprocess.run(["tshark", "-r", str(capture.file), "-Y",
                             "ip.dst == 127.0.0.1 && dns.flags.response == 0 && dns.qry.type == 15",
                             "-T", "fields", "-e", "dns.flags", "-e", "dns.count.queries", "-e", "dns.qry.name",
                             "-e", "dns.qry.type", "-e", "dns.qry.class"],
                            capture_output=True, text=True, check=True).stdout.split("\n")[0].split("\t")
    assert fields == ["0x0100", "1", "example.net", "15", "0x0001"], fields


def test_an_sms_mail_command_reaches_postfixs_maildir(start_orviks, smsc, relay, data_dir, tmp_path):
    """The SMSC delivers "u@example.net Hello there" to orviks, whose 2-way
    command mails it; quib sends the mail to postfix."""
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    with maildir_postfix(tmp_path, ["example.net"], port=free_port()) as mta:
        start_orviks(orvik=link_settings(name, {"UserName": "gw", "Password": "pw",
                                                "ReceiveSingleConnection": "Yes"},
                                         {"ReceiveSMSCommand1": "*\tmailto:@@SMSPREFIX@@\tNo"}))
        sim.wait("bind")
        relay(RelayHost=f"127.0.0.1:{mta.port}")
        # GSM text, a septet an octet: "@" is 0x00.
        text = "u@example.net Hello there".encode().replace(b"@", b"\0")
        sim.command(f"deliver source_addr=447700900077 destination_addr=447700900001 "
                    f"short_message={text.hex()}")
        [message] = mta.wait_for(1)
    assert message["To"] == "u@example.net"
    assert "Hello there" in message.get_payload()
    assert not [key for key in message.keys() if key.upper().startswith("X-QUIB")]


def test_mail_to_a_local_mailbox_goes_through_the_relays_own_server(relay, data_dir, tmp_path):
    with sink(tmp_path) as peer:
        program = relay(RelayHost=f"127.0.0.1:{peer.port}")
        queue_mail(data_dir, "0000ABD4.RFC", f"To: bob@{DOMAIN}\nFrom: a@ext.test\nSubject: box\n\nfor bob\n")
        assert wait_until(lambda: len(inbound_files(data_dir)) == 1)
        program.wait_for_log("Processing SMTP connection from 127.0.0.1...", name="QUIBDEBUG.LOG")
        message = email.message_from_bytes(inbound_files(data_dir)[0].read_bytes())
        assert message["X-QUIB-RCPT-TO"] == "LOCALEMAIL:bob"
        assert message["X-QUIB-ENV-MAIL-FROM"] == "<a@ext.test>"
        assert peer.messages() == []


def test_postfix_and_curl_hand_mail_to_the_relay(relay, data_dir, tmp_path):
    program = relay()
    with postfix(tmp_path, f"[127.0.0.1]:{program.smtp_port}") as mta:
        mta.sendmail("a@ext.test", "+447700900001@example.test", b"Subject: via postfix\n\nhello\n")
        assert wait_until(lambda: "status=sent (250 Message Accepted)" in mta.log()), mta.log()
        assert wait_until(mta.queue_empty)
    mail = tmp_path / "curl.eml"
    mail.write_bytes(b"Subject: via curl\r\n\r\nhello\r\n")
    out = subprocess.run(["curl", "-sS", "-v", f"smtp://127.0.0.1:{program.smtp_port}",
                          "--mail-from", "a@ext.test", "--mail-rcpt", "+447700900001@example.test",
                          "--upload-file", str(mail)], capture_output=True, text=True, timeout=60)
    assert "< 250 Message Accepted" in out.stderr, out.stderr
    subjects = sorted(email.message_from_bytes(p.read_bytes())["Subject"] for p in inbound_files(data_dir, 2))
    assert subjects == ["via curl", "via postfix"]


def test_mms_to_an_email_recipient_leaves_as_mime_mail(relay, data_dir, tmp_path):
    # A text part, then image/jpeg named "photo.jpg" (Name parameter), then
    # one named only by its Content-ID <"My Pic!">.
    parts = [(b"\x83", b"Hello by mail"), (b"\x0c\x9e\x85photo.jpg\x00", JPEG),
             (b'\x9e\xc0"<"My Pic!">\x00', JPEG)]
    body = uintvar(len(parts)) + b"".join(uintvar(len(h)) + uintvar(len(d)) + h + d for h, d in parts)
    pdu = send_req(to=("bob@example.net",), subject="Picture", content_type=False) + b"\x84\xA3" + body
    web = free_port()
    with sink(tmp_path) as peer:
        relay(WebPort=web, RelayHost=f"127.0.0.1:{peer.port}", RemovePlusFromEMail="Yes")
        assert wait_until(lambda: port_answers(web))
        head, answer = post_mms(web, pdu, "/+447700900001=pw")
        assert answer.startswith(bytes.fromhex("8C81985431008D929280")), (head, answer.hex())
        [sent] = peer.wait_for(1)
    assert sent["rcpt_tos"] == ["bob@example.net"]
    assert sent["mail_from"] == "447700900001@example.test"
    assert "X-QUIB" not in sent["data"]
    mail = email.message_from_string(sent["data"], policy=email.policy.default)
    assert mail["From"] == "447700900001@example.test"
    assert mail["To"] == "bob@example.net"
    assert mail["Subject"] == "Picture"
    assert mail["X-Mms-Message-Type"] == "m-retrieve-conf"
    assert mail.get_content_type() == "multipart/mixed"
    text, image, by_id = [p for p in mail.iter_parts()]
    assert text.get_content_type() == "text/plain" and text.get_content().strip() == "Hello by mail"
    assert image.get_content_type() == "image/jpeg" and image.get_filename() == "photo.jpg"
    assert image.get_content() == JPEG
    assert by_id.get_filename() == "MyPic.jpg" and by_id["Content-location"] == "MyPic.jpg"
    log = "".join(p.read_text(errors="replace") for p in data_dir.rglob("QUIB-*.LOG"))
    # The transaction log names the mail file the e-mail pass wrote.
    assert re.search(r",MMSIN,127\.0\.0\.1,\+447700900001,bob@example\.net,\d{8}/\d{2}/([0-9A-F]{8}),\1\.RFC,",
                     log), log


def test_quibtype_ini_beside_quib_names_served_files_and_mailed_parts(relay, data_dir, tmp_path):
    """One QUIBTYPE.INI, the one beside quib, serves both: a stored .3gp file
    is served with the type of its [Extensions], and a video/3gpp part of an
    MMS mailed out is named with the extension of [MMS Content Types]. A
    QUIBTYPE.INI in the data directory is not read."""
    (tmp_path / "bin" / "QUIBTYPE.INI").write_text(
        "[MMS Content Types]\r\nvideo/3gpp=.3gp\r\n[Extensions]\r\n.3gp=video/3gpp\r\n")
    (data_dir / "QUIBTYPE.INI").write_text("[MMS Content Types]\r\nvideo/3gpp=.vid\r\n"
                                           "[Extensions]\r\n.3gp=application/x-decoy\r\n")
    (data_dir / "QUIBDATA").mkdir(exist_ok=True)
    (data_dir / "QUIBDATA" / "clip.3gp").write_bytes(b"3GP clip")
    part = (b"video/3gpp\x00" + b'\xc0"<clip>\x00', b"3GP clip")
    body = uintvar(1) + uintvar(len(part[0])) + uintvar(len(part[1])) + part[0] + part[1]
    pdu = send_req(to=("bob@example.net",), subject="Clip", content_type=False) + b"\x84\xA3" + body
    web = free_port()
    with sink(tmp_path) as peer:
        relay(WebPort=web, RelayHost=f"127.0.0.1:{peer.port}")
        assert wait_until(lambda: port_answers(web))
        served = exchange(web, b"GET /clip.3gp HTTP/1.0\r\n\r\n")
        assert served.startswith(b"HTTP/1.0 200") and b"\r\nContent-Type: video/3gpp\r\n" in served, served[:300]
        head, answer = post_mms(web, pdu, "/+447700900001=pw")
        assert answer.startswith(bytes.fromhex("8C81985431008D929280")), (head, answer.hex())
        [sent] = peer.wait_for(1)
    mail = email.message_from_string(sent["data"], policy=email.policy.default)
    [clip] = [p for p in mail.iter_parts() if p.get_content_type() == "video/3gpp"]
    assert clip.get_filename() == "clip.3gp", sent["data"][:1500]


def test_an_iso_8859_1_subject_leaves_in_its_own_charset(relay, tmp_path):
    """The subject's charset names its encoded word, and its bytes stay as
    they were sent; a mail reader reads the same words."""
    subject = bytes([0x96, 0x07, 0x84]) + "Grüße".encode("iso-8859-1") + b"\0"
    pdu = send_req(to=("bob@example.net",), subject=None, extra=subject)
    web = free_port()
    with sink(tmp_path) as peer:
        relay(WebPort=web, RelayHost=f"127.0.0.1:{peer.port}")
        assert wait_until(lambda: port_answers(web))
        head, answer = post_mms(web, pdu, "/+447700900001=pw")
        assert answer.startswith(bytes.fromhex("8C81985431008D929280")), (head, answer.hex())
        [sent] = peer.wait_for(1)
    assert re.search(r"^Subject: =\?iso-8859-1\?Q\?Gr=FC=DFe\?=\r?$", sent["data"], re.M), sent["data"][:600]
    assert email.message_from_string(sent["data"], policy=email.policy.default)["Subject"] == "Grüße"


def amr_sample(tmp_path):
    """Half a second of a 440 Hz tone as AMR-NB, made by the relay's own
    converter from a WAV that Python's wave module writes."""
    converter = BIN / "AudioBin" / "converter"
    if not converter.exists():
        pytest.skip("no AMR converter in this build")
    source = tmp_path / "tone.wav"
    with wave.open(str(source), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(8000)
        out.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * n / 8000)))
                                 for n in range(4000)))
    amr = tmp_path / "tone.amr"
    subprocess.run([str(converter), "wav2amr", str(source), str(amr), "MR102"], check=True)
    return amr.read_bytes()


def test_mms_to_email_reaches_postfixs_maildir_with_amr_as_wav(relay, data_dir, tmp_path):
    amr = amr_sample(tmp_path)
    assert amr.startswith(b"#!AMR\n")
    parts = [(b"\x83", b"Hello by mail"), (b"\x0c\x9e\x85photo.jpg\x00", JPEG),
             (b"\x0aaudio/amr\x00\x8evoice.amr\x00", amr)]
    body = uintvar(len(parts)) + b"".join(uintvar(len(h)) + uintvar(len(d)) + h + d for h, d in parts)
    pdu = send_req(to=("bob@example.net",), subject="Picture", content_type=False) + b"\x84\xA3" + body
    web = free_port()
    with maildir_postfix(tmp_path, ["example.net"], port=free_port()) as mta:
        relay(WebPort=web, RelayHost=f"127.0.0.1:{mta.port}", RemovePlusFromEMail="Yes")
        assert wait_until(lambda: port_answers(web))
        head, answer = post_mms(web, pdu, "/+447700900001=pw")
        assert answer.startswith(bytes.fromhex("8C81985431008D929280")), (head, answer.hex())
        [delivered] = mta.wait_for(1)
    mail = email.message_from_bytes(delivered.as_bytes(), policy=email.policy.default)
    assert mail["From"] == "447700900001@example.test" and mail["To"] == "bob@example.net"
    assert mail["Subject"] == "Picture"
    assert not [key for key in mail.keys() if key.upper().startswith("X-QUIB")]
    text, image, audio = mail.iter_parts()
    assert text.get_content().strip() == "Hello by mail"
    assert image.get_filename() == "photo.jpg" and image.get_content() == JPEG
    assert audio.get_content_type() == "audio/wav" and audio.get_filename() == "voice.wav"
    (tmp_path / "got.wav").write_bytes(audio.get_content())
    with wave.open(str(tmp_path / "got.wav")) as got:
        assert (got.getframerate(), got.getnchannels(), got.getnframes()) == (8000, 1, 4000)
    log = "".join(p.read_text(errors="replace") for p in data_dir.rglob("QUIB-*.LOG"))
    assert re.search(r",MMSIN,127\.0\.0\.1,\+447700900001,bob@example\.net,\d{8}/\d{2}/[0-9A-F]{8},"
                     r"[0-9A-F]{8}\.RFC,", log), log
    # The converter's temporary files are gone.
    assert not [p for p in data_dir.rglob("TEMP/*") if p.suffix in (".amr", ".wav")]


def test_mm4_delivery_report_reaches_the_sender_as_a_delivery_indication(relay, data_dir, tmp_path):
    web = free_port()
    relay(WebPort=web)
    assert wait_until(lambda: port_answers(web))
    _, answer = post_mms(web, send_req(to=("+447700900002/TYPE=PLMN",)), "/+447700900001=pw")
    stored = re.search(rb"\x8B(\d{8}/\d{2}/[0-9A-F]{8})@relay\.test\x00", answer)
    assert stored, answer.hex()
    message_id = stored.group(1).decode() + "@relay.test"
    inbox = data_dir / "QUIBIN"
    inbox.mkdir(exist_ok=True)
    (inbox / "0000ABE0.tmp").write_bytes(
        ("Received: from peer.test\r\nX-QUIB-RCPT-TO: system-user\r\nX-QUIB-Received-From: 127.0.0.1\r\n"
         "X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
         "X-Mms-Transaction-ID: \"T9\"\r\n"
         f"X-Mms-Message-ID: \"{message_id}\"\r\nX-Mms-MM-Status-Code: Retrieved\r\n"
         "X-Mms-Originator-System: system-user@peer.test\r\n"
         "To: +447700900001/TYPE=PLMN\r\nFrom: +447700900002/TYPE=PLMN\r\n"
         "Subject: report\r\n\r\n").encode())
    (inbox / "0000ABE0.tmp").rename(inbox / "0000ABE0.RFC")

    # The indication is pushed to the sender's handset: an SMS request file
    # for the gateway whose data holds the PDU after the push header. Its To
    # is the original recipient, whose status it reports.
    def indications():
        found = []
        for request in (data_dir / "Q" / "MMSQ__").glob("*.req"):
            lines = request.read_text(errors="replace").splitlines()
            phone = [line[12:] for line in lines if line.startswith("PhoneNumber=")]
            for line in lines:
                if line.startswith("Data=") and "8C86" in line[5:].upper():
                    data = bytes.fromhex(line[5:])
                    found.append((phone, data[data.index(b"\x8C\x86"):]))
        return found
    assert wait_until(indications, timeout=30)
    [(phone, indication)] = indications()
    assert phone == ["+447700900001"], phone
    fields = mmse(tmp_path, indication, ["message_type", "message_id", "status", "to"])
    assert fields == {"message_type": "0x86", "message_id": message_id, "status": "0x81",
                      "to": "+447700900002/TYPE=PLMN"}, fields
