"""The relay's web pages with the real gateway: every SMS the pages send
(test SMS and MMS, over-the-air settings, the sign-up code, the password
recovery, the view code of a message for a handset without MMS) is judged
by the submit_sm the SMSC (tools/node/smsc_sim.js) gets from orviks on the
same data directory."""

import concurrent.futures
import functools
import http.server
import itertools
import re
import subprocess
import threading
import time

import pytest

from conftest import fire_and_close, free_port, link_settings, read_debug_log, wait_until
from mms_peers import port_answers
from test_relay_web import form, provision, relay_settings, request


@pytest.fixture
def pages(start_orviks, start_quib, smsc, data_dir):
    """orviks bound to a fresh SMSC and quib with the pages' settings on the
    same data directory: start(**quib keys) gives (smsc, relay web port)."""

    def start(**extra):
        sim = smsc()
        name = f"SMPP - 127.0.0.1:{sim.port}"
        start_orviks(orvik=link_settings(name, {"UserName": "gwuser", "Password": "secret"},
                                         {"InitRetryDelay": "1"}))
        sim.wait("bind")
        port = free_port()
        start_quib(quib=relay_settings(port, **extra))
        assert wait_until(lambda: port_answers(port))
        return sim, port
    return start


def to(number):
    return lambda f: f["destination_addr"].lstrip("+") == number.lstrip("+")


def sms_text(submit):
    return bytes.fromhex(submit["short_message"]).decode()


def wsp_reading(tmp_path, user_data, *fields):
    from test_relay_handsets import wsp_fields
    assert user_data[:7] == bytes.fromhex("0605040B8423F0"), user_data.hex()
    return wsp_fields(tmp_path, user_data[7:], *fields)


@pytest.fixture
def mms_file_server(tmp_path):
    """A loopback HTTP server of one stored m-retrieve-conf, /t.mms."""
    folder = tmp_path / "www"
    folder.mkdir()
    (folder / "t.mms").write_bytes(bytes.fromhex("8C84984E31008D9284A300"))
    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {".mms": "application/vnd.wap.mms-message"}

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Handler, directory=str(folder)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server.server_address[1]
    server.shutdown()


def test_user_test_buttons_and_phone_settings_reach_the_smsc(pages, data_dir, tmp_path, mms_file_server):
    mms_url = f"http://127.0.0.1:{mms_file_server}/t.mms"
    sim, port = pages(TestMMSURL=mms_url)
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900123&Name=ann&Password=pw1")[1][0] == "OK"

    _, body = form(port, "/USER", {"UserOption": "UserTestSMS"}, "ann:pw1")
    assert "SMS Message Submitted" in body, body
    submit = sim.wait("submit", to("447700900123"))
    assert sms_text(submit) == "Hello ann, this is a test message."
    assert wait_until(lambda: any("MMSTestSMS" in p.read_text(errors="replace")
                                  for p in data_dir.rglob("QUIB-*.LOG")), timeout=10)

    # Whatever the form says, the setting's URL is the one announced.
    _, body = form(port, "/USER", {"UserOption": "UserTestMMS", "TestMMSURL": "http://evil.test/x"}, "ann:pw1")
    assert "Internal Error" not in body, body
    submit = sim.wait("submit", lambda f: to("447700900123")(f) and int(f["esm_class"]) & 0x40)
    fields = wsp_reading(tmp_path, bytes.fromhex(submit["short_message"]),
                         "wsp.pdu_type", "mmse.message_type", "mmse.content_location")
    assert fields == ["0x06", "0x82", mms_url], fields

    # Over-the-air settings: only to the signed-in user, never as text.
    before = len(sim.all("submit"))
    head, _ = request(port, "/USER/PHONE/OTA?OTA_BEARER=GPRS&OTA_NAME=A&OTA_GPRS_ACCESSPOINTNAME=internet"
                            "&PhoneNumber=%2B33600000000&Text=x", "ann:pw1")
    assert head.startswith("HTTP/1.0 200 OK"), head
    sim.wait("submit", count=before + 1)
    time.sleep(2)  # any text SMS would have come by now
    for submit in sim.all("submit")[before:]:
        assert to("447700900123")(submit), submit
        user_data = bytes.fromhex(submit["short_message"])
        # Binary, to the WAP port of over-the-air settings (C34F).
        assert int(submit["esm_class"]) & 0x40 and user_data[1:5] == bytes.fromhex("0504C34F"), user_data.hex()


