"""The delivery engine end to end through the running programs: an MM1
submission to quib for a handset is stored, counted and charged, its
notification leaves as binary SMS through orviks to the SMSC simulator
(judged by tshark's wsp and mmse dissectors), and the handset's retrieval
marks it Delivered. Beside it, the engine's other verdicts on one relay: a
provider route gets a VASP queue entry, a blocked route, a sender over
quota and a refusal of the accounting application leave nothing behind."""

import concurrent.futures
import configparser
import contextlib
import email
import socket
import struct
import sys
import time

import pytest

from conftest import SOURCE, free_port, link_settings, need_program, wait_until, write_ini
from mms_peers import mmse, mmse_each, port_answers
from test_relay_handsets import fetch, wsp_fields
from test_relay_mm1 import mms_user, post_mms
from test_services import fake_syslog

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402

SENDER, HANDSET = "+4477001", "+4477002"


def fixture(to=HANDSET, subject="Hi"):
    """The 43-octet m-send-req 1.0 (To "+4477002", Subject "Hi", text/plain
    "hello" named t.txt), for another To or Subject when given."""
    return (bytes.fromhex("8C80985431008D9089018197") + to.encode() + b"\0" + b"\x96" + subject.encode() + b"\0"
            + bytes.fromhex("84A3 01 08 05 83 8E742E74787400 68656C6C6F".replace(" ", "")))


def relay_settings(port, accounting, day_limit=1):
    quib = {"WebPort": str(port), "HostName": "relay.test", "DomainName": "example.test", "Debug": "Yes",
            "MMSAccountingURL": accounting.url, "DefaultMsgLimitPerDay": str(day_limit),
            "DefaultMsgLimitPerMonth": "10"}
    return {"QUIB": quib, "Outbound MMS Routing": {"acme": "+4478*", "block": "+4479*"}}


def start_relay(start_quib, data_dir, accounting, senders, orvik=None, day_limit=1):
    users = [mms_user(number, "pw", 0x90) for number in senders + [HANDSET]]
    (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(users))
    for route, protocol in (("acme", "MM7"), ("block", "BlockMessage")):
        (data_dir / "VASPOUT" / route).mkdir(parents=True, exist_ok=True)
        write_ini(data_dir / "VASPOUT" / route / "VASP.INI", {"VASP": {"Protocol": protocol}})
    port = free_port()
    start_quib(orvik=orvik, quib=relay_settings(port, accounting, day_limit))
    assert wait_until(lambda: port_answers(port))
    return port


def submit(port, sender, to, subject="Hi"):
    """The m-send-conf answering an MM1 submission of the fixture."""
    head, body = post_mms(port, fixture(to, subject), f"/{sender}=pw")
    assert head.startswith("HTTP/1.0 200 OK"), head
    return body


def accepted_id(tmp_path, body, fields=None):
    """The store id of an accepted m-send-conf; fields: tshark's reading of
    it when already read."""
    fields = fields or mmse(tmp_path, body, ["response_status", "message_id"])
    assert fields["response_status"] == "0x80", (fields, body.hex())
    assert fields["message_id"].endswith("@relay.test")
    return fields["message_id"][:-len("@relay.test")]


def status_of(data_dir, store_id, section="Recipient Status"):
    parser = configparser.ConfigParser(strict=False)
    parser.optionxform = str
    parser.read_string((data_dir / "QUIBDATA" / (store_id + ".INI")).read_text())
    return dict(parser[section]) if parser.has_section(section) else {}


def written(data_dir):
    """Every file of the store, the gateway's queues and the VASP queue."""
    return {p for d in ("QUIBDATA", "Q", "VASPQ") for p in (data_dir / d).rglob("*") if p.is_file()}


