"""The relay's SMS side with the relay running: segments that the gateway
dropped into an account's queue are joined (an MMS-notification push from a
link goes to SMS-IN for the gateway, a text waits for a POP3 login), and
push jobs in OUTPPGQ reach a push proxy gateway (Python's http.server on
loopback) that keeps or refuses them.

The account "alice" is a record of USERS.DAT (512-byte records: name at 0,
the mailbox flag that admits it to POP3 at 205)."""

import http.server
import threading

import pytest

from conftest import free_port, wait_or_kill, wait_until

MODEM = "SMPP - 127.0.0.1:2775"
# An MMS notification push: transaction id, 06, headers (the well-known MMS
# content type), then the start of an m-notification-ind.
PUSH = "0106" "0302BEAF" "8C82" "98" + "41" * 60 + "00" "8D90" + "42" * 100
HALF = 140


def account_record(name, mailbox=True):
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[205] = 1 if mailbox else 0
    return bytes(record)


def segment(queue, name, udh, data, dcs="F5", binary="1", sender="+4477200"):
    queue.mkdir(parents=True, exist_ok=True)
    (queue / name).write_bytes(
        ("[SMS]\r\n"
         f"Sender={sender}\r\nPhoneNumber=4477100\r\nModemName={MODEM}\r\n"
         f"UDH={udh}\r\ndcs={dcs}\r\nBinary={binary}\r\nData={data}\r\n").encode())


def test_push_halves_are_joined_into_sms_in_and_text_waits(start_quib, data_dir):
    (data_dir / "USERS.DAT").write_bytes(account_record("alice"))
    queue = data_dir / "USERS" / "alice" / "Q"
    segment(queue, "AAAA0001.REQ", "0B05040B8423F000032A0201", PUSH[:HALF])
    segment(queue, "AAAA0002.REQ", "0B05040B8423F000032A0202", PUSH[HALF:])
    # A two-segment text (GSM default alphabet) is not the thread's to join.
    segment(queue, "AAAA0003.REQ", "050003110201", "C8329BFD06", dcs="0", sender="My-Shop")
    segment(queue, "AAAA0004.REQ", "050003110202", "C8329BFD06", dcs="0", sender="My-Shop")
    start_quib(quib={"QUIB": {"HostName": "relay.test", "WebPort": str(free_port())}})

    sms_in = data_dir / "SMS-IN"
    assert wait_until(lambda: sms_in.is_dir() and any(sms_in.glob("*.in")), timeout=10)
    files = list(sms_in.glob("*.in"))
    assert len(files) == 1
    assert len(files[0].stem) == 8
    text = files[0].read_bytes().decode()
    assert text == ("[SMS-IN]\r\nSender=+4477200\r\nPhoneNumber=4477100\r\n"
                    f"ModemName={MODEM}\r\nUDH=0605040B8423F0\r\ndcs=F5\r\nBinary=1\r\n"
                    f"Data={PUSH}\r\n")
    assert wait_until(lambda: not list(queue.glob("SAR-+4477200-*")), timeout=10)
    left = sorted(p.name for p in queue.iterdir() if p.name != "SCAN.FLG")
    assert left == ["SAR-My_Shop-11-2-1.REQ", "SAR-My_Shop-11-2-2.REQ"]


class PushProxy(http.server.BaseHTTPRequestHandler):
    """Answers each POST with the status the server holds; records bodies."""

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.server.bodies.append(body)
        self.send_response(self.server.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture
def push_proxy():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PushProxy)
    server.bodies = []
    server.status = 500
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


def test_push_jobs_reach_the_push_proxy_gateway(start_quib, data_dir, push_proxy):
    jobs = data_dir / "OUTPPGQ"
    jobs.mkdir()
    job = jobs / "0000ABCD.req"
    job.write_bytes(("[WapPushJob]\r\nPhoneNumber=+4477002\r\n"
                     "ContentType=application/vnd.wap.mms-message\r\n"
                     "XWapApplicationId=x-wap-application:mms.ua\r\n"
                     "Data=8C82" + "41" * 3000 + "\r\n").encode())
    (jobs / "0000ABCE.REQ").write_bytes(b"[WapPushJob]\r\nPhoneNumber=+44<1>\r\nData=00\r\n")
    port = push_proxy.server_address[1]
    start_quib(quib={"QUIB": {"HostName": "relay.test", "WebPort": str(free_port())},
                     "WAPPPG": {"URL": f"http://127.0.0.1:{port}/ppg",
                                "PushAddressDomain": "ppg.test"}})
    # Refused: kept and posted again about 5 s later.
    assert wait_until(lambda: len(push_proxy.bodies) >= 2, timeout=40)
    assert job.exists()
    body = push_proxy.bodies[0]
    assert b'address-value="WAPPUSH=+4477002/TYPE=PLMN@ppg.test"' in body
    assert b"8C82" + b"41" * 3000 in body.upper() or bytes.fromhex("8C82" + "41" * 3000) in body
    # A number that cannot go into the control entity is moved aside.
    assert (jobs / "0000ABCE.ERR").exists()
    # Taken: the job goes.
    push_proxy.status = 202
    assert wait_until(lambda: not job.exists(), timeout=30)


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


