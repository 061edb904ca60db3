"""Handsets: IP notifications sent by the relay to a handset's UDP port
(the datagram read by tshark's wsp and mmse dissectors), and retrieval
adapted to the handset's profile (profiles fetched once from an HTTP server,
parts judged by ImageMagick's identify, the AMR header and tshark)."""

import http.server
import os
import socket
import subprocess
import threading
import time

import pytest

from conftest import BIN, free_port, need_program, wait_until, write_ini
from mms_peers import MMS_TYPE, exchange, port_answers
from wire_capture import pcap_file, tshark, udp_frame

NUMBER = "+447700900002"
# Today's store folder: the hourly retention removes older ones at start.
STORE_ID = time.strftime("%Y%m%d/%H") + "/00C0FFEE"
NOTIFICATION = "8C82984E31008D908A808E0203E88805810301518083"


def push_octets(web_port):
    url = f"http://127.0.0.1:{web_port}/{STORE_ID}.MMS?id=%2b447700900002"
    return (bytes.fromhex("010622") + MMS_TYPE.encode() + bytes.fromhex("00AF84")
            + bytes.fromhex(NOTIFICATION) + url.encode() + b"\0")


def store_message(data_dir, pdu, status="Pending"):
    """A stored message of the relay with its status record, as the
    delivery engine leaves them."""
    base = data_dir / "QUIBDATA" / STORE_ID
    base.parent.mkdir(parents=True, exist_ok=True)
    (base.parent / (base.name + ".MMS")).write_bytes(pdu)
    write_ini(base.parent / (base.name + ".INI"),
              {"Message": {"Sender": "+447700900001"}, "Recipient Status": {NUMBER: status}})
    return base.parent / (base.name + ".MMS")


def publish_entry(data_dir, name, text):
    folder = data_dir / "IPNOTIFY"
    folder.mkdir(exist_ok=True)
    (folder / (".tmp-" + name)).write_bytes(text.encode())
    os.rename(folder / (".tmp-" + name), folder / name)
    return folder / name


def push_capture(tmp_path, datagram):
    """A capture of the datagram from port 9200 to port 2948."""
    need_program("tshark", "tshark")
    return pcap_file(tmp_path / "push.pcap", [udp_frame(datagram, 9200, 2948)])


def wsp_fields(tmp_path, datagram, *fields):
    """tshark's reading of a datagram from port 9200 to port 2948."""
    args = ["-T", "fields", "-E", "occurrence=f"]
    for field in fields:
        args += ["-e", field]
    return tshark(push_capture(tmp_path, datagram), *args).rstrip("\n").split("\t")


def test_ip_notification_goes_from_port_9200_and_records_its_retry(start_quib, data_dir, tmp_path):
    web_port = free_port()
    handset = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    handset.bind(("127.0.0.1", 2948))
    handset.settimeout(10)
    store_message(data_dir, b"stored")
    start_quib(quib={"QUIB": {"WebPort": str(web_port), "Debug": "Yes"}, "IPNotify": {NUMBER: "127.0.0.1"}})
    octets = push_octets(web_port)
    entry = publish_entry(data_dir, "0000AAAA.ipn",
                          f"[IPNotify]\r\nPhoneNumber={NUMBER}/TYPE=PLMN\r\nOriginalRecipient={NUMBER}\r\n"
                          f"PushData={octets.hex().upper()}\r\nMessageID={STORE_ID}\r\n")
    sent = time.monotonic()
    datagram, source = handset.recvfrom(4096)
    assert time.monotonic() - sent < 4
    assert datagram == octets
    assert source[1] == 9200
    fields = wsp_fields(tmp_path, datagram, "wsp.pdu_type", "wsp.header.content_type",
                        "wsp.header.x_wap_application_id", "mmse.message_type", "mmse.transaction_id",
                        "mmse.content_location")
    assert fields[0] == "0x06"
    assert fields[1] == MMS_TYPE
    assert fields[2] == "x-wap-application:mms.ua"
    assert fields[3] == "0x82"
    assert fields[4] == "N1"
    assert fields[5] == f"http://127.0.0.1:{web_port}/{STORE_ID}.MMS?id=%2b447700900002"
    assert wait_until(lambda: b"FirstAttemptTime=" in entry.read_bytes(), timeout=5)
    lines = entry.read_bytes().decode().split("\r\n")
    assert lines[-4] == "RetryCount=1"
    assert lines[-3].startswith("LastRetryTime=") and len(lines[-3]) == len("LastRetryTime=") + 14
    assert lines[-2] == "FirstAttemptTime=" + lines[-3][len("LastRetryTime="):]

    # Fetched: the entry goes at its next due check, without another datagram.
    write_ini(data_dir / "QUIBDATA" / (STORE_ID + ".INI"),
              {"Message": {"Sender": "+447700900001"}, "Recipient Status": {NUMBER: "Delivered"}})
    text = entry.read_bytes().decode()
    entry.write_bytes(text.replace(lines[-3], "LastRetryTime=20000101000000").encode())
    # The queue is looked at every two seconds.
    assert wait_until(lambda: not entry.exists(), timeout=30)
    handset.settimeout(0.5)
    with pytest.raises(socket.timeout):
        handset.recvfrom(4096)
    handset.close()


