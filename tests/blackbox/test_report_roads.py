"""Reports find their way back, black box: one test a road a message comes
in by, each on a data directory as the run command makes it (libodrel.so
bound, the SQL store on SQLite), with the recipient fetching the message
and the report judged where it arrives: a handset's pushes through orviks
to the SMSC simulator (read by tshark's wsp and mmse dissectors), a
provider's MM7 server (tools/mm7_peer.py), the relay's mail queues. And a
message delivered in part: what was handed on is accepted once. The
providers' and the peer relay's roads run on PostgreSQL too, and the roads
that need no store run with libodrel.so taken away."""

import base64
import configparser
import email
import email.policy
import os
import re
import smtplib
import socket
from dataclasses import dataclass

import pytest

from conftest import bin_without_odrel, link_settings, free_port, log_text, read_debug_log, wait_until, write_ini
from mm7_client import content, jpeg, multipart_request, post, soap
from mms_peers import mmse, port_answers, send_req
from test_mm7 import vasp_record
from test_relay_handsets import fetch, wsp_fields
from test_mm4_routes import RelayB
from test_relay_mm1 import mms_user, post_mms, vasp_user
from test_route_forms import FORMS
from test_routes import Peer, texts
from test_routes import soap as soap_of

SENDER, HANDSET = "+4477001", "+4477002"
HOST = "relay.test"
# X-Mms-Delivery-Report: Yes, X-Mms-Read-Report: Yes.
REPORTS_ASKED = bytes.fromhex("86809080")
SINGLE_UDH = bytes.fromhex("0605040B8423F0")
CONCATENATED_UDH = bytes.fromhex("0B05040B8423F00003")


@dataclass
class Store:
    orvik: dict      # [ORVIK] settings that bind it
    bin: object      # the programs' folder (None: BIN)
    bound: str       # what the start-up log says


@pytest.fixture
def store(request, tmp_path):
    """How the SQL store is bound (parametrized indirectly): "SQLite" under
    the data directory, as a fresh install has it (the default),
    "PostgreSQL" on a scratch server, or "absent" (no libodrel.so)."""
    kind = getattr(request, "param", "SQLite")
    if kind == "PostgreSQL":
        pg = request.getfixturevalue("pg_server")
        return Store({"SQLConnectionString": pg.conninfo}, None, f"SQL store: PostgreSQL 127.0.0.1/{pg.port}/odrel")
    if kind == "absent":
        return Store({}, bin_without_odrel(tmp_path / "bin"), "SQL store: not bound:")
    return Store({}, None, "SQL store: SQLite")


BOTH_STORES = pytest.mark.parametrize("store", ["SQLite", "PostgreSQL"], indirect=True)
# The roads that route without the store: they pass with the library gone.
BOUND_OR_ABSENT = pytest.mark.parametrize("store", ["SQLite", "absent"], indirect=True)


def relay_settings(port, **extra):
    quib = {"WebPort": str(port), "HostName": HOST, "DomainName": "example.test", "Debug": "Yes"}
    quib.update({k: str(v) for k, v in extra.items()})
    return {"QUIB": quib}


def start_relay(start_quib, quib=None, store=None, **extra):
    """The relay on the gateway's ORVIK.INI (and so its store); with store,
    its start-up log says that store is bound."""
    port = free_port()
    settings = relay_settings(port, **extra)
    settings.update(quib or {})
    program = start_quib(quib=settings, bin=store and store.bin)
    assert wait_until(lambda: port_answers(port))
    if store is not None:
        assert store.bound in read_debug_log(program.data_dir, "QUIBDEBUG.LOG")
    program.web_port = port
    return program


def start_gateway(start_orviks, smsc, store=None):
    sim = smsc()
    start_orviks(orvik=link_settings(f"SMPP - 127.0.0.1:{sim.port}", {"UserName": "gwuser", "Password": "secret"},
                                     {"InitRetryDelay": "1", **(store.orvik if store else {})}),
                 bin=store and store.bin)
    sim.wait("bind")
    return sim


