"""Black-box tests of the WAP push kinds of web submission: the queue files
of an SI and of a long push, the push over UDP to an IP recipient, the job
for the push proxy gateway, the refusals, and an SI through the SMPP link
to the SMSC with tshark dissecting what reaches it. Requests are made with
curl."""

import functools
import http.server
import re
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import BIN, SOURCE, link_settings, run_at_once, wait_until
from web_helpers import account_record, curl, queue_files, read_lines, write_accounts

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402

NUMBER = "447700900123"


def url(gateway, query=""):
    return f"http://127.0.0.1:{gateway.web_port}/{query}"


def submitted_ids(reply):
    return re.findall(r"MessageID=([^,]+), Recipient=(\S+)", reply.text)


def keys(path):
    return dict(line.split("=", 1) for line in read_lines(path)[1:])


@pytest.fixture
def gateway(start_orviks):
    return start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No", "MessageIDPrefix": "P"}})


def test_si_queue_file(gateway, data_dir):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&WAPURL=www.a/b&Text=Hello"))
    assert reply.status == 200, reply.text
    [(name, recipient)] = submitted_ids(reply)
    assert recipient == NUMBER and queue_files(data_dir) == [name]
    fields = keys(data_dir / "Q" / name)
    assert re.fullmatch(r"[0-9A-F]{2}0601AE02056A0045C60D03612F6200010348656C6C6F000101",
                        fields["Data"]), fields
    assert (fields["UDH"], fields["pid"], fields["dcs"], fields["Binary"]) == (
        "0605040B8423F0", "00", "F5", "1")


@pytest.mark.parametrize("settings,udhs,data_lengths", [
    ({}, ["0B05040B8423F00003{t}0201", "0B05040B8423F00003{t}0202"], [256, 12]),
    ({"ConcatRef16Bit": "Yes"}, ["0C05040B8423F0080400{t}0201", "0C05040B8423F0080400{t}0202"],
     [254, 14]),
    ({"SendLongMessagesAsIs": "Yes"}, ["0605040B8423F0"], [268]),
])
def test_long_push_segments(start_orviks, data_dir, settings, udhs, data_lengths):
    main = {"SeparateUserQueues": "No"}
    main.update(settings)
    gateway = start_orviks(orvik={"ORVIK": main})
    # An SL of 134 octets: 4 of push header, 5 of WBXML prologue, 2 of href
    # start, "host/" and 116 more URL octets, the NUL and the end.
    wap_url = "http://host/" + "x" * 116
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&WAPSL=1&WAPURL={wap_url}"))
    names = [n for n, _ in submitted_ids(reply)]
    assert len(names) == len(udhs), reply.text
    fields = [keys(data_dir / "Q" / n) for n in names]
    fields.sort(key=lambda f: f["UDH"])
    reference = fields[0]["Data"][:2]
    assert [f["UDH"] for f in fields] == [u.format(t=reference) for u in udhs]
    assert [len(f["Data"]) for f in fields] == data_lengths


