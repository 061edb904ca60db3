"""A user store that fails is not an unknown user. With the PostgreSQL
server stopped, or ODREL.DB damaged, the relay answers its MMS user's
submission and read report (MM1), mail to the user (SMTP RCPT), the user's
portal login and a provisioning change with a temporary failure, logs it as a store failure
and counts no failed login; once the store is back the same requests
succeed without a restart. POP3 logins, which read the SMS accounts,
answer an unreadable account file the same way, and POP3, SMTP logins and
mail to an account's mailbox a damaged one. A message to a local user
is never routed away (DefaultOutboundRoute to a peer relay) while the
store is down, nor after it: a provider is answered 4006, and once the
store is back the user is notified."""

import configparser
import ctypes
import os
import poplib
import random
import re
import shutil
import smtplib
import urllib.parse

import pytest

from conftest import BIN, can_connect, free_port, read_debug_log, wait_until, write_ini
from mm7_client import content, multipart_request, post, soap
from mms_peers import port_answers, send_req
from test_mm7 import ANSWERED_ID, vasp_record
from test_relay_mail_in import sms_account
from test_relay_mm1 import mms_user, post_mms
from test_relay_web import SCRAMBLED_SECRET, form, provision, request
from test_routes import Peer

USER = "+447700900001"
MAILBOX = "447700900001@example.test"  # swaks and smtplib take the number without "+"
TRANSIENT = b"\x93User store failure; try again later\x00"


def start_relay(start_quib, conninfo=""):
    web, smtp = free_port(), free_port()
    quib = {"WebPort": str(web), "SMTPPort": str(smtp), "HostName": "relay.test", "DomainName": "example.test",
            "AdminUser": "admin", "AdminPassword": SCRAMBLED_SECRET, "Debug": "Yes"}
    program = start_quib(orvik={"ORVIK": {"SQLConnectionString": conninfo}}, quib={"QUIB": quib})
    assert wait_until(lambda: port_answers(web) and can_connect(smtp))
    program.web, program.smtp = web, smtp
    return program


def answers(relay):
    """What each road answers the user now."""
    _, mm1 = post_mms(relay.web, send_req(), f"/{USER}=pw")
    _, mm1_v10 = post_mms(relay.web, send_req(version=0x90), f"/{USER}=pw")
    read_report = post_mms(relay.web, send_req(message_type=0x87), f"/{USER}=pw")[0].split("\r\n")[0]
    with smtplib.SMTP("127.0.0.1", relay.smtp, timeout=30) as smtp:
        smtp.mail("ann@ext.test")
        rcpt = smtp.rcpt(MAILBOX)[0]
    portal = request(relay.web, "/USER", f"{USER}:pw")[0].split("\r\n")[0]
    head, lines = provision(relay.web, "AdminAction=Modify&PhoneNumber=" + urllib.parse.quote(USER) + "&FullName=Ann")
    find = form(relay.web, "/ADMIN/USERS", {"FindUser": "Find", "FindUserText": USER}, "admin:secret")[1]
    return {"mm1": mm1, "mm1 1.0": mm1_v10, "read report": read_report, "rcpt": rcpt, "portal": portal,
            "provision": (head.split("\r\n")[0], lines[:2]), "find": find}


def check_refused_for_now(relay, data_dir):
    got = answers(relay)
    assert got["mm1"] == bytes.fromhex("8C81985431008D9292C0") + TRANSIENT, got["mm1"].hex()
    assert got["mm1 1.0"] == bytes.fromhex("8C81985431008D909286") + TRANSIENT, got["mm1 1.0"].hex()
    assert got["read report"] == "HTTP/1.0 503 Service Unavailable"  # the handset sends it again
    assert got["rcpt"] == 451
    assert got["portal"].startswith("HTTP/1.0 503")
    assert got["provision"] == ("HTTP/1.0 503 Service Unavailable",
                                ["ERROR", "User store failure; please try again later"])
    # The administrator's search says so too, never "not found".
    assert "User store failure; please try again later" in got["find"] and "not found" not in got["find"]
    debug = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "MMS user store failure looking up " + USER in debug
    assert "MMS user store failure looking up recipient " + MAILBOX in debug
    # Neither the MM1 nor the portal login brake counted anything.
    assert "Failed login from" not in debug and "Failed user login" not in debug
    transactions = "".join(p.read_text(errors="replace") for p in data_dir.rglob("QUIB*.LOG") if "DEBUG" not in p.name)
    assert f"MMSIN,127.0.0.1,{USER},,User Store Failure,FAILED" in transactions
    assert "User Not Defined" not in transactions