def pushes(sim, number, count):
    """The first count WAP push datagrams the SMSC took for number, each put
    together from its segments."""
    def datagrams():
        whole, parts = [], {}
        for submit in sim.all("submit"):
            if submit["destination_addr"] != number.lstrip("+"):
                continue
            data = bytes.fromhex(submit["short_message"])
            if data.startswith(SINGLE_UDH):
                whole.append(data[len(SINGLE_UDH):])
            elif data.startswith(CONCATENATED_UDH):
                reference, total, sequence = data[9], data[10], data[11]
                parts.setdefault(reference, {})[sequence] = data[12:]
                if len(parts[reference]) == total:
                    whole.append(b"".join(parts[reference][i] for i in range(1, total + 1)))
        return whole
    assert wait_until(lambda: len(datagrams()) >= count, 30), sim.all("submit")
    return datagrams()[:count]


def confirmed_id(tmp_path, conf):
    fields = mmse(tmp_path, conf, ["response_status", "message_id"])
    assert fields["response_status"] == "0x80", (fields, conf.hex())
    return fields["message_id"]


def fetch_notified(port, tmp_path, notification):
    """Fetches the message a notification push points at; its bytes."""
    location = wsp_fields(tmp_path, notification, "mmse.content_location")[0]
    head, body = fetch(port, location[location.index("/", 7):])
    assert " 200 " in head.split("\r\n")[0], head
    return body


def read_rec_ind(message_id, to=SENDER):
    """m-read-rec-ind of MMS 1.2: Message-ID, To, From (insert), Read."""
    return (bytes.fromhex("8C878D92") + b"\x8B" + message_id.encode() + b"\0" + b"\x97" + to.encode()
            + b"/TYPE=PLMN\0" + bytes.fromhex("890181") + bytes.fromhex("9B80"))


@BOUND_OR_ABSENT
@pytest.mark.parametrize("version", [0x90, 0x92, 0x93], ids=["1.0", "1.2", "1.3"])
def test_a_handsets_reports_name_the_id_of_its_confirmation(version, store, start_quib, start_orviks, data_dir,
                                                            smsc, tmp_path):
    sim = start_gateway(start_orviks, smsc, store)
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(SENDER, "pw", version) + mms_user(HANDSET, "pw", 0x92))
    port = start_relay(start_quib, store=store).web_port
    _, conf = post_mms(port, send_req(to=(HANDSET,), version=version, extra=REPORTS_ASKED), f"/{SENDER}=pw")
    message_id = confirmed_id(tmp_path, conf)
    assert re.fullmatch(r"\d{8}/\d\d/[0-9A-F]{8}@relay\.test", message_id), message_id

    [notification] = pushes(sim, HANDSET, 1)
    stored = fetch_notified(port, tmp_path, notification)
    [report] = pushes(sim, SENDER, 1)
    assert wsp_fields(tmp_path, report, "mmse.message_type", "mmse.message_id") == ["0x86", message_id]

    # The recipient reads it: its handset names the id of the message it got.
    read_id = mmse(tmp_path, stored, ["message_id"])["message_id"]
    _, body = post_mms(port, read_rec_ind(read_id), f"/{HANDSET}=pw")
    assert body == b""
    [_, read] = pushes(sim, SENDER, 2)
    if version > 0x90:
        assert wsp_fields(tmp_path, read, "mmse.message_type", "mmse.message_id") == ["0x88", message_id]
    else:
        # An MMS 1.0 handset knows no read report: it gets a notice to fetch.
        assert wsp_fields(tmp_path, read, "mmse.message_type")[0] == "0x82"
        notice = fetch_notified(port, tmp_path, read)
        assert mmse(tmp_path, notice, ["subject"])["subject"] == "Read: Hi"


def delivery_report_req(request):
    root = soap_of(request)
    return [e for e in root.iter() if e.tag.endswith("DeliveryReportReq")], root


