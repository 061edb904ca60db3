"""Black-box tests of the gateway's core services, seen from outside the
running program: the connection tables logged at start, the queue-size
gauges, alert mail files for the relay's outbound mail queue, the unique-id
counter across restarts, the once-a-day report of a taken web port, events in
syslog, and the hourly purge of old logs and data files."""

import contextlib
import datetime
import email
import email.policy
import email.utils
import os
import socket
import struct
import time

import pytest

from conftest import ORVIKS_READY, free_port, wait_until

ALERT_RECIPIENT = "ops@example.com"


def alert_settings(**extra):
    values = {"AlertEMailRecip": ALERT_RECIPIENT, "MessageIDPrefix": "GW"}
    values.update(extra)
    return values


def mails(data_dir):
    """The alert mail files in QUIBOUT, oldest name first."""
    return sorted((data_dir / "QUIBOUT").glob("*.RFC"))


def parse_mail(path):
    return email.message_from_bytes(path.read_bytes(), policy=email.policy.default)


def age_days(path, days):
    then = time.time() - days * 86400
    os.utime(path, (then, then))


def test_startup_logs_the_route_table_of_every_connection(start_orviks):
    gateway = start_orviks(orvik={
        "ORVIK": {"Modem2": "SMPP - 127.0.0.1:1", "Modem3": "COM[7]"},
        "SMPP - 127.0.0.1:1": {"Route1": "44*", "Route2": "!447*", "Route4": "1*",
                               "PhoneNumber": "111, 222"},
        "Modem - COM\\x5B7\\x5D": {"Route1": "49*"},
        "SMPP - 127.0.0.1:2": {"Route1": "33*"},  # a section no Modem key names
    })
    for line in ("preferred routing = 44*,SMPP - 127.0.0.1:1",
                 "preferred routing = !447*,SMPP - 127.0.0.1:1",
                 "preferred routing = 49*,COM[7]",
                 "preferred sender = 111,SMPP - 127.0.0.1:1",
                 "preferred sender = 222,SMPP - 127.0.0.1:1"):
        gateway.wait_for(line)
    errors = gateway.stderr_text()
    assert "1*,SMPP" not in errors        # Route3 is empty: Route4 is never read
    assert "33*" not in errors


def test_queue_gauges_are_fresh_counter_files_after_start(start_orviks, data_dir):
    stats = data_dir / "STATS"
    stats.mkdir()
    (stats / "SMSQSIZE.CTR").write_bytes(b"\x07" * 1464)
    start_orviks()
    for name in ("SMSQSIZE.CTR", "SMSINQSIZE.CTR", "SMSRCPTQSIZE.CTR"):
        assert (stats / name).read_bytes() == bytes(1464), name
    today = datetime.date.today().strftime("%Y%m%d")
    assert wait_until(lambda: (data_dir / f"SMSOUT-{today}.LOG").exists())


def test_start_and_stop_are_mailed_and_unique_ids_survive_restarts(start_orviks, data_dir):
    (data_dir / "UID.DAT").write_bytes(struct.pack("<I", 0x1000))
    gateway = start_orviks(orvik={"ORVIK": alert_settings(DisableEventLog="Yes")},
                           quib={"QUIB": {"DomainName": "mms.example.com"}})
    assert wait_until(lambda: mails(data_dir))
    # The first id after a restart is the stored counter + 1000.
    assert [p.name for p in mails(data_dir)] == ["GW000013E8.RFC"]
    started = parse_mail(mails(data_dir)[0])
    assert started["To"] == ALERT_RECIPIENT
    assert started["X-QUIB-RCPT-TO"] == ALERT_RECIPIENT
    assert started["From"] == "zintsms@mms.example.com"
    assert started["Subject"].strip() == "ZintSMS Alert - Information"
    sent = email.utils.parsedate_to_datetime(started["Date"])
    assert abs((sent - datetime.datetime.now(datetime.timezone.utc)).total_seconds()) < 300
    body = started.get_content()
    assert "service started." in body and " @ " in body.splitlines()[-1]

    gateway.request_stop()
    assert gateway.wait_exit() == 0
    names = [p.name for p in mails(data_dir)]
    assert names == ["GW000013E8.RFC", "GW000013E9.RFC"]
    assert "service stopped." in parse_mail(mails(data_dir)[1]).get_content()
    # Saved at shutdown before the stop mail took its id; the next start
    # still begins far above every id used.
    assert struct.unpack("<I", (data_dir / "UID.DAT").read_bytes()) == (0x13E8,)

    start_orviks(orvik={"ORVIK": alert_settings(DisableEventLog="Yes")})
    assert wait_until(lambda: len(mails(data_dir)) == 3)
    assert mails(data_dir)[2].name == "GW000017D0.RFC"  # 0x13E8 + 1000