def test_sign_up_code_and_password_recovery_reach_the_smsc(pages, data_dir):
    sim, port = pages()
    _, body = form(port, "/SIGNUP", {"PhoneNumber": "+447700900123", "SignUp": "Next"})
    assert "An authorisation code was sent to +447700900123" in body
    submit = sim.wait("submit", to("447700900123"), timeout=30)
    match = re.fullmatch(r"Your authorization code for Demo sign-up is ([A-P][K-Z][A-P][K-Z])", sms_text(submit))
    assert match, sms_text(submit)
    code = match.group(1)
    account = {"PhoneNumber": "+447700900123", "AuthCode": code, "Password1": "pw1", "Password2": "pw1",
               "EMailAlias": "ann", "FullName": "Ann"}
    _, body = form(port, "/SIGNUP/ACCOUNT", account)
    assert "The account of +447700900123" in body, body
    assert request(port, "/USER", "ann:pw1")[0].startswith("HTTP/1.0 200 OK")

    _, body = form(port, "/PASSWORD", {"RecoverPassword": "x", "PhoneNumber": "+447700900123"})
    assert "Your login was sent to +447700900123" in body
    submit = sim.wait("submit", to("447700900123"), count=2, timeout=30)
    assert sms_text(submit) == "Demo Login -- Username: ann  Password: pw1"
    _, body = form(port, "/PASSWORD", {"RecoverPassword": "x", "PhoneNumber": "+447700900123"})
    assert "Duplicate request ignored" in body
    time.sleep(2)
    assert len([f for f in sim.all("submit") if to("447700900123")(f)]) == 2
    for line in read_debug_log(data_dir, "QUIBDEBUG.LOG").split("\r\n"):
        assert "pw1" not in line, line


