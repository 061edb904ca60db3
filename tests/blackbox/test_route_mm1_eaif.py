"""The MM1 and EAIF forms of the route workers beyond the table of
test_route_forms.py: the requests as the peer receives them (head lines in
order, the PDU as tshark's mmse dissector reads it off the wire), the
answers each form reads, EAIF's kept connection and delivery reports, and
an MM1 route into a second relay's MM1 intake."""

import base64
import os
import time

import pytest

from conftest import bin_without_odrel, free_port, read_debug_log, wait_until, write_ini
from mms_peers import established, mmse_fields
from test_route_forms import (FORMS, MESSAGE_ID, RECIPIENTS, SENDER, delivery_ind, form_message, queue_form_entry,  # noqa: F401
                              relay_a,
                              routing, transactions)
from test_routes import head

MMS = "application/vnd.wap.mms-message"


def body(request):
    return base64.b64decode(request["body"])


def header_names(request):
    return [name for name, _ in request["headers"]]


def skip_value(pdu, i):
    """Index past the WSP value at i."""
    b = pdu[i]
    if b >= 0x80:
        return i + 1
    if b == 0x1F:
        n, i = 0, i + 1
        while pdu[i] & 0x80:
            n = (n << 7) | (pdu[i] & 0x7F)
            i += 1
        n = (n << 7) | pdu[i]
        return i + 1 + n
    if b <= 0x1E:
        return i + 1 + b
    return pdu.index(b"\0", i) + 1


def from_content_type(pdu):
    """The bytes of a PDU from its Content-Type field on."""
    i = 0
    while pdu[i] != 0x84:
        i = skip_value(pdu, i + 1)
    return pdu[i:]


def deliver_one_by_one(data_dir, pdu, count, prefix="A"):
    """Queues entries one after the other, each once the one before is gone
    (or retried); their paths."""
    def settled(path):
        try:
            return not path.exists() or "RetryCount" in routing(path.with_suffix(".INI"))
        except FileNotFoundError:
            # Removed between the look and the read: looked at again.
            return not path.exists()

    paths = []
    for i in range(count):
        path = queue_form_entry(data_dir, pdu, name=f"{prefix}{i}")
        assert wait_until(lambda: settled(path), 40)
        paths.append(path)
    return paths


def test_mm1_request_on_the_wire(relay_a, data_dir, tmp_path, capture):
    form = FORMS["MM1"]
    vasp = {"UserName": "u", "Password": "p", "ExtraHeader": "X-Test: 1"}
    quib = {"HeaderUserAgent": "TestUA/1.0", "HeaderProfile": "http://ua.test/p.xml"}
    program, peer = relay_a(form, vasp=vasp, quib=quib, peer_script=[form.delivered],
                            bin=bin_without_odrel(tmp_path / "bin-a"))
    wire = capture(peer.port, False, "http")
    queued = form_message(tmp_path)
    paths = [queue_form_entry(data_dir, queued, name="E1")]
    assert wait_until(lambda: not paths[0].exists(), 40)
    paths.append(queue_form_entry(data_dir, queued, name="E2"))
    assert wait_until(lambda: not paths[1].exists(), 40)
    requests = peer.requests()
    assert len(requests) == 2 and len({r["connection"] for r in requests}) == 2
    first = requests[0]
    assert first["path"] == "/mm1" and first["version"] == "HTTP/1.1"
    assert header_names(first) == ["Authorization", "Host", "Content-Length", "Content-Type", "Accept",
                                   "User-Agent", "x-wap-profile", "X-Test"]
    assert head(first, "Authorization") == "Basic dTpw"
    assert head(first, "Host") == f"127.0.0.1:{peer.port}"
    assert head(first, "Content-Type") == MMS and head(first, "Accept") == MMS
    assert head(first, "User-Agent") == "TestUA/1.0" and head(first, "x-wap-profile") == "http://ua.test/p.xml"
    assert head(first, "X-Test") == "1"
    wire.stop()
    fields = ["mmse.message_type", "mmse.transaction_id", "mmse.mms_version", "mmse.from", "mmse.to", "mmse.cc",
              "mmse.subject", "mmse.message_class.id", "mmse.priority", "mmse.delivery_report", "mmse.read_report"]
    rows = wire.fields("mmse", *fields)
    assert len(rows) == 2, rows
    seen = dict(zip(fields, rows[0]))
    assert seen["mmse.message_type"] == "0x80"
    assert len(seen["mmse.transaction_id"]) == 8 and int(seen["mmse.transaction_id"], 16) >= 0
    assert seen["mmse.mms_version"] == "1.2"
    assert seen["mmse.from"] == SENDER
    assert seen["mmse.to"] == "+15551234/TYPE=PLMN" and seen["mmse.cc"] == "+15551235/TYPE=PLMN"
    assert seen["mmse.subject"] == "Hi"
    assert seen["mmse.message_class.id"] == "0x82" and seen["mmse.priority"] == "0x82"
    assert seen["mmse.delivery_report"] == "0x80" and seen["mmse.read_report"] == "0x80"
    assert from_content_type(body(first)) == from_content_type(queued)
    # odrel unbound: the peer's id is kept in the monthly index.
    index = data_dir / "VASPOUT" / f"ID{time.strftime('%Y%m')}.D2A"
    assert wait_until(index.exists, 10)
    assert b"peer-1" in index.read_bytes() and MESSAGE_ID.encode() in index.read_bytes()


