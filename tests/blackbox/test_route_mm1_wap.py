"""MM1 routes through a real WAP gateway: kannel's bearerbox and wapbox
(Debian kannel) on loopback in the test's own namespace. Relay A's route
posts a message of about 30 KB (many WTP segments) through wapbox to relay
B's MM1 intake; with wapbox down or the peer silent, the route fails the
way the direct road does and nothing counts as delivered. A route's modem
taken from the gateway through vadrin's shared pool, and the gateway's
retrieval of an announced MMS through wapbox."""

import os
import socket
import subprocess
import threading

import pytest

from conftest import free_port, read_debug_log, wait_or_kill, wait_until, write_ini
from test_route_forms import BIN, queue_form_entry
from test_routes import transactions
from test_modem_link import modem  # noqa: F401 (a fixture)

KANNEL_WAP_CONF = """group = core
admin-port = {admin}
admin-password = x
wapbox-port = {wapbox}
wdp-interface-name = "127.0.0.1"
udp-allow-ip = "127.0.0.1"
box-allow-ip = 127.0.0.1
log-file = "{dir}/bearer.log"
log-level = 0

group = wapbox
bearerbox-host = 127.0.0.1
log-file = "{dir}/wap.log"
log-level = 0
"""

# A WTP class 2 invoke (TID 1) carrying a WSP Connect: a running wapbox
# answers it on UDP 9201.
PROBE = bytes([0x0A, 0x00, 0x01, 0x12, 0x01, 0x10, 0x00, 0x00])


def wapbox_answers():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.5)
        s.sendto(PROBE, ("127.0.0.1", 9201))
        try:
            s.recvfrom(2048)
            return True
        except OSError:
            return False