def test_handset_recipient_is_stored_announced_by_sms_retrieved_and_charged(
        start_quib, start_orviks, data_dir, smsc, tmp_path):
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        sim = smsc()
        start_orviks(orvik=link_settings(f"SMPP - 127.0.0.1:{sim.port}",
                                         {"UserName": "gwuser", "Password": "secret"}, {"InitRetryDelay": "1"}))
        sim.wait("bind")
        port = start_relay(start_quib, data_dir, accounting, [SENDER])
        pdu = fixture()
        assert len(pdu) == 43
        assert mmse(tmp_path, pdu, ["message_type", "to", "subject"]) == {
            "message_type": "0x80", "to": HANDSET, "subject": "Hi"}
        store_id = accepted_id(tmp_path, submit(port, SENDER, HANDSET))
        # Answered only once the message and its record are on disk.
        stored = (data_dir / "QUIBDATA" / (store_id + ".MMS")).read_bytes()
        assert stored[:2] == bytes([0x8C, 0x84]) and stored.endswith(b"hello")
        assert status_of(data_dir, store_id) == {HANDSET: "Pending"}
        assert status_of(data_dir, store_id, "Message")["Sender"] == SENDER

        # Two segments behind the port and concatenation elements.
        first = sim.wait("submit")
        data = bytes.fromhex(first["short_message"])
        assert data[:9] == bytes.fromhex("0B05040B8423F00003") and data[10] == 2, data.hex()
        pieces = {}
        for submit_sm in (first, sim.wait("submit", count=2)):
            assert submit_sm["destination_addr"] == HANDSET.lstrip("+")
            assert submit_sm["data_coding"] == str(0xF5)
            assert int(submit_sm["esm_class"]) & 0x40
            data = bytes.fromhex(submit_sm["short_message"])
            assert data[:9] == bytes.fromhex("0B05040B8423F00003") and data[10] == 2
            pieces[data[11]] = data[12:]
        assert sorted(pieces) == [1, 2]
        push = pieces[1] + pieces[2]
        fields = wsp_fields(tmp_path, push, "wsp.pdu_type", "wsp.header.content_type",
                            "wsp.header.x_wap_application_id", "mmse.message_type", "mmse.content_location")
        location = f"http://relay.test:{port}/{store_id}.MMS?id=%2b4477002"
        assert fields == ["0x06", "application/vnd.wap.mms-message", "x-wap-application:mms.ua", "0x82",
                          location]

        head, body = fetch(port, location[location.index("/", 7):])
        assert " 200 " in head.split("\r\n")[0]
        assert body == stored
        assert wait_until(lambda: status_of(data_dir, store_id) == {HANDSET: "Delivered"}, 10)

        # The traffic counters of the day: one message in from a user, one out.
        # The relay keeps them in memory and writes them out at its
        # supervisor's next turn.
        day = time.localtime().tm_yday - 1

        def counted(counter):
            path = data_dir / "STATS" / f"{counter}-{time.localtime().tm_year}.CTR"
            page = path.read_bytes()[:1464] if path.exists() else b""
            return struct.unpack("<366I", page)[day] if len(page) == 1464 else None
        for counter in ("MMSIN-USER", "MMSOUT-QUIB"):
            assert wait_until(lambda: counted(counter) == 1, 15), (counter, counted(counter))

        logs = list(data_dir.rglob("QUIB-*.LOG"))
        assert any(",MMSIN," in line and store_id in line
                   for log in logs for line in log.read_bytes().decode("latin-1").split("\r\n")), logs

        targets = [target for _, target in accounting.requests()]
        assert "/account?PreAuth=Yes&Type=MMSSend&From=%2B4477001&To=%2B4477002&MsgCount=1&Size=43" in targets
        assert f"/account?Type=MMSSend&From=%2B4477001&To=%2B4477002&MessageID={store_id}&Size=43" in targets
    finally:
        accounting.stop()