MM1_ANSWERS = [
    # (answer, delivered, debug-log text)
    ({"status": 200, "headers": [["Content-Type", MMS]], "body_hex": "8c81987431008d929280"}, True,
     "MM1 - no message id in response"),
    ({"status": 200, "headers": [["Content-Type", "text/plain"]], "body": "x"}, False,
     "MM1 - invalid content type in response or no message-id"),
    ({"status": 200, "headers": [["Content-Type", "text/plain"], ["X-Nokia-QUIB-Message-Id", "peer-2"]],
      "body": "x"}, True, "MM1 - got http ok response"),
    # An id without its NUL: no id read, delivered.
    ({"status": 200, "headers": [["Content-Type", MMS]], "body_hex": "8c818b7065"}, True,
     "MM1 - no message id in response"),
]


def test_mm1_answers_and_the_gateway_settings(relay_a, data_dir, tmp_path, watch_published, capture):
    """One entry per answer; without libvadrin.so the WAP-gateway settings
    are noted once and the requests go direct; a subject with "=41" and "?="
    arrives as written."""
    from conftest import bin_without
    form = FORMS["MM1"]
    published = watch_published(data_dir / "QUIBIN")
    program, peer = relay_a(form, vasp={"WAPGatewayIP": "127.0.0.9", "DialUpProfile": "x"},
                            peer_script=[a for a, _, _ in MM1_ANSWERS],
                            bin=bin_without(tmp_path / "bin-a", "libvadrin.so"))
    wire = capture(peer.port, False, "http")
    queued = form_message(tmp_path, subject="Caf\u00e9 =41 ?= x")
    paths = deliver_one_by_one(data_dir, queued, len(MM1_ANSWERS))
    assert all(not p.exists() for p in paths)
    lines = transactions(data_dir)
    for i, (_, delivered, note) in enumerate(MM1_ANSWERS):
        mine = [line for line in lines if f",A{i}.MMS," in line]
        assert len(mine) == 2, lines
        assert all((",OK," in line) == delivered for line in mine), mine
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    for _, _, note in MM1_ANSWERS:
        assert note in log
    assert log.count("the WAP-gateway road is not available") == 1
    assert wait_until(lambda: len(published.files()) >= 2, 15)
    wire.stop()
    # Written as it is: an Encoded-string-value, utf-8, the text, NUL (tshark
    # shows the letters outside ASCII as replacement characters).
    subject = "Caf\u00e9 =41 ?= x".encode()
    assert all(bytes([0x96, len(subject) + 2, 0xEA]) + subject + b"\0" in body(r) for r in peer.requests())
    subjects = {row[0] for row in wire.fields("mmse", "mmse.subject")}
    assert len(subjects) == 1 and subjects.pop().endswith(" =41 ?= x")


def test_mm1_rejection_by_response_status(relay_a, data_dir, tmp_path, watch_published):
    form = FORMS["MM1"]
    published = watch_published(data_dir / "QUIBIN")
    program, peer = relay_a(form, peer_script=[form.rejected])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert wait_until(lambda: not path.exists(), 40)
    assert "MM1 - MMS Response Status indicates error" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert all(",FAILED,E1.MMS," in line for line in transactions(data_dir))
    assert wait_until(lambda: len(published.files()) >= 2, 15)


def test_mm1_an_mms_answer_that_is_no_send_conf_is_tried_again(relay_a, data_dir, tmp_path):
    """Text, nothing, or another MMS message type under the MMS content type
    does not say the peer took the message: no OK line, the entry stays."""
    answers = [{"status": 200, "headers": [["Content-Type", MMS]], "body": "OK"},
               {"status": 200, "headers": [["Content-Type", MMS]], "body": ""},
               {"status": 200, "headers": [["Content-Type", MMS]], "body_hex": "8c80987431008d92"}]
    program, peer = relay_a(FORMS["MM1"], peer_script=answers)
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert wait_until(lambda: len(peer.requests()) >= len(answers) + 1, 60)
    assert path.exists() and "RetryCount" in routing(path.with_suffix(".INI"))
    assert not [line for line in transactions(data_dir) if ",OK," in line]
    assert read_debug_log(data_dir, "QUIBDEBUG.LOG").count("MM1 - response is not an m-send-conf") >= 3