class ProfileServer:
    """An HTTP server of profile documents in a thread; requests are counted."""

    def __init__(self, files):
        server = self
        self.paths = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.paths.append(self.path)
                body = files.get(self.path)
                self.send_response(200 if body else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


PROFILE = """<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
  xmlns:prf="http://www.openmobilealliance.org/tech/profiles/UAPROF/ccppschema-20021212#">
 <rdf:Description rdf:ID="Profile">
  <prf:component><rdf:Description rdf:ID="HardwarePlatform">
   <prf:ScreenSize>176x208</prf:ScreenSize><prf:ColorCapable>Yes</prf:ColorCapable>
  </rdf:Description></prf:component>
  <prf:component><rdf:Description rdf:ID="MmsCharacteristics">
   <prf:MmsMaxMessageSize>{size}</prf:MmsMaxMessageSize>
   <prf:MmsMaxImageResolution>160x120</prf:MmsMaxImageResolution>
   <prf:MmsCcppAccept><rdf:Bag><rdf:li>image/jpeg</rdf:li><rdf:li>image/gif</rdf:li>
    <rdf:li>audio/amr</rdf:li><rdf:li>text/calendar</rdf:li><rdf:li>text/plain</rdf:li>
    <rdf:li>application/smil</rdf:li></rdf:Bag></prf:MmsCcppAccept>
  </rdf:Description></prf:component>
 </rdf:Description>
</rdf:RDF>
"""


def tamblo_message(tmp_path):
    """An m-retrieve-conf compiled by tamblo: a 640x480 JPEG, a WAV, a
    vCalendar, a text and a SMIL referring to each by cid:."""
    need_program("convert", "imagemagick")
    need_program("sox", "sox")
    parts = tmp_path / "M" / "P"
    parts.mkdir(parents=True)
    subprocess.run(["convert", "-size", "640x480", "gradient:red-blue", str(parts / "big.jpg")], check=True)
    subprocess.run(["sox", "-n", "-r", "22050", "-c", "2", str(parts / "tone.wav"), "synth", "0.5",
                    "sine", "440"], check=True)
    (parts / "cal.vcs").write_bytes(b"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n")
    (parts / "note.txt").write_bytes(b"hello")
    (parts / "show.smil").write_bytes(b'<smil><body><par><img src="cid:big"/><audio src="cid:tone"/>'
                                      b'<ref src="cid:cal"/><text src="cid:note"/></par></body></smil>')
    (tmp_path / "M" / "P.hdr").write_bytes(
        b"Message-type: m-retrieve-conf\r\nTransaction-id: t1\r\nMMS-version: 1.2\r\n"
        b"From: +447700900001/TYPE=PLMN\r\nTo: +447700900002/TYPE=PLMN\r\nSubject: Hols\r\n"
        b"Content-type: application/vnd.wap.multipart.related\r\n"
        b"X-ZintMMS-Content-Location: P/show.smil;application/smil\r\nX-ZintMMS-Content-ID: <smil>\r\n"
        b"X-ZintMMS-Content-Location: P/big.jpg;image/jpeg\r\nX-ZintMMS-Content-ID: <big>\r\n"
        b"X-ZintMMS-Content-Location: P/tone.wav;audio/wav\r\nX-ZintMMS-Content-ID: <tone>\r\n"
        b"X-ZintMMS-Content-Location: P/cal.vcs;text/x-vCalendar\r\nX-ZintMMS-Content-ID: <cal>\r\n"
        b"X-ZintMMS-Content-Location: P/note.txt;text/plain\r\nX-ZintMMS-Content-ID: <note>\r\n")
    subprocess.run([str(BIN / "tamblo"), str(tmp_path / "M" / "P.hdr")], check=True)
    return (tmp_path / "M" / "P.MMS").read_bytes()


def fetch(port, path, headers=""):
    answer = exchange(port, f"GET {path} HTTP/1.0\r\n{headers}\r\n".encode())
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def parts_of(tmp_path, message):
    """The content types of a binary MMS and its parts, as tshark reads them."""
    from mms_peers import mmse_fields
    return mmse_fields(tmp_path, message, "wsp.header.content_type")[0].strip().split("|")


def test_retrieval_fits_the_profile_and_fetches_it_once(start_quib, data_dir, tmp_path):
    stored = store_message(data_dir, tamblo_message(tmp_path))
    original = stored.read_bytes()
    profiles = ProfileServer({"/phones/p1.rdf": PROFILE.format(size=300000).encode(),
                              "/phones/tiny.rdf": PROFILE.format(size=500).encode()})
    try:
        port = free_port()
        # Scale to screen off: MmsMaxImageResolution is the limit.
        start_quib(quib={"QUIB": {"WebPort": str(port), "Debug": "Yes", "ConvertScaleToScreen": "No"}})
        assert wait_until(lambda: port_answers(port))
        path = f"/{STORE_ID}.MMS?id=%2b447700900002"
        profile = f'x-wap-profile: "http://127.0.0.1:{profiles.port}/phones/p1.rdf"\r\n'
        head, body = fetch(port, path, profile)
        assert " 200 " in head.split("\r\n")[0]
        assert f"Content-Length: {len(body)}\r\n" in head + "\r\n"
        assert body != original
        types = parts_of(tmp_path, body)
        assert "image/jpeg" in types and "audio/amr" in types and "text/calendar" in types, types
        assert b"#!AMR\n\x34" in body
        # The JPEG within 160x120.
        start = body.index(b"\xff\xd8\xff")
        (tmp_path / "part.jpg").write_bytes(body[start:])
        size = subprocess.run(["identify", "-format", "%wx%h", str(tmp_path / "part.jpg") + "[0]"],
                              capture_output=True, text=True).stdout
        assert size == "160x120"
        assert stored.read_bytes() == original
        assert (data_dir / "UAPROF" / "p1.rdf").read_bytes() == PROFILE.format(size=300000).encode()
        index = (data_dir / "UAPROF" / "UAPROF.INI").read_text()
        assert f"http://127.0.0.1:{profiles.port}/phones/p1.rdf=p1.rdf" in index

        # Again: no second fetch of the profile.
        head, again = fetch(port, path, profile)
        assert profiles.paths == ["/phones/p1.rdf"]

        # Too large for the handset: the headers and one text.
        head, small = fetch(port, path,
                            f'x-wap-profile: "http://127.0.0.1:{profiles.port}/phones/tiny.rdf"\r\n')
        assert b"The content received is too large for this device.\r\n\r\nMessage size of " in small
        assert b"bytes exceeds maximum message size of 500 bytes for device." in small
    finally:
        profiles.close()


def test_single_file_follows_the_accept_header(start_quib, data_dir, tmp_path):
    need_program("convert", "imagemagick")
    files = data_dir / "QUIBDATA" / "pics"
    files.mkdir(parents=True)
    subprocess.run(["convert", "-size", "640x480", "gradient:red-blue", str(files / "pic.png")], check=True)
    subprocess.run(["convert", "-size", "64x48", "xc:green", str(data_dir / "QUIBDATA" / "pic.png")],
                   check=True)
    port = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(port), "Debug": "Yes"}})
    assert wait_until(lambda: port_answers(port))
    results = {}

    def get(name, path):
        results[name] = fetch(port, path, "Accept: image/jpeg\r\n")

    threads = [threading.Thread(target=get, args=(n, p)) for n, p in (("big", "/pics/pic.png"),
                                                                      ("small", "/pic.png"))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name, expected in (("big", "JPEG 640x480"), ("small", "JPEG 64x48")):
        head, body = results[name]
        assert "Content-Type: image/jpeg\r\n" in head + "\r\n"
        (tmp_path / (name + ".bin")).write_bytes(body)
        seen = subprocess.run(["identify", "-format", "%m %wx%h", str(tmp_path / (name + ".bin"))],
                              capture_output=True, text=True).stdout
        assert seen == expected


def test_gateway_as_handset_fetches_the_message_and_the_entry_ends(start_quib, start_orviks, data_dir):
    from mms_peers import retrieve_conf
    store_message(data_dir, retrieve_conf())
    web_port = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(web_port), "Debug": "Yes"}, "IPNotify": {NUMBER: "127.0.0.1"}})
    assert wait_until(lambda: port_answers(web_port))
    start_orviks(orvik={"ORVIK": {"ListenMMSNotificationIP": "Yes", "ReceiveMMS": "Yes", "Debug": "Yes"}})
    from test_mms_inbound import udp_listening
    assert wait_until(lambda: udp_listening(2948), 30)
    entry = publish_entry(data_dir, "0000AAAB.ipn",
                          f"[IPNotify]\r\nPhoneNumber={NUMBER}/TYPE=PLMN\r\nOriginalRecipient={NUMBER}\r\n"
                          f"PushData={push_octets(web_port).hex().upper()}\r\nMessageID={STORE_ID}\r\n")
    status = data_dir / "QUIBDATA" / (STORE_ID + ".INI")
    assert wait_until(lambda: f"{NUMBER}=Delivered" in status.read_text(), 30)
    # The next due check (a minute on) drops it: brought forward here.
    assert wait_until(lambda: b"RetryCount=1" in entry.read_bytes(), 10)
    text = entry.read_bytes().decode()
    start = text.index("LastRetryTime=")
    entry.write_bytes((text[:start] + "LastRetryTime=20000101000000" + text[start + 28:]).encode())
    assert wait_until(lambda: not entry.exists(), 30)


