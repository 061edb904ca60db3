"""Black-box tests of the special web submissions: voice-mail indicators,
EMS text, ring tones as EMS sound, PAP push access on /PAP, distribution
lists and the address book. Queue files are read as written; what reaches
an SMSC (the npm smpp simulator) is judged by tshark's smpp and gsm_sms
dissectors; PAP replies by xmllint; the SI content by xml2wbxml."""

import re
import shutil
import socket
import subprocess
import urllib.parse

import pytest

from conftest import (BIN, ORVIKS_READY, ORVIKS_SHM, Program, free_port, link_settings,
                      need_program, stop_all, wait_until, write_ini)
from web_helpers import (account_record, curl, queue_files, queue_keys, submitted_ids,
                         write_accounts)

NUMBER = "447700900123"


def url(gateway, query=""):
    return f"http://127.0.0.1:{gateway.web_port}/{query}"


def packed_behind_header(text, header_octets):
    """GSM 7-bit text (characters of ASCII that the alphabet shares) packed
    after the fill bits that follow a header of header_octets, as hex."""
    bits = [0] * ((7 - header_octets % 7) % 7)
    for c in text:
        bits += [(ord(c) >> i) & 1 for i in range(7)]
    bits += [0] * (-len(bits) % 8)
    return bytes(sum(bits[i + j] << j for j in range(8))
                 for i in range(0, len(bits), 8)).hex().upper()


def only_file(reply, data_dir):
    [(name, _)] = submitted_ids(reply)
    return queue_keys(data_dir / "Q" / name)


@pytest.fixture
def gateway(start_orviks):
    return start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})


# ---- Voice mail ----------------------------------------------------------------

@pytest.mark.parametrize("query,udh,dcs,data", [
    ("VoiceMail=EMailOn&VoiceMailMessageCount=2", "0401020202", "CA", None),
    ("VoiceMail=FaxOn&Text=Fax%20waiting", "0401020101", "D9",
     packed_behind_header("Fax waiting", 5)),
    ("VoiceMail=VideoOn", "0401020701", "CB", None),
    ("VoiceMail=Yes&Text=%D0%96", "0401020001", "E8", "0416"),
    ("VoiceMail=No&VoiceMailMessageCount=7", "0401020000", "C0", None),
])
def test_voice_mail_queue_files(gateway, data_dir, query, udh, dcs, data):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&{query}"))
    assert reply.status == 200, reply.text
    fields = only_file(reply, data_dir)
    assert (fields["UDH"], fields["pid"], fields["dcs"], fields["Binary"]) == (udh, "00", dcs, "1")
    assert fields.get("Data") == data


# ---- EMS text ------------------------------------------------------------------

def test_ems_text_queue_files(gateway, data_dir):
    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&EMSText=x%3Ci%3Eyz%3C/i%3E")),
                       data_dir)
    assert (fields["UDH"], fields["Binary"]) == ("050A03010220", "1")
    # The same markup in UTF-16, a zero byte in every character, makes the same message.
    wide = urllib.parse.quote_from_bytes("x<i>yz</i>".encode("utf-16-le"))
    in_utf16 = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&charset=utf-16le&EMSText={wide}")),
                         data_dir)
    assert (in_utf16["UDH"], in_utf16["Data"]) == (fields["UDH"], fields["Data"])
    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&EMSText=%3Csound=ding%3Ehi")),
                       data_dir)
    assert fields["UDH"] == "040B020002"
    # A long bold text: concatenated segments, bold reopened at position 0.
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&EMSText=%3Cb%3E" + "a" * 300))
    names = [n for n, _ in submitted_ids(reply)]
    assert len(names) == 3, reply.text
    udhs = sorted(queue_keys(data_dir / "Q" / n)["UDH"] for n in names)
    assert all(u[2:6] == "0003" and u[12:18] == "0A0300" and u[20:22] == "10" for u in udhs), udhs
    assert [u[10:12] for u in udhs] == ["01", "02", "03"]


# ---- Ring tones ----------------------------------------------------------------

IMELODY = "\r\n".join(["BEGIN:IMELODY", "VERSION:1.2", "FORMAT:CLASS1.0", "NAME:Beep",
                       "BEAT:120", "MELODY:c2d2e2", "END:IMELODY"]) + "\r\n"