def test_eaif_request(relay_a, data_dir, tmp_path):
    form = FORMS["EAIF"]
    program, peer = relay_a(form, vasp={"mm7DeliverReq": "Yes", "ReverseCharging": "Yes"},
                            peer_script=[form.delivered])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert wait_until(lambda: not path.exists(), 40)
    (request,) = peer.requests()
    names = header_names(request)
    after = names[names.index("Content-Type"):]
    assert after == ["Content-Type", "x-nokia-quib-charged-party", "x-nokia-quib-version",
                     "x-nokia-quib-message-type", "x-nokia-quib-from", "x-nokia-quib-message-id",
                     "x-nokia-quib-to", "x-nokia-quib-to"]
    values = [value for _, value in request["headers"]][names.index("Content-Type"):]
    assert values == [MMS, "Recipient", "2.0", "MultiMediaMessage", SENDER, MESSAGE_ID,
                      "+15551234/TYPE=PLMN", "+15551235/TYPE=PLMN"]
    types, versions, tos = mmse_fields(tmp_path, body(request), "mmse.message_type", "mmse.mms_version", "mmse.to")
    assert (types, versions) == ("0x80", "1.0")
    assert tos.split("|") == ["+15551234/TYPE=PLMN", "+15551235/TYPE=PLMN"]


EAIF_ANSWERS = [
    ({"status": 200, "headers": [["Content-Type", "text/html"]], "body": "<p/>"},
     "FAILED -- EAIF - invalid content type in response or no message-id", None),
    ({"status": 200}, "OK", "EAIF - no message id in response (warning)"),
    ({"status": 204, "headers": [["X-Nokia-QUIB-Message-Id", "e1"]]}, "OK", None),
    ({"status": 404}, "FAILED -- EAIF - Message rejected by QUIB, Error=404 Not Found", None),
]


def test_eaif_answers(relay_a, data_dir, tmp_path):
    form = FORMS["EAIF"]
    program, peer = relay_a(form, peer_script=[a for a, _, _ in EAIF_ANSWERS],
                            bin=bin_without_odrel(tmp_path / "bin-a"))
    paths = deliver_one_by_one(data_dir, form_message(tmp_path), len(EAIF_ANSWERS))
    assert all(not p.exists() for p in paths)
    lines = transactions(data_dir)
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    for i, (_, status, note) in enumerate(EAIF_ANSWERS):
        mine = [line for line in lines if f",A{i}.MMS," in line]
        assert len(mine) == 2 and all(f",{status},A{i}.MMS," in line for line in mine), lines
        if note:
            assert note in log
    index = data_dir / "VASPOUT" / f"ID{time.strftime('%Y%m')}.D2A"
    assert wait_until(index.exists, 10) and b"e1" in index.read_bytes()


@pytest.mark.parametrize("vasp, answer, connections, reused", [
    ({}, {"status": 204}, 1, True),
    ({}, {"status": 204, "version": "HTTP/1.0", "headers": [["Connection", "Keep-Alive"]]}, 1, True),
    ({}, {"status": 204, "headers": [["Connection", "close"]], "close": True}, 2, False),
    ({"UseKeepAlive": "No"}, {"status": 204}, 2, False),
])
def test_eaif_keep_alive(relay_a, data_dir, tmp_path, vasp, answer, connections, reused):
    program, peer = relay_a(FORMS["EAIF"], vasp={"KeepAliveTimeout": "30", **vasp}, peer_script=[answer])
    queued = form_message(tmp_path)
    paths = [queue_form_entry(data_dir, queued, name=f"K{i}") for i in range(2)]
    assert wait_until(lambda: not any(p.exists() for p in paths), 40)
    requests = peer.requests()
    assert len(requests) == 2
    assert len({r["connection"] for r in requests}) == connections
    assert ("Re-using keep-alive connection" in read_debug_log(data_dir, "QUIBDEBUG.LOG")) == reused
    if vasp.get("UseKeepAlive") == "No":
        assert all(head(r, "Connection") == "close" for r in requests)


