"""USERS.DAT that is not a plain file of accounts: a directory (after the
file was missing for a moment, so the last copy read was an empty store),
a symbolic link (to /dev/zero, or to a whole store elsewhere) or a FIFO.
Neither program reads it: the gateway's web login is answered 503 at once,
again and again, counted nowhere; its SMPP bind gets ESME_RSYSERR (0x08)
at once instead of a bind failure; the relay's POP3 login the [SYS/TEMP]
answer. Neither program grows, and once the file is whole again the same
logins pass without a restart. The relay's provider accounts (VASPUSERS.DAT,
also when over its bound) are met the same way: MM7 gets 503 at once, an
MM1 submission of a provider a transient failure."""

import base64
import os
import pathlib
import smtplib
import socket
import time

import pytest

from conftest import can_connect, free_port, read_debug_log, wait_until
from test_smpp_server import Client, account_record
from test_store_failures import pop3_login, web_login_status


def accounts_file(data_dir, name="USERS.DAT"):
    return pathlib.Path(data_dir) / name


def whole_store():
    """alice and carol, each allowed the web, SMPP and mail."""
    records = []
    for name, password in [("alice", "pw"), ("carol", "PassWord")]:
        record = bytearray(account_record(name, password))
        record[205] = 1  # mail (POP3)
        records.append(bytes(record))
    return b"".join(records)


def put_whole(data_dir, tmp_path, name="USERS.DAT", store=whole_store):
    """The whole store in place, replacing whatever the name is now."""
    accounts = accounts_file(data_dir, name)
    if accounts.is_dir() and not accounts.is_symlink():
        accounts.rmdir()
    elif accounts.exists() or accounts.is_symlink():
        accounts.unlink()
    staged = pathlib.Path(data_dir) / (name + ".new")
    staged.write_bytes(store())
    os.replace(staged, accounts)


def spoil(case, data_dir, tmp_path, after_missing, name="USERS.DAT", store=whole_store):
    """Puts the case in place of the store name; after_missing() runs while
    the name is missing (the moment an empty store is read)."""
    accounts = accounts_file(data_dir, name)
    accounts.unlink()
    after_missing()
    if case == "a directory":
        accounts.mkdir()
    elif case == "a link to /dev/zero":
        accounts.symlink_to("/dev/zero")
    elif case == "a link to a whole store":
        (tmp_path / "elsewhere.DAT").write_bytes(store())
        accounts.symlink_to(tmp_path / "elsewhere.DAT")
    elif case == "a FIFO":
        os.mkfifo(accounts)
    elif case == "a file over its bound":
        # Whole records, a sparse 64 MiB of them and one more.
        with open(accounts, "wb") as f:
            f.write(store())
            f.truncate((64 << 20) + 512)


CASES = ["a directory", "a link to /dev/zero", "a link to a whole store", "a FIFO"]


def resident_mb(program):
    for line in pathlib.Path(f"/proc/{program.pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
    raise AssertionError("no VmRSS")


@pytest.mark.parametrize("case", CASES)
def test_the_gateway_answers_a_store_failure_at_once(case, start_orviks, data_dir, tmp_path):
    smpp = free_port()
    accounts_file(data_dir).write_bytes(whole_store())
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "SeparateUserQueues": "No", "Debug": "Yes",
                                            "SMPPPort": str(smpp), "DisableEventLog": "Yes"}})
    gateway.wait_for(f"SMPP server started on port number {smpp}")

    def status(user):
        return web_login_status(gateway, user)

    def missing_moment():
        # alice's login while the name is missing reads the empty store.
        assert status("alice:pw") == 401

    assert status("alice:pw") == 200
    spoil(case, data_dir, tmp_path, missing_moment)
    for _ in range(3):  # no guesses: no waits, and the right password is not refused
        assert status("carol:PassWord") == 503
    client = Client(smpp)
    try:
        started = time.monotonic()
        assert client.bind("transceiver", system_id="carol", password="PassWord", timeout=10)["status"] == 0x08
        assert time.monotonic() - started < 3  # no refusal pause
    finally:
        client.close()
    assert resident_mb(gateway) < 200
    debug = read_debug_log(data_dir)
    assert "Failed login for carol" not in debug
    assert "Login for carol from 127.0.0.1 not checked - account store failure" in debug
    assert "SMPP login of carol from 127.0.0.1 not checked - account store failure" in debug

    put_whole(data_dir, tmp_path)
    assert status("carol:PassWord") == 200
    client = Client(smpp)
    try:
        assert client.bind("transceiver", system_id="carol", password="PassWord")["status"] == 0
    finally:
        client.close()


