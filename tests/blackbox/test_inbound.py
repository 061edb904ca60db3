"""Black-box tests of inbound processing: received message files in SMS-IN
(as the web interface's simulated messages and other applications drop
them) are routed to local accounts, joined when they are parts of a long
message, and answered by 2-way commands: an HTTP request to a Python
http.server on loopback, a local program, or an e-mail whose mail file
Python's email package reads."""

import email
import email.policy
import http.server
import os
import pathlib
import subprocess
import threading
import urllib.parse

import pytest

from conftest import published_files, log_text, read_debug_log, wait_until

SMS_IN = "SMS-IN"


def drop(data_dir, name, lines):
    """Publishes an inbound file the way every writer does: a temporary name
    first, then a rename."""
    directory = pathlib.Path(data_dir) / SMS_IN
    directory.mkdir(exist_ok=True)
    temporary = directory / (".tmp-" + name)
    temporary.write_bytes(("[SMS-IN]\r\n" + "".join(f"{line}\r\n" for line in lines)).encode())
    os.replace(temporary, directory / name)


files = published_files


def queued_replies(data_dir):
    return [p.read_bytes().decode() for p in files(pathlib.Path(data_dir) / "Q", ".req")]


def key(text, name):
    for line in text.split("\r\n"):
        if line.startswith(name + "="):
            return line[len(name) + 1:]
    return None


@pytest.fixture
def command_server():
    """An HTTP server on loopback that records each request's path and
    answers "Your balance is 5" as text/plain (or, on /say, its "text")."""
    requests = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            requests.append(self.path)
            body = b"  Your balance is 5"
            if self.path.startswith("/say?"):  # answers the text it is given
                body = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["text"][0]
                body = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server.server_address[1], requests
    server.shutdown()
    server.server_close()


def test_message_for_a_routed_account_ends_in_its_queue(start_orviks, data_dir):
    start_orviks(orvik={"Inbound SMS Routing": {"alice": "44*,!447*"}})
    drop(data_dir, "00000001.in", ["Sender=111", "PhoneNumber=4412", "Data=to alice",
                                   "ModemName=SMPP - 127.0.0.1:2775"])
    drop(data_dir, "00000002.in", ["Sender=111", "PhoneNumber=4471", "Data=excluded"])
    queue = data_dir / "USERS" / "alice" / "Q"
    assert wait_until(lambda: files(queue, ".req") and files(data_dir / SMS_IN, ".SMS"))
    text = files(queue, ".req")[0].read_bytes().decode()
    assert text.startswith("[SMS]\r\n")
    assert key(text, "PhoneNumber") == "4412" and key(text, "Data") == "to alice"
    # The log line and the removal of the received files follow the files
    # they wrote.
    assert wait_until(lambda: "OK -- LocalUser:alice" in log_text(data_dir, "SMSOUT-"))
    kept = files(data_dir / SMS_IN, ".SMS")
    assert [key(p.read_bytes().decode(), "Data") for p in kept] == ["excluded"]
    assert wait_until(lambda: not files(data_dir / SMS_IN, ".in"))


def test_url_command_gets_its_answer_back_as_a_reply(start_orviks, data_dir, command_server):
    port, requests = command_server
    start_orviks(orvik={"ORVIK": {
        "ReceiveSMSCommand1":
            f"bal*\thttp://127.0.0.1:{port}/q?from=@@SENDER@@&to=@@RECIP@@&text=@@SMS@@\tYes",
    }})
    drop(data_dir, "00000001.in", ["Sender=+447700900001", "PhoneNumber=1234",
                                   "Data=balance please & thanks"])
    assert wait_until(lambda: queued_replies(data_dir))
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(requests[0]).query)
    assert query == {"from": ["+447700900001"], "to": ["1234"], "text": ["please & thanks"]}
    reply = queued_replies(data_dir)[0]
    assert key(reply, "SubmitUser") == "localsystem-2way"
    assert key(reply, "PhoneNumber") == "+447700900001"
    assert key(reply, "Sender") == "1234"
    assert key(reply, "Data") == "Your balance is 5"
    assert wait_until(lambda: not files(data_dir / SMS_IN, ".in"))


@pytest.mark.parametrize("name, lines", [
    ("00000001.rec", ["ReceiptDelivered=Yes", "ReceiptMessageId=A1B2C3"]),
    ("00000001.in", ["ReceiptFailed=Yes"]),  # a receipt without its message id
], ids=["rec", "in"])
def test_catch_all_command_sees_a_receipt_but_sends_no_reply(start_orviks, data_dir,
                                                            command_server, name, lines):
    port, requests = command_server
    start_orviks(orvik={"ORVIK": {
        "Debug": "Yes", "ReceiveSMSCommand1": f"*\thttp://127.0.0.1:{port}/q?text=@@TEXT@@\tYes",
    }})
    drop(data_dir, name, ["Sender=+447700900001", "PhoneNumber=1234",
                          "Data=id:A1B2C3 sub:001 dlvrd:001 stat:DELIVRD", *lines])
    assert wait_until(lambda: requests), read_debug_log(data_dir)[-3000:]
    assert "stat:DELIVRD" in urllib.parse.unquote(requests[0])
    assert wait_until(lambda: not files(data_dir / SMS_IN, name[-4:]))
    # A message after it is answered: what is queued by then is all there is.
    drop(data_dir, "00000002.in", ["Sender=+447700900002", "PhoneNumber=1234", "Data=hello"])
    assert wait_until(lambda: queued_replies(data_dir))
    assert wait_until(lambda: not files(data_dir / SMS_IN, ".in"))
    replies = queued_replies(data_dir)
    assert [key(r, "PhoneNumber") for r in replies] == ["+447700900002"], replies
    assert "No reply is sent in answer to a delivery receipt" in read_debug_log(data_dir)