def test_web_port_zero_notification_names_the_listeners_port(start_quib, data_dir, tmp_path):
    """With WebPort=0 the relay listens on 8080, and the notification's URL
    names that port, never ":0"."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(mms_user(n, "pw", 0x90) for n in (SENDER, HANDSET)))
    start_quib(quib={"QUIB": {"WebPort": "0", "HostName": "relay.test", "Debug": "Yes"}})
    assert wait_until(lambda: port_answers(8080))
    store_id = accepted_id(tmp_path, submit(8080, SENDER, HANDSET))
    location = f"http://relay.test:8080/{store_id}.MMS?id=%2b4477002"
    assert location.encode().hex().upper() in status_of(data_dir, store_id, "NotifyPDU")[HANDSET]


def events(receiver, seconds):
    """The syslog datagrams that arrive within the time."""
    received, deadline = [], time.monotonic() + seconds
    while time.monotonic() < deadline:
        with contextlib.suppress(socket.timeout):
            received.append(receiver.recv(65536))
    return received


QUOTA_TEXT = ("MMS Account +4477001:  message quota exceeded.  Account can generate no more than 1 messages "
              "per day.")


def test_routes_quota_and_accounting_refusals(start_quib, data_dir, tmp_path, watch_published):
    accounting = AccountingServer(tmp_path / "accounting").start()
    syslog = contextlib.ExitStack()
    try:
        try:
            receiver = syslog.enter_context(fake_syslog())
        except pytest.skip.Exception:  # a system logger owns /dev/log: not read here
            receiver = None
        accounting.set_answers([["PreAuth=Yes&Type=MMSSend&From=%2B4477004",
                                 "PreAuth=Deny\r\nRejectMessage=Blocked\r\n"]])
        alerts = watch_published(data_dir / "QUIBOUT")
        port = start_relay(start_quib, data_dir, accounting, ["+4477001", "+4477003", "+4477004"],
                           orvik={"ORVIK": {"AlertEMailRecip": "ops@example.test"}})
        cases = [
            # (what, sender, recipient, refusal text or None when accepted)
            ("provider route", "+4477003", "+447800000001", None),
            ("first of the day", "+4477001", HANDSET, None),
            ("over quota", "+4477001", HANDSET, QUOTA_TEXT),
            ("over quota again", "+4477001", HANDSET, QUOTA_TEXT),
            ("blocked route", "+4477001", "+447900000001", ""),
            ("accounting deny", "+4477004", HANDSET, "Blocked"),
        ]
        accepted = {}
        for what, sender, to, refusal in cases:
            before = written(data_dir)
            body = submit(port, sender, to)
            fields = mmse(tmp_path, body, ["response_status", "response_text", "message_id"])
            if refusal is None:
                accepted[what] = accepted_id(tmp_path, body, fields)
                continue
            assert fields["response_status"] != "0x80", what
            if refusal:
                assert fields["response_text"] == refusal, (what, fields)
            assert written(data_dir) == before, what

        route_id = accepted["provider route"]
        entries = list((data_dir / "VASPQ").rglob("*.INI"))
        assert len(entries) == 1, entries
        assert entries[0].read_bytes().decode() == (
            f"[Routing]\r\nMessageID={route_id}@relay.test\r\nSenderAddress=+4477003/TYPE=PLMN\r\n\r\n"
            "[Recipients]\r\nRecip1=+447800000001/TYPE=VASP:acme\r\n\r\n")
        sent = entries[0].with_suffix(".MMS").read_bytes()
        assert sent[:2] == bytes([0x8C, 0x80]) and sent.endswith(b"hello")

        quota = list((data_dir / "QUIBUSERS").rglob("+4477001-*.QTA"))
        assert len(quota) == 1, quota
        assert sum(struct.unpack("<366I", quota[0].read_bytes()[:1464])) == 1
        assert len(list((data_dir / "QUIBUSERS").rglob("+4477001-QUOTA.ERR"))) == 1
        targets = [target for _, target in accounting.requests()]
        assert not any(t.startswith("/account?Type=MMSSend&From=%2B4477004") for t in targets)

        # Refused twice, reported once a day: one syslog warning as ZintSMS
        # and one alert mail.
        if receiver is not None:
            warnings = [m for m in events(receiver, 3) if QUOTA_TEXT.encode() in m]
            assert len(warnings) == 1, warnings
            assert warnings[0].startswith(b"<28>") and b"ZintSMS" in warnings[0]
        # The mail is published before the refusal is answered; the watch
        # links it a moment later.
        def read_mails():
            return [email.message_from_bytes(p.read_bytes()) for p in alerts.files()]
        assert wait_until(lambda: any(QUOTA_TEXT in m.get_payload() for m in read_mails()), 15), \
            [m.get_payload() for m in read_mails()]
        mails = read_mails()
        quota_mails = [m for m in mails if QUOTA_TEXT in m.get_payload()]
        assert len(quota_mails) == 1, [m.get_payload() for m in mails]
        assert quota_mails[0]["To"] == "ops@example.test"
    finally:
        syslog.close()
        accounting.stop()


def test_a_handsets_own_route_never_passes_a_block(start_quib, data_dir, tmp_path):
    """A handset writes a way of its own into its recipient
    ("/TYPE=VASP:acme", "/TYPE=WAPP"): a number that the table gives the
    route of Protocol BlockMessage is refused all the same, with nothing
    written; another number keeps the way the handset chose."""
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        port = start_relay(start_quib, data_dir, accounting, [SENDER], day_limit=10)
        for to in ("+447900000001/TYPE=VASP:acme", "+447900000001/TYPE=WAPP"):
            before = written(data_dir)
            fields = mmse(tmp_path, submit(port, SENDER, to), ["response_status", "response_text"])
            assert fields["response_status"] != "0x80", (to, fields)
            assert fields["response_text"] == "Unsupported recipient - +447900000001", (to, fields)
            assert written(data_dir) == before, to
        accepted_id(tmp_path, submit(port, SENDER, "+447700900123/TYPE=VASP:acme"))
        [entry] = (data_dir / "VASPQ").rglob("*.INI")
        assert "Recip1=+447700900123/TYPE=VASP:acme\r\n" in entry.read_bytes().decode()
    finally:
        accounting.stop()


def sms_push(folder, number):
    """The push that the gateway's request files for number in folder carry,
    its segments' data joined in order."""
    files = sorted(folder.glob(f"SAR-{number}-*.req"), key=lambda p: int(p.stem.rsplit("-", 1)[1]))
    data = ""
    for path in files:
        lines = dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)
        data += lines["Data"]
    return len(files), bytes.fromhex(data)