def test_notification_leaves_as_binary_sms_through_the_gateway(start_quib, start_orviks, data_dir, smsc,
                                                               tmp_path):
    """An MM1 submission for a handset with neither IP notification nor
    push proxy gateway: the relay queues the push in Q/MMSQ__/, the gateway
    sends it to its SMSC as binary SMS, and the Content-Location it carries
    gives the stored message."""
    from conftest import link_settings
    from mms_peers import send_req
    from test_relay_mm1 import mms_user, post_mms
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    start_orviks(orvik=link_settings(name, {"UserName": "gwuser", "Password": "secret"},
                                     {"InitRetryDelay": "1"}))
    sim.wait("bind")
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x92))
    port = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(port), "HostName": "mmsc.test", "Debug": "Yes"}})
    assert wait_until(lambda: port_answers(port))
    head, body = post_mms(port, send_req(), "/+447700900001=pw")
    assert body.startswith(bytes.fromhex("8C81985431008D929280")), body.hex()

    # One SMS behind the port header, or (over 133 octets) segments behind
    # the port and concatenation elements.
    first = bytes.fromhex(sim.wait("submit")["short_message"])
    count = first[10] if first[0] == 0x0B else 1
    submits = [sim.wait("submit", count=n) for n in range(1, count + 1)]
    pieces = {}
    for submit in submits:
        assert submit["destination_addr"] == NUMBER.lstrip("+")
        assert submit["data_coding"] == str(0xF5)
        assert int(submit["esm_class"]) & 0x40
        data = bytes.fromhex(submit["short_message"])
        if count == 1:
            assert data[:7] == bytes.fromhex("0605040B8423F0")
            pieces[1] = data[7:]
        else:
            assert data[:9] == bytes.fromhex("0B05040B8423F00003") and data[10] == count
            pieces[data[11]] = data[12:]
    push = b"".join(pieces[n] for n in sorted(pieces))
    fields = wsp_fields(tmp_path, push, "wsp.pdu_type", "mmse.message_type",
                        "mmse.content_location")
    assert fields[0] == "0x06" and fields[1] == "0x82"
    location = fields[2]
    assert location.startswith(f"http://") and "?id=" in location, location
    path = location[location.index("/", 7):]
    head, stored = fetch(port, path)
    assert " 200 " in head.split("\r\n")[0]
    assert stored[:2] == bytes([0x8C, 0x84])
    # The gateway removes a request file once the SMSC has answered its last
    # submit, a moment after the SMSC got it.
    assert wait_until(lambda: not any((data_dir / "Q" / "MMSQ__").glob("*.req")), 20), \
        sorted((data_dir / "Q" / "MMSQ__").iterdir())