@BOTH_STORES
def test_a_providers_mm7_submission_gets_its_report_over_its_route(store, start_quib, start_orviks, data_dir, smsc,
                                                                   tmp_path):
    sim = start_gateway(start_orviks, smsc, store)
    peer = Peer(tmp_path, "shopvasp")
    try:
        (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(HANDSET, "pw", 0x92))
        (data_dir / "VASPUSERS.DAT").write_bytes(vasp_record("shopvasp", "pw1"))
        # The provider's outbound route is named like its account.
        for side, values in (("VASPIN", {}), ("VASPOUT", {"Protocol": "MM7",
                                                          "Server": f"127.0.0.1:{peer.port}/mm7"})):
            (data_dir / side / "shopvasp").mkdir(parents=True)
            write_ini(data_dir / side / "shopvasp" / "VASP.INI", {"VASP": values})
        port = start_relay(start_quib, store=store).web_port
        body, ctype = multipart_request(soap("SubmitReq", Recipients={"To": [(HANDSET, False)]},
                                             SenderAddress="1234", DeliveryReport="true"), content(jpeg()))
        head, answer = post(port, body, ctype, auth=("shopvasp", "pw1"))
        assert b"<StatusCode>1000</StatusCode>" in answer, answer
        message_id = re.search(rb"<MessageID>([^<]+)</MessageID>", answer).group(1).decode()

        [notification] = pushes(sim, HANDSET, 1)
        fetch_notified(port, tmp_path, notification)
        assert wait_until(lambda: any(delivery_report_req(r)[0] for r in peer.requests()), 30), \
            read_debug_log(data_dir, "QUIBDEBUG.LOG")
        report = next(r for r in peer.requests() if delivery_report_req(r)[0])
        root = delivery_report_req(report)[1]
        assert texts(root, "MessageID") == [message_id]
        assert texts(root, "MMStatus") == ["Retrieved"]
        assert not pushes_or_none(sim, "1234")
    finally:
        peer.stop()


@BOTH_STORES
@pytest.mark.parametrize("path", ["/eaif", "/mm1/acme=s3cret"], ids=["EAIF", "MM1"])
def test_a_providers_eaif_or_mm1_submission_gets_its_report_over_its_route(path, store, start_quib, start_orviks,
                                                                           data_dir, smsc, tmp_path):
    # The provider's route is an EAIF route, which carries delivery reports
    # with RouteEAIFDeliveryReport (MM1 routes carry none).
    form = "EAIF"
    sim = start_gateway(start_orviks, smsc, store)
    peer = Peer(tmp_path, "acme")
    try:
        peer.script([FORMS[form].delivered])
        (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(HANDSET, "pw", 0x92))
        (data_dir / "VASPUSERS.DAT").write_bytes(vasp_user("acme", "s3cret"))
        for side, values in (("VASPIN", {}), ("VASPOUT", {**FORMS[form].vasp,
                                                          "Server": f"127.0.0.1:{peer.port}/{FORMS[form].path}"})):
            (data_dir / side / "acme").mkdir(parents=True)
            write_ini(data_dir / side / "acme" / "VASP.INI", {"VASP": values})
        port = start_relay(start_quib, store=store, RouteEAIFDeliveryReport="Yes").web_port
        auth = b"Authorization: Basic " + base64.b64encode(b"acme:s3cret") + b"\r\n"
        head, conf = post_mms(port, send_req(to=(HANDSET,), extra=REPORTS_ASKED[:2]), path,
                              auth + b"X-Nokia-QUIB-From: 1234\r\n")
        if path == "/eaif":
            assert head.startswith("HTTP/1.0 204"), head
            message_id = re.search(r"X-Nokia-QUIB-Message-Id: (\S+)", head).group(1)
        else:
            message_id = confirmed_id(tmp_path, conf)

        [notification] = pushes(sim, HANDSET, 1)
        fetch_notified(port, tmp_path, notification)
        assert wait_until(lambda: peer.requests(), 30), read_debug_log(data_dir, "QUIBDEBUG.LOG")
        report = base64.b64decode(peer.requests()[0]["body"])
        fields = mmse(tmp_path, report, ["message_type", "message_id"])
        assert fields == {"message_type": "0x86", "message_id": message_id}, fields
        assert not pushes_or_none(sim, "1234")
    finally:
        peer.stop()