def test_a_notification_keeps_its_fetch_address_however_long_the_subject(start_quib, data_dir, tmp_path):
    """A subject of 2,600 characters to a handset reached over IP: the one
    datagram stays within 2,000 octets and ends with the Content-Location
    (tshark's mmse reading), the subject shortened. One of 40,000 to a
    handset reached by SMS: it is not left unsent for wanting more than 255
    segments; its segments carry the fetch address."""
    need_program("tshark", "tshark")
    (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(mms_user(n, "pw", 0x90) for n in (SENDER, HANDSET)))
    handset = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        handset.bind(("127.0.0.1", 2948))
    except OSError:
        handset.close()
        pytest.skip("UDP port 2948 is taken on this machine")
    with handset:
        handset.settimeout(15)
        port = free_port()
        start_quib(quib={"QUIB": {"WebPort": str(port), "HostName": "relay.test", "Debug": "Yes"},
                         "IPNotify": {"+4477003": "127.0.0.1"}})
        assert wait_until(lambda: port_answers(port))
        store_id = accepted_id(tmp_path, submit(port, SENDER, "+4477003", "s" * 2600))
        datagram, _ = handset.recvfrom(65536)
        assert len(datagram) <= 2000
        location, subject = wsp_fields(tmp_path, datagram, "mmse.content_location", "mmse.subject")
        assert location == f"http://relay.test:{port}/{store_id}.MMS?id=%2b4477003"
        assert 1000 < len(subject) < 2000 and set(subject) == {"s"}

    store_id = accepted_id(tmp_path, submit(port, SENDER, HANDSET, "s" * 40000))
    count, push = sms_push(data_dir / "Q" / "MMSQ__", HANDSET)
    assert 1 < count <= 16
    assert push.endswith(f"http://relay.test:{port}/{store_id}.MMS?id=%2b4477002".encode() + b"\0")


