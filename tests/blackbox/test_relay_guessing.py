"""Password guessing at the relay's login doors, from many loopback
addresses at once: the user pages and the provisioning interface, SMTP
(AUTH LOGIN), POP3 (USER/PASS), MM1 and MM7. A wrong answer is held back,
and meanwhile the other logins of its name from its address are refused
without being checked, the right password too; a held answer whose client
has left goes at once; the owner's right password from the owner's own
address gets in promptly all along."""

import base64
import smtplib
import socket
import time
import urllib.parse

import pytest

from conftest import (bin_without_odrel, flood, free_port, load_fell_back, read_debug_log,
                      threads_and_fds, wait_until)
from mail_peers import sms_account_record
from mms_peers import MMS_TYPE, exchange, port_answers, send_req
from test_mm7 import vasp_record
from test_relay_mm1 import mms_user

NUMBER = "+447700900123"
OWNER = "127.0.0.9"
SCRAMBLED_SECRET = "DWJTDTOYOLPY"  # "secret" scrambled with the fixed key


@pytest.fixture
def relay(start_quib, data_dir, tmp_path):
    """quib on the user files, with its web, SMTP and POP3 ports: the MMS
    user NUMBER (password pw1), the SMS account bob (secret, with a
    mailbox), the provider vasp1 (pw1) and the administrator admin
    (secret)."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(NUMBER, "pw1", 0x92))
    (data_dir / "USERS.DAT").write_bytes(sms_account_record("bob", "secret"))
    (data_dir / "VASPUSERS.DAT").write_bytes(vasp_record("vasp1", "pw1"))
    ports = {"web": free_port(), "smtp": free_port(), "pop3": free_port()}
    program = start_quib(quib={"QUIB": {
        "WebPort": str(ports["web"]), "SMTPPort": str(ports["smtp"]), "POP3Port": str(ports["pop3"]),
        "HostName": "relay.test", "DomainName": "relay.test", "AdminUser": "admin",
        "AdminPassword": SCRAMBLED_SECRET, "Debug": "Yes"}}, bin=bin_without_odrel(tmp_path / "bin"))
    assert all(wait_until(lambda p=p: port_answers(p)) for p in ports.values())
    program.ports = ports
    return program


def basic(user, password):
    return "Authorization: Basic " + base64.b64encode(f"{user}:{password}".encode()).decode() + "\r\n"


def http_request(method, path, auth, body=""):
    head = f"{method} {path} HTTP/1.0\r\nHost: relay.test\r\n" + basic(*auth)
    if method == "POST":
        head += f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n"
    return (head + "\r\n" + body).encode()


def status_of(port, data, source):
    """The status line's code of the answer to data sent from source, and
    the seconds it took."""
    started = time.monotonic()
    answer = exchange(port, data, source, timeout=30)
    return int(answer.split(b" ", 2)[1]), time.monotonic() - started


# What a right password at each web door would do (the user's password
# changed, a user made), and a look at whether it was done.
EDIT = urllib.parse.urlencode({"SaveUser": "Save", "NewPhoneNumber": NUMBER, "Alias": "eve",
                               "Password": "stolen", "ConfirmPassword": "stolen", "FullName": "Eve"})
WEB_DOORS = {
    "user pages": dict(
        act=lambda password: http_request("POST", "/USER/EDIT", (NUMBER, password), EDIT),
        right="pw1", refused="User login from {} refused unchecked",
        # The owner's old password still gets in: nothing was changed.
        owner=lambda: http_request("GET", "/USER", (NUMBER, "pw1"))),
    "provisioning": dict(
        act=lambda password: http_request(
            "GET", "/PROVISION?AdminAction=Add&PhoneNumber=%2B447700900555&Password=x", ("admin", password)),
        right="secret", refused="Administrator login from {} refused unchecked",
        owner=lambda: http_request("GET", "/ADMIN", ("admin", "secret"))),
}


@pytest.mark.parametrize("door", WEB_DOORS)
def test_a_right_password_among_an_address_guesses_is_refused_unchecked(relay, data_dir, door):
    """Twenty addresses fire five wrong guesses each at one login of a web
    door and leave. Then a guesser's wrong guess is held back, and its
    right password from the same address is refused at once, unchecked:
    nothing is done. The owner, from the owner's own address, gets in at
    once."""
    case = WEB_DOORS[door]
    port = relay.ports["web"]
    flood(port, [(f"127.3.0.{a}", case["act"](f"guess{a}x{n}")) for n in range(5) for a in range(1, 21)],
          lambda: None)
    failed = "Failed {}login from ".format("user " if door == "user pages" else "administrator ")
    assert wait_until(lambda: read_debug_log(data_dir, "QUIBDEBUG.LOG").count(failed) >= 20, 20)
    guesser = "127.3.0.21"
    held = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(guesser, 0))
    held.sendall(case["act"]("guess21"))
    relay.wait_for_log(failed + guesser, name="QUIBDEBUG.LOG")
    status, took = status_of(port, case["act"](case["right"]), guesser)
    assert status == 401 and took < 2, (status, took)
    relay.wait_for_log(case["refused"].format(guesser), name="QUIBDEBUG.LOG")
    status, took = status_of(port, case["owner"](), OWNER)
    assert status == 200 and took < 2, (status, took)
    if door == "provisioning":
        assert b"+447700900555" not in (data_dir / "QUIBUSERS.DAT").read_bytes()
    held.close()


def smtp_guess(name):
    token = base64.b64encode(name.encode()).decode()
    return f"EHLO guess.test\r\nAUTH LOGIN {token}\r\n{base64.b64encode(b'guess').decode()}\r\n".encode()


def smtp_owner(relay):
    with smtplib.SMTP("127.0.0.1", relay.ports["smtp"], timeout=30, source_address=(OWNER, 0)) as client:
        client.ehlo("owner.test")
        return client.login("bob", "secret")[0] == 235


def pop3_owner(relay):
    with socket.create_connection(("127.0.0.1", relay.ports["pop3"]), timeout=30,
                                  source_address=(OWNER, 0)) as s:
        answer = b""
        s.sendall(b"USER bob\r\nPASS secret\r\n")
        while answer.count(b"\r\n") < 3 and (chunk := s.recv(4096)):
            answer += chunk
        return answer.split(b"\r\n")[2].startswith(b"+OK")


def mm1_owner(relay):
    pdu = send_req()
    request = (f"POST /{NUMBER}=pw1 HTTP/1.0\r\nContent-Type: {MMS_TYPE}\r\n"
               f"Content-Length: {len(pdu)}\r\n\r\n").encode() + pdu
    body = exchange(relay.ports["web"], request, OWNER, timeout=30).partition(b"\r\n\r\n")[2]
    return body.startswith(bytes.fromhex("8C81985431008D929280"))


def mm7_owner(relay):
    answer = exchange(relay.ports["web"], http_request("GET", "/mm7", ("vasp1", "pw1")), OWNER, timeout=30)
    return answer.split(b"\r\n")[0].endswith(b" 200 OK")


def mm1_guess(name):
    pdu = send_req()
    return (f"POST /{name}=guess HTTP/1.0\r\nContent-Type: {MMS_TYPE}\r\n"
            f"Content-Length: {len(pdu)}\r\n\r\n").encode() + pdu


# (port, a guess with a made-up name, the owner's login from OWNER: True when it got in)
MAIL_AND_HANDSET_DOORS = {
    "smtp": ("smtp", smtp_guess, smtp_owner),
    "pop3": ("pop3", lambda name: f"USER {name}\r\nPASS guess\r\n".encode(), pop3_owner),
    "mm1": ("web", mm1_guess, mm1_owner),
    # A submission whose head is judged before its body comes.
    "mm7": ("web", lambda name: (f"POST /mm7 HTTP/1.1\r\nHost: relay.test\r\n{basic(name, 'guess')}"
                                 "Content-Type: text/xml\r\nContent-Length: 5000\r\n\r\n").encode(), mm7_owner),
}


@pytest.mark.parametrize("door", MAIL_AND_HANDSET_DOORS)
def test_wrong_logins_whose_clients_left_free_the_door_at_once(relay, door):
    """Ten addresses fire 15 wrong logins each, every one with a made-up
    name, and drop each after 50 ms, as a guesser does that judges an answer
    by its lateness. Their answers, due 1 to 15 s late, go as their clients
    leave: the relay's threads and descriptors fall back within seconds, and
    the owner's right login from the owner's own address gets in promptly
    during the flood and after it."""
    port_name, guess, owner_logs_in = MAIL_AND_HANDSET_DOORS[door]
    port = relay.ports[port_name]
    before = threads_and_fds(relay.pid)

    def owner_took():
        started = time.monotonic()
        assert owner_logs_in(relay)
        return time.monotonic() - started

    guesses = [(f"127.4.0.{a}", guess(f"madeup{a}x{n}")) for n in range(15) for a in range(1, 11)]
    during = flood(port, guesses, owner_took)
    assert during < 2, during
    assert load_fell_back(relay.pid, before) is None, before
    assert owner_took() < 2