def pushes_or_none(sim, number):
    return [s for s in sim.all("submit") if s["destination_addr"] == number]


def test_the_debug_log_names_the_missing_route_of_a_report(start_quib, start_orviks, data_dir, smsc, tmp_path):
    sim = start_gateway(start_orviks, smsc)
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(HANDSET, "pw", 0x92))
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_record("shopvasp", "pw1"))
    (data_dir / "VASPIN" / "shopvasp").mkdir(parents=True)
    write_ini(data_dir / "VASPIN" / "shopvasp" / "VASP.INI", {"VASP": {}})
    port = start_relay(start_quib).web_port
    body, ctype = multipart_request(soap("SubmitReq", Recipients={"To": [(HANDSET, False)]},
                                         SenderAddress="1234", DeliveryReport="true"), content(jpeg()))
    _, answer = post(port, body, ctype, auth=("shopvasp", "pw1"))
    message_id = re.search(rb"<MessageID>([^<]+)</MessageID>", answer).group(1).decode()
    [notification] = pushes(sim, HANDSET, 1)
    fetch_notified(port, tmp_path, notification)
    missing = f"VASPOUT/shopvasp/VASP.INI"
    assert wait_until(lambda: f"receipt route shopvasp dropped: no {data_dir}/{missing}"
                      in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 30)
    assert message_id in read_debug_log(data_dir, "QUIBDEBUG.LOG")


@BOUND_OR_ABSENT
def test_an_email_senders_report_is_mailed_through_the_inbound_router(store, start_quib, start_orviks, data_dir,
                                                                     smsc, tmp_path, watch_published):
    sim = start_gateway(start_orviks, smsc, store)
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(HANDSET, "pw", 0x92))
    smtp = free_port()
    program = start_relay(start_quib, store=store, SMTPPort=smtp)
    inbound = watch_published(data_dir / "QUIBIN")
    outbound = watch_published(data_dir / "QUIBOUT")
    with smtplib.SMTP("127.0.0.1", smtp, timeout=30) as client:
        client.sendmail("ann@ext.test", [f"{HANDSET.lstrip('+')}@example.test"],
                        b"From: ann@ext.test\r\nTo: 4477002@example.test\r\nSubject: Hi\r\n"
                        b"Message-ID: <m1@ext.test>\r\nX-Mms-Delivery-Report: Yes\r\n\r\nHello\r\n")
    [notification] = pushes(sim, HANDSET, 1)
    fetch_notified(program.web_port, tmp_path, notification)

    def reports(watch):
        return [email.message_from_bytes(p.read_bytes(), policy=email.policy.compat32) for p in watch.files()
                if b"MM4_delivery_report.REQ" in p.read_bytes()]
    # Written for the inbound router, which mails it on to the sender.
    assert wait_until(lambda: reports(inbound), 30)
    assert reports(inbound)[0]["X-QUIB-RCPT-TO"] == "REMOTEEMAIL:ann@ext.test"
    def relayed():
        return [p.read_bytes() for p in outbound.files()
                if p.read_bytes().startswith(b"X-QUIBSMTP-RCPT-TO: ann@ext.test\r\n")]
    assert wait_until(relayed, 30), read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert len(relayed()) == 1 and b"Subject: Delivered: Hi\r\n" in relayed()[0], relayed()