def test_submissions_at_once_pass_no_further_than_the_day_limit(start_quib, data_dir, tmp_path):
    """Six m-send-req of one user with a day limit of 2 at once, each held a
    second by the pre-authorisation that follows its quota check, so that
    every one has passed the check before any is delivered: two are taken
    on, stored and counted, the four others refused as over quota."""
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        accounting.set_answers([["PreAuth=Yes", "", 1]])
        port = start_relay(start_quib, data_dir, accounting, [SENDER], day_limit=2)
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            answers = list(pool.map(lambda _: submit(port, SENDER, HANDSET), range(6)))
        fields = mmse_each(tmp_path, answers, ["response_status", "response_text"])
        statuses = sorted((f["response_status"], f["response_text"]) for f in fields)
        quota_text = QUOTA_TEXT.replace("than 1 messages", "than 2 messages")
        assert statuses == [("0x80", "")] * 2 + [("0x82", quota_text)] * 4, statuses
        assert len(list((data_dir / "QUIBDATA").rglob("*.MMS"))) == 2
        [quota] = (data_dir / "QUIBUSERS").rglob("+4477001-*.QTA")
        assert sum(struct.unpack("<366I", quota.read_bytes()[:1464])) == 2
    finally:
        accounting.stop()


def test_a_full_disk_asks_the_handset_to_send_again(start_quib, data_dir, tmp_path, small_disk):
    """The store's file system is full: an m-send-req (MMS 1.2) is answered
    Error-transient-failure, so that the handset sends it again; nothing is
    stored and the sender's count is taken back. Once there is room the same
    submission is taken."""
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        port = start_relay(start_quib, data_dir, accounting, [SENDER], day_limit=2)
        store = small_disk(data_dir / "QUIBDATA", full=True)
        pdu = fixture().replace(bytes([0x8D, 0x90]), bytes([0x8D, 0x92]), 1)

        def send():
            head, body = post_mms(port, pdu, f"/{SENDER}=pw")
            assert head.startswith("HTTP/1.0 200 OK"), head
            return mmse(tmp_path, body, ["response_status", "response_text"])

        def counted():
            return sum(sum(struct.unpack("<366I", q.read_bytes()[:1464]))
                       for q in (data_dir / "QUIBUSERS").rglob("+4477001-*.QTA"))
        fields = send()
        assert fields["response_status"].lower() == "0xc0", fields
        assert not list(store.rglob("*.MMS"))
        assert counted() == 0
        (store / "filler").unlink()
        assert send()["response_status"] == "0x80"
        assert len(list(store.rglob("*.MMS"))) == 1
        assert counted() == 1
    finally:
        accounting.stop()