@pytest.fixture
def handset_udp():
    """A handset's WAP push port on 127.0.0.2:2948."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        listener.bind(("127.0.0.2", 2948))
    except OSError:
        listener.close()
        pytest.skip("127.0.0.2:2948 is not free")
    listener.settimeout(30)
    with listener:
        yield listener


def test_udp_push_to_an_ip_recipient(gateway, data_dir, handset_udp):
    reply = curl(url(gateway, "?PhoneNumber=127.0.0.2&WAPURL=www.a/b&Text=Hello"))
    assert reply.status == 200, reply.text
    datagram, (host, port) = handset_udp.recvfrom(65536)
    assert (host, port) == ("127.0.0.1", 9200)
    assert datagram[1:].hex().upper() == "0601AE02056A0045C60D03612F6200010348656C6C6F000101"
    assert queue_files(data_dir) == []


def test_push_job_for_the_push_proxy_gateway(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}},
                           quib={"WAPPPG": {"URL": "http://127.0.0.1:9/ppg"}})
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&WAPURL=www.a/b&Text=Hello"))
    [(name, _)] = submitted_ids(reply)
    assert re.fullmatch(r"[0-9A-F]{8}\.req", name)
    assert read_lines(data_dir / "OUTPPGQ" / name) == [
        "[WAPPUSH]", f"PhoneNumber={NUMBER}", "ContentType=application/vnd.wap.sic",
        "Data=02056A0045C60D03612F6200010348656C6C6F000101"]
    assert queue_files(data_dir) == []


def test_concurrent_push_jobs_take_only_what_is_left(start_orviks, data_dir, tmp_path):
    # Six requests at once with two messages left of the day; each waits a
    # moment for its pre-authorisation, so all are in flight together.
    write_accounts(data_dir, account_record("alice", "pw", daily_limit=2, monthly_limit=10))
    accounting = AccountingServer(tmp_path / "accounting").start()
    try:
        accounting.set_answers([["PreAuth=Yes", "", 0.5]])
        gateway = start_orviks(
            orvik={"ORVIK": {"SeparateUserQueues": "No", "WebAuth": "Yes",
                             "DefaultMsgLimitPerDay": "100", "DefaultMsgLimitPerMonth": "1000",
                             "SMSAccountingURL": accounting.url}},
            quib={"WAPPPG": {"URL": "http://127.0.0.1:9/ppg"}})
        replies = run_at_once([lambda: curl(url(gateway, f"?PhoneNumber={NUMBER}&WAPURL=www.a/b"
                                                         "&Text=Hello"), "-u", "alice:pw")] * 6)
    finally:
        accounting.stop()
    assert sorted(reply.status for reply in replies) == [200, 200, 403, 403, 403, 403]
    assert len(list((data_dir / "OUTPPGQ").glob("*.req"))) == 2
    quota = data_dir / "USERS" / "alice" / f"{time.localtime().tm_year}.QTA"
    assert sum(struct.unpack("<366I", quota.read_bytes())) == 2


NAPDEF = "<wap-provisioningdoc><characteristic type=\"NAPDEF\"><parm name=\"NAME\" value=\"x\"/>" \
         "</characteristic></wap-provisioningdoc>"


@pytest.mark.parametrize("query,status,text", [
    ("WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT_ENCODING=XML"
     "&WAPPUSHADV_CONTENT=%3Cfoo/%3E", 400, "XML Content Not Recognised"),
    ("WAPPUSHADV_CONTENT_TYPE=text/vnd.wap.si&WAPPUSHADV_CONTENT_ENCODING=xml"
     "&WAPPUSHADV_CONTENT=%3CSI%3E%3C/SI%3E", 400, "XML Content Not Recognised"),
])
def test_refusals(gateway, data_dir, query, status, text):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&{query}"))
    assert reply.status == status and text in reply.text, reply.text
    assert queue_files(data_dir) == []


def test_advanced_push_signed_with_a_user_pin(gateway, data_dir):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}"
                              "&WAPPUSHADV_CONTENT_TYPE=text/vnd.wap.connectivity-xml"
                              "&WAPPUSHADV_CONTENT_ENCODING=XML&OTAPIN=1234&OTAPINTYPE=USERPIN"),
                 "--data-urlencode", f"WAPPUSHADV_CONTENT={NAPDEF}")
    [(name, _)] = submitted_ids(reply)
    data = keys(data_dir / "Q" / name)["Data"]
    mac = "990FE8D1600745E85B1E99BE83E8E631B750B8D0"
    assert data[2:] == ("062F1F2DB6918192" + mac.encode().hex().upper() + "00"
                        + "030B6A0045C65501870706037800010101")
    body = bytes.fromhex(data[100:])
    digest = subprocess.run(["openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt", "key:1234"],
                            input=body, capture_output=True, check=True).stdout.decode()
    assert digest.strip().upper().endswith(mac)


def test_mms_notification_without_validation(gateway, data_dir):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&MMSURL=http://127.0.0.1/x.mms"
                              "&MMSURLValidate=0"))
    [(name, _)] = submitted_ids(reply)
    fields = keys(data_dir / "Q" / name)
    pdu = bytes.fromhex(fields["Data"])
    assert fields["UDH"] == "0605040B8423F0" and len(pdu) == 102
    assert re.fullmatch(
        rb".\x06\x22application/vnd\.wap\.mms-message\x00\xaf\x84\x8c\x82\x98[0-9A-F]{8}\x00"
        rb"\x8d\x90\x96\(no subject\)\x00\x8a\x80\x8e\x02\x75\x30"
        rb"\x88\x05\x81\x03\x09\x3a\x80\x83http://127\.0\.0\.1/x\.mms\x00", pdu, re.S), pdu


@pytest.fixture
def mms_server(tmp_path):
    """python's http.server on loopback serving tmp_path, .mms files as
    MMS messages."""
    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {".mms": "application/vnd.wap.mms-message", "": "text/plain"}

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=str(tmp_path)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()
    server.server_close()


def test_mms_notification_validation(gateway, data_dir, tmp_path, mms_server):
    # An m-send-req is not a message a handset can fetch.
    (tmp_path / "send.mms").write_bytes(bytes([0x8C, 0x80, 0x98]) + b"T1\x00" +
                                        bytes([0x8D, 0x92, 0x84, 0xA3]) + b"body")
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}"
                              f"&MMSURL=http://127.0.0.1:{mms_server}/send.mms"))
    assert reply.status == 400 and "Invalid MMS Content" in reply.text, reply.text
    # An m-retrieve-conf: its id, version and class are copied.
    (tmp_path / "conf.mms").write_bytes(bytes([0x8C, 0x84, 0x98]) + b"T1\x00" +
                                        bytes([0x8D, 0x92, 0x8A, 0x81, 0x84, 0xA3]) + b"body")
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}"
                              f"&MMSURL=http://127.0.0.1:{mms_server}/conf.mms&MMSFROM=" + "f" * 36))
    # Two segments now: the push is over 133 octets.
    names = [n for n, _ in submitted_ids(reply)]
    segments = sorted((keys(data_dir / "Q" / n) for n in names), key=lambda f: f["UDH"])
    assert [f["UDH"][-4:] for f in segments] == ["0201", "0202"]
    pdu = bytes.fromhex("".join(f["Data"] for f in segments))
    assert len(pdu) > 133
    assert (b"\x8c\x82\x98T1\x00\x8d\x92\x89\x1f\x26\x80" + b"f" * 36 + b"\x00") in pdu
    assert b"\x8a\x81\x8e\x01\x10" in pdu  # class and the 16 octets fetched
    assert queue_files(data_dir) == sorted(names)
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}"
                              f"&MMSURL=http://127.0.0.1:{mms_server}/missing.mms"))
    assert reply.status == 400 and "Invalid URL" in reply.text


def push_through_smpp(start_orviks, data_dir, smsc, capture, query):
    """Submits query to a gateway with one SMPP link to the simulated SMSC;
    the submit_sm the SMSC got and tshark's full dissection of it."""
    sim = smsc()
    cap = capture(sim.port, gateway_listens=False)
    name = f"SMPP - 127.0.0.1:{sim.port}"
    gateway = start_orviks(orvik=link_settings(
        name, {"UserName": "gwuser", "Password": "secret"}, {"SeparateUserQueues": "No"}))
    sim.wait("bind")
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&{query}"))
    assert reply.status == 200, reply.text
    submit = sim.wait("submit")
    assert (submit["esm_class"], submit["data_coding"]) == ("64", "245")
    assert wait_until(lambda: queue_files(data_dir) == [])
    cap.stop()
    assert "0x00000004" in cap.assert_well_formed()
    out = subprocess.run(
        ["tshark", "-r", str(cap.file), "-d", f"tcp.port=={sim.port},smpp", "-V",
         "-Y", "smpp.command_id == 0x00000004"], capture_output=True, text=True).stdout
    assert "2948" in out and "9200" in out, out
    return submit, out