def test_guessed_sign_up_codes_lock_the_number_for_every_address(pages, data_dir):
    """A guesser tries codes for a number it does not hold from many loopback
    addresses at once, each connection closed 50 ms after sending, in every
    spelling of the number the form can carry. Five codes are checked, then
    the number's codes are not: the owner's right code from the SMS gets
    "try again later" at once and makes no account, until the lock is over;
    then it opens the account page and the account is made."""
    lock_seconds = 6
    sim, port = pages(ViewCodeLockSeconds=lock_seconds)
    number = "+447700900124"
    _, body = form(port, "/SIGNUP", {"PhoneNumber": number, "SignUp": "Next"})
    assert f"An authorisation code was sent to {number}" in body
    code = re.fullmatch(r".* is ([A-P][K-Z][A-P][K-Z])", sms_text(sim.wait("submit", to(number), timeout=30)))[1]
    spellings = ["%2B447700900124", "%2b447700900124", "%2B447700900124%20", "%2B447700900124+"]
    guesses = [g for g in ("".join(p) for p in itertools.product("AB", "KL", "AB", "KLM")) if g != code][:12]

    def guess(n, wrong):
        body = f"PhoneNumber={spellings[n % len(spellings)]}&AuthCode={wrong}"
        return (f"POST /SIGNUP/AUTHCODE HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                f"Content-Length: {len(body)}\r\n\r\n{body}").encode()

    def lines(text):
        return read_debug_log(data_dir, "QUIBDEBUG.LOG").count(text)

    with concurrent.futures.ThreadPoolExecutor(len(guesses)) as pool:
        for f in [pool.submit(fire_and_close, port, f"127.0.3.{n + 1}", guess(n, g)) for n, g in enumerate(guesses)]:
            f.result()
    checked, unchecked = f"Wrong sign-up code for {number} from ", f"Sign-up code for {number} from "
    assert wait_until(lambda: lines(checked) + lines(unchecked) == len(guesses), timeout=10)
    locked_at = time.monotonic()
    assert lines(checked) == 5

    # The owner's right code, from another address, in either step: refused
    # at once while the lock lasts, and no account is made.
    account = {"PhoneNumber": number, "AuthCode": code, "Password1": "pw1", "Password2": "pw1",
               "EMailAlias": "owner", "FullName": "Owner"}
    for path, fields in (("/SIGNUP/AUTHCODE", {"PhoneNumber": number, "AuthCode": code}),
                         ("/SIGNUP/ACCOUNT", account)):
        started = time.monotonic()
        _, body = form(port, path, fields)
        assert "Too many wrong codes for this number: please try again later" in body, (path, body)
        assert 'NAME="Password1"' not in body and "The account of" not in body, body
        assert time.monotonic() - started < 1
    assert request(port, "/USER", "owner:pw1")[0].startswith("HTTP/1.0 401")

    # Once the lock is over the owner's code goes through (a code refused
    # unchecked meanwhile did not make it longer).
    assert wait_until(lambda: 'NAME="Password1"' in form(port, "/SIGNUP/AUTHCODE",
                                                         {"PhoneNumber": number, "AuthCode": code})[1], 20, 0.2)
    assert time.monotonic() - locked_at >= lock_seconds - 2
    _, body = form(port, "/SIGNUP/ACCOUNT", account)
    assert f"The account of {number}" in body, body


# m-send-req from +447700900001 to "+447700900002/TYPE=SMS::VIEW", subject
# "Hi", one text part note.txt "Hello there".
VIEW_PDU = ("8C80987431008D92890181972B3434373730303930303030322F545950453D534D533A3A56494557009648690084A3010E0B"
            "038381EA8E6E6F74652E7478740048656C6C6F207468657265")


def view_route_delivery(pages, data_dir, pdu, with_url=True, **quib):
    """A VIEW route (Protocol=SMS) with its view server, and its ServerURL
    unless not with_url; +447700900001 sends pdu to it. The view server's
    port, the view code the SMSC got in the text for +447700900002, and the
    view's directory."""
    from test_relay_mm1 import post_mms
    view_port = free_port()
    url = f"http://127.0.0.1:{view_port}/" if with_url else ""
    route = data_dir / "VASPOUT" / "VIEW"
    route.mkdir(parents=True)
    (route / "VASP.INI").write_bytes(
        (f"[VASP]\r\nProtocol=SMS\r\n[MMSSMS]\r\nServerPort={view_port}\r\n"
         + (f"ServerURL={url}\r\n" if with_url else "")).encode())
    sim, port = pages(**quib)
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900001&Name=u1&Password=pw")[1][0] == "OK"
    head, body = post_mms(port, pdu, "/+447700900001=pw")
    assert body[:2] == b"\x8C\x81", (head, body.hex())

    submit = sim.wait("submit", to("447700900002"), timeout=30)
    text = sms_text(submit)
    match = re.fullmatch(r"Multimedia message from \+447700900001\.  To view, go to "
                         rf"{re.escape(url)} and enter code number (\d{{4}})\.", text)
    assert match, text
    code = match.group(1)
    return view_port, code, data_dir / "MMSSMS" / code[:2] / code[2:]


def test_message_for_a_view_route_is_read_on_the_view_server(pages, data_dir, tmp_path):
    """The VIEW route sends the recipient the view code; the view server
    shows the message by the Accept header and marks it delivered."""
    view_port, code, view = view_route_delivery(pages, data_dir, bytes.fromhex(VIEW_PDU))
    for ext in ("HDR", "WML", "HTM", "INI"):
        assert (view / f"900002.{ext}").exists(), ext
    assert wait_until(lambda: port_answers(view_port), timeout=10)

    url = f"http://127.0.0.1:{view_port}/?PhoneNumber=%2B447700900002&Code={code}"
    wml = subprocess.run(["curl", "-s", "-i", "-H", "Accept: text/vnd.wap.wml", url], capture_output=True,
                         check=True).stdout
    head, _, page = wml.partition(b"\r\n\r\n")
    assert b" 200 " in head.split(b"\r\n")[0] and b"text/vnd.wap.wml" in head, head
    assert b"Hi" in page and b"Hello there" in page, page
    (tmp_path / "view.wml").write_bytes(page)
    assert subprocess.run(["xmllint", "--noout", "--nonet", str(tmp_path / "view.wml")]).returncode == 0
    assert "Status=Delivered" in (view / "900002.INI").read_text()
    assert wait_until(lambda: any("MMSRETRIEVE" in p.read_text(errors="replace")
                                  for p in data_dir.rglob("QUIB-*.LOG")), timeout=10)
    html = subprocess.run(["curl", "-s", "-i", "-H", "Accept: text/html, text/vnd.wap.wml", url],
                          capture_output=True, check=True).stdout
    head, _, page = html.partition(b"\r\n\r\n")
    assert b"xhtml" in head.lower() or b"text/html" in head.lower(), head
    assert b"<html" in page and b"Hello there" in page, page

    # In Chromium (npm playwright-core): the login page, number and code, the message.
    import json
    import pathlib
    import shutil
    from conftest import need_node_package
    need_node_package("playwright-core")
    examples = pathlib.Path(__file__).resolve().parents[2] / "docs" / "examples" / "relay"
    shutil.copy(examples / "LOGIN.HTM", data_dir / "MMSSMS" / "LOGIN.HTM")
    browser_js = pathlib.Path(__file__).resolve().parents[2] / "tools" / "node" / "admin_browser.js"
    result = subprocess.run(["node", str(browser_js), "view-login", f"http://127.0.0.1:{view_port}",
                             "+447700900002", code], capture_output=True, text=True, timeout=120)
    out = json.loads(result.stdout.strip().splitlines()[-1])
    assert out["ok"], out.get("error")
    assert "Hello there" in out["text"] and "Hi" in out["text"], out["text"]


def test_a_view_route_without_server_url_is_named_in_the_log(pages, data_dir):
    """ServerURL has no default: the text names no address and the sender is
    still told the message was taken (view_route_delivery checks both), and
    the relay's log names the route and the recipient."""
    view_route_delivery(pages, data_dir, bytes.fromhex(VIEW_PDU), with_url=False)
    assert wait_until(lambda: "SMS route VIEW has no [MMSSMS] ServerURL: the text for +447700900002"
                      in read_debug_log(data_dir, "QUIBDEBUG.LOG"), timeout=10)


def test_view_route_pictures_get_previews_and_links_that_serve_them(pages, data_dir, tmp_path):
    """Two 640x480 JPEGs: previews numbered 1 and 2 within the preview size
    (identify), and each picture's link on the page serves the part as
    sent (cmp)."""
    from mms_peers import send_req, text, uintvar
    picture = tmp_path / "in.jpg"
    subprocess.run(["convert", "-size", "640x480", "xc:orange", str(picture)], check=True)
    jpeg = picture.read_bytes()
    body = uintvar(2)
    for name in ("img1.jpg", "img2.jpg"):
        head = b"\x9E\x8E" + text(name)
        body += uintvar(len(head)) + uintvar(len(jpeg)) + head + jpeg
    pdu = send_req(to=("+447700900002/TYPE=SMS::VIEW",), content_type=False) + b"\x84\xA3" + body
    view_port, code, view = view_route_delivery(pages, data_dir, pdu, ImagePreviewWidth=80,
                                                ImagePreviewHeight=60)
    for preview in ("img1-1-small.jpg", "img2-2-small.jpg"):
        size = subprocess.run(["identify", "-format", "%w %h", str(view / "900002" / preview)],
                              capture_output=True, text=True, check=True).stdout.split()
        assert 0 < int(size[0]) <= 80 and 0 < int(size[1]) <= 60, (preview, size)
    page = (view / "900002.WML").read_text()
    link = f"img2.jpg?PhoneNumber=%2B447700900002&amp;Code={code}&amp;Ref=img2.jpg"
    assert link in page, page
    assert wait_until(lambda: port_answers(view_port), timeout=10)
    served = tmp_path / "served.jpg"
    subprocess.run(["curl", "-s", "-o", str(served), "-H", "Accept: image/jpeg",
                    f"http://127.0.0.1:{view_port}/" + link.replace("&amp;", "&")], check=True)
    assert subprocess.run(["cmp", str(served), str(picture)]).returncode == 0