def test_a_handset_with_every_segment_name_queued_is_left_to_the_retry(start_quib, data_dir, tmp_path):
    """The gateway still holds a two-segment set for the handset under each
    of the 256 references: a new notification cannot be named. The relay
    says so, keeps the notification in the message's record, and the
    notification retry queues it once a name is free."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(mms_user(n, "pw", 0x90) for n in (SENDER, HANDSET)))
    queue = data_dir / "Q" / "MMSQ__"
    queue.mkdir(parents=True)
    held = {queue / f"SAR-{HANDSET}-{reference:x}-2-{n}.req" for reference in range(256) for n in (1, 2)}
    for path in held:
        path.write_text("[SMS]\r\n")
    settings = {"QUIB": {"WebPort": str(free_port()), "HostName": "relay.test", "Debug": "Yes",
                         "NotifyRetryAttempts": "3"}}
    port = int(settings["QUIB"]["WebPort"])
    relay = start_quib(quib=settings)
    assert wait_until(lambda: port_answers(port))
    store_id = accepted_id(tmp_path, submit(port, SENDER, HANDSET))
    assert set(queue.iterdir()) == held
    assert status_of(data_dir, store_id, "NotifyPDU")[HANDSET]
    said = f"All 256 references of {HANDSET} are taken"
    assert wait_until(lambda: said in relay.stderr_text(), 10), relay.stderr_text()[-3000:]

    # One set leaves; the retry (due at once, its first turn at the start)
    # queues the notification under that reference.
    for n in (1, 2):
        (queue / f"SAR-{HANDSET}-7-2-{n}.req").unlink()
    relay.request_stop()
    assert relay.wait_exit(30) == 0
    with open(data_dir / "QUIBDATA" / (store_id + ".INI"), "a") as record:
        record.write("[Retry]\r\nLastRetry=20200101000000\r\n")
    start_quib(quib=settings)
    assert wait_until(lambda: (queue / f"SAR-{HANDSET}-7-2-2.req").exists(), 30), sorted(set(queue.iterdir()) - held)
    assert f"PhoneNumber={HANDSET}" in (queue / f"SAR-{HANDSET}-7-2-1.req").read_text()


def addressed(recipients, subject=b"Hi", message_class=b"\x8a\x80"):
    """An m-send-req 1.0 like fixture() to each of the recipients, with its
    subject and (unless empty) a message class of Personal."""
    return (bytes.fromhex("8C80985431008D90890181")
            + b"".join(b"\x97" + to.encode() + b"\0" for to in recipients)
            + b"\x96" + subject + b"\0" + message_class
            + bytes.fromhex("84A3010805838E742E74787400") + b"hello")


def test_accounting_requests_carry_count_size_and_extra_headers_whole(start_quib, data_dir, tmp_path):
    """A pre-authorisation tells the count and the size, on which the server
    decides, however many recipients there are: To is left out past 100
    (never cut part-way). The MMS headers AccountingExtraHeaders names go
    with the pre-authorisation and the event, by their full names."""
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        accounting.set_answers([[f"&MsgCount={count}&", "PreAuth=Deny\r\nRejectMessage=Too many\r\n"]
                                for count in (100, 2000)])
        (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(mms_user(n, "pw", 0x90) for n in (SENDER, HANDSET)))
        port = free_port()
        start_quib(quib={"QUIB": {"WebPort": str(port), "HostName": "relay.test", "DomainName": "example.test",
                                  "MMSAccountingURL": accounting.url,
                                  "AccountingExtraHeaders": "Subject, X-Mms-Message-Class"}})
        assert wait_until(lambda: port_answers(port))
        extra = "&Subject=Hi&X-Mms-Message-Class=Personal"

        many = [f"+447600{n:06d}" for n in range(2000)]
        for count in (2000, 100):
            pdu = addressed(many[:count])
            body = submit_pdu(port, pdu)
            [target] = [t for _, t in accounting.requests() if f"&MsgCount={count}&" in t]
            listed = "&To=" + "%2C".join(to.replace("+", "%2B") for to in many[:count]) if count <= 100 else ""
            assert target == (f"/account?PreAuth=Yes&Type=MMSSend&From=%2B4477001{listed}"
                              f"&MsgCount={count}&Size={len(pdu)}{extra}"), target[:300]
            fields = mmse(tmp_path, body, ["response_status", "response_text"])
            assert fields["response_text"] == "Too many", fields

        pdu = addressed([HANDSET])
        store_id = accepted_id(tmp_path, submit_pdu(port, pdu))
        targets = [t for _, t in accounting.requests()]
        assert (f"/account?PreAuth=Yes&Type=MMSSend&From=%2B4477001&To=%2B4477002&MsgCount=1"
                f"&Size={len(pdu)}{extra}") in targets
        assert wait_until(lambda: f"/account?Type=MMSSend&From=%2B4477001&To=%2B4477002&MessageID={store_id}"
                          f"&Size={len(pdu)}{extra}" in [t for _, t in accounting.requests()])
    finally:
        accounting.stop()


def submit_pdu(port, pdu):
    head, body = post_mms(port, pdu, f"/{SENDER}=pw")
    assert head.startswith("HTTP/1.0 200 OK"), head
    return body