@contextlib.contextmanager
def fake_syslog():
    """A datagram socket at /dev/log standing in for the system logger, when
    no logger runs here."""
    path = "/dev/log"
    if os.path.exists(path):
        pytest.skip("a system logger owns /dev/log")
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        receiver.bind(path)
    except OSError as error:
        receiver.close()
        pytest.skip(f"cannot listen on /dev/log: {error}")
    receiver.settimeout(0.2)
    try:
        yield receiver
    finally:
        receiver.close()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


def test_events_reach_syslog_as_zintsms(start_orviks):
    with fake_syslog() as receiver:
        start_orviks()
        received = []
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not any(b"service started." in m for m in received):
            with contextlib.suppress(socket.timeout):
                received.append(receiver.recv(65536))
    event = next(m for m in received if b"service started." in m)
    assert b"ZintSMS[" in event
    assert event.startswith(b"<30>")  # daemon facility, information


def test_taken_web_port_is_reported_once_a_day(start_orviks, data_dir):
    port = free_port()
    blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blocker.bind(("0.0.0.0", port))
    blocker.listen(1)
    try:
        settings = {"ORVIK": alert_settings(WebPort=str(port), DisableEventLog="Yes")}
        for attempt in range(2):
            gateway = start_orviks(orvik=settings, ready=False)
            assert gateway.wait_exit(timeout=60) == 255
            assert "unable to allocate web port" in gateway.stderr_text()
            assert ORVIKS_READY not in gateway.stderr_text()
    finally:
        blocker.close()
    assert (data_dir / "SOCKET.ERR").exists()
    reports = [p for p in mails(data_dir)
               if "unable to allocate web port" in parse_mail(p).get_content()]
    assert len(reports) == 1
    assert parse_mail(reports[0])["Subject"].strip() == "ZintSMS Alert - ERROR"


def test_old_logs_and_data_files_are_purged_while_newer_ones_stay(start_orviks, data_dir):
    today = datetime.date.today()

    def log(prefix, days_ago, folder=data_dir):
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / f"{prefix}{today - datetime.timedelta(days=days_ago):%Y%m%d}.LOG"
        path.write_text("x")
        return path

    old = [log("SMSOUT-", 31), log("SMSWEB-", 400), log("SMS-", 31, data_dir / "USERS" / "bob")]
    new = [log("SMSIN-", 30), log("SMS-", 1, data_dir / "USERS" / "bob")]
    queue = data_dir / "Q" / "sub"
    queue.mkdir(parents=True)
    (queue / "OLD.ERR").write_text("x")
    age_days(queue / "OLD.ERR", 4)
    (queue / "NEW.ERR").write_text("x")
    age_days(queue / "NEW.ERR", 2)

    start_orviks(orvik={"ORVIK": {"LogRetainDays": "30"}})
    assert wait_until(lambda: not any(p.exists() for p in old)), [p for p in old if p.exists()]
    assert wait_until(lambda: not (queue / "OLD.ERR").exists())
    assert all(p.exists() for p in new)
    assert (queue / "NEW.ERR").exists()
