"""The relay's housekeeping on its first supervisor turn (which runs both the
hourly and the per-minute work): retention of store days and transaction
logs, expiry of the views of delivered messages, orphaned queue status
files, and notification retries queued as request files for the gateway,
which sends them to an SMSC (tools/node/smsc_sim.js)."""

import configparser
import datetime
import os
import time

from conftest import link_settings, read_debug_log, wait_until, write_ini

PDU = "".join("0123456789ABCDEF"[i % 16] for i in range(300))
RECIPIENT = "+447700900123"


def day(offset):
    return (datetime.date.today() + datetime.timedelta(days=offset)).strftime("%Y%m%d")


def status_file(path, status, last_retry="20200101000000", pdu=PDU):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(
        ("[Message]\r\nSender=+4470\r\n"
         f"[Retry]\r\nLastRetry={last_retry}\r\n"
         f"[Recipient Status]\r\n{RECIPIENT}={status}\r\n"
         f"[NotifyPDU]\r\n{RECIPIENT}={pdu}\r\n"
         f"[NotifyID]\r\n{RECIPIENT}=300\r\n").encode())


def make_old(path, minutes):
    stamp = time.time() - minutes * 60
    os.utime(path, (stamp, stamp))


def read_ini(path):
    parser = configparser.ConfigParser()
    parser.optionxform = str
    parser.read(path)
    return parser


def test_first_turn_runs_hourly_and_minute_housekeeping(start_quib, data_dir):
    store = data_dir / "QUIBDATA"
    # Retention: a day past DataRetainDays goes, newer days and other names stay.
    for name in (day(-31), day(-29), "notadate", "20241399"):
        (store / name / "00").mkdir(parents=True)
        (store / name / "00" / "keep.txt").write_bytes(b"k")
    for name in (f"QUIB-{day(-91)}.LOG", f"QUIB-{day(-89)}.LOG", "QUIB-notadate.LOG"):
        (data_dir / name).write_bytes(b"x\r\n")
    # Expiry: a delivered message and its views go, whatever their case.
    hour = store / day(-1) / "10"
    delivered = hour / "AAAA0001.INI"
    status_file(delivered, "Delivered")
    for name in ("aaaa0001.mms", "AAAA0001.wml", "AaAa0001.HTM", "AAAA0001.hdr"):
        (hour / name).write_bytes(b"x")
    (hour / "AAAA0001").mkdir()
    (hour / "AAAA0001" / "part.txt").write_bytes(b"p")
    make_old(delivered, 120)
    pending = hour / "BBBB0002.INI"
    status_file(pending, "Pending")
    (hour / "BBBB0002.MMS").write_bytes(b"m")
    make_old(pending, 120)
    (store / day(-1) / "11").mkdir()     # empty, earlier day: goes
    (store / day(0) / "23").mkdir(parents=True)  # empty, today: stays
    # Orphans in the VASP queue.
    vaspq = data_dir / "VASPQ"
    vaspq.mkdir()
    for name in ("x.ini", "X.MMS", "y.ini"):
        (vaspq / name).write_bytes(b"[A]\r\n")

    start_quib(quib={"QUIB": {"DataRetainDays": "30", "LogRetainDays": "90",
                              "ExpireDynamicLinks": "60", "NotifyRetryAttempts": "3",
                              "Debug": "Yes"}})

    queue = data_dir / "Q" / "MMSQ__"
    names = {f"SAR-{RECIPIENT}-2c-2-1.req", f"SAR-{RECIPIENT}-2c-2-2.req"}
    assert wait_until(lambda: queue.exists() and {p.name for p in queue.iterdir()} == names), \
        read_debug_log(data_dir, "QUIBDEBUG.LOG")[-3000:]
    assert wait_until(lambda: not delivered.exists())
    assert wait_until(lambda: read_ini(pending).get("Retry", "RetryCount", fallback="") == "1")

    assert sorted(p.name for p in store.iterdir()) == sorted(
        [day(-29), day(-1), day(0), "notadate", "20241399"])
    assert sorted(p.name for p in data_dir.glob("QUIB-*.LOG")) == sorted(
        [f"QUIB-{day(-89)}.LOG", "QUIB-notadate.LOG", f"QUIB-{day(0)}.LOG"])
    # The retry count is in place a moment before the writer's ".lock" beside
    # it is removed.
    assert wait_until(lambda: sorted(p.name for p in hour.iterdir()) == ["BBBB0002.INI", "BBBB0002.MMS"]), \
        sorted(p.name for p in hour.iterdir())
    assert sorted(p.name for p in (store / day(-1)).iterdir()) == ["10"]
    assert (store / day(0) / "23").is_dir()
    assert sorted(p.name for p in vaspq.iterdir()) == ["X.MMS", "x.ini"]

    first = (queue / f"SAR-{RECIPIENT}-2c-2-1.req").read_bytes()
    assert first == (f"[SMS]\r\nSubmitUser=localsystem-quib\r\nPhoneNumber={RECIPIENT}\r\n"
                     f"Data={PDU[:256]}\r\nUDH=0B05040B8423F000032C0201\r\n"
                     "pid=00\r\ndcs=F5\r\nBinary=1\r\n").encode()
    second = (queue / f"SAR-{RECIPIENT}-2c-2-2.req").read_bytes()
    assert b"\r\nUDH=0B05040B8423F000032C0202\r\n" in second
    assert f"\r\nData={PDU[256:]}\r\n".encode() in second
    retry = read_ini(pending)["Retry"]
    assert retry["RetryCount"] == "1"
    last = datetime.datetime.strptime(retry["LastRetry"], "%Y%m%d%H%M%S")
    assert abs((datetime.datetime.now() - last).total_seconds()) < 120
    assert "Expiring dynamic link for message" in read_debug_log(data_dir, "QUIBDEBUG.LOG")


def test_delivered_message_is_marked_scanned_and_nothing_is_queued(start_quib, data_dir):
    path = data_dir / "QUIBDATA" / day(0) / "09" / "CCCC0003.INI"
    status_file(path, "Delivered")
    start_quib(quib={"QUIB": {"NotifyRetryAttempts": "3"}})
    assert wait_until(lambda: read_ini(path).has_section("UndeliveredScan"))
    assert read_ini(path)["UndeliveredScan"]["Scanned"] == "Yes"
    assert not (data_dir / "Q" / "MMSQ__").exists()


def test_gateway_sends_the_retried_notification_to_the_smsc(start_quib, start_orviks, data_dir,
                                                             smsc):
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    ini = link_settings(name, {"UserName": "gwuser", "Password": "secret"},
                        {"InitRetryDelay": "1"})
    start_orviks(orvik=ini)
    sim.wait("bind")
    status_file(data_dir / "QUIBDATA" / day(0) / "09" / "DDDD0004.INI", "Pending")
    start_quib(quib={"QUIB": {"NotifyRetryAttempts": "3"}})

    submits = [sim.wait("submit", count=n) for n in (1, 2)]
    got = sorted(bytes.fromhex(s["short_message"]).hex().upper() for s in submits)
    assert got == sorted(["0B05040B8423F000032C0201" + PDU[:256],
                          "0B05040B8423F000032C0202" + PDU[256:]])
    for submit in submits:
        assert submit["destination_addr"] == RECIPIENT.lstrip("+")
        assert submit["data_coding"] == str(0xF5)
        assert int(submit["esm_class"]) & 0x40
    assert wait_until(lambda: not any((data_dir / "Q" / "MMSQ__").glob("*.req")))