@BOUND_OR_ABSENT
def test_a_message_delivered_in_part_is_accepted_once(store, start_quib, data_dir, tmp_path):
    # The gateway is closed: nothing listens on its web port.
    write_ini(data_dir / "ORVIK.INI", {"ORVIK": {"WebPort": str(free_port())}})
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(SENDER, "pw", 0x92) + mms_user(HANDSET, "pw", 0x92))
    (data_dir / "VASPOUT" / "viewsms").mkdir(parents=True)
    write_ini(data_dir / "VASPOUT" / "viewsms" / "VASP.INI",
              {"VASP": {"Protocol": "SMS"}, "MMSSMS": {"ServerPort": str(free_port())}})
    port = start_relay(start_quib, quib={"Outbound MMS Routing": {"viewsms": "+4478*"}}, store=store).web_port
    pdu = send_req(to=(HANDSET, "+4478000", "bob@remote.test"))

    def outbound_mails():
        return [p for p in (data_dir / "QUIBOUT").glob("*.RFC")] if (data_dir / "QUIBOUT").exists() else []

    ids = []
    for attempt in (1, 2):
        _, conf = post_mms(port, pdu, f"/{SENDER}=pw")
        ids.append(confirmed_id(tmp_path, conf))
        stored = sorted((data_dir / "QUIBDATA").rglob("*.MMS"))
        assert len(stored) == attempt
        assert wait_until(lambda: len(outbound_mails()) + len(sent_mails(data_dir)) >= attempt, 10)
        assert len(outbound_mails()) + len(sent_mails(data_dir)) == attempt
    assert ids[0] != ids[1]
    failed = [line for line in log_text(data_dir, "QUIB-").splitlines() if ",FAILED" in line]
    assert len(failed) == 2 and all(",MMSIN," in line and "+4478000" in line for line in failed), failed
    # Each message's handset recipient is stored for it once.
    for message_id in ids:
        record = configparser.ConfigParser(strict=False)
        record.optionxform = str
        record.read_string((data_dir / "QUIBDATA" / (message_id.split("@")[0] + ".INI")).read_text())
        assert dict(record["Recipient Status"]) == {HANDSET: "Pending"}


def sent_mails(data_dir):
    """Mail files the outbound sender has moved on (to its retry folder)."""
    return [p for p in data_dir.rglob("*.RFC") if p.parent.name not in ("QUIBOUT", "QUIBIN")
            and "bob@remote.test" in p.read_bytes().decode("latin-1")]


PEER_HANDSET = "+4479002"


def peer_account(name):
    """A provider account with SMTP access and no password: the peer relay
    that connects from the address it is named after."""
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[203] = record[204] = 1
    return bytes(record)


def fetch_from(host, port, path):
    with socket.create_connection((host, port), timeout=15) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


