"""A handset without MMS on a data directory laid out as the README's run
command lays it (scripts/install-examples.sh): one message with a picture
goes from an MMS user to a number the routing table sends to a view route
(SMS text with link and code) and to a number that gets an SMS push (a
link to the page for push-only recipients). In headless Chromium the SMS
text's link and code open the message page, and the SMS push's link opens
the push-only page; every file those pages load (the close button, the
preview picture, the style sheet) is answered 200."""

import base64
import json
import re
import subprocess

from conftest import SOURCE, free_port, link_settings, need_node_package, need_program, wait_until
from mms_peers import port_answers, send_req, text, uintvar
from test_relay_mm1 import post_mms
from test_relay_web import provision, relay_settings

BROWSER = SOURCE / "tools" / "node" / "admin_browser.js"


def browse(scenario, url, user="", password=""):
    result = subprocess.run(["node", str(BROWSER), scenario, url, user, password],
                            capture_output=True, text=True, timeout=180)
    out = json.loads(result.stdout.strip().splitlines()[-1])
    assert out["ok"], out.get("error")
    return out


def statuses(out):
    """{path: status} of every answer the browser got."""
    found = {}
    for line in out["responses"]:
        _, url, status = line.rsplit(" ", 2)
        found[re.sub(r"^http://[^/]+", "", url.split(" ", 1)[-1])] = int(status)
    return found


def test_sms_link_and_code_open_the_message_in_a_browser(start_orviks, start_quib, smsc, data_dir, tmp_path):
    need_node_package("playwright-core")
    need_program("chromium", "chromium")
    need_program("convert", "imagemagick")
    laid = subprocess.run([str(SOURCE / "scripts" / "install-examples.sh"), str(data_dir)],
                          capture_output=True, text=True, check=True).stdout
    assert laid.count("laid ") == 4, laid

    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    start_orviks(orvik=link_settings(name, {"UserName": "gwuser", "Password": "secret"}, {"InitRetryDelay": "1"}))
    sim.wait("bind")
    view_port, port = free_port(), free_port()
    route = data_dir / "VASPOUT" / "VIEW"
    route.mkdir(parents=True)
    (route / "VASP.INI").write_text(f"[VASP]\nProtocol=SMS\n[MMSSMS]\nServerPort={view_port}\n"
                                    f"ServerURL=http://127.0.0.1:{view_port}/\n")
    quib = relay_settings(port, HostName="127.0.0.1", SMSPushToExternalUsers="Yes")
    quib["Outbound MMS Routing"] = {"VIEW": "+447700900002"}
    start_quib(quib=quib)
    assert wait_until(lambda: port_answers(port))
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900001&Name=u1&Password=pw")[1][0] == "OK"

    picture = tmp_path / "photo.jpg"
    subprocess.run(["convert", "-size", "320x240", "xc:orange", str(picture)], check=True)
    jpeg = picture.read_bytes()
    head = b"\x9E\x8E" + text("photo.jpg")
    note = b"\x83\x8E" + text("note.txt")
    body = (uintvar(2) + uintvar(len(note)) + uintvar(11) + note + b"Hello there"
            + uintvar(len(head)) + uintvar(len(jpeg)) + head + jpeg)
    pdu = send_req(to=("+447700900002", "+447700900003"), content_type=False) + b"\x84\xA3" + body
    login = b"Authorization: Basic " + base64.b64encode(b"+447700900001:pw") + b"\r\n"
    reply_head, reply = post_mms(port, pdu, headers=login)
    assert reply[:2] == b"\x8C\x81" and b"\x92\x80" in reply, (reply_head, reply.hex())

    # The SMS text: link and code of the view server.
    submit = sim.wait("submit", lambda f: f["destination_addr"].lstrip("+") == "447700900002", timeout=60)
    sms = bytes.fromhex(submit["short_message"]).decode()
    match = re.search(r"go to (http://\S+?) and enter code number (\d{4})", sms)
    assert match, sms
    assert wait_until(lambda: port_answers(view_port), timeout=15)
    out = browse("view-login", match.group(1).rstrip("/"), "+447700900002", match.group(2))
    assert "Hello there" in out["text"] and "Hi" in out["text"], out["text"]
    served = statuses(out)
    assert served.get("/close.gif") == 200, out["responses"]
    previews = [p for p in served if p.startswith("/photo-1-small.jpg?")]
    assert previews and all(served[p] == 200 for p in previews), out["responses"]

    # The SMS push: a link to the page for push-only recipients.
    submit = sim.wait("submit", lambda f: f["destination_addr"].lstrip("+") == "447700900003", timeout=60)
    sms = bytes.fromhex(submit["short_message"]).decode("latin-1")
    link = re.search(r"http://127\.0\.0\.1:\d+/\S+", sms)
    assert link, sms
    out = browse("open-page", link.group(0))
    assert "Hello there" in out["text"], out["text"]
    served = statuses(out)
    assert served.get("/css/zintsms.css") == 200, out["responses"]
    pictures = [p for p in served if p.endswith("-small.jpg")]
    assert pictures and all(served[p] == 200 for p in pictures), out["responses"]
    # The browser's own request for an icon is the only one not found.
    assert {p for p, s in served.items() if s != 200} <= {"/favicon.ico"}, out["responses"]