@pytest.mark.slow(46)
def test_undelivered_message_goes_out_as_sms_text(start_quib, start_orviks, data_dir, smsc):
    """The relay starts while the gateway's web port is still closed: the
    minute's conversion fails, marks nothing and keeps no view record; once
    the gateway runs, the next minute's conversion sends the text."""
    import datetime
    import os
    from conftest import read_debug_log
    if not os.path.exists(FAKETIME):
        pytest.fail("libfaketime is missing (Debian package faketime)")
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    gateway_port = free_port()
    ini = {"ORVIK": {"Modem1": name, "Debug": "Yes", "RetryDelay": "0",
                     "WebPort": str(gateway_port)},
           name: {"UserName": "gwuser", "Password": "secret"}}
    route = data_dir / "VASPOUT" / "viewsms"
    route.mkdir(parents=True)
    (route / "VASP.INI").write_bytes(
        b"[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerURL=http://view.test\r\n")
    now = datetime.datetime.now()
    hour = data_dir / "QUIBDATA" / now.strftime("%Y%m%d") / now.strftime("%H")
    hour.mkdir(parents=True)
    (hour / "0000000D.MMS").write_bytes(b"\x8C\x84\x8D\x90\x96Hi\x00\x84\xA3\x00")
    status = hour / "0000000D.INI"
    status.write_bytes(b"[Message]\r\nSender=+4477001\r\nSubject=Hi\r\n"
                       b"[Recipient Status]\r\n+4477002=Pending\r\n")
    start_quib(orvik=ini,
               quib={"QUIB": {"HostName": "relay.test", "WebPort": str(free_port()), "Debug": "Yes",
                              "UndeliverableRouteToSMS": "viewsms",
                              "UndeliverableRouteToSMSTimeout": "1"}},
               env={"LD_PRELOAD": FAKETIME, "FAKETIME": "+2m", "NO_FAKE_STAT": "1"},
               ready=False)  # the clock shift slows the start down
    assert wait_until(lambda: "Unable to connect to SMS Gateway" in read_debug_log(data_dir, "QUIBDEBUG.LOG"),
                      timeout=90)
    assert b"Scanned" not in status.read_bytes()
    assert not list((data_dir / "MMSSMS").glob("*/*/477002.INI"))

    start_orviks(orvik=ini)
    sim.wait("bind")
    submit = sim.wait("submit", timeout=90)
    text = bytes.fromhex(submit["short_message"]).decode()
    assert submit["destination_addr"] == "4477002"
    assert submit["data_coding"] == "0"
    assert text.startswith("Multimedia message from +4477001.  To view, go to http://view.test "
                           "and enter code number "), text
    assert wait_until(lambda: b"Scanned=Yes" in status.read_bytes(), timeout=20)
    records = list((data_dir / "MMSSMS").glob("*/*/477002.INI"))
    assert len(records) == 1
    record = records[0].read_bytes().decode()
    for line in ("Sender=+4477001", "Recipient=+4477002", "Status=Pending"):
        assert line in record, record
    code = text.rsplit(" ", 1)[1].rstrip(".")
    view_id = f"{code[:2]}/{code[2:]}/477002"
    assert records[0].relative_to(data_dir / "MMSSMS").with_suffix("").as_posix() == view_id
    assert wait_until(lambda: any(view_id in line and "MMSIN" in line
                                  for p in data_dir.glob("**/QUIB-*.LOG")
                                  for line in p.read_text(errors="replace").splitlines()), timeout=10), \
        sorted(str(p) for p in data_dir.glob("**/*.LOG"))


# ---- Through the first caller: an MM1 submission or report from a handset ----