def check_served(relay):
    # The first request after the store's return may still meet a
    # connection of before.
    assert wait_until(lambda: answers(relay)["mm1"].startswith(bytes.fromhex("8C81985431008D929280")), 30)
    got = answers(relay)
    assert got["read report"] == "HTTP/1.0 200 OK"
    assert got["rcpt"] == 250
    assert got["portal"].startswith("HTTP/1.0 200")
    assert got["provision"] == ("HTTP/1.0 200 OK", ["OK", ""])
    assert USER in got["find"] and "not found" not in got["find"] and "store failure" not in got["find"]


def test_a_stopped_postgresql_server_is_a_temporary_failure(pg_server, start_quib, data_dir):
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(USER, "pw"))
    relay = start_relay(start_quib, pg_server.conninfo)
    assert wait_until(lambda: (data_dir / "QUIBUSERS.SQL").exists())  # the user is in the store
    assert f"SQL store: PostgreSQL 127.0.0.1/{pg_server.port}/odrel bound" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    pg_server.stop()
    check_refused_for_now(relay, data_dir)
    pg_server.start()
    check_served(relay)


def store_with_the_user(data_dir, monkeypatch):
    """ODREL.DB holding the user, made through the library itself."""
    (data_dir / "ORVIK.INI").write_text("[ORVIK]\r\nSQLConnectionString=\r\n")
    monkeypatch.setenv("ZINT_DATA_DIR", str(data_dir))
    odrel = ctypes.CDLL(str(BIN / "libodrel.so"))
    # Enough users that the file has pages a cut-off loses.
    for n in range(200):
        assert odrel.sqlQuibAddOrModifyUser(mms_user(f"+4477009{n:05d}", "x")) == 1
    assert odrel.sqlQuibAddOrModifyUser(mms_user(USER, "pw")) == 1
    odrel.sqlSMSCMessageIdCloseAll()
    return data_dir / "ODREL.DB"


