"""USERS.DAT that is not a plain file of accounts: a directory (after the
file was missing for a moment, so the last copy read was an empty store),
a symbolic link (to /dev/zero, or to a whole store elsewhere) or a FIFO.
Neither program reads it: the gateway's web login is answered 503 at once,
again and again, counted nowhere; its SMPP bind gets ESME_RSYSERR (0x08)
at once instead of a bind failure; the relay's POP3 login the [SYS/TEMP]
answer. Neither program grows, and once the file is whole again the same
logins pass without a restart."""

import os
import pathlib
import time

import pytest

from conftest import can_connect, free_port, read_debug_log, wait_until
from test_smpp_server import Client, account_record
from test_store_failures import pop3_login, web_login_status


def accounts_file(data_dir):
    return pathlib.Path(data_dir) / "USERS.DAT"


def whole_store():
    """alice and carol, each allowed the web, SMPP and mail."""
    records = []
    for name, password in [("alice", "pw"), ("carol", "PassWord")]:
        record = bytearray(account_record(name, password))
        record[205] = 1  # mail (POP3)
        records.append(bytes(record))
    return b"".join(records)


def put_whole(data_dir, tmp_path):
    """The whole store in place, replacing whatever the name is now."""
    accounts = accounts_file(data_dir)
    if accounts.is_dir() and not accounts.is_symlink():
        accounts.rmdir()
    elif accounts.exists() or accounts.is_symlink():
        accounts.unlink()
    staged = pathlib.Path(data_dir) / "USERS.DAT.new"
    staged.write_bytes(whole_store())
    os.replace(staged, accounts)


def spoil(case, data_dir, tmp_path, after_missing):
    """Puts the case in place of USERS.DAT; after_missing() runs while the
    name is missing (the moment an empty store is read)."""
    accounts = accounts_file(data_dir)
    accounts.unlink()
    after_missing()
    if case == "a directory":
        accounts.mkdir()
    elif case == "a link to /dev/zero":
        accounts.symlink_to("/dev/zero")
    elif case == "a link to a whole store":
        (tmp_path / "elsewhere.DAT").write_bytes(whole_store())
        accounts.symlink_to(tmp_path / "elsewhere.DAT")
    elif case == "a FIFO":
        os.mkfifo(accounts)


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