@pytest.mark.parametrize("command", [
    "hours\t/bin/echo \"We are open 9 to 17, Mon-Sat  \"\tYes",
    "hours\thttp://127.0.0.1:{port}/say?text=We%20are%20open%209%20to%2017,%20Mon-Sat%20%0D%0A\tYes",
], ids=["program", "url"])
def test_command_answer_is_sent_without_its_trailing_line_end(start_orviks, data_dir,
                                                              command_server, command):
    port, _ = command_server
    start_orviks(orvik={"ORVIK": {"ReceiveSMSCommand1": command.format(port=port)}})
    drop(data_dir, "00000001.in", ["Sender=447700", "PhoneNumber=1234", "Data=hours"])
    assert wait_until(lambda: queued_replies(data_dir)), read_debug_log(data_dir)[-3000:]
    [reply] = queued_replies(data_dir)
    assert key(reply, "Data") == "We are open 9 to 17, Mon-Sat", reply


def test_long_program_output_is_split_into_segments(start_orviks, data_dir):
    start_orviks(orvik={"ORVIK": {
        "ReceiveSMSCommand1": "repeat\t/usr/bin/printf %0200d 7\tYes",
    }})
    drop(data_dir, "00000001.in", ["Sender=447700", "PhoneNumber=1234", "Data=repeat"])
    assert wait_until(lambda: len(queued_replies(data_dir)) == 2)
    parts = sorted(queued_replies(data_dir), key=lambda t: key(t, "UDH"))
    udhs = [key(p, "UDH") for p in parts]
    assert udhs[0][:6] == "050003" and udhs[0][6:8] == udhs[1][6:8]
    assert [u[8:] for u in udhs] == ["0201", "0202"]
    assert all(key(p, "SubmitUser") == "localsystem-2way" and key(p, "Binary") == "1" for p in parts)


def test_mail_command_writes_a_mail_file(start_orviks, data_dir):
    start_orviks(orvik={"ORVIK": {
        "ReceiveSMSCommand1": "mail\tmailto:ops@example.com?cc=boss@example.com&subject=SMS%20from%20@@SENDER@@",
    }}, quib={"QUIB": {"SMSDomainName": "sms.example.net"}})
    drop(data_dir, "00000001.in", ["Sender=447700", "PhoneNumber=1234",
                                   "Data=mail the printer is on fire\\nsecond line"])
    mails = lambda: files(data_dir / "QUIBOUT", ".RFC")
    assert wait_until(mails)
    message = email.message_from_bytes(mails()[0].read_bytes(), policy=email.policy.default)
    assert message["From"] == "447700@sms.example.net"
    assert message["To"] == "ops@example.com"
    assert message["Cc"] == "boss@example.com"
    assert message["Subject"] == "SMS from 447700"
    assert message.get_content_type() == "text/plain"
    assert message.get_content().replace("\r\n", "\n") == "mail the printer is on fire\nsecond line\n"


def test_mail_to_the_first_word_goes_to_that_one_address(start_orviks, data_dir):
    start_orviks(orvik={"ORVIK": {"ReceiveSMSCommand1": "*\tmailto:@@SMSPREFIX@@"}},
                 quib={"QUIB": {"SMSDomainName": "sms.example.net"}})
    drop(data_dir, "00000001.in", ["Sender=447700", "PhoneNumber=1234",
                                   "Data=a@b.test,c@d.test?bcc=e@f.test&to=g@h.test body"])
    mails = lambda: files(data_dir / "QUIBOUT", ".RFC")
    assert wait_until(mails)
    message = email.message_from_bytes(mails()[0].read_bytes(), policy=email.policy.default)
    assert message.get_all("To") == ["a@b.test"]
    assert message["Cc"] is None and message["Bcc"] is None
    assert message.get_content().strip() == "body"


