"""HTTP SMSC connections of the gateway against a provider's web interface
(Python http.server on loopback): the request on the wire, success, retries,
answers that fail a message for good, link failures and recovery, settings
changes while running, several sending threads and long messages."""

import collections
import datetime
import os
import re
import socket
import threading
import time
import urllib.request

import pytest

from conftest import (SOURCE, free_port, link_settings, log_text, published_files, queue_file,
                      read_debug_log, wait_until, write_ini)
from http_smsc_peer import peer, self_signed_certificate  # noqa: F401  (peer is a fixture)
from web_helpers import account_record, curl, queue_files, read_lines, submitted_ids, write_accounts

VERSION = re.search(r"project\(zint[^)]*VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
USER_AGENT = f"User-Agent: Zint SMS/MMS Gateway v{VERSION}\r\n"


def orvik(connection, settings=None, extra=None):
    return link_settings(connection, settings, extra)  # "HTTP - " names are their own section


def gone(path, timeout=20):
    return wait_until(lambda: not path.exists(), timeout)


def test_text_message_request_line_headers_and_success(start_orviks, data_dir, peer):
    smsc = peer()
    name = f"HTTP - 127.0.0.1:{smsc.port}"
    path = queue_file(data_dir, "A1B2C3D4.REQ",
                      {"PhoneNumber": "+44 77", "Sender": "+4478", "Data": "Hi there"})
    start_orviks(orvik=orvik(name, {"RemovePlus": "Yes"}))

    assert gone(path), read_debug_log(data_dir)
    [request] = smsc.snapshot()
    assert request.raw.decode() == (
        "GET /?PhoneNumber=4477&Sender=4478&Text=Hi%20there HTTP/1.1\r\n" + USER_AGENT +
        f"Host: 127.0.0.1:{smsc.port}\r\n"
        "Accept: */*\r\n"
        "Connection: close\r\n"
        "\r\n")
    assert wait_until(lambda: f"OK -- {name}" in log_text(data_dir, "SMSOUT-"))
    line = [l for l in log_text(data_dir, "SMSOUT-").splitlines() if "A1B2C3D4.REQ" in l][0]
    assert "Sender=4478" in line and 'Text="Hi there"' in line


def test_retry_and_final_failure(start_orviks, data_dir, peer):
    smsc = peer()
    smsc.answer = lambda r: (500, "busy") if r.query.get("Text") == "retry me" else (200, "ERROR 12")
    name = f"HTTP - 127.0.0.1:{smsc.port}"
    retry = queue_file(data_dir, "R1.REQ", {"PhoneNumber": "111", "Data": "retry me"})
    final = queue_file(data_dir, "F1.REQ", {"PhoneNumber": "222", "Data": "fail me",
                                            "Sender": "333", "ReceiptRequested": "Yes"})
    start_orviks(orvik=orvik(name, {"ParseFailure": "error"}))

    assert gone(final)
    assert (data_dir / "Q" / "F1.ERR").exists()
    assert wait_until(lambda: "stat:REJECTD" in log_text(data_dir, "SMSIN-"))
    assert wait_until(lambda: "HTTPSMSC:  Failure Response from SMSC -- " + name in log_text(data_dir, "SMSOUT-"))
    year = datetime.date.today().year
    failed = data_dir / "STATS" / f"SMSFAILED-{year}.CTR"
    day = datetime.date.today().timetuple().tm_yday - 1

    def failed_count():
        if not failed.exists():
            return 0
        data = failed.read_bytes()
        return int.from_bytes(data[day * 4:day * 4 + 4], "little")

    assert wait_until(lambda: failed_count() == 1)

    expected = ("LastErrorInfo=HTTPSMSC:  Connection failed, HTTP status code = 500. -- " + name)
    assert wait_until(lambda: expected in retry.read_text())
    content = retry.read_text()
    assert content.count("[ErrorDetail]") == 1 and "RetryCount=" in content
    # The log line follows the file's rewrite.
    assert wait_until(lambda: "Retry Pending - HTTPSMSC:  Connection failed, HTTP status code = 500."
                      in log_text(data_dir, "SMSOUT-"))


def test_link_failure_and_recovery(start_orviks, data_dir, peer):
    port = free_port()
    name = f"HTTP - 127.0.0.1:{port}"
    status_file = data_dir / f"HTTP - 127.0.0.1-{port}.ERR"
    # Other links that cannot start fail the same way, each with its own text.
    sections = orvik(name, extra={"InitRetryDelay": "1", "InitRetryDelayMultiplier": "0",
                                  "AlertEMailRecip": "ops@example.com",
                                  "Modem2": "UCP - 127.0.0.1:1", "Modem3": "COM3:"})
    path = queue_file(data_dir, "L1.REQ", {"PhoneNumber": "123", "Data": "later",
                                           "SMSCRoute": name})
    start_orviks(orvik=sections)
    for status, text in [
            ("UCP - 127.0.0.1-1.ERR", "UCP Failure -- Unable to connect to UCP server at 127.0.0.1:1"),
            ("COM3-.ERR", "Modem Failure -- Unable to access modem, ensure that it is powered "
                          "on and passes diagnostic tests.")]:
        assert wait_until(lambda: (data_dir / status).exists()
                          and (data_dir / status).read_text() == text), status

    failure = f"HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:{port}"
    assert wait_until(lambda: status_file.exists() and status_file.read_text() == failure)
    assert wait_until(lambda: f"System,,{name},{failure}" in log_text(data_dir, "SMSOUT-"))

    def mails(word):
        return sum(word in p.read_text(errors="replace")
                   for p in published_files(data_dir / "QUIBOUT", ""))

    assert wait_until(lambda: mails(f"'{name}'.  Interface is not available") == 1, timeout=30)
    assert path.exists()

    smsc = peer(port=port)
    assert gone(path)
    assert len(smsc.snapshot()) == 1
    assert wait_until(lambda: not status_file.exists())
    assert wait_until(lambda: mails(f"'{name}' successfully initiaized") == 1)
    assert mails(f"'{name}'.  Interface is not available") == 1


def test_settings_change_restarts_the_connection(start_orviks, data_dir, peer):
    smsc = peer()
    name = f"HTTP - 127.0.0.1:{smsc.port}"
    sections = orvik(name, {"TemplateText": "/one?t=@@Text@@"})
    first = queue_file(data_dir, "S1.REQ", {"PhoneNumber": "123", "Data": "a"})
    gateway = start_orviks(orvik=sections)
    assert gone(first)

    # The connection looks at its settings while it idles between passes;
    # the next message is queued once it has seen the change. A web
    # submission then ends its wait between passes (a file queued from
    # outside waits for the next look at the queue).
    sections[name]["TemplateText"] = "/two?t=@@Text@@&to=@@PhoneNumber@@"
    write_ini(data_dir / "ORVIK.INI", sections)
    assert wait_until(lambda: "requiring a reconnection" in read_debug_log(data_dir), 60)
    second = queue_file(data_dir, "S2.REQ", {"PhoneNumber": "456", "Data": "b"})
    with urllib.request.urlopen(f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=789&Text=c",
                                timeout=30) as reply:
        assert reply.status == 200
    assert gone(second)
    assert wait_until(lambda: len(smsc.snapshot()) == 3)
    paths = [r.path for r in smsc.snapshot()]
    assert paths[0] == "/one?t=a"
    assert sorted(paths[1:]) == ["/two?t=b&to=456", "/two?t=c&to=789"]


def test_three_threads_send_every_message_once(start_orviks, data_dir, peer):
    smsc = peer(keep_alive=True)
    name = f"HTTP - 127.0.0.1:{smsc.port}"
    count = 90
    files = [queue_file(data_dir, f"T{n:04d}.REQ", {"PhoneNumber": "123", "Data": f"m{n}"},
                        sub="" if n % 3 else "bob/")
             for n in range(count)]
    start_orviks(orvik=orvik(name, {"ThreadCount": "3", "UseKeepAlive": "Yes"}))

    assert wait_until(lambda: not any(f.exists() for f in files), timeout=60)
    texts = collections.Counter(r.query["Text"] for r in smsc.snapshot())
    assert len(texts) == count and set(texts.values()) == {1}

    def starts():
        return [l for l in read_debug_log(data_dir).split("\r\n")
                if "ThreadProcessModem:  " + name in l]

    # Each thread logs its start when it first runs, which on a busy machine
    # may be after the other two have sent everything.
    assert wait_until(lambda: len(starts()) == 3), starts()
    # Kept alive: far fewer connections than messages.
    assert len({r.client_port for r in smsc.snapshot()}) < count // 2


def test_long_message_sent_as_one(start_orviks, data_dir, peer):
    smsc = peer()
    name = f"HTTP - 127.0.0.1:{smsc.port}"
    # Together longer than one queue file's Data may be.
    parts = ["a" * 3000 + " ", "b" * 3000 + " ", "c" * 3000]
    for n, part in enumerate(parts, 1):
        queue_file(data_dir, f"SAR-4477-1a-3-{n}.req",
                   {"PhoneNumber": "4477", "Data": part, "UDH": f"0500037F03{n:02X}"})
    # A message one of whose two segments never arrived, queued long ago.
    lonely = queue_file(data_dir, "SAR-4488-2b-2-1.req",
                        {"PhoneNumber": "4488", "Data": "half", "UDH": "0500037E0201"})
    old = time.time() - 3 * 86400
    os.utime(lonely, (old, old))
    start_orviks(orvik=orvik(name, {"SendLongMessage": "Yes"}))

    assert wait_until(lambda: not list((data_dir / "Q").glob("SAR-4477-*.req")), timeout=20)
    texts = [r.query.get("Text") for r in smsc.snapshot()]
    assert texts == ["".join(parts)]
    assert gone(lonely)
    assert (data_dir / "Q" / "SAR-4488-2b-2-1.ERR").exists()
    assert "still missing a segment" in read_debug_log(data_dir)


def test_tls_with_basic_authorization_and_a_plain_proxy_from_a_bound_address(start_orviks, data_dir, tmp_path, peer):
    secure = peer(tls=self_signed_certificate(tmp_path))
    proxy = peer()
    tls_name = f"HTTP - 127.0.0.1:{secure.port}"
    proxied_name = "HTTP - sms.invalid:8080"
    sections = {
        "ORVIK": {"Modem1": tls_name, "Modem2": proxied_name, "Debug": "Yes"},
        tls_name: {"UseSSL": "Yes", "HTTPUseAuth": "Yes", "UserName": "acct",
                   "Password": "s3cret", "TemplateText": "/send?u=@@UserName@@&t=@@Text@@"},
        proxied_name: {"HTTPProxy": f"127.0.0.1:{proxy.port}", "BindIP": "127.0.0.2"},
    }
    over_tls = queue_file(data_dir, "P1.REQ", {"PhoneNumber": "123", "Data": "secret",
                                               "SMSCRoute": tls_name})
    via_proxy = queue_file(data_dir, "P2.REQ", {"PhoneNumber": "456", "Data": "hop",
                                                "SMSCRoute": proxied_name})
    start_orviks(orvik=sections)

    assert gone(over_tls) and gone(via_proxy), read_debug_log(data_dir)
    [request] = secure.snapshot()
    assert request.raw.decode() == (
        "GET /send?u=acct&t=secret HTTP/1.1\r\n" + USER_AGENT +
        f"Host: 127.0.0.1:{secure.port}\r\n"
        "Authorization: Basic YWNjdDpzM2NyZXQ=\r\n"
        "Accept: */*\r\nConnection: close\r\n\r\n")
    [request] = proxy.snapshot()
    assert request.client_host == "127.0.0.2"
    assert request.raw.decode() == (
        "GET http://sms.invalid:8080/?PhoneNumber=456&Sender=&Text=hop HTTP/1.1\r\n" + USER_AGENT +
        "Accept: */*\r\nConnection: close\r\n\r\n")
    # The password never reaches the debug log.
    assert "YWNjdDpzM2NyZXQ=" not in read_debug_log(data_dir)


def test_backup_connection_stands_in_while_its_primary_fails(start_orviks, data_dir, peer):
    backup = peer()
    primary_port = free_port()
    primary = f"HTTP - 127.0.0.1:{primary_port}"
    backup_name = f"HTTP - 127.0.0.1:{backup.port}"
    sections = {
        "ORVIK": {"Modem1": primary, "Modem2": backup_name, "Debug": "Yes",
                  "InitRetryDelay": "1", "InitRetryDelayMultiplier": "0"},
        primary: {},
        backup_name: {"BackupForRoute": primary},
    }
    message = queue_file(data_dir, "B1.REQ", {"PhoneNumber": "123", "Data": "via backup",
                                              "SMSCRoute": primary})
    start_orviks(orvik=sections)

    assert gone(message), read_debug_log(data_dir)
    assert [r.query["Text"] for r in backup.snapshot()] == ["via backup"]
    log = read_debug_log(data_dir)
    assert f"Route {backup_name} is a backup for {primary}" in log
    assert f"Activating backup route {backup_name} for {primary}" in log

    # The primary works again: the backup goes back to waiting.
    peer(port=primary_port)
    assert wait_until(lambda: read_debug_log(data_dir).count(
        f"Route {backup_name} is a backup for {primary}") == 2)


class DrippingSmsc:
    """An HTTP SMSC that reads each request and then answers one byte every
    half second (a body of 100000 octets announced), for ever."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.requests = []
        self.stopped = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._drip, args=(conn,), daemon=True).start()

    def _drip(self, conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            self.requests.append(request)
            answer = b"HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + b"O" * 100000
            for i in range(len(answer)):
                if self.stopped.wait(0.5):
                    return
                try:
                    conn.sendall(answer[i:i + 1])
                except OSError:
                    return

    def close(self):
        self.stopped.set()
        self.listener.close()


def test_dripping_answer_is_given_up_within_the_response_time_limit(start_orviks, data_dir):
    smsc = DrippingSmsc()
    try:
        name = f"HTTP - 127.0.0.1:{smsc.port}"
        path = queue_file(data_dir, "D1.REQ", {"PhoneNumber": "111", "Data": "drip"})
        gateway = start_orviks(orvik=orvik(name, {"ResponseTimeLimit": "2"}))
        # Each read gets a byte in time; only the limit on the whole answer
        # ends the exchange, and the message waits for its retry.
        sent = lambda: [r for r in smsc.requests if b"Text=drip" in r]
        assert wait_until(lambda: len(sent()) >= 2, 90), read_debug_log(data_dir)[-3000:]
        assert "Response not complete within 2 s" in read_debug_log(data_dir)
        assert path.exists()
        assert f"OK -- {name}" not in log_text(data_dir, "SMSOUT-")
        gateway.request_stop()
        assert gateway.wait_exit(60) == 0, gateway.stderr_text()[-3000:]
    finally:
        smsc.close()


@pytest.mark.parametrize("template, remembered", [
    # @@MessageID@@ in the request: the gateway's own id is remembered, and
    # the provider's in the answer is not read.
    ("/send?to=@@PhoneNumber@@&text=@@Text@@&ref=@@MessageID@@", "own"),
    # Without it: the provider's id after MessageIDResponsePrefix.
    ("/send?to=@@PhoneNumber@@&text=@@Text@@", "provider"),
], ids=["own-id", "provider-id"])
def test_receipt_reported_over_the_web_port_reaches_the_sender_and_the_log(
        start_orviks, data_dir, peer, template, remembered):
    """A provider reports a receipt with ReceiptMessageId under a login of
    its own; the account that sent the message (it may log in over SMPP, so
    it receives) gets it in its queue, and SMSIN has its line."""
    smsc = peer()
    smsc.answer = lambda r: (200, "OK MessageID=prov-77")
    name = f"HTTP - 127.0.0.1:{smsc.port}"
    write_accounts(data_dir, account_record("shop", "S3cret", smpp=True),
                   account_record("provider", "pw"))
    gateway = start_orviks(orvik=orvik(name, {"TemplateText": template, "TrackHTTPReceipts": "Yes"},
                                       {"WebAuth": "Yes"}))
    base = f"http://127.0.0.1:{gateway.web_port}/"
    reply = curl(base + "?PhoneNumber=447700900123&Text=hi&ReceiptRequested=Yes", "-u", "shop:S3cret")
    [(message_id, _)] = submitted_ids(reply)
    own = message_id.rsplit(".", 1)[0]
    assert wait_until(lambda: f"OK -- {name}" in log_text(data_dir, "SMSOUT-"))
    known, unknown = (own, "prov-77") if remembered == "own" else ("prov-77", own)

    report = base + "?ReceiptMessageId={}&ReceiptDelivered=Yes"
    assert curl(report.format(unknown), "-u", "provider:pw").status == 400
    assert curl(report.format(known), "-u", "provider:pw").status == 200
    account = data_dir / "USERS" / "shop"
    assert wait_until(lambda: queue_files(account)), read_debug_log(data_dir)[-3000:]
    [receipt] = queue_files(account)
    keys = read_lines(account / "Q" / receipt)
    assert f"ReceiptMessageId={own}" in keys and "ReceiptDelivered=Yes" in keys
    assert wait_until(lambda: f"SMSCReceiptMsgId={own};SMSCReceiptMsgIdOrig={known}"
                      in log_text(data_dir, "SMSIN-")), log_text(data_dir, "SMSIN-")
    [line] = log_text(data_dir, "SMSIN-").splitlines()
    assert line.split(",")[1:3] == ["447700900123", "HTTP"], line