@BOTH_STORES
def test_a_peer_relays_reports_come_back_as_mm4(store, request, start_quib, start_orviks, data_dir, smsc, tmp_path,
                                                watch_published):
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("the peer relay needs mount and network namespaces of its own (root)")
    sim = start_gateway(start_orviks, smsc, store)
    peer_store, peer_bound = dict(store.orvik), store.bound
    if store.orvik:
        # Each relay has a store of its own: the peer a database of its own.
        pg = request.getfixturevalue("pg_server")
        pg.psql("CREATE DATABASE relayb")
        peer_store["SQLConnectionString"] = pg.conninfo.replace("dbname=odrel", "dbname=relayb")
        peer_bound = store.bound.replace("/odrel", "/relayb")

    def prepare(folder):
        # The first relay is a provider account of the peer, and its
        # reports go back over the MM4 route relay-a.
        (folder / "QUIBUSERS.DAT").write_bytes(mms_user(PEER_HANDSET, "pw", 0x92))
        (folder / "VASPUSERS.DAT").write_bytes(peer_account("127.0.0.1"))
        for side, values in (("VASPIN/127.0.0.1", {"MM4AckRoute": "relay-a"}),
                             ("VASPOUT/relay-a", {"Protocol": "MM4", "Server": "127.0.0.1",
                                                  "Domain": "relaya.test"})):
            (folder / side).mkdir(parents=True)
            write_ini(folder / side / "VASP.INI", {"VASP": values})
        write_ini(folder / "ORVIK.INI", {"ORVIK": peer_store})

    # Not in its SMTPIPAddressList: a client that list admits has no account.
    b = RelayB(tmp_path, "", prepare=prepare)
    try:
        assert peer_bound in read_debug_log(b.dir, "QUIBDEBUG.LOG")
        (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(SENDER, "pw", 0x92))
        (data_dir / "VASPOUT" / "R2").mkdir(parents=True)
        write_ini(data_dir / "VASPOUT" / "R2" / "VASP.INI",
                  {"VASP": {"Protocol": "MM4", "Server": "127.0.0.2", "Domain": "relayb.test"}})
        port = start_relay(start_quib, quib={"Outbound MMS Routing": {"R2": "+4479*"}},
                           HostName="relaya.test", DomainName="relaya.test", IPAddress="127.0.0.1", SMTPPort=25,
                           SMTPIPAddressList="127.0.0.2", store=store).web_port
        a_inbox = watch_published(data_dir / "QUIBIN")
        _, conf = post_mms(port, send_req(to=(PEER_HANDSET,), extra=REPORTS_ASKED), f"/{SENDER}=pw")
        message_id = confirmed_id(tmp_path, conf)

        # The peer stores it; its handset fetches it and reads it.
        def stored():
            return sorted((b.dir / "QUIBDATA").rglob("*.MMS")) if (b.dir / "QUIBDATA").exists() else []
        assert wait_until(stored, 30), read_debug_log(b.dir, "QUIBDEBUG.LOG")
        store_id = stored()[0].relative_to(b.dir / "QUIBDATA").as_posix()[:-4]
        head, body = fetch_from("127.0.0.2", b.web_port, f"/{store_id}.MMS?id=%2B4479002")
        assert " 200 " in head.split("\r\n")[0], head

        def arrived(kind):
            return [m for m in a_inbox.files() if f"X-Mms-Message-Type: {kind}".encode() in m.read_bytes()]
        assert wait_until(lambda: arrived("MM4_delivery_report.REQ"), 60), read_debug_log(b.dir, "QUIBDEBUG.LOG")
        report = email.message_from_bytes(arrived("MM4_delivery_report.REQ")[0].read_bytes(),
                                          policy=email.policy.compat32)
        assert report["X-Mms-Message-ID"] == f'"{message_id}"'
        [delivered] = pushes(sim, SENDER, 1)
        assert wsp_fields(tmp_path, delivered, "mmse.message_type", "mmse.message_id") == ["0x86", message_id]

        read_id = mmse(tmp_path, body, ["message_id"])["message_id"]
        pdu = read_rec_ind(read_id)
        with socket.create_connection(("127.0.0.2", b.web_port), timeout=15) as s:
            s.sendall(f"POST /{PEER_HANDSET}=pw HTTP/1.0\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                      f"Content-Length: {len(pdu)}\r\n\r\n".encode() + pdu)
            s.recv(4096)
        assert wait_until(lambda: arrived("MM4_read_reply_report.REQ"), 60), read_debug_log(b.dir, "QUIBDEBUG.LOG")
        [_, read] = pushes(sim, SENDER, 2)
        assert wsp_fields(tmp_path, read, "mmse.message_type", "mmse.message_id") == ["0x88", message_id]
    finally:
        b.stop()


OTHER = "+4477003"
UNKNOWN_ID = "20991231/23/0BADC0DE@relay.test"


def mm1_report(relay, message_id, named):
    """HANDSET's read report over MM1; the answer's status line."""
    head, _ = post_mms(relay.web_port, read_rec_ind(message_id, to=named), f"/{HANDSET}=pw")
    return head.split("\r\n")[0]


def mm7_report(relay, message_id, named):
    """A provider's DeliveryReportReq whose Sender (who the report is for)
    is named; the answer's StatusCode."""
    report = soap("DeliveryReportReq", Sender=named, Recipient=HANDSET, MessageID=message_id, MMStatus="Retrieved")
    _, answer = post(relay.web_port, report.encode(), "text/xml", auth=("shopvasp", "pw1"))
    return re.search(rb"<StatusCode>(\d+)</StatusCode>", answer).group(1).decode()


def mm4_report(relay, message_id, named, envelope_to=None, kind="read_reply_report", source="127.0.0.1"):
    """An MM4 read (or delivery) report mail to named (in its To: and,
    unless envelope_to is given, its envelope) from an SMTP client at
    source: 127.0.0.1 is the one the relay admits by its address."""
    with smtplib.SMTP("127.0.0.1", relay.smtp_port, timeout=30, source_address=(source, 0)) as client:
        client.sendmail("mallory@ext.test", [envelope_to or f"{named.lstrip('+')}@example.test"], (
            f"X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_{kind}.REQ\r\n"
            f"X-Mms-Message-ID: \"{message_id}\"\r\nX-Mms-Read-Status: Read\r\nX-Mms-MM-Status-Code: Retrieved\r\n"
            f"To: {named}/TYPE=PLMN\r\nFrom: {HANDSET}/TYPE=PLMN\r\nSubject: Read\r\n\r\n").encode())
    return "accepted"


def senders_message(start_quib, start_orviks, data_dir, smsc, store, tmp_path):
    """The gateway and the relay with three handsets, the provider account
    shopvasp and SMTP; SENDER's message to HANDSET. (The SMSC simulator, the
    relay, the message's id.)"""
    sim = start_gateway(start_orviks, smsc, store)
    (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(mms_user(n, "pw", 0x92) for n in (SENDER, HANDSET, OTHER)))
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_record("shopvasp", "pw1"))
    (data_dir / "VASPIN" / "shopvasp").mkdir(parents=True)
    write_ini(data_dir / "VASPIN" / "shopvasp" / "VASP.INI", {"VASP": {}})
    # Its MM4 reports come from 127.0.0.1, an address it trusts.
    relay = start_relay(start_quib, store=store, SMTPPort=(smtp := free_port()), SMTPIPAddressList="127.0.0.1")
    relay.smtp_port = smtp
    _, conf = post_mms(relay.web_port, send_req(to=(HANDSET,)), f"/{SENDER}=pw")
    message_id = confirmed_id(tmp_path, conf)
    return sim, relay, message_id