def test_ring_tone_as_ems_sound(gateway, data_dir):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut=EMS"),
                 "--data-urlencode", f"RingToneDataText={IMELODY}")
    fields = only_file(reply, data_dir)
    assert fields["UDH"].startswith("570C5500424547"), fields
    melody = bytes.fromhex(fields["UDH"][8:])
    assert len(melody) == 84 and b"BEAT" not in melody
    assert melody.endswith(b"\r\nMELODY:c2d2e2\r\nEND:IMELODY\r\n"), melody
    assert "Data" not in fields

    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut=EMS&RingToneDataText=hello"))
    assert reply.status == 400
    assert "Error:  Unable to determine format of ring tone data" in reply.text
    for name in ("../ORVIK.INI", "x/../../ORVIK.INI", ".."):
        reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut=EMS"),
                     "--data-urlencode", f"RingToneDataFile={name}")
        assert reply.status == 400 and "Invalid Parameter" in reply.text, reply.text
    assert (data_dir / "ORVIK.INI").exists()
    assert len(queue_files(data_dir)) == 1


def midi_hex():
    """A MIDI file of two quarter notes, C5 and D5, as hex text."""
    track = bytes.fromhex("00903C40" "60803C40" "00903E40" "60803E40" "00FF2F00")
    midi = (b"MThd" + bytes.fromhex("00000006" "0000" "0001" "0060") +
            b"MTrk" + len(track).to_bytes(4, "big") + track)
    return midi.hex().upper()


def ems_melodies(reply, data_dir):
    """The iMelody text of the user-defined sound element of each message the
    submission queued, in segment order."""
    melodies = []
    for name, _ in submitted_ids(reply):
        udh = bytes.fromhex(queue_keys(data_dir / "Q" / name)["UDH"])
        elements, at = {}, 1
        while at + 1 < len(udh):
            elements[udh[at]] = udh[at + 2:at + 2 + udh[at + 1]]
            at += 2 + udh[at + 1]
        sequence = elements[0x00][2] if 0x00 in elements else 1
        melodies.append((sequence, elements[0x0C][1:]))  # after the position octet
    return [melody for _, melody in sorted(melodies)]


@pytest.mark.parametrize("out, source", [
    ("EMS", IMELODY),
    ("EMSShort", IMELODY),
    ("EMS", IMELODY.replace("c2d2e2", "c2d2e2" * 40)),  # four segments
    ("EMS", "Beep:d=4,o=5,b=120:c,e,g"),
    ("EMS", "MIDI"),
], ids=["imelody", "imelody-short", "imelody-segments", "rtttl", "midi"])
def test_ems_ring_tones_end_the_notes_line(gateway, data_dir, out, source):
    """Handsets read iMelody by lines: the notes line ends in CR LF in every
    segment, whatever the tone was converted from."""
    if "MELODY:" not in source and not (BIN / "orvikr").exists():
        pytest.skip("orvikr is not built")
    text = midi_hex() if source == "MIDI" else source
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut={out}"),
                 "--data-urlencode", f"RingToneDataText={text}")
    assert reply.status == 200, reply.text
    melodies = ems_melodies(reply, data_dir)
    assert melodies and len(melodies) == (4 if "c2d2e2c2" in source else 1), melodies
    ending = rb"\r\n" if out == "EMSShort" else rb"\r\nEND:IMELODY\r\n"
    for melody in melodies:
        assert re.fullmatch(rb"(?s)(.*\r\n)?MELODY:[^\r\n]+" + ending, melody), melody


# ---- Through the SMSC, as tshark sees it -----------------------------------------