def gateway_and_relay(start_orviks, start_quib, smsc, data_dir, users, quib, bin=None):
    """orviks bound to a fresh SMSC, the relay (from bin) with its MMS users
    and [QUIB] settings; the SMSC and the relay's web port."""
    from conftest import link_settings
    from mms_peers import port_answers
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    start_orviks(orvik=link_settings(name, {"UserName": "gwuser", "Password": "secret"},
                                     {"InitRetryDelay": "1"}))
    sim.wait("bind")
    (data_dir / "QUIBUSERS.DAT").write_bytes(b"".join(users))
    port = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(port), "HostName": "relay.test", "Debug": "Yes", **quib}}, bin=bin)
    assert wait_until(lambda: port_answers(port))
    return sim, port


def wap_push_from(sim, destination):
    """The WAP push the SMSC got for destination (binary, behind the port
    header; segments joined in number order)."""
    def ours(f):
        return f["destination_addr"] == destination
    first = bytes.fromhex(sim.wait("submit", ours)["short_message"])
    count = first[10] if first[0] == 0x0B else 1
    pieces = {}
    for n in range(1, count + 1):
        submit = sim.wait("submit", ours, count=n)
        assert submit["data_coding"] == str(0xF5)
        assert int(submit["esm_class"]) & 0x40
        data = bytes.fromhex(submit["short_message"])
        if count == 1:
            assert data[:7] == bytes.fromhex("0605040B8423F0"), data.hex()
            pieces[1] = data[7:]
        else:
            assert data[:9] == bytes.fromhex("0B05040B8423F00003") and data[10] == count
            pieces[data[11]] = data[12:]
    return b"".join(pieces[n] for n in sorted(pieces))


def wsp_verbose(tmp_path, datagram):
    """tshark's full reading (wsp and wbxml) of a datagram to port 2948, on
    the capture that test_relay_handsets.wsp_fields reads."""
    from test_relay_handsets import push_capture
    from wire_capture import tshark
    return tshark(push_capture(tmp_path, datagram), "-V")


@pytest.mark.parametrize("flag,sql_store", [("WAPPushToExternalUsers", True), ("SMSPushToExternalUsers", True),
                                            ("SMSPushToExternalUsers", False)])
def test_external_recipient_gets_a_push_with_the_view_link(start_quib, start_orviks, data_dir, smsc,
                                                             tmp_path, flag, sql_store):
    """A recipient with no user and no route: a Service Indication (WAP) or
    a text with the link (SMS) through the gateway's SMSC. The SMS link is a
    short one when the SQL store keeps short links, the full one without."""
    import re
    import urllib.request
    from conftest import bin_without_odrel
    from mms_peers import send_req
    from test_relay_mm1 import mms_user, post_mms
    sim, port = gateway_and_relay(start_orviks, start_quib, smsc, data_dir,
                                  [mms_user("+4477001", "pw", 0x92)], {flag: "Yes"},
                                  bin=None if sql_store else bin_without_odrel(tmp_path / "bin"))
    head, body = post_mms(port, send_req(to=("+4477003/TYPE=PLMN",)), "/+4477001=pw")
    assert body.startswith(bytes.fromhex("8C81985431008D92")), (head, body.hex())
    assert wait_until(lambda: len(list((data_dir / "QUIBDATA").glob("*/*/*.INI"))) == 1, timeout=10)
    sidecar = list((data_dir / "QUIBDATA").glob("*/*/*.INI"))[0]
    store_id = sidecar.relative_to(data_dir / "QUIBDATA").with_suffix("").as_posix()
    href = f"http://relay.test:{port}/{store_id}.WML?id=%2b4477003"
    if flag.startswith("WAP"):
        push = wap_push_from(sim, "4477003")
        status = sidecar.read_bytes().decode()
        reading = wsp_verbose(tmp_path, push)
        assert "application/vnd.wap.sic" in reading, reading
        # The href is the prefix token for "http://" and the rest inline.
        assert "href='http://'" in reading, reading
        assert f"'{href[len('http://'):]}'" in reading, reading
        assert "'+4477001 - Hi'" in reading, reading
    else:
        submit = sim.wait("submit", lambda f: f["destination_addr"] == "4477003")
        assert submit["data_coding"] == "0", submit
        sms = bytes.fromhex(submit["short_message"]).decode()
        status = sidecar.read_bytes().decode()  # before a fetch marks it
        if not sql_store:
            assert sms == "+4477001 - Hi " + href, submit
        else:
            match = re.fullmatch(rf"\+4477001 - Hi http://relay\.test:{port}(/MZ/[A-Za-z0-9.-]{{8}})", sms)
            assert match, sms
            # The short link serves the page the full one names.
            with urllib.request.urlopen(f"http://127.0.0.1:{port}{match.group(1)}", timeout=10) as answer:
                page = answer.read()
            assert b'class="subject">Hi<' in page and b">Hello<" in page, page
            # The recipient is marked once the answer has gone.
            assert wait_until(lambda: b"+4477003=Delivered" in sidecar.read_bytes(), timeout=10)
            # A WAP browser gets the WML page, which xmllint accepts.
            wml_request = urllib.request.Request(f"http://127.0.0.1:{port}{match.group(1)}",
                                                 headers={"Accept": "text/vnd.wap.wml"})
            with urllib.request.urlopen(wml_request, timeout=10) as answer:
                wml = answer.read()
            (tmp_path / "push.wml").write_bytes(wml)
            import subprocess
            assert b"<wml>" in wml, wml
            assert subprocess.run(["xmllint", "--noout", "--nonet", str(tmp_path / "push.wml")]).returncode == 0
    assert "+4477003=Pending" in status and "+4477003=1.0" in status, status