def test_console_shows_no_received_text_nor_reply(start_orviks, data_dir, command_server):
    """With Debug off the console still names each 2-way command that runs,
    with its addressing values, but never the received text (wherever a
    command puts it: query, path, argument, mail subject) nor the answer
    that goes back as a reply."""
    port, _ = command_server
    gateway = start_orviks(orvik={"ORVIK": {
        "ReceiveSMSCommand1":
            f"bal*\thttp://127.0.0.1:{port}/q/@@SMSPREFIX@@?from=@@SENDER@@&text=@@SMS@@\tYes",
        "ReceiveSMSCommand2": "ech*\t/bin/echo @@FULLSMS@@ -- @@SENDER@@\tYes",
        "ReceiveSMSCommand3": "mail*\tmailto:ops@example.com?subject=@@SMS@@",
    }})
    for n, text in enumerate(["balance Zq7code words", "echo Xk4secret", "mailme Pq2subject"], 1):
        drop(data_dir, f"0000000{n}.in", ["Sender=447700900001", "PhoneNumber=1234", "Data=" + text])
    assert wait_until(lambda: len(queued_replies(data_dir)) == 2
                      and files(data_dir / "QUIBOUT", ".RFC")
                      and gateway.stderr_text().count("Executing ") == 3), gateway.stderr_text()[-3000:]
    replies = sorted(key(r, "Data") for r in queued_replies(data_dir))
    assert replies[0] == "Your balance is 5" and replies[1].startswith("echo Xk4secret -- 4477")
    assert wait_until(lambda: not files(data_dir / SMS_IN, ".in"))
    console = gateway.stderr_text()
    assert f"Executing http://127.0.0.1:{port}/q/****?from=447700900001&text=****" in console
    assert "Executing /bin/echo **** -- 447700900001" in console
    assert "Executing mailto:ops@example.com?subject=****" in console
    for shown in ["balance", "Zq7code", "words", "Xk4secret", "Pq2subject"]:
        assert shown not in console, (shown, console[-4000:])


def test_long_message_parts_out_of_order_are_joined(start_orviks, data_dir):
    start_orviks()
    inbound = data_dir / SMS_IN
    texts = {1: "The quick ", 2: "brown fox ", 3: "jumps."}
    for n, seq in enumerate((3, 1, 1, 2)):  # out of order, one part twice, one at a time
        drop(data_dir, f"0000000{n}.in",
             ["Sender=44-7700", "PhoneNumber=1234", f"UDH=0500031C030{seq}", f"Data={texts[seq]}"])
        assert wait_until(lambda: not files(inbound, ".in"))
    joined = lambda: [p.read_bytes().decode() for p in files(inbound, ".SMS")
                      if key(p.read_bytes().decode(), "Sender") == "44-7700"]
    assert wait_until(joined)
    # A later message taken in shows that the duplicate part is behind us.
    drop(data_dir, "00000009.in", ["Sender=4499", "PhoneNumber=1234", "Data=later"])
    assert wait_until(lambda: len(files(inbound, ".SMS")) > len(joined())
                      and not files(inbound, ".in"))
    [text] = joined()
    assert key(text, "Data") == "The quick brown fox jumps."
    assert key(text, "Sender") == "44-7700"
    assert key(text, "UDH") is None
    assert not files(inbound, ".SAR") and not files(inbound, ".in")


def test_waiting_parts_are_not_opened_again_until_a_part_arrives(start_orviks, data_dir):
    """A long message missing a part costs nothing while it waits: over many
    sweeps of the inbound worker, strace sees the inbound directory read but
    not one .SAR file opened; the missing part then completes it at once."""
    gateway = start_orviks(orvik={"ORVIK": {"Debug": "Yes"}})
    inbound = data_dir / SMS_IN
    texts = {1: "Waiting ", 2: "costs ", 3: "nothing."}
    for n, seq in enumerate((1, 2)):
        drop(data_dir, f"0000000{n}.in",
             ["Sender=4455", "PhoneNumber=1234", f"UDH=0500032A030{seq}", f"Data={texts[seq]}"])
        assert wait_until(lambda: not files(inbound, ".in"))
    assert len(files(inbound, ".SAR")) == 2

    def sweeps():
        return read_debug_log(data_dir).count("End scan loop")

    # The sweeps after the second part have looked at the set once.
    seen = sweeps()
    assert wait_until(lambda: sweeps() >= seen + 4, 60)
    trace = data_dir.parent / "opens.strace"
    strace = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", str(trace),
                               "-p", str(gateway.pid)], stderr=subprocess.PIPE, text=True)
    try:
        assert wait_until(lambda: trace.exists() and trace.stat().st_size > 0, 60)
        start = sweeps()
        assert wait_until(lambda: sweeps() >= start + 10, 120)
    finally:
        strace.terminate()
        strace.wait(timeout=30)
    opens = trace.read_text()
    assert SMS_IN + "/" in opens  # the sweeps did read the directory
    assert [l for l in opens.splitlines() if ".SAR" in l.upper()] == []

    drop(data_dir, "00000009.in",
         ["Sender=4455", "PhoneNumber=1234", "UDH=0500032A0303", f"Data={texts[3]}"])
    joined = lambda: [p.read_bytes().decode() for p in files(inbound, ".SMS")
                      if key(p.read_bytes().decode(), "Sender") == "4455"]
    assert wait_until(joined, 60)
    assert key(joined()[0], "Data") == "Waiting costs nothing."
    assert not files(inbound, ".SAR")