def test_special_messages_at_the_smsc(start_orviks, data_dir, smsc, capture, tmp_path):
    sim = smsc()
    cap = capture(sim.port, gateway_listens=False)
    name = f"SMPP - 127.0.0.1:{sim.port}"
    gateway = start_orviks(orvik=link_settings(
        name, {"UserName": "gwuser", "Password": "secret"}, {"SeparateUserQueues": "No"}))
    sim.wait("bind")
    requests = [
        ("?VoiceMail=EMailOn&VoiceMailMessageCount=2",),
        ("?VoiceMail=FaxOn&Text=Fax%20waiting",),
        ("?EMSText=x%3Ci%3Eyz%3C/i%3E",),
        ("?RingToneOut=EMS", "--data-urlencode", f"RingToneDataText={IMELODY}"),
    ]
    for n, (query, *options) in enumerate(requests, 1):
        reply = curl(url(gateway, f"{query}&PhoneNumber={NUMBER}"), *options)
        assert reply.status == 200, reply.text
        sim.wait("submit", count=n)
    reply = post_pap(gateway, tmp_path, pap_body(NUMBER, compiled_si(tmp_path)))
    assert reply.status == 202, reply.text
    sim.wait("submit", count=len(requests) + 1)
    submits = sim.all("submit")
    assert [s["data_coding"] for s in submits[:2]] == ["202", "217"]
    assert all(int(s["esm_class"]) & 0x40 for s in submits)
    assert wait_until(lambda: queue_files(data_dir) == [])
    cap.stop()
    cap.assert_well_formed()
    out = subprocess.run(
        ["tshark", "-r", str(cap.file), "-d", f"tcp.port=={sim.port},smpp", "-V",
         "-Y", "smpp.command_id == 0x00000004"], capture_output=True, text=True).stdout
    assert "Special SMS Message Indication" in out, out
    assert "Electronic Mail Message Waiting" in out and "Fax Message Waiting" in out, out
    assert re.search(r"Message Count: 2\b", out), out
    assert "Short Message body: " + b"Fax waiting".hex() in out, out
    assert "Text Formatting" in out and "Style Italic: On" in out, out
    assert "Start position of the text formatting: 1" in out, out
    assert "Text formatting length: 2" in out and "Short Message body: 78797a" in out, out
    assert "User Defined Sound" in out and re.search(r"Length: 85\b", out), out
    # The PAP push: WSP push headers and the SI they carry.
    assert "application/vnd.wap.sic" in out and "x-wap-application:wml.ua" in out, out
    assert "href='http://'" in out and "'a.example/x'" in out and "'Hi'" in out, out


# ---- PAP -----------------------------------------------------------------------

SI = '<si><indication href="http://a.example/x">Hi</indication></si>'


def compiled_si(tmp_path):
    need_program("xml2wbxml", "libwbxml2-utils")
    source = tmp_path / "si.xml"
    source.write_text('<?xml version="1.0"?>\n<!DOCTYPE si PUBLIC "-//WAPFORUM//DTD SI 1.0//EN" '
                      '"http://www.wapforum.org/DTD/si.dtd">\n' + SI)
    target = tmp_path / "si.wbxml"
    subprocess.run(["xml2wbxml", "-o", str(target), str(source)], check=True,
                   capture_output=True)
    return target.read_bytes()


def pap_body(address, content):
    control = ('<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN" '
               '"http://www.wapforum.org/DTD/pap_1.0.dtd">\r\n<pap><push-message push-id="p42">'
               f'<address address-value="wappush={address}/TYPE=PLMN@ppg.example"/>'
               '</push-message></pap>')
    return (b"--b1\r\nContent-Type: application/xml\r\n\r\n" + control.encode() +
            b"\r\n--b1\r\nContent-Type: application/vnd.wap.sic\r\n"
            b"X-Wap-Application-ID: x-wap-application:wml.ua\r\n\r\n" + content +
            b"\r\n--b1--\r\n")


def post_pap(gateway, tmp_path, body, content_type='multipart/related; boundary=b1; '
                                                 'type="application/xml"'):
    request = tmp_path / "pap.req"
    request.write_bytes(body)
    return curl(url(gateway, "PAP"), "-H", f"Content-Type: {content_type}",
                "--data-binary", f"@{request}")


def xpath(text, tmp_path, expression):
    path = tmp_path / "reply.xml"
    path.write_text(text)
    subprocess.run(["xmllint", "--noout", str(path)], check=True)
    return subprocess.run(["xmllint", "--xpath", expression, str(path)], check=True,
                          capture_output=True, text=True).stdout.strip()


def test_pap_push_to_a_number(gateway, data_dir, tmp_path):
    sic = compiled_si(tmp_path)
    assert len(sic) == 27
    reply = post_pap(gateway, tmp_path, pap_body(NUMBER, sic))
    assert reply.status_line == "HTTP/1.0 202 Accepted", reply.text
    assert xpath(reply.text, tmp_path, "string(//push-response/@push-id)") == "p42"
    assert xpath(reply.text, tmp_path, "string(//response-result/@code)") == "1001"
    [name] = queue_files(data_dir)
    fields = queue_keys(data_dir / "Q" / name)
    assert (fields["PhoneNumber"], fields["UDH"], fields["dcs"], fields["Binary"]) == (
        NUMBER, "0605040B8423F0", "F5", "1")
    assert re.fullmatch("[0-9A-F]{2}0603AEAF82" + sic.hex().upper(), fields["Data"]), fields