def report_read(start_orviks, start_quib, smsc, data_dir, sender_version):
    """+4477002 reports over MM1 that it read message S (subject "Hi") of
    +4477001, whose user record has sender_version; the SMSC and S."""
    import time
    from mms_peers import text
    from test_mm7 import record_in_the_store
    from test_relay_mm1 import mms_user, post_mms
    store_id = time.strftime("%Y%m%d/%H") + "/0000000D"
    stored = data_dir / "QUIBDATA" / (store_id + ".INI")
    stored.parent.mkdir(parents=True)
    stored.write_bytes(b"[Message]\r\nSender=+4477001\r\nSubject=Hi\r\n"
                       b"[Recipient Status]\r\n+4477002=Retrieved\r\n")
    sim, port = gateway_and_relay(start_orviks, start_quib, smsc, data_dir,
                                  [mms_user("+4477001", "pw", sender_version), mms_user("+4477002", "pw", 0x92)],
                                  {})
    # The SQL store knows the message as +4477001's, as it would have
    # recorded it when +4477001 sent it: reports go only to a message's sender.
    record_in_the_store(data_dir, f"lib.sqlMMSLocalIDAdd(b'{store_id}@relay.test', b'+4477001', None)")
    report = (bytes.fromhex("8C878D92") + b"\x8B" + text(store_id + "@relay.test")
              + b"\x97" + text("+4477001/TYPE=PLMN") + bytes.fromhex("8901819B80"))
    head, _ = post_mms(port, report, "/+4477002=pw")
    assert " 200 " in head.split("\r\n")[0], head
    return sim, store_id


def test_read_report_reaches_the_sender_as_read_orig_ind(start_quib, start_orviks, data_dir, smsc,
                                                         tmp_path):
    """+4477002 reports over MM1 that it read +4477001's message: the sender
    (MMS 1.2) gets an m-read-orig-ind as a WAP push through the SMSC."""
    from test_relay_handsets import wsp_fields
    sim, store_id = report_read(start_orviks, start_quib, smsc, data_dir, 0x92)

    push = wap_push_from(sim, "4477001")
    assert push[1:5] == bytes.fromhex("0603BEAF"), push.hex()
    assert push[5] == 0x84
    fields = wsp_fields(tmp_path, push, "wsp.pdu_type", "mmse.message_type", "mmse.mms_version",
                        "mmse.message_id", "mmse.to", "mmse.from", "mmse.read_status")
    assert fields[:3] == ["0x06", "0x88", "1.2"], fields
    assert fields[3] == store_id + "@relay.test"
    assert fields[4] == "+4477001/TYPE=PLMN"
    assert fields[5] == "+4477002/TYPE=PLMN"
    assert fields[6] in ("0x80", "128", "Read"), fields


