"""A user store that fails is not an unknown user. With the PostgreSQL
server stopped, or ODREL.DB damaged, the relay answers its MMS user's
submission and read report (MM1), mail to the user (SMTP RCPT), the user's
portal login and a provisioning change with a temporary failure, logs it as a store failure
and counts no failed login; once the store is back the same requests
succeed without a restart. A server that takes connections and never
answers, or a query that waits on a lock, gives the same answers within
seconds. POP3 logins, which read the SMS accounts, answer an unreadable
account file the same way, and POP3, SMTP logins and mail to an account's
mailbox a damaged one, and so does the gateway's web door to a login. A message to a local user is never routed away
(DefaultOutboundRoute to a peer relay) while the store is down, nor after
it: a provider is answered 4006, and once the store is back the user is
notified. The gateway goes on sending while the store hangs, and the
receipts of what it sent then reach their account."""

import concurrent.futures
import configparser
import ctypes
import os
import poplib
import random
import re
import shutil
import smtplib
import socket
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import BIN, can_connect, free_port, link_settings, published_files, read_debug_log, wait_until, write_ini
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


class StallingProxy:
    """A loopback port in front of the PostgreSQL server that passes its
    traffic through until stall(): from then on it takes connections and
    bytes and answers nothing, as a server that hangs, on the connections
    already open too. resume() drops every connection of before (each was
    cut in the middle of an exchange) and passes new ones through again."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.stalled = threading.Event()
        self.lock = threading.Lock()
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def conninfo(self):
        return f"host=127.0.0.1 port={self.port} dbname=odrel user=postgres"

    def _keep(self, *sockets):
        with self.lock:
            self.sockets.extend(sockets)

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self._keep(client)
            if self.stalled.is_set():
                threading.Thread(target=self._pump, args=(client, None), daemon=True).start()
                continue
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
            self._keep(upstream)
            for source, target in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(source, target), daemon=True).start()

    def _pump(self, source, target):
        try:
            while data := source.recv(65536):
                if target is not None and not self.stalled.is_set():
                    target.sendall(data)
        except OSError:
            pass

    def stall(self):
        self.stalled.set()

    def resume(self):
        with self.lock:
            old, self.sockets = self.sockets, []
        for s in old:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        self.stalled.clear()

    def close(self):
        self.listener.close()
        self.resume()


@pytest.fixture
def stalling_store(pg_server):
    proxy = StallingProxy(pg_server.port)
    yield proxy
    proxy.close()


class TableLock:
    """A psql session that holds a table locked until release()."""

    def __init__(self, pg_server, table):
        self.psql = subprocess.Popen(
            ["/usr/lib/postgresql/15/bin/psql", "-X", "-q", "-A", "-t", "-h", "127.0.0.1", "-p", str(pg_server.port),
             "-U", "postgres", "-d", "odrel"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.psql.stdin.write(f"BEGIN; LOCK TABLE {table} IN ACCESS EXCLUSIVE MODE; SELECT 'held';\n")
        self.psql.stdin.flush()
        assert self.psql.stdout.readline().strip() == "held"

    def release(self):
        self.psql.communicate("COMMIT;\n", timeout=30)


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


def mm1_answer(relay):
    return post_mms(relay.web, send_req(), f"/{USER}=pw")[1]


@pytest.mark.parametrize("stall", ["server hangs", "table locked"])
def test_a_store_that_does_not_answer_is_a_temporary_failure_within_seconds(
        stall, pg_server, stalling_store, start_quib, data_dir):
    """A server that takes connections (and the relay's open ones) and never
    answers, or a query of the user table that waits on another session's
    lock: each road answers as for a stopped server, within seconds, and
    many handsets at once get their answers as quickly; once the store
    answers again the same requests succeed."""
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user(USER, "pw"))
    relay = start_relay(start_quib, stalling_store.conninfo())
    assert wait_until(lambda: (data_dir / "QUIBUSERS.SQL").exists())
    assert mm1_answer(relay).startswith(bytes.fromhex("8C81985431008D929280"))  # connections open and used
    lock = None
    if stall == "server hangs":
        stalling_store.stall()
    else:
        lock = TableLock(pg_server, "mms_users")
    started = time.monotonic()
    if stall == "server hangs":
        check_refused_for_now(relay, data_dir)
        assert time.monotonic() - started < 30  # six requests
    else:
        # Each look-up waits for the server to give up on the lock.
        assert mm1_answer(relay) == bytes.fromhex("8C81985431008D9292C0") + TRANSIENT
        with smtplib.SMTP("127.0.0.1", relay.smtp, timeout=30) as smtp:
            smtp.mail("ann@ext.test")
            assert smtp.rcpt(MAILBOX)[0] == 451
        assert time.monotonic() - started < 20
    # Many at once: none waits behind the others for the store.
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(24) as pool:
        answered = list(pool.map(lambda _: mm1_answer(relay), range(24)))
    assert all(a == bytes.fromhex("8C81985431008D9292C0") + TRANSIENT for a in answered)
    assert time.monotonic() - started < 20
    if lock is None:
        stalling_store.resume()
    else:
        lock.release()
    check_served(relay)


class SendingAccount:
    """The account alice, which takes its receipts, sending through an SMSC
    simulator on a gateway whose SQL store is conninfo."""

    def __init__(self, data_dir, smsc, conninfo):
        (data_dir / "USERS" / "alice").mkdir(parents=True)
        (data_dir / "USERS" / "alice" / "RECV.FLG").write_bytes(b"")
        self.data_dir = data_dir
        self.sim = smsc()
        self.name = f"SMPP - 127.0.0.1:{self.sim.port}"
        self.ini = link_settings(self.name, {"UserName": "gw", "Password": "pw", "ReceiveSingleConnection": "Yes"},
                                 {"SQLConnectionString": conninfo})
        self.inbox = data_dir / "USERS" / "alice" / "Q"

    def start(self, start_orviks, binds=1):
        from smpp_peers import start_bound
        return start_bound(start_orviks, self.sim, self.ini, binds=binds)

    def queue_message(self, file_id):
        queue = self.data_dir / "Q"
        queue.mkdir(exist_ok=True)
        (queue / f"{file_id}.writing").write_bytes(
            b"[SMS]\r\nPhoneNumber=+4477\r\nSender=+4478\r\nData=Hello\r\n"
            b"ReceiptRequested=Yes\r\nSubmitUser=alice\r\n")
        os.rename(queue / f"{file_id}.writing", queue / f"{file_id}.REQ")

    def sent(self):
        """{SMSC message id: our message id} of what the SMSC accepted."""
        from test_odrel import sent_by_smsc_id
        return sent_by_smsc_id(self.data_dir, self.name)

    def receipt(self, smsc_id):
        from test_inbound_smpp import deliver
        text = (f"id:{smsc_id} sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
                "stat:DELIVRD err:000 text:Hello").encode()
        deliver(self.sim, "4477", "4478", text, esm_class=4, receipted_message_id=smsc_id, message_state=2)

    def reached(self):
        """Our message ids of the receipts that reached alice."""
        from test_inbound_smpp import key, text_of
        return sorted(key(text_of(p), "ReceiptMessageId") for p in published_files(self.inbox, ".req"))


STORED_IDS = "SELECT encode(text1, 'escape'), encode(key, 'escape') FROM message_ids ORDER BY 1"


def test_the_gateway_sends_on_and_receipts_reach_their_account_after_an_outage(
        stalling_store, pg_server, start_orviks, data_dir, smsc):
    """The store hangs: messages still reach the SMSC, their SMSC ids are
    kept by the gateway, and a receipt that comes back meanwhile reaches its
    account. The gateway stops and starts again with the store back: the
    kept ids go into the store, and the other receipts reach the account,
    each once."""
    alice = SendingAccount(data_dir, smsc, stalling_store.conninfo())
    gateway = alice.start(start_orviks)
    alice.queue_message("A0000000")  # its id goes into the store while it answers
    assert wait_until(lambda: len(alice.sent()) == 1, 30)
    stalling_store.stall()
    sending = time.monotonic()
    for n in range(1, 4):
        alice.queue_message(f"A000000{n}")
    assert wait_until(lambda: len(alice.sent()) == 4, 20), \
        f"{len(alice.sim.all('submit'))} of 4 submitted; " + read_debug_log(data_dir)[-3000:]
    assert time.monotonic() - sending < 20
    sent = alice.sent()
    assert sorted(sent.values()) == ["A0000000", "A0000001", "A0000002", "A0000003"]
    by_file = {ours: smsc_id for smsc_id, ours in sent.items()}
    receipt, reached = alice.receipt, alice.reached

    receipt(by_file["A0000001"])  # while the store still hangs
    assert wait_until(lambda: reached() == ["A0000001"], 30), read_debug_log(data_dir)[-3000:]
    gateway.request_stop()
    assert gateway.wait_exit(60) == 0, gateway.stderr_text()[-3000:]

    stalling_store.resume()
    alice.start(start_orviks, binds=2)
    query = STORED_IDS
    assert wait_until(lambda: len(pg_server.psql(query).split()) == 4, 30)
    assert pg_server.psql(query).split() == [f"{f}|{by_file[f]}" for f in sorted(by_file)]
    for file_id in ("A0000000", "A0000002", "A0000003"):
        receipt(by_file[file_id])
    assert wait_until(lambda: len(reached()) == 4, 30), read_debug_log(data_dir)[-3000:]
    assert reached() == ["A0000000", "A0000001", "A0000002", "A0000003"]
    assert "not in database" not in read_debug_log(data_dir)
    # The file goes once the ids it kept are in the store, right after them.
    assert wait_until(lambda: not (data_dir / "MSGID" / "UNSAVED.IDS").exists(), 30)


def send_while_the_store_hangs(alice, stalling_store, file_ids):
    """Sends file_ids with the store hung; {our id: SMSC id}."""
    stalling_store.stall()
    for file_id in file_ids:
        alice.queue_message(file_id)
    assert wait_until(lambda: len(alice.sent()) == len(file_ids), 30), read_debug_log(alice.data_dir)[-3000:]
    return {ours: smsc_id for smsc_id, ours in alice.sent().items()}


def test_a_damaged_kept_record_costs_only_itself(stalling_store, pg_server, start_orviks, data_dir, smsc):
    """The gateway is killed with six ids kept and a byte of the first kept
    record is changed: at the next start the five whole records behind it
    are read and handed to the store, and their receipts reach the account.
    The damage is logged and the file as it was is kept aside."""
    alice = SendingAccount(data_dir, smsc, stalling_store.conninfo())
    gateway = alice.start(start_orviks)
    by_file = send_while_the_store_hangs(alice, stalling_store, [f"B000000{n}" for n in range(6)])
    gateway.kill()
    kept = data_dir / "MSGID" / "UNSAVED.IDS"
    damaged = bytearray(kept.read_bytes())
    damaged[12] ^= 0x20
    kept.write_bytes(damaged)

    stalling_store.resume()
    alice.start(start_orviks, binds=2)
    assert wait_until(lambda: len(pg_server.psql(STORED_IDS).split()) == 5, 30), read_debug_log(data_dir)[-3000:]
    stored = dict(row.split("|") for row in pg_server.psql(STORED_IDS).split())
    assert all(by_file[f] == smsc_id for f, smsc_id in stored.items())
    for file_id in stored:
        alice.receipt(by_file[file_id])
    assert wait_until(lambda: alice.reached() == sorted(stored), 30), read_debug_log(data_dir)[-3000:]
    debug = read_debug_log(data_dir)
    assert re.search(r"UNSAVED\.IDS: \d+ damaged bytes skipped \(0 at the end\), 5 whole records kept", debug), \
        debug[-3000:]
    [aside] = (data_dir / "MSGID").glob("UNSAVED-*.BAD")
    assert aside.read_bytes() == damaged


@pytest.mark.parametrize("back_first", ["folder", "store"])
def test_an_id_the_kept_file_cannot_take_is_held_until_it_can_be_saved(
        back_first, stalling_store, pg_server, start_orviks, data_dir, smsc):
    """The store hangs and MSGID/UNSAVED.IDS cannot be created (a folder
    stands in its place, as a full disk would fail it): the ids of what is
    sent meanwhile are held in memory, where a receipt finds them. Whichever
    comes back first, the folder or the store, takes them, and every
    receipt reaches the account."""
    alice = SendingAccount(data_dir, smsc, stalling_store.conninfo())
    alice.start(start_orviks)
    kept = data_dir / "MSGID" / "UNSAVED.IDS"
    kept.mkdir(parents=True)
    by_file = send_while_the_store_hangs(alice, stalling_store, ["C0000000", "C0000001", "C0000002"])
    assert "Error creating " + str(kept) in read_debug_log(data_dir)
    alice.receipt(by_file["C0000000"])
    assert wait_until(lambda: alice.reached() == ["C0000000"], 30), read_debug_log(data_dir)[-3000:]

    if back_first == "folder":
        kept.rmdir()
        assert wait_until(kept.is_file, 30)  # written from memory
        stalling_store.resume()
    else:
        stalling_store.resume()
        assert wait_until(lambda: len(pg_server.psql(STORED_IDS).split()) == 3, 30)
        kept.rmdir()
    assert wait_until(lambda: len(pg_server.psql(STORED_IDS).split()) == 3, 30), read_debug_log(data_dir)[-3000:]
    assert pg_server.psql(STORED_IDS).split() == [f"{f}|{by_file[f]}" for f in sorted(by_file)]
    assert wait_until(lambda: not kept.exists(), 30)
    for file_id in ("C0000001", "C0000002"):
        alice.receipt(by_file[file_id])
    assert wait_until(lambda: len(alice.reached()) == 3, 30), read_debug_log(data_dir)[-3000:]
    assert alice.reached() == sorted(by_file)


def test_a_look_up_the_store_could_not_answer_is_not_counted(stalling_store, start_orviks, data_dir, smsc):
    """A receipt arrives while the store hangs for a message whose id went
    into the store before: its look-up could not ask the store, so it is not
    one of the four timed look-ups; the receipt waits, and reaches the
    account as soon as the store answers again."""
    alice = SendingAccount(data_dir, smsc, stalling_store.conninfo())
    alice.start(start_orviks)
    alice.queue_message("D0000000")
    assert wait_until(lambda: len(alice.sent()) == 1, 30)
    [smsc_id] = alice.sent()
    stalling_store.stall()
    alice.receipt(smsc_id)
    # Looked up once: the store did not answer (or, were it counted, the id
    # was "not in database").
    looked_up = ("the SQL store did not answer; the receipt waits", "not in database")
    assert wait_until(lambda: any(t in read_debug_log(data_dir) for t in looked_up), 30), \
        read_debug_log(data_dir)[-3000:]
    [waiting] = [p for p in (data_dir / "SMS-IN").rglob("*") if p.suffix.lower() == ".rct"]
    assert "RetryCount" not in waiting.read_text(errors="replace")
    assert looked_up[0] in read_debug_log(data_dir)
    stalling_store.resume()
    # At once, not after the minute a counted look-up waits.
    assert wait_until(lambda: alice.reached() == ["D0000000"], 20), read_debug_log(data_dir)[-3000:]
    assert "not in database" not in read_debug_log(data_dir)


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


def web_login_status(gateway, user):
    """The status of a submission to the gateway's web port with user's
    "name:password", which must come within 2 s."""
    base = f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=447700900123&Text=hi"
    started = time.monotonic()
    result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10",
                             "-u", user, base], capture_output=True, text=True, timeout=15)
    assert time.monotonic() - started < 2, user
    return int(result.stdout)


@pytest.mark.parametrize("damage, alice", [("cut", 200), ("unreadable", 503)])
def test_a_damaged_account_store_is_a_temporary_failure_to_web_logins(damage, alice, start_orviks, data_dir):
    """USERS.DAT cut inside carol's record, or a file that cannot be read:
    carol's web login with the right password and an unknown name's are
    answered 503 at once, again and again, and counted nowhere; alice's
    whole record still serves where the file has it. The file whole again,
    carol gets in."""
    whole = sms_account("alice", "pw") + sms_account("carol", "PassWord")
    accounts = data_dir / "USERS.DAT"
    if damage == "cut":
        accounts.write_bytes(whole[:512 + 300])
    else:
        accounts.mkdir(parents=True)  # exists, but reads fail
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "SeparateUserQueues": "No", "Debug": "Yes"}})

    def status(user):
        return web_login_status(gateway, user)

    for _ in range(3):  # a second and third try are no guesses either
        assert status("carol:PassWord") == 503
        assert status("nobody:x") == 503
    assert status("alice:pw") == alice
    debug = read_debug_log(data_dir)
    assert "Failed login" not in debug
    assert "Login for carol from 127.0.0.1 not checked - account store failure" in debug

    if damage == "unreadable":
        accounts.rmdir()
    staged = data_dir / "USERS.DAT.new"
    staged.write_bytes(whole)
    os.replace(staged, accounts)
    assert status("carol:PassWord") == 200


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