def test_pap_push_to_an_ip_address(gateway, data_dir, tmp_path):
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        listener.bind(("127.0.0.2", 2948))
    except OSError:
        pytest.skip("127.0.0.2:2948 is not free")
    listener.settimeout(30)
    sic = compiled_si(tmp_path)
    with listener:
        reply = post_pap(gateway, tmp_path, pap_body("127.0.0.2", sic))
        assert reply.status == 202, reply.text
        datagram, (host, port) = listener.recvfrom(65536)
    assert (host, port) == ("127.0.0.1", 9200)
    assert datagram[1:].hex().upper() == "0603AEAF82" + sic.hex().upper()
    assert queue_files(data_dir) == []


@pytest.mark.parametrize("body,content_type,desc", [
    (b"<pap/>", "application/xml",
     "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"),
    (None, None, "No valid push recipients"),
])
def test_pap_refusals(gateway, data_dir, tmp_path, body, content_type, desc):
    if body is None:
        reply = post_pap(gateway, tmp_path, pap_body("../../etc", b"x"))
    else:
        reply = post_pap(gateway, tmp_path, body, content_type)
    assert reply.status_line == "HTTP/1.0 200 OK", reply.text
    assert xpath(reply.text, tmp_path, "string(//badmessage-response/@code)") == "2000"
    assert xpath(reply.text, tmp_path, "string(//badmessage-response/@desc)") == desc
    assert queue_files(data_dir) == []


# ---- Distribution lists and address book ---------------------------------------

TEMPLATES = {
    "DList Index.htm": "<ul>\n<li>@@DListIndex@@</li>\n</ul>\n",
    "DList Members.htm": "<h1>@@DListName@@</h1>\n<p>@@DListMembers@@</p>\n<i>@@AddrBookMembers@@</i>\n",
    "Address Book.htm": "<p>@@AddrBookMembers@@</p>\n",
}


@pytest.fixture
def start_list_gateway(tmp_path, data_dir):
    """start_list_gateway(web_auth) runs a gateway from a copy of the program
    beside a small html/ of list templates; with web_auth, web
    authentication is on and the account alice exists."""
    program_dir = tmp_path / "program"
    (program_dir / "html").mkdir(parents=True)
    shutil.copy2(BIN / "orviks", program_dir / "orviks")
    for name, text in TEMPLATES.items():
        (program_dir / "html" / name).write_text(text)
    started = []

    def start(web_auth):
        write_accounts(data_dir, account_record("alice", "secret"))
        port = free_port()
        write_ini(data_dir / "ORVIK.INI", {"ORVIK": {
            "WebPort": str(port), "WebAuth": "Yes" if web_auth else "No",
            "SeparateUserQueues": "No"}})
        program = Program(program_dir / "orviks", data_dir, tmp_path / "orviks.stderr",
                          ORVIKS_SHM, None)
        started.append(program)
        program.web_port = port
        program.wait_for(ORVIKS_READY)
        return program

    yield start
    stop_all(started)