def test_eaif_a_dropped_idle_connection(relay_a, data_dir, tmp_path):
    program, peer = relay_a(FORMS["EAIF"], vasp={"KeepAliveTimeout": "60"}, peer_script=[{"status": 204, "drop_after": 2}])
    queued = form_message(tmp_path)
    first = queue_form_entry(data_dir, queued, name="D0")
    assert wait_until(lambda: not first.exists(), 40)
    # The peer drops the kept connection 2 s after its answer.
    assert wait_until(lambda: not established(peer.port), 30)
    second = queue_form_entry(data_dir, queued, name="D1")
    assert wait_until(lambda: not second.exists(), 40)
    assert "Error Re-using keep-alive connection" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert len({r["connection"] for r in peer.requests()}) == 2
    assert all(",OK," in line for line in transactions(data_dir))


def test_eaif_delivery_report(relay_a, data_dir, tmp_path):
    form = FORMS["EAIF"]
    program, peer = relay_a(form, quib={"RouteEAIFDeliveryReport": "Yes"}, peer_script=[form.delivered])
    path = queue_form_entry(data_dir, delivery_ind(), recipients=RECIPIENTS[:1])
    assert wait_until(lambda: not path.exists(), 40)
    (request,) = peer.requests()
    assert head(request, "x-nokia-quib-message-type") == "DeliveryReport"
    assert head(request, "x-nokia-quib-from") == SENDER and head(request, "x-nokia-quib-to") == "+15551234/TYPE=PLMN"
    fields = mmse_fields(tmp_path, body(request), "mmse.message_type", "mmse.message_id", "mmse.to", "mmse.date",
                         "mmse.status")
    assert fields[0] == "0x86" and fields[1] == MESSAGE_ID and fields[2] == SENDER
    assert fields[3] != "" and fields[4] == "0x81"
    assert body(request).endswith(b"\x85\x04\x60\x00\x00\x00\x95\x81")


def start_relay_b(tmp_path):
    """Relay B on 127.0.0.2 in a mount namespace of its own, trusting the
    X-MSISDN header of requests from 127.0.0.1; (program, data folder, web
    port) once it answers. The caller stops it."""
    from conftest import ORVIKS_READY, quib_in_own_namespace, stop_all
    from mms_peers import port_answers
    b_dir = tmp_path / "relay-b"
    b_dir.mkdir()
    b_port = free_port()
    write_ini(b_dir / "QUIB.INI", {"QUIB": {
        "WebPort": str(b_port), "IPAddress": "127.0.0.2", "HostName": "relayb.test", "Debug": "Yes",
        "MSISDNHeader": "X-MSISDN", "MSISDNHeaderGateways": "127.0.0.1"}})
    relay_b = quib_in_own_namespace(b_dir, tmp_path)
    try:
        relay_b.wait_for(ORVIKS_READY)
        assert wait_until(lambda: port_answers(b_port, "127.0.0.2"), 30)
    except BaseException:
        stop_all([relay_b])
        raise
    return relay_b, b_dir, b_port


def test_mm1_into_a_second_relay(start_quib, data_dir, tmp_path, capture):
    """Relay A's MM1 route posts to relay B's MM1 intake (127.0.0.2), which
    trusts A's X-MSISDN header: B confirms with an id of its own, A logs OK
    and indexes it, B stores the message."""
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("relay B needs a mount namespace of its own (/dev/shm)")
    from conftest import stop_all

    relay_b, b_dir, b_port = start_relay_b(tmp_path)
    try:
        wire = capture(b_port, False, "http")
        (data_dir / "VASPOUT" / "R1").mkdir(parents=True)
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": {
            "Protocol": "MM1", "Server": f"127.0.0.2:{b_port}/mm1", "MMSVersion": "1.2", "HttpTimeout": "10",
            "ExtraHeader": "X-MSISDN: +15550000"}})
        start_quib(quib={"QUIB": {"WebPort": str(free_port()), "HostName": "relaya.test", "IPAddress": "127.0.0.1",
                                  "Debug": "Yes"}}, bin=bin_without_odrel(tmp_path / "bin-a"))
        path = queue_form_entry(data_dir, form_message(tmp_path))
        assert wait_until(lambda: not path.exists(), 60)
        assert any(",OK,E1.MMS," in line for line in transactions(data_dir))
        wire.stop()
        rows = wire.fields("mmse.message_type == 0x81", "mmse.response_status", "mmse.message_id", side="peer")
        assert len(rows) == 1 and rows[0][0] == "0x80", rows
        import re
        assert re.fullmatch(r"\d{8}/\d{2}/[0-9A-F]{8}@relayb\.test", rows[0][1]), rows
        index = data_dir / "VASPOUT" / f"ID{time.strftime('%Y%m')}.D2A"
        assert wait_until(index.exists, 10) and rows[0][1].encode() in index.read_bytes()
        stored = [p for p in b_dir.rglob("*.MMS") if "VASPQ" not in str(p)]
        assert stored and any(b"Hi" in p.read_bytes() and b"Hello" in p.read_bytes() for p in stored)
    finally:
        stop_all([relay_b])

