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

from conftest import free_port, wait_until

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
    assert wait_until(lambda: len(push_proxy.bodies) >= 2, timeout=20)
    assert job.exists()
    body = push_proxy.bodies[0]
    assert b'address-value="WAPPUSH=+4477002/TYPE=PLMN@ppg.test"' in body
    assert b"8C82" + b"41" * 3000 in body.upper() or bytes.fromhex("8C82" + "41" * 3000) in body
    # A number that cannot go into the control entity is moved aside.
    assert (jobs / "0000ABCE.ERR").exists()
    # Taken: the job goes.
    push_proxy.status = 202
    assert wait_until(lambda: not job.exists(), timeout=15)


FAKETIME = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def test_undelivered_message_goes_out_as_sms_text(start_quib, start_orviks, data_dir, smsc):
    import datetime
    import os
    if not os.path.exists(FAKETIME):
        pytest.fail("libfaketime is missing (Debian package faketime)")
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    gateway_port = free_port()
    ini = {"ORVIK": {"Modem1": name, "Debug": "Yes", "RetryDelay": "0",
                     "WebPort": str(gateway_port)},
           name: {"UserName": "gwuser", "Password": "secret"}}
    start_orviks(orvik=ini)
    sim.wait("bind")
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
    start_quib(quib={"QUIB": {"HostName": "relay.test", "WebPort": str(free_port()),
                              "UndeliverableRouteToSMS": "viewsms",
                              "UndeliverableRouteToSMSTimeout": "1"}},
               env={"LD_PRELOAD": FAKETIME, "FAKETIME": "+2m", "NO_FAKE_STAT": "1"},
               ready=False)  # the clock shift slows the start down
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