def test_distribution_list_life(start_list_gateway, data_dir):
    list_gateway = start_list_gateway(True)

    def ask(query, path="DLists"):
        return curl(url(list_gateway, f"{path}?{query}"), "-u", "alice:secret")

    lists = data_dir / "DLists" / "alice"
    assert "<h1>team</h1>" in ask("DListName=team&DListAction=Add").text
    reply = ask("DListName=team&DListMemberAction=Add&DListMember=447700900111"
                "&DListMemberName=Anna")
    assert "<p>447700900111 - Anna</p>" in reply.text
    assert (lists / "team.TXT").read_bytes() == b"447700900111 - Anna\r\n"
    assert (lists / "ADDRESS.LST").read_bytes() == b"447700900111 - Anna\r\n"
    # Once in the list, the address is not added again under another name.
    ask("DListName=team&DListMemberAction=Add&DListMember=447700900111&DListMemberName=Bo")
    reply = ask("DListAction=List&DListName=team")
    assert reply.header("Content-type") == "text/plain"
    assert reply.text == "OK : team\r\n447700900111 - Anna\r\n"
    assert "<li>team</li>" in ask("").text

    reply = curl(url(list_gateway, "?PhoneNumber=team&Text=hi"), "-u", "alice:secret")
    assert [r for _, r in submitted_ids(reply)] == ["447700900111"]

    # A name that is no plain name touches nothing and gets the index.
    reply = ask("DListName=../alice/team&DListAction=Delete")
    assert "<li>team</li>" in reply.text and (lists / "team.TXT").exists()

    ask("DListName=team&DListMemberAction=Delete&DListMember=447700900111")
    assert not (lists / "team.TXT").exists()
    assert "<li>" not in ask("").text

    ask("DListName=crew&DListMemberAction=Add&DListMember=447700900222")
    reply = ask("AddrBookMemberAction=Add&AddrBookMember=447700900333&AddrBookMemberName=Cy",
                "AddrBook")
    assert "<p>#crew [DList]</p>" in reply.text and "<p>447700900333 - Cy</p>" in reply.text
    ask("AddrBookMemberAction=Delete&AddrBookMember=%23crew%20%5BDList%5D", "AddrBook")
    assert not (lists / "crew.TXT").exists()


def test_anonymous_lists_share_the_top(start_list_gateway, data_dir):
    gateway = start_list_gateway(False)
    reply = curl(url(gateway, "DLists?DListName=all&DListMemberAction=Add"
                              "&DListMember=447700900444"))
    assert "<p>447700900444</p>" in reply.text
    assert (data_dir / "DLists" / "all.TXT").read_bytes() == b"447700900444\r\n"
    reply = curl(url(gateway, "?PhoneNumber=all&Text=hi"))
    assert [r for _, r in submitted_ids(reply)] == ["447700900444"]


# ---- Pictures and converted ring tones -----------------------------------------

@pytest.fixture
def picture(tmp_path):
    """A 16x8 PNG, its left half black, and its OTA bitmap as ImageMagick
    writes it."""
    need_program("convert", "imagemagick")
    path = tmp_path / "pic.png"
    subprocess.run(["convert", "-size", "16x8", "xc:white", "-fill", "black", "-draw",
                    "rectangle 0,0 7,7", str(path)], check=True)
    otb = subprocess.run(["convert", str(path), "-monochrome", "otb:-"], check=True,
                         capture_output=True).stdout
    return path, otb


def test_picture_as_ems_and_nokia(gateway, data_dir, picture, tmp_path):
    path, otb = picture
    assert len(otb) == 20
    image = "--data-urlencode", f"PictureMessageDataText={path.read_bytes().hex()}"
    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&PictureMessageOut=EMS"), *image),
                       data_dir)
    assert fields["UDH"] == "151213000208" + otb[4:].hex().upper(), fields
    assert fields["Binary"] == "1"

    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&PictureMessageOut=Nokia&Text=Hi"),
                            *image), data_dir)
    assert fields["UDH"] == "060504158A158A"
    assert fields["Data"] == "300000024869020014" + otb.hex().upper()

    wide = tmp_path / "wide.png"
    subprocess.run(["convert", "-size", "100x8", "xc:white", str(wide)], check=True)
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&PictureMessageOut=EMS"),
                 "--data-urlencode", f"PictureMessageDataText={wide.read_bytes().hex()}")
    assert reply.status == 400 and "multiple of 8" in reply.text, reply.text
    assert "Ringtone conversion failed" in reply.text  # the title operators parse


def test_converted_ring_tones_as_nokia_messages(gateway, data_dir):
    if not (BIN / "orvikr").exists():
        pytest.skip("orvikr is not built")
    rtttl = "Beep:d=4,o=5,b=120:c,e,g"
    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut=Nokia"),
                            "--data-urlencode", f"RingToneDataText={rtttl}"), data_dir)
    assert fields["UDH"] == "06050415811581" and fields["Binary"] == "1", fields
    octets = fields["Data"]
    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut=NokiaSCKL"),
                            "--data-urlencode", f"RingToneDataText={rtttl}"), data_dir)
    assert fields["Data"] == "//SCKL1581 " + octets and "Binary" not in fields
    # RTTTL converted to iMelody for EMS.
    fields = only_file(curl(url(gateway, f"?PhoneNumber={NUMBER}&RingToneOut=EMS"),
                            "--data-urlencode", f"RingToneDataText={rtttl}"), data_dir)
    assert bytes.fromhex(fields["UDH"][8:]).startswith(b"BEGIN:IMELODY"), fields