@pytest.mark.parametrize("case", CASES)
def test_the_relay_answers_a_store_failure_at_once(case, start_quib, data_dir, tmp_path):
    accounts_file(data_dir).write_bytes(whole_store())
    pop3 = free_port()
    relay = start_quib(quib={"QUIB": {"WebPort": str(free_port()), "POP3Port": str(pop3),
                                      "HostName": "relay.test", "Debug": "Yes"}})
    assert wait_until(lambda: can_connect(pop3))
    assert pop3_login(pop3).startswith(b"+OK")

    spoil(case, data_dir, tmp_path, lambda: None)
    for _ in range(2):
        started = time.monotonic()
        assert pop3_login(pop3) == b"-ERR [SYS/TEMP] Account store failure, try again later"
        assert time.monotonic() - started < 3
    assert resident_mb(relay) < 200
    assert "Failed login from" not in read_debug_log(data_dir, "QUIBDEBUG.LOG")

    put_whole(data_dir, tmp_path)
    assert pop3_login(pop3).startswith(b"+OK")


def provider_store():
    """The provider acme, allowed MM7 and MM1."""
    from test_relay_mm1 import vasp_user
    record = bytearray(vasp_user("acme", "s3cret"))
    record[203] = 1  # MM7
    return bytes(record)


@pytest.mark.parametrize("case", CASES + ["a file over its bound"])
def test_the_relay_answers_a_provider_store_failure_at_once(case, start_quib, data_dir, tmp_path):
    from mm7_client import post
    from mms_peers import port_answers, send_req
    from test_relay_mm1 import post_mms
    name = "VASPUSERS.DAT"
    accounts_file(data_dir, name).write_bytes(provider_store())
    port, smtp = free_port(), free_port()
    relay = start_quib(quib={"QUIB": {"WebPort": str(port), "SMTPPort": str(smtp), "HostName": "relay.test",
                                      "Debug": "Yes"}})
    assert wait_until(lambda: port_answers(port)) and wait_until(lambda: can_connect(smtp))
    soap_body = b"<x/>"

    def smtp_login():
        """The answer to the provider's password over SMTP AUTH LOGIN."""
        with smtplib.SMTP("127.0.0.1", smtp, timeout=10) as client:
            client.ehlo("client.test")
            client.docmd("AUTH LOGIN", base64.b64encode(b"acme").decode())
            return client.docmd(base64.b64encode(b"s3cret").decode())[0]

    def mm7():
        return post(port, soap_body, "text/xml", auth=("acme", "s3cret"))[0].split("\r\n")[0]

    def mm1():
        return post_mms(port, send_req(), "/mm1/acme=s3cret")[1]

    assert mm7() == "HTTP/1.1 200 OK"
    assert mm1()[:9] == bytes.fromhex("8C81985431008D9292")

    spoil(case, data_dir, tmp_path, lambda: None, name, provider_store)
    for _ in range(3):  # the right password, again and again: never held back, never counted
        started = time.monotonic()
        head = post(port, soap_body, "text/xml", auth=("acme", "s3cret"))[0].split("\r\n")
        assert head[0] == "HTTP/1.1 503 Service Unavailable" and "Retry-After: 60" in head, head
        # Judged by its head alone, its body still to come.
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(b"POST /mm7 HTTP/1.1\r\nContent-Type: text/xml\r\nAuthorization: Basic "
                      + base64.b64encode(b"acme:s3cret") + b"\r\nContent-Length: 100000\r\n\r\n<x")
            assert s.recv(100).startswith(b"HTTP/1.1 503 Service Unavailable\r\n")
        answer = mm1()
        # m-send-conf, Error-transient-failure, with its text
        assert answer == bytes.fromhex("8C81985431008D9292C093") + b"User store failure; try again later\0", answer
        # The name may be a provider's: not tried as an SMS account, not counted.
        assert smtp_login() == 454
        assert time.monotonic() - started < 3
    assert resident_mb(relay) < 200
    debug = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "Failed login from" not in debug
    assert "Login of acme from 127.0.0.1 not checked - account store failure" in debug

    put_whole(data_dir, tmp_path, name, provider_store)
    assert mm7() == "HTTP/1.1 200 OK"
    assert mm1()[:9] == bytes.fromhex("8C81985431008D9292")