# road: (how a report is sent, its answer for a known id, for an unknown one)
ROADS = {"MM1": (mm1_report, "HTTP/1.0 200 OK", "HTTP/1.0 200 OK"),
         "MM7": (mm7_report, "1000", "2005"),
         "MM4": (mm4_report, "accepted", "accepted")}


@pytest.mark.parametrize("road", ROADS)
def test_a_report_reaches_only_the_sender_of_its_message(road, store, start_quib, start_orviks, data_dir, smsc,
                                                         tmp_path):
    """A report that names another handset, for SENDER's message or for an
    id nobody issued, never reaches that handset: the first goes to SENDER,
    the second nowhere."""
    send, known_answer, unknown_answer = ROADS[road]
    sim, relay, message_id = senders_message(start_quib, start_orviks, data_dir, smsc, store, tmp_path)

    assert send(relay, UNKNOWN_ID, OTHER) == unknown_answer
    dropped = f"Report on message ID {UNKNOWN_ID} dropped"
    assert wait_until(lambda: dropped in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 30), \
        read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert send(relay, message_id, OTHER) == known_answer
    [report] = pushes(sim, SENDER, 1)
    assert wsp_fields(tmp_path, report, "mmse.message_id") == [message_id]
    assert f"goes to its sender {SENDER}, not {OTHER}" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert not pushes_or_none(sim, OTHER.lstrip("+"))