def test_ring_tones_and_pictures_go_to_the_mms_branch(gateway, data_dir, picture):
    """Without RingToneOut or PictureMessageOut the data is converted and
    handed to the MMS branch, which here finds no relay running."""
    if not (BIN / "orvikr").exists():
        pytest.skip("orvikr is not built")
    path, _ = picture
    for option in ("RingToneDataText=Beep:d=4,o=5,b=120:c,e,g",
                   f"PictureMessageDataText={path.read_bytes().hex()}"):
        reply = curl(url(gateway, f"?PhoneNumber={NUMBER}"), "--data-urlencode", option)
        assert "QUIB Service Not Active" in reply.text, reply.text
    assert queue_files(data_dir) == []
    temp = data_dir / "TEMP"
    assert not temp.exists() or list(temp.iterdir()) == []


@pytest.fixture
def relay_stand_in(tmp_path):
    """The relay as the gateway sees it: its shared block held (a lock on
    /dev/shm/ZINT_QUIB_ShMem) and its web port taking the POSTed MMS, which
    is kept in posts."""
    import fcntl
    import http.server
    import os
    import threading

    posts = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            posts.append((self.path, body))
            answer = b"\x8c\x81\x98T1\x00\x8d\x92\x92\x80\x8bR1\x00"  # send-conf, Message-ID R1
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.wap.mms-message")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    block = os.open("/dev/shm/ZINT_QUIB_ShMem", os.O_RDWR | os.O_CREAT, 0o600)
    os.ftruncate(block, 512)
    fcntl.lockf(block, fcntl.LOCK_EX)
    try:
        yield server.server_address[1], posts
    finally:
        os.unlink("/dev/shm/ZINT_QUIB_ShMem")
        os.close(block)
        server.shutdown()
        server.server_close()


def test_rtttl_reaches_the_relay_as_a_midi_part(start_orviks, data_dir, relay_stand_in):
    for program in ("orvikr", "tamblo"):
        if not (BIN / program).exists():
            pytest.skip(f"{program} is not built")
    port, posts = relay_stand_in
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}},
                           quib={"QUIB": {"WebPort": str(port)}})
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}"),
                 "--data-urlencode", "RingToneDataText=Beep:d=4,o=5,b=120:c,e,g")
    assert reply.status == 200, reply.text
    [(_, mms)] = posts
    assert mms[:2] == b"\x8c\x80"  # m-send-req
    assert b"Ringtone Delivery\x00" in mms
    assert f"{NUMBER}/TYPE=WAPP".encode() in mms
    assert b"Beep.midi" in mms
    # The MIDI part: its chunks, as long as their own lengths say.
    start = mms.index(b"MThd")
    end = start
    while mms[end:end + 4] in (b"MThd", b"MTrk"):
        end += 8 + int.from_bytes(mms[end + 4:end + 8], "big")
    import io
    import mido
    midi = mido.MidiFile(file=io.BytesIO(mms[start:end]))
    notes = [m for m in midi if m.type == "note_on" and m.velocity > 0]
    assert len(notes) == 3
    first = notes[0].note
    assert [n.note - first for n in notes] == [0, 4, 7]
    offs = [m.time for m in midi if m.type == "note_off" or
            (m.type == "note_on" and m.velocity == 0)]
    assert len(set(round(t, 6) for t in offs)) == 1, offs


def test_wide_picture_reaches_the_relay_as_picture_delivery(start_orviks, data_dir, tmp_path,
                                                             relay_stand_in):
    need_program("convert", "imagemagick")
    if not (BIN / "tamblo").exists():
        pytest.skip("tamblo is not built")
    port, posts = relay_stand_in
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}},
                           quib={"QUIB": {"WebPort": str(port)}})
    wide = tmp_path / "wide.png"
    subprocess.run(["convert", "-size", "100x8", "xc:white", str(wide)], check=True)
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&Text=Look"),
                 "--data-urlencode", f"PictureMessageDataText={wide.read_bytes().hex()}")
    assert reply.status == 200, reply.text
    [(_, mms)] = posts
    assert b"Picture Delivery\x00" in mms and b".png" in mms and b"Look" in mms
    assert wide.read_bytes() in mms