def test_push_segments_the_smsc_delivers_to_an_account_are_joined(start_quib, start_orviks, data_dir,
                                                                   smsc):
    """The halves of an MMS-notification push that the SMSC delivers reach
    alice's queue as two files; the relay joins them into one SMS-IN file
    that the gateway, started again, routes to alice as one message."""
    from conftest import link_settings
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    (data_dir / "USERS.DAT").write_bytes(account_record("alice"))
    ini = link_settings(name, {"UserName": "gwuser", "Password": "secret", "RouteLocal": "table"},
                        sections={"Inbound SMS Routing": {"alice": "4477100*"}})
    gateway = start_orviks(orvik=ini)
    sim.wait("bind")
    for number, half in ((1, PUSH[:HALF]), (2, PUSH[HALF:])):
        sim.command(f"deliver source_addr=4477200 destination_addr=4477100 esm_class=64 "
                    f"data_coding=245 short_message=0B05040B8423F000032A020{number}{half}")
    queue = data_dir / "USERS" / "alice" / "Q"
    assert wait_until(lambda: len(list(queue.glob("*.req"))) == 2, timeout=20), \
        sorted(p.name for p in data_dir.rglob("*"))
    gateway.request_stop()
    assert gateway.wait_exit() == 0

    relay = start_quib(quib={"QUIB": {"HostName": "relay.test", "WebPort": str(free_port())}})
    sms_in = data_dir / "SMS-IN"
    assert wait_until(lambda: any(sms_in.glob("*.in")) and not list(queue.glob("SAR-*")), timeout=10)
    files = list(sms_in.glob("*.in"))
    assert len(files) == 1
    fields = dict(line.split("=", 1) for line in files[0].read_bytes().decode().split("\r\n")[1:-1])
    assert files[0].read_bytes().startswith(b"[SMS-IN]\r\n")
    assert fields["PhoneNumber"] == "4477100" and fields["ModemName"] == name
    assert fields["UDH"] == "0605040B8423F0" and fields["Binary"] == "1"
    assert fields["Data"] == PUSH
    relay.request_stop()
    relay.wait_exit()

    start_orviks(orvik=ini)
    assert wait_until(lambda: not any(sms_in.glob("*.in")), timeout=20)
    assert wait_until(lambda: len(list(queue.glob("*.req"))) == 1, timeout=10), \
        [p.read_bytes() for p in queue.glob("*.req")]
    assert f"Data={PUSH}\r\n" in list(queue.glob("*.req"))[0].read_bytes().decode()


def test_read_report_to_a_version_one_sender_is_a_stored_notice(start_quib, start_orviks, data_dir, smsc,
                                                                 tmp_path):
    """The sender of the read message speaks MMS 1.0, which has no read
    report: it is told of a new stored message "Read: Hi" (m-notification-ind
    through the SMSC, size 500), and fetching that gives an m-retrieve-conf
    whose one text part says what was read."""
    import urllib.request
    from test_relay_handsets import wsp_fields
    sim, _ = report_read(start_orviks, start_quib, smsc, data_dir, 0x90)

    push = wap_push_from(sim, "4477001")
    fields = wsp_fields(tmp_path, push, "wsp.pdu_type", "mmse.message_type", "mmse.mms_version",
                        "mmse.message_size", "mmse.content_location")
    assert fields[:4] == ["0x06", "0x82", "1.0", "500"], fields
    location = fields[4]
    notices = [p for p in (data_dir / "QUIBDATA").glob("*/*/*.MMS")]
    assert len(notices) == 1, notices
    notice_id = notices[0].relative_to(data_dir / "QUIBDATA").with_suffix("").as_posix()
    assert notice_id in location, (notice_id, location)
    sidecar = notices[0].with_suffix(".INI").read_bytes().decode()
    for line in ("Subject=Read: Hi", "+4477001=Pending", "+4477001=1.0"):
        assert line in sidecar, sidecar

    # The handset fetches the notice at the location it was given.
    url = location.replace("relay.test", "127.0.0.1", 1)
    with urllib.request.urlopen(url, timeout=10) as answer:
        conf = answer.read()
    fields = wsp_fields(tmp_path, bytes([1, 0x06, 0x03, 0xBE, 0xAF, 0x84]) + conf,
                        "mmse.message_type", "mmse.subject", "mmse.message_class.id", "mmse.message_id")
    assert fields[:3] == ["0x84", "Read: Hi", "0x83"], fields
    assert fields[3] == notice_id + "@relay.test", fields
    assert b"Message read:  Hi\r\n" in conf


KANNEL_CONF = """group = core
admin-port = {admin}
admin-password = x
wapbox-port = {wapbox}
smsbox-port = {smsbox}
box-allow-ip = 127.0.0.1
log-file = "{dir}/bearer.log"
log-level = 0

group = smsc
smsc = smpp
smsc-id = sim
host = 127.0.0.1
port = {sim}
transceiver-mode = true
smsc-username = gwuser
smsc-password = secret
system-type = "VMA"

group = smsbox
bearerbox-host = 127.0.0.1

group = wapbox
bearerbox-host = 127.0.0.1
log-file = "{dir}/wap.log"
log-level = 0

group = ppg
ppg-url = /ppg
ppg-port = {ppg}
concurrent-pushes = 10
ppg-allow-ip = 127.0.0.1
trusted-pi = true
"""