def test_an_mm4_report_from_an_anonymous_client_goes_nowhere(store, start_quib, start_orviks, data_dir, smsc,
                                                            tmp_path):
    """A delivery report mail on SENDER's message reaches SENDER, whatever
    it names: from a client the relay took without an account or a trusted
    address (anyone) it is dropped; from the trusted one it arrives."""
    sim, relay, message_id = senders_message(start_quib, start_orviks, data_dir, smsc, store, tmp_path)
    mm4_report(relay, message_id, SENDER, kind="delivery_report", source="127.0.0.2")
    dropped = f"Report on message ID {message_id} from 127.0.0.2 dropped: the SMTP client was not authenticated"
    assert wait_until(lambda: dropped in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 30), \
        read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert not pushes_or_none(sim, SENDER.lstrip("+"))
    mm4_report(relay, message_id, SENDER, kind="delivery_report")
    [report] = pushes(sim, SENDER, 1)
    assert wsp_fields(tmp_path, report, "mmse.message_type", "mmse.message_id") == ["0x86", message_id]


@pytest.mark.parametrize("store", ["PostgreSQL"], indirect=True)
def test_a_report_waits_while_the_store_is_down(store, request, start_quib, start_orviks, data_dir, smsc, tmp_path):
    """While the SQL store cannot be asked, a report is not taken for one on
    an unknown id: a provider is told to send it again (4006), and a report
    mail waits for the store and then reaches the sender."""
    sim, relay, message_id = senders_message(start_quib, start_orviks, data_dir, smsc, store, tmp_path)

    pg = request.getfixturevalue("pg_server")
    pg.stop()
    assert mm7_report(relay, message_id, SENDER) == "4006"
    # (The envelope names the system: the check of a number's recipient asks
    # the store too.)
    mm4_report(relay, message_id, OTHER, "system-user@example.test")
    waiting = f"Report on message ID {message_id} not taken now: the SQL store failed"
    assert wait_until(lambda: waiting in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 30)
    assert "dropped" not in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    pg.start()
    [report] = pushes(sim, SENDER, 1)
    assert wsp_fields(tmp_path, report, "mmse.message_type", "mmse.message_id") == ["0x88", message_id]
    assert not pushes_or_none(sim, OTHER.lstrip("+"))


def test_a_clients_anonymous_no_past_a_blank_line_does_not_pass_its_report(store, start_quib, start_orviks,
                                                                           data_dir, smsc, tmp_path):
    """A report from a client the relay took without an account or trusted
    address, with "X-QUIB-Anonymous: No" of its own past a line of blanks
    (or a lone CR, or folded): dropped each time, never at SENDER's
    handset."""
    from test_relay_mail_in_smtp import BLANK_LINES
    sim, relay, message_id = senders_message(start_quib, start_orviks, data_dir, smsc, store, tmp_path)
    forging = {**{name: blank + b"Comments: after the blank line\r\nX-QUIB-Anonymous: No\r\n"
                  for name, blank in BLANK_LINES.items()},
               "folded": b" \r\nX-QUIB-Anonymous:\r\n No\r\n"}
    with smtplib.SMTP("127.0.0.1", relay.smtp_port, timeout=30, source_address=("127.0.0.2", 0)) as client:
        for name, lines in forging.items():
            client.sendmail("mallory@ext.test", [f"{SENDER.lstrip('+')}@example.test"], (
                f"X-Mms-3GPP-MMS-Version: 5.3.0\r\nX-Mms-Message-Type: MM4_delivery_report.REQ\r\n"
                f"X-Mms-Message-ID: \"{message_id}\"\r\nX-Mms-MM-Status-Code: Unrecognised\r\n"
                f"To: {SENDER}/TYPE=PLMN\r\nFrom: {HANDSET}/TYPE=PLMN\r\nSubject: {name}\r\n").encode()
                + lines + b"\r\n")
    assert wait_until(lambda: not list((data_dir / "QUIBIN").glob("*.RFC")), 30)
    dropped = f"Report on message ID {message_id} from 127.0.0.2 dropped: the SMTP client was not authenticated"
    assert read_debug_log(data_dir, "QUIBDEBUG.LOG").count(dropped) == len(forging), \
        read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert not pushes_or_none(sim, SENDER.lstrip("+"))