@pytest.mark.parametrize("damage", ["truncated", "not a database"])
def test_a_damaged_odrel_db_is_a_temporary_failure(damage, start_quib, data_dir, monkeypatch, tmp_path):
    store = store_with_the_user(data_dir, monkeypatch)
    good = tmp_path / "ODREL.DB"
    shutil.copy2(store, good)
    if damage == "truncated":
        os.truncate(store, store.stat().st_size // 2)
    else:
        store.write_bytes(b"This is not a database.\n" * 1000)
    relay = start_relay(start_quib)
    debug = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert f"SQL store: SQLite {store} not opened" in debug
    assert f"SQL store: SQLite {store} bound" not in debug
    check_refused_for_now(relay, data_dir)
    # The store back: the good file in place of the damaged one.
    shutil.copy2(good, tmp_path / "ODREL.DB.new")
    os.replace(tmp_path / "ODREL.DB.new", store)
    check_served(relay)


def pop3_login(port):
    """carol's POP3 login: the answer to her password."""
    pop = poplib.POP3("127.0.0.1", port, timeout=30)
    pop.user("carol")
    try:
        return pop.pass_("PassWord")
    except poplib.error_proto as refused:
        return refused.args[0]
    finally:
        pop.close()


def test_an_unreadable_account_store_is_a_temporary_failure_to_pop3(start_quib, data_dir):
    """USERS.DAT that cannot be read: the POP3 login is answered "[SYS/TEMP]"
    and counted nowhere; with the file readable again the same login works."""
    accounts = data_dir / "USERS.DAT"
    accounts.mkdir(parents=True)  # exists, but reads fail
    pop3 = free_port()
    start_quib(quib={"QUIB": {"WebPort": str(free_port()), "POP3Port": str(pop3), "HostName": "relay.test",
                              "Debug": "Yes"}})
    assert wait_until(lambda: can_connect(pop3))

    assert pop3_login(pop3) == b"-ERR [SYS/TEMP] Account store failure, try again later"
    assert "Failed login from" not in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    accounts.rmdir()
    accounts.write_bytes(sms_account("carol", "PassWord"))
    assert pop3_login(pop3).startswith(b"+OK")


@pytest.mark.parametrize("damage", ["cut", "junk"])
def test_a_damaged_account_store_is_a_temporary_failure_to_pop3_and_smtp(damage, start_quib, data_dir):
    """USERS.DAT cut short or replaced by junk has lost accounts nobody can
    name: carol's POP3 login, SMTP login and mail to her mailbox are put off
    for now, not refused, nothing is counted against her, and the file is
    named in the log once. The whole file back, each is served."""
    whole = sms_account("alice", "pw") + sms_account("carol", "PassWord")
    accounts = data_dir / "USERS.DAT"
    accounts.write_bytes(whole[:300] if damage == "cut" else random.Random(7).randbytes(2048))
    pop3, smtp = free_port(), free_port()
    start_quib(quib={"QUIB": {"WebPort": str(free_port()), "POP3Port": str(pop3), "SMTPPort": str(smtp),
                              "HostName": "relay.test", "DomainName": "example.test", "Debug": "Yes"}})
    assert wait_until(lambda: can_connect(pop3) and can_connect(smtp))

    def smtp_answers():
        with smtplib.SMTP("127.0.0.1", smtp, timeout=30) as client:
            client.ehlo("client.test")
            try:
                login = client.login("carol", "PassWord")[0]
            except smtplib.SMTPAuthenticationError as refused:
                login = refused.smtp_code
            client.mail("ann@ext.test")
            return login, client.rcpt("carol@example.test")[0]

    for _ in range(2):  # a second try is no guess either
        assert pop3_login(pop3) == b"-ERR [SYS/TEMP] Account store failure, try again later"
        assert smtp_answers() == (454, 451)
    debug = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "Failed login from" not in debug
    assert debug.count(f"{accounts} is damaged (") == 1, debug
    assert "Account store failure looking up recipient carol@example.test" in debug

    staged = data_dir / "USERS.DAT.new"
    staged.write_bytes(whole)
    os.replace(staged, accounts)
    assert pop3_login(pop3).startswith(b"+OK")
    assert smtp_answers() == (235, 250)


SENDER = "+447700900002"


def notified(data_dir, message_id):
    """Whether the stored message's record holds USER's notification."""
    record = data_dir / "QUIBDATA" / (message_id.split("@")[0] + ".INI")
    parser = configparser.ConfigParser(strict=False)
    parser.optionxform = str
    parser.read_string(record.read_text())
    return parser.has_section("NotifyPDU") and USER in parser["NotifyPDU"]


def test_nothing_is_routed_away_while_the_store_is_down(pg_server, start_quib, data_dir, tmp_path):
    """Everything that no table line takes goes to the peer relay R1, the
    users' numbers too unless the store says they are local: with the
    store down (since the relay's start, so that no count of users was
    ever read) a provider's message to a user is refused for now, not
    sent to R1; once the store is back a message between two users is
    theirs at once, and the provider's next try reaches its user."""
    peer = Peer(tmp_path)
    try:
        (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(USER, "pw") + mms_user(SENDER, "pw"))
        (data_dir / "VASPUSERS.DAT").write_bytes(vasp_record("vasp1", "pw1"))
        (data_dir / "VASPOUT" / "R1").mkdir(parents=True)
        write_ini(data_dir / "VASPOUT" / "R1" / "VASP.INI",
                  {"VASP": {"Protocol": "MM7", "Server": f"127.0.0.1:{peer.port}/mm7"}})
        relay = start_relay(start_quib, pg_server.conninfo)
        assert wait_until(lambda: (data_dir / "QUIBUSERS.SQL").exists())  # the users are in the store
        relay.request_stop()
        relay.wait_exit()
        pg_server.stop()
        web = free_port()
        start_quib(quib={"QUIB": {"WebPort": str(web), "HostName": "relay.test", "Debug": "Yes",
                                  "DefaultOutboundRoute": "R1"}})
        assert wait_until(lambda: port_answers(web))

        envelope = soap("SubmitReq", Recipients={"To": [(USER, False)]}, Subject="Hi")
        body, ctype = multipart_request(envelope, content(b"\xff\xd8\xff\xe0" + bytes(64)))
        head, answer = post(web, body, ctype)
        assert head.startswith("HTTP/1.1 200 OK"), head
        assert b"<StatusCode>4006</StatusCode>" in answer, answer
        assert b"User store failure; try again later" in answer

        pg_server.start()
        # A message between two users within the minute after the store's
        # return. (The first request may still meet a connection of before.)
        mm1 = {}
        assert wait_until(lambda: mm1.update(answer=post_mms(web, send_req(to=(USER,)), f"/{SENDER}=pw")[1])
                          or mm1["answer"].startswith(bytes.fromhex("8C81985431008D929280")), 30), mm1
        message_id = re.search(rb"\x8B(\d{8}/\d{2}/[0-9A-F]{8})@", mm1["answer"]).group(1).decode()
        assert notified(data_dir, message_id)

        head, answer = post(web, body, ctype)
        assert b"<StatusCode>1000</StatusCode>" in answer, answer
        assert notified(data_dir, ANSWERED_ID.search(answer).group(1).decode())

        # A message for the peer is queued before its sender is answered
        # and leaves the queue only once the peer has logged it.
        assert not list((data_dir / "VASPQ").rglob("*.MMS"))
        assert peer.requests() == []
    finally:
        peer.stop()