@pytest.fixture
def kannel(tmp_path):
    """kannel.start(wapbox=True) runs bearerbox (UDP 9201 on 127.0.0.1) and,
    with wapbox, wapbox; kannel.start_wapbox() adds it later. All are ended
    at the end of the test."""
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("the WAP gateway needs a network namespace of its own (UDP 9201)")
    from conftest import need_program
    from mms_peers import port_answers
    need_program("bearerbox", "kannel")

    class Kannel:
        started = []
        conf = tmp_path / "kannel.conf"

        def start(self, wapbox=True):
            ports = {name: free_port() for name in ("admin", "wapbox")}
            self.conf.write_text(KANNEL_WAP_CONF.format(dir=tmp_path, **ports))
            self.started.append(subprocess.Popen(["/usr/sbin/bearerbox", str(self.conf)],
                                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            assert wait_until(lambda: port_answers(ports["admin"]), timeout=30)
            if wapbox:
                self.start_wapbox()

        def start_wapbox(self):
            self.started.append(subprocess.Popen(["/usr/sbin/wapbox", str(self.conf)],
                                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            assert wait_until(wapbox_answers, timeout=30)

    k = Kannel()
    yield k
    for process in reversed(k.started):
        process.terminate()
        wait_or_kill(process, 10)


def big_message(tmp_path, blob):
    """An m-send-req compiled by tamblo whose text part is blob."""
    folder = tmp_path / "big"
    (folder / "P").mkdir(parents=True)
    (folder / "P" / "big.txt").write_bytes(blob)
    (folder / "P.hdr").write_bytes(
        b"Message-type: m-send-req\r\nTransaction-id: t1\r\nMMS-version: 1.2\r\n"
        b"From: +15550000/TYPE=PLMN\r\nTo: +15551234/TYPE=PLMN\r\nSubject: Big\r\n"
        b"Content-type: application/vnd.wap.multipart.mixed\r\n"
        b"X-ZintMMS-Content-Location: P/big.txt;text/plain\r\n")
    subprocess.run([str(BIN / "tamblo"), str(folder / "P.hdr")], check=True)
    return (folder / "P.MMS").read_bytes()


def route(data_dir, server, **extra):
    (data_dir / "VASPOUT" / "R1").mkdir(parents=True, exist_ok=True)
    settings = {"Protocol": "MM1", "Server": server, "MMSVersion": "1.2", "HttpTimeout": "5",
                "WAPGatewayIP": "127.0.0.1", "HeaderUserAgent": "x"}
    settings.update(extra)
    write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI", {"VASP": settings})


def relay_a_settings():
    return {"QUIB": {"WebPort": str(free_port()), "HostName": "relaya.test", "IPAddress": "127.0.0.1",
                     "Debug": "Yes", "RetryDelay": "1", "InitRetryDelayMax": "2"}}


def test_mm1_through_wapbox_into_a_second_relay(start_quib, data_dir, tmp_path, kannel):
    from conftest import stop_all
    from test_route_mm1_eaif import start_relay_b
    kannel.start()
    relay_b, b_dir, b_port = start_relay_b(tmp_path)
    try:
        route(data_dir, f"127.0.0.2:{b_port}/mm1", ExtraHeader="X-MSISDN: +15550000", HttpTimeout="20")
        start_quib(quib=relay_a_settings())
        blob = b"".join(b"line %05d of the big part\r\n" % i for i in range(1100))  # 30 KB
        assert len(blob) > 30000
        path = queue_form_entry(data_dir, big_message(tmp_path, blob))
        assert wait_until(lambda: not path.exists(), 60)
        assert any(",OK,E1.MMS," in line for line in transactions(data_dir)), transactions(data_dir)
        log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
        assert f"POST http://127.0.0.2:{b_port}/mm1 HTTP/1.1" in log
        assert "Cache-Control: No-Cache" in log and f"Host: 127.0.0.2:{b_port}" in log
        assert "MM1 - got http ok response" in log
        assert "not available" not in log
        stored = [p for p in b_dir.rglob("*.MMS") if "VASPQ" not in str(p)]
        assert any(blob in p.read_bytes() for p in stored), stored
    finally:
        stop_all([relay_b])


def test_mm1_through_a_wap_gateway_that_fails(start_quib, data_dir, tmp_path, kannel):
    """Bearerbox without wapbox: the session is refused, the route waits and
    tries again; then wapbox up but the peer silent: no answer, a retry
    record. Nothing counts as delivered."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(5)
    held = []
    threading.Thread(target=lambda: [held.append(listener.accept()) for _ in range(5)], daemon=True).start()
    kannel.start(wapbox=False)
    route(data_dir, f"127.0.0.1:{listener.getsockname()[1]}/mm1")
    start_quib(quib=relay_a_settings())
    path = queue_form_entry(data_dir, big_message(tmp_path, b"small"))
    refused = "MM1 - unable to connect to WAP Gateway 127.0.0.1"
    assert wait_until(lambda: read_debug_log(data_dir, "QUIBDEBUG.LOG").count(refused) >= 2, 90)
    kannel.start_wapbox()
    assert wait_until(lambda: "setting retry for E1" in read_debug_log(data_dir, "QUIBDEBUG.LOG"), 90)
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "MM1 - timeout waiting for response" in log
    assert held, "wapbox never reached the peer"
    assert path.exists()
    assert not any(",OK," in line for line in transactions(data_dir))
    listener.close()


def test_the_gateway_gives_its_modem_to_a_route_that_asks(start_orviks, start_quib, data_dir, modem):
    """The gateway sends SMS on COM3: holding it in vadrin's pool; relay A's
    MM1 route with UseModem=COM3: asks for it: the gateway releases it, the
    route takes it, its dial-up fails (no such profile: the failure road,
    as this machine has no PPP), it gives the modem back, and the gateway
    takes it again and sends the next message."""
    from conftest import log_text, queue_file
    from test_modem_link import orvik
    m = modem()
    first = queue_file(data_dir, "A1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    start_orviks(orvik=orvik(m))
    assert wait_until(lambda: "OK -- COM3:" in log_text(data_dir, "SMSOUT-"), 60)
    # The sent line is logged just before the file goes.
    assert wait_until(lambda: not first.exists())

    route(data_dir, "127.0.0.1:9/mm1", UseModem="COM3:", DialUpProfile="nosuch")
    start_quib(quib=relay_a_settings())
    queue_form_entry(data_dir, big_message(data_dir.parent, b"small"))

    def relay_log():
        return read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert wait_until(lambda: "Before ModemRelease - COM3:" in relay_log(), 120), relay_log()[-3000:]
    log = relay_log()
    assert log.index("Before ModemAllocate - COM3:") < log.index("After ModemAllocate - COM3: - OK")
    assert "Before WSPRasDial - nosuch" in log and "After WSPRasDial - failed" in log
    assert "Network connection failed -- RAS Error 623 -- " in log
    assert "Releasing modem for other activities" in read_debug_log(data_dir)

    queue_file(data_dir, "A2.REQ", {"PhoneNumber": "+447700900123", "Data": "again"})
    assert wait_until(lambda: log_text(data_dir, "SMSOUT-").count("OK -- COM3:") >= 2, 120), \
        read_debug_log(data_dir)[-3000:]
    assert not any(",OK," in line for line in transactions(data_dir))


def test_the_gateway_fetches_an_announced_mms_through_wapbox(start_orviks, data_dir, kannel):
    """An MMS announced to the modem connection COM3:, whose section names
    the WAP gateway, is fetched through wapbox (a 20 KB answer, segmented),
    routed to MMS-IN as a fetched message is, and acknowledged to MMSURL
    through wapbox too, as the handset [QUIB] HeaderUserAgent names. A
    second notification whose answer has the MMS content type but a page of
    text for body retrieved nothing: it is kept for a retry, unanswered, and
    so are those whose m-retrieve-conf is cut short or says its retrieval
    failed. A third whose answer is a page (another content type, which
    wapbox turns into an error answer) is set aside as .BAD, unanswered too."""
    from mms_peers import notification, retrieve_conf
    from test_mms_inbound import ContentServer, MMS_TYPE, header_files, unfinished_retrievals
    kannel.start()
    content = ContentServer()
    try:
        message = retrieve_conf(subject="S" * 20000)
        content.answers["/msg/7"] = (200, MMS_TYPE, message)
        content.answers["/msg/8"] = (200, MMS_TYPE, b"<html>busy</html>")
        content.answers["/msg/9"] = (200, "text/html", b"<html>busy</html>")
        unfinished = unfinished_retrievals()
        for path, body in unfinished.items():
            content.answers[path] = (200, MMS_TYPE, body)
        location = content.url("/msg/7")
        queue = data_dir / "MMSINQ"
        queue.mkdir()
        urls = [location, content.url("/msg/8"), content.url("/msg/9")] + [content.url(p) for p in unfinished]
        for number, url in enumerate(urls, 1):
            (queue / ".tmp-1").write_text(f"[MMSINQ]\r\nTo=+447700900999\r\nModemName=COM3:\r\n"
                                          f"Notification={notification(url).hex().upper()}\r\n"
                                          f"ContentLocation={url}\r\n")
            (queue / ".tmp-1").rename(queue / f"0000000{number}.Q")
        start_orviks(orvik={"ORVIK": {"Debug": "Yes"},
                            "Modem - COM3:": {"WAPGatewayIP": "127.0.0.1",
                                              "MMSURL": f"127.0.0.1:{content.port}/notify"}},
                     quib={"QUIB": {"HeaderUserAgent": "Handset/1.0"}})
        assert wait_until(lambda: not (queue / "00000001.Q").exists(), 60), read_debug_log(data_dir)[-3000:]
        assert wait_until(lambda: header_files(data_dir), 30)
        log = read_debug_log(data_dir)
        assert f"GET {location} HTTP/1.1" in log and "mm1 - got http ok response" in log
        assert "User-Agent: Handset/1.0" in log and "x-wap-profile" not in log
        assert len(content.seen("GET", "/msg/7")) == 1
        assert wait_until(lambda: content.seen("POST", "/notify"), 30)
        assert content.seen("POST", "/notify")[0][2].startswith(bytes([0x8C, 0x83]))

        broken = queue / "00000002.Q"
        assert wait_until(lambda: b"RetryCount=1\r\n" in broken.read_bytes(), 60), read_debug_log(data_dir)[-3000:]
        assert len(content.seen("GET", "/msg/8")) == 1
        assert "MMS Content Server returned no m-retrieve-conf" in read_debug_log(data_dir)
        assert wait_until(lambda: (queue / "00000003.BAD").exists(), 60), read_debug_log(data_dir)[-3000:]
        kept = [queue / f"0000000{number}.Q" for number in range(4, len(urls) + 1)]
        assert wait_until(lambda: all(b"RetryCount=1\r\n" in p.read_bytes() for p in kept), 60), \
            read_debug_log(data_dir)[-3000:]
        assert all(len(content.seen("GET", path)) == 1 for path in unfinished)
        assert len(header_files(data_dir)) == 1
        assert len(content.seen("POST", "/notify")) == 1
    finally:
        content.close()


def test_a_retrieval_that_dials_borrows_the_sending_modem(start_orviks, data_dir, modem):
    """A notification for COM3: whose section dials (UseDial, DialUpProfile,
    UseModem=COM3:) while the gateway sends SMS on COM3:: the fetch asks the
    pool for the modem, the sending thread hands it over, the dial fails
    (no such profile: this machine has no PPP), the entry keeps its retry
    state, the fifth retry resets the modem over its port, and the modem
    goes back to sending. The modem's own retrieval thread (ReceiveMMS)
    walks the connection's queue."""
    import time
    from conftest import log_text, queue_file
    from mms_peers import notification
    from test_modem_link import orvik
    m = modem({"rules": [{"match": "AT+CFUN=?", "reply": "\r\n+CFUN: (0,1),(0,1)\r\n\r\nOK\r\n"}]})
    first = queue_file(data_dir, "A1.REQ", {"PhoneNumber": "+447700900123", "Data": "hi"})
    start_orviks(orvik=orvik(m, settings={"WAPGatewayIP": "127.0.0.1", "UseDial": "Yes",
                                          "DialUpProfile": "nosuch", "UseModem": "COM3:", "APN": "web",
                                          "ReceiveMMS": "Yes"},
                             extra={"Debug": "Yes"}))
    assert wait_until(lambda: "OK -- COM3:" in log_text(data_dir, "SMSOUT-"), 60)
    # The sent line is logged just before the file goes.
    assert wait_until(lambda: not first.exists())

    # Four retries so far (the last one 10 minutes ago): this attempt is the fifth.
    def stamp(seconds_ago):
        return time.strftime("%Y%m%d%H%M%S", time.localtime(time.time() - seconds_ago))
    location = "http://127.0.0.1:9/msg/1"
    queue = data_dir / "MMSINQ" / "COM3-"
    assert queue.is_dir()
    (queue / ".tmp-1").write_text(f"[MMSINQ]\r\nTo=+447700900999\r\nModemName=COM3:\r\n"
                                  f"Notification={notification(location).hex().upper()}\r\n"
                                  f"ContentLocation={location}\r\nFirstAttemptTime={stamp(3600)}\r\n"
                                  f"RetryCount=5\r\nLastRetryTime={stamp(600)}\r\n")
    entry = queue / "00000001.Q"
    (queue / ".tmp-1").rename(entry)

    def retrieval_lines():
        return [line for line in read_debug_log(data_dir).splitlines() if "ThreadProcessInboundMMS" in line]

    def retrieval_released():
        return any("After ModemRelease - COM3:" in line for line in retrieval_lines())
    assert wait_until(retrieval_released, 120), read_debug_log(data_dir)[-4000:]
    log = "\n".join(retrieval_lines())
    assert log.index("Before ModemAllocate - COM3:") < log.index("After ModemAllocate - COM3: - OK")
    assert log.index("After ModemAllocate - COM3: - OK") < log.index("Before WSPRasDial - nosuch")
    assert "After WSPRasDial - failed -- RAS Error 623 -- " in log
    assert "Releasing modem for other activities" in read_debug_log(data_dir)
    # The failed dial is a temporary failure: the entry waits for its next
    # try. Its retry state is written once the fetch is over, which may be
    # after the modem went back.
    assert wait_until(lambda: b"RetryCount=6\r\n" in entry.read_bytes() and b"RetryCount=5" not in entry.read_bytes(),
                      30), entry.read_bytes()
    assert not (queue / "00000001.BAD").exists()
    # The reset reached the modem over its port (the gateway's own reset
    # would log its technique), echo off once it answered again.
    sent = m.log()
    assert b"AT+CFUN=1,1\r" in sent
    assert sent.index(b"AT+CFUN=1,1\r") < sent.rindex(b"ATE0V1\r")
    assert "Hard reset technique" not in read_debug_log(data_dir)

    queue_file(data_dir, "A2.REQ", {"PhoneNumber": "+447700900123", "Data": "again"})
    assert wait_until(lambda: log_text(data_dir, "SMSOUT-").count("OK -- COM3:") >= 2, 120), \
        read_debug_log(data_dir)[-3000:]