@pytest.fixture
def kannel(tmp_path):
    """kannel(sim_port) runs kannel's bearerbox and wapbox (Debian kannel)
    as a push proxy gateway with an SMPP link to the SMSC; its PPG port.
    Both are ended at the end of the test."""
    import subprocess
    from conftest import need_program
    need_program("bearerbox", "kannel")
    started = []

    def start(sim_port):
        ports = {name: free_port() for name in ("admin", "wapbox", "smsbox", "ppg")}
        conf = tmp_path / "kannel.conf"
        conf.write_text(KANNEL_CONF.format(dir=tmp_path, sim=sim_port, **ports))
        from mms_peers import port_answers
        for program, port in (("/usr/sbin/bearerbox", ports["admin"]), ("/usr/sbin/wapbox", ports["ppg"])):
            started.append(subprocess.Popen([program, str(conf)], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            assert wait_until(lambda: port_answers(port), timeout=30), program
        return ports["ppg"]

    yield start
    for process in reversed(started):
        process.terminate()
        wait_or_kill(process, 10)


def test_phone_notification_reaches_the_handset_through_kannel(start_quib, data_dir, smsc, kannel, tmp_path,
                                                                 watch_published):
    """With [WAPPPG] URL set, a phone recipient's notification becomes a push
    job; the relay posts it to kannel's PPG, which passes it to the SMSC as a
    WAP push carrying exactly the job's m-notification-ind."""
    from mms_peers import port_answers, send_req
    from test_relay_handsets import wsp_fields
    from test_relay_mm1 import mms_user, post_mms
    sim = smsc()
    ppg_port = kannel(sim.port)
    sim.wait("bind", timeout=30)
    jobs = watch_published(data_dir / "OUTPPGQ", ".req")
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+4477001", "pw", 0x92) + mms_user("+4477002", "pw", 0x92))
    port = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(port), "HostName": "relay.test", "Debug": "Yes"},
                     "WAPPPG": {"URL": f"http://127.0.0.1:{ppg_port}/ppg", "PushAddressDomain": "ppg.test"}})
    assert wait_until(lambda: port_answers(port))
    head, body = post_mms(port, send_req(to=("+4477002/TYPE=PLMN",)), "/+4477001=pw")
    assert body.startswith(bytes.fromhex("8C81985431008D92")), (head, body.hex())

    assert wait_until(lambda: jobs.files(), timeout=10)
    job = jobs.files()[0]
    lines = job.read_bytes().decode().split("\r\n")
    data = next(line[5:] for line in lines if line.startswith("Data="))
    assert "PhoneNumber=+4477002" in lines, lines
    # The job leaves the queue once kannel has taken it, at a pass of the
    # queue (every five seconds).
    assert wait_until(lambda: not (data_dir / "OUTPPGQ" / job.name).exists(), timeout=30)

    push = joined_push(sim, lambda f: f["destination_addr"].endswith("4477002"))
    assert push.hex().upper().endswith(data.upper()), (push.hex(), data)
    fields = wsp_fields(tmp_path, push, "wsp.pdu_type", "mmse.message_type", "mmse.content_location")
    assert fields[:2] == ["0x06", "0x82"], fields
    assert "relay.test" in fields[2], fields


def joined_push(sim, ours):
    """The datagram to port 2948 in the SMSC's submit_sm to a destination:
    one segment, or segments (8-bit concatenation element) joined in order.
    Each user-data header must address port 2948."""
    first = bytes.fromhex(sim.wait("submit", ours, timeout=30)["short_message"])
    count = 1
    elements = udh_elements(first)
    if 0 in elements:
        count = elements[0][1]
    pieces = {}
    for n in range(1, count + 1):
        data = bytes.fromhex(sim.wait("submit", ours, count=n, timeout=30)["short_message"])
        elements = udh_elements(data)
        assert elements[5][:2] == bytes.fromhex("0B84"), data.hex()
        pieces[elements[0][2] if 0 in elements else 1] = data[data[0] + 1:]
    return b"".join(pieces[n] for n in sorted(pieces))


def udh_elements(data):
    """The information elements of a user-data header: {id: value}."""
    elements, at = {}, 1
    while at + 1 < data[0] + 1:
        elements[data[at]] = data[at + 2:at + 2 + data[at + 1]]
        at += 2 + data[at + 1]
    return elements