def test_si_through_smpp_as_tshark_sees_it(start_orviks, data_dir, smsc, capture):
    submit, out = push_through_smpp(start_orviks, data_dir, smsc, capture,
                                    "WAPURL=www.a/b&Text=Hello")
    message = bytes.fromhex(submit["short_message"])
    assert message[:7].hex().upper() == "0605040B8423F0"
    assert message[8:].hex().upper() == "0601AE02056A0045C60D03612F6200010348656C6C6F000101"
    assert "application/vnd.wap.sic" in out, out
    # The SI: href from its "http://www." token and the rest, then the text.
    assert "href='http://www.'" in out and "'a/b'" in out and "'Hello'" in out, out


def test_mms_notification_from_header_lines(gateway, data_dir):
    assert (BIN / "tamblo").exists(), "build the tamblo target"
    base = f"?PhoneNumber={NUMBER}&MMSURL=http://127.0.0.1/x.mms&MMSURLValidate=0&MMSSUBJECT=Other"
    # tamblo compiles the lines: the client's own Subject wins, our part
    # lines never reach it.
    reply = curl(url(gateway, base), "-G", "--data-urlencode",
                 "MMSNotificationHeaders=X-Mms-Message-Type: m-notification-ind\r\nSubject: Hi\r\n"
                 "X-ZintMMS-Content-Location: /etc/passwd")
    assert reply.status == 200, reply.text
    [(name, _)] = submitted_ids(reply)
    pdu = bytes.fromhex(keys(data_dir / "Q" / name)["Data"])
    notification = pdu[pdu.index(b"\xaf\x84") + 2:]
    assert notification.startswith(b"\x8c\x82\x98")
    assert b"\x96Hi\x00" in notification and b"Other" not in notification
    assert b"\x8e\x02\x75\x30" in notification  # the size the gateway added as a line
    assert notification.endswith(b"\x83http://127.0.0.1/x.mms\x00")
    assert list((data_dir / "TEMP").iterdir()) == []

    # A compiled notification over 2,048 bytes is refused, not cut.
    reply = curl(url(gateway, base), "-G", "--data-urlencode",
                 "MMSNotificationHeaders=X-Mms-Message-Type: m-notification-ind\r\nX-Long: "
                 + "x" * 2100)
    assert reply.status == 400 and "Invalid MMS Content" in reply.text, reply.text
    assert queue_files(data_dir) == [name]
