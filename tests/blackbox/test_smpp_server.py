"""The gateway's own SMPP server with the npm smpp package as the client
application (tools/node/smpp_server_client.js) and tshark reading the
wire: logins and session flag files, submissions into queue files, long
messages, receiver delivery, account refusals, hostile PDUs, TLS and a
bounded load of many clients at once.

Accounts are records of USERS.DAT (512 bytes: name at 0, password at 51,
SMPP login flag at 204, allowed addresses at 225, forced senders at 276,
SMPP limit at 409). No SMSC connection is configured, so queue files stay
in Q/ to be read."""

import json
import pathlib
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import (published_files, SOURCE, free_port, log_text, queue_file, read_debug_log,
                      run_at_once, wait_until)

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402

CLIENT = SOURCE / "tools" / "node" / "smpp_server_client.js"
LOAD = SOURCE / "tools" / "node" / "smpp_server_load.js"


# ---- Accounts and files ------------------------------------------------------------

def account_record(name, password, smpp=True, allowed="", forced="", limit=""):
    record = bytearray(512)

    def put(offset, end, text):
        data = text.encode()[: end - offset - 1]
        record[offset:offset + len(data)] = data

    put(0, 51, name)
    put(51, 102, password)
    record[204] = 1 if smpp else 0
    put(225, 276, allowed)
    put(276, 409, forced)
    put(409, 419, limit)
    return bytes(record)


def write_accounts(data_dir, *records):
    (pathlib.Path(data_dir) / "USERS.DAT").write_bytes(b"".join(records))


def queue_files(data_dir):
    return published_files(pathlib.Path(data_dir) / "Q", ".req")


def keys_of(path):
    """The key=value lines of a queue file as a dict, and the lines in order."""
    lines = pathlib.Path(path).read_bytes().decode().split("\r\n")
    assert lines[0] == "[SMS]" and lines[-1] == ""
    pairs = [line.split("=", 1) for line in lines[1:-1]]
    return dict(pairs), [k for k, _ in pairs]


def flag_files(data_dir):
    directory = pathlib.Path(data_dir) / "SMPPData" / "ActiveUsers"
    return sorted(p.name for p in directory.glob("*.FLG")) if directory.exists() else []


def user_queue_file(data_dir, account, name, keys):
    """A queue file for the account's receivers."""
    return queue_file(data_dir, name, keys, queue=f"USERS/{account}/Q")


# ---- The client application ---------------------------------------------------------

class Client:
    """smpp_server_client.js connected to the gateway's SMPP port."""

    def __init__(self, port, tls=False, source=None):
        args = ["node", str(CLIENT), "--port", str(port)] + (["--tls"] if tls else []) + \
            (["--source", source] if source else [])
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.events = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.wait("connected")

    def _read(self):
        for line in self.proc.stdout:
            self.events.put(json.loads(line))
        self.events.put({"event": "exited"})

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def wait(self, event, timeout=30, **match):
        """The next event of that name (with the given field values)."""
        deadline = time.monotonic() + timeout
        for earlier in self.seen:
            if earlier["event"] == event and all(earlier.get(k) == v for k, v in match.items()):
                self.seen.remove(earlier)
                return earlier
        while time.monotonic() < deadline:
            try:
                item = self.events.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if item["event"] == event and all(item.get(k) == v for k, v in match.items()):
                return item
            if item["event"] == "exited" and event != "exited":
                break
            self.seen.append(item)
        pytest.fail(f"no {event} {match} within {timeout} s; seen {self.seen}")

    def bind(self, kind="transmitter", system_id="alice", password="secret", timeout=30):
        self.send(cmd="bind", kind=kind, system_id=system_id, password=password)
        return self.wait("bind_resp", timeout)

    def submit(self, tag="m", timeout=30, **fields):
        fields.setdefault("source_addr", "4400")
        fields.setdefault("destination_addr", "447700900123")
        self.send(cmd="submit", tag=tag, **fields)
        return self.wait("submit_resp", timeout, tag=tag)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


@pytest.fixture
def clients():
    started = []

    def connect(port, tls=False, source=None):
        client = Client(port, tls, source)
        started.append(client)
        return client

    yield connect
    for client in started:
        client.close()


@pytest.fixture
def gateway(start_orviks, data_dir):
    """start(accounts=[records], **orvik_keys) -> (program, smpp port)."""

    def start(accounts=None, sections=None, **keys):
        write_accounts(data_dir, *(accounts or [account_record("alice", "secret")]))
        port = free_port()
        orvik = {"SMPPPort": str(port), "SeparateUserQueues": "No", "DisableEventLog": "Yes",
                 "Debug": "Yes"}
        orvik.update({k: str(v) for k, v in keys.items()})
        program = start_orviks(orvik={"ORVIK": orvik, **(sections or {})})
        program.wait_for(f"SMPP server started on port number {port}")
        return program, port

    return start


# ---- Logins and session flags ----------------------------------------------------------

def test_bind_holds_a_flag_file_for_the_session(gateway, clients, data_dir, capture):
    program, port = gateway()
    wire = capture(port, gateway_listens=True)
    client = clients(port)
    assert client.bind("transmitter")["status"] == 0
    assert wait_until(lambda: len(flag_files(data_dir)) == 1)
    (flag,) = flag_files(data_dir)
    assert flag.startswith("127.0.0.1-") and flag.endswith("-S-alice.FLG")
    assert program.shm_byte(3) == 1 and program.shm_byte(4) == 0

    client.send(cmd="unbind")
    assert client.wait("unbind_resp")["status"] == 0
    assert wait_until(lambda: flag_files(data_dir) == [])
    program.wait_for_log("Releasing SMPP connection from 127.0.0.1")
    wire.stop()
    wire.assert_well_formed()
    assert wire.fields("smpp.command_id == 0x80000002", "smpp.command_status",
                       "smpp.system_id") == [("0x00000000", "SMSC")]


def test_wrong_password_is_refused_after_the_pause(gateway, clients, data_dir):
    program, port = gateway()
    client = clients(port)
    started = time.monotonic()
    resp = client.bind("transceiver", password="wrong")
    assert resp["status"] == 0x0D
    assert time.monotonic() - started >= 6  # the first refusal waits 1 + 5 s
    assert flag_files(data_dir) == []
    assert "SMPP login of alice from 127.0.0.1 refused: invalid password" in \
        read_debug_log(data_dir)
    # The same client name with the right password still gets in.
    assert clients(port).bind("transceiver")["status"] == 0


def test_a_guessing_address_is_refused_unchecked_while_its_pause_runs(gateway, clients, data_dir):
    """While a wrong bind waits for its refusal, the right password from the
    same address is refused at once without being checked, and from another
    address gets in, as does another account from the same address; a
    guesser that leaves during its pause is let go at once."""
    program, port = gateway([account_record("alice", "secret"), account_record("bob", "pw")])
    guesser = clients(port, source="127.0.0.2")
    # Connected before the pause begins: a client process started during it
    # may take longer than the pause on a busy machine, and bind after it.
    same = clients(port, source="127.0.0.2")
    neighbour = clients(port, source="127.0.0.2")
    other = clients(port, source="127.0.0.3")
    started = time.monotonic()
    guesser.send(cmd="bind", kind="transceiver", system_id="alice", password="wrong")
    program.wait_for_log("SMPP login of alice from 127.0.0.2 refused: invalid password")
    assert same.bind("transceiver", timeout=3)["status"] == 0x0D
    program.wait_for_log("SMPP login of alice from 127.0.0.2 refused unchecked")
    assert other.bind("transceiver", timeout=3)["status"] == 0
    assert neighbour.bind("transceiver", system_id="bob", password="pw", timeout=3)["status"] == 0
    assert guesser.wait("bind_resp")["status"] == 0x0D
    assert time.monotonic() - started >= 6  # the first refusal waits 1 + 5 s
    assert read_debug_log(data_dir).count("refused: invalid password") == 1

    leaving = clients(port, source="127.0.0.4")
    leaving.send(cmd="bind", kind="transmitter", system_id="alice", password="wrong")
    program.wait_for_log("SMPP login of alice from 127.0.0.4 refused: invalid password")
    left = time.monotonic()
    leaving.send(cmd="close")
    program.wait_for_log("Releasing SMPP connection from 127.0.0.4", timeout=5)
    assert time.monotonic() - left < 3  # its pause (1 + 5 s) did not hold the thread


def test_sessions_per_account_follow_its_limit_text(gateway, clients, data_dir):
    program, port = gateway([account_record("alice", "secret", limit="100/1/2")])
    first, second, third = clients(port), clients(port), clients(port)
    assert first.bind()["status"] == 0
    assert second.bind(kind="receiver")["status"] == 0
    assert third.bind()["status"] == 0x0D
    program.wait_for_log("connection count for user alice exceeds maximum of 2")
    assert wait_until(lambda: sorted(name.split("-")[2] for name in flag_files(data_dir)) == ["R", "S"])


def test_changed_password_ends_the_session(gateway, clients, data_dir):
    program, port = gateway(SMPPServerValidateUserInterval=1)
    client = clients(port)
    assert client.bind("transceiver")["status"] == 0
    write_accounts(data_dir, account_record("alice", "changed"))
    client.wait("close", timeout=20)
    program.wait_for_log("Connection terminated - account password is no longer valid")
    assert wait_until(lambda: flag_files(data_dir) == [])


def test_idle_session_is_closed(gateway, clients, data_dir):
    program, port = gateway(SMPPServerEnquireLink=2)
    client = clients(port)
    assert client.bind("transmitter")["status"] == 0
    client.wait("close", timeout=20)
    program.wait_for_log("Closing inactive connection")


def test_unusable_port_is_reported_and_the_gateway_runs_on(start_orviks, data_dir):
    write_accounts(data_dir, account_record("alice", "secret"))
    with socket.socket() as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        program = start_orviks(orvik={"ORVIK": {"SMPPPort": str(port), "DisableEventLog": "Yes"}})
        program.wait_for("SMPP server not started, unable to allocate port %d" % port)
        assert program.shm_byte(4) == 1 and program.shm_byte(3) == 0
        assert program.running()


# ---- Submissions ------------------------------------------------------------------------

def test_submit_becomes_a_queue_file_named_by_the_message_id(gateway, clients, data_dir,
                                                             capture):
    program, port = gateway(sections={"SMPPOptions": {"0204": "Yes"}})
    wire = capture(port, gateway_listens=True)
    client = clients(port)
    assert client.bind("transceiver")["status"] == 0
    resp = client.submit(source_addr="Shop", destination_addr="447700900123",
                         text="Hello\r\nworld", registered_delivery=1, service_type="WAP",
                         tlvs={"user_message_reference": 0x0102})
    assert resp["status"] == 0
    (path,) = queue_files(data_dir)
    assert path.name == resp["message_id"] + ".req"
    keys, order = keys_of(path)
    assert order == ["SubmittedBy", "SubmitUser", "Sender", "PhoneNumber", "Data", "pid", "dcs",
                     "Binary", "ReceiptRequested", "ServiceType", "SMPPOptions"]
    assert keys["SubmittedBy"] == "127.0.0.1" and keys["SubmitUser"] == "alice"
    assert keys["Sender"] == "Shop" and keys["PhoneNumber"] == "447700900123"
    assert keys["Data"] == "Hello\\r\\nworld"
    assert (keys["pid"], keys["dcs"], keys["Binary"]) == ("00", "00", "0")
    assert keys["SMPPOptions"] == "SMPPOption_0204=0102"

    # 300 characters: two segments of one long message.
    resp = client.submit(tag="long", destination_addr="447700900124",
                         payload_hex=(b"x" * 300).hex())
    assert resp["status"] == 0
    segments = [p for p in queue_files(data_dir) if p.name.startswith("SAR-")]
    assert [p.name for p in segments] == [resp["message_id"] + ".req",
                                         resp["message_id"][:-1] + "2.req"]
    headers = [keys_of(p)[0]["UDH"] for p in segments]
    assert headers[0][:8] == headers[1][:8] and headers[0][:6] == "050003"
    assert [h[8:] for h in headers] == ["0201", "0202"]
    assert all(keys_of(p)[0]["Binary"] == "1" for p in segments)

    wire.stop()
    wire.assert_well_formed()
    ids = [row[0] for row in wire.fields("smpp.command_id == 0x80000004", "smpp.message_id")]
    assert ids == [path.name[:-4], resp["message_id"]]


def test_transmitter_may_not_receive_and_receiver_may_not_submit(gateway, clients, data_dir):
    program, port = gateway()
    receiver = clients(port)
    assert receiver.bind("receiver")["status"] == 0
    assert receiver.submit()["status"] == 0x04
    assert queue_files(data_dir) == []


def test_account_refusals_give_their_statuses(gateway, clients, data_dir, tmp_path):
    server = AccountingServer(tmp_path / "accounting").start()
    try:
        program, port = gateway(SMSAccountingURL=server.url, DefaultMsgLimitPerDay=3,
                                DefaultMsgLimitPerMonth=100)
        client = clients(port)
        assert client.bind("transmitter")["status"] == 0
        cases = [("PreAuth=Deny\r\n", 0x58), ("SMPPErrorCode=0x45\r\n", 0x45),
                 ("SMPPErrorCode=11\r\n", 0x0B), ("", 0)]
        for n, (answer, status) in enumerate(cases):
            server.set_answer(answer)
            assert client.submit(tag=f"p{n}")["status"] == status, answer
        assert len(queue_files(data_dir)) == 1
        targets = [t for _, t in server.requests()]
        assert any("PreAuth=Yes&Type=SMSSend" in t and "From=alice" in t for t in targets)
        assert any(t.startswith("/account?Type=SMSSend") for t in targets)

        # The quota of 3 a day: two more, then the throttling status.
        assert client.submit(tag="q1")["status"] == 0
        assert client.submit(tag="q2")["status"] == 0
        assert client.submit(tag="q3")["status"] == 0x58
        assert len(queue_files(data_dir)) == 3
        program.wait_for_log("User over quota")
    finally:
        server.stop()


@pytest.mark.parametrize("limit", ["quota", "credit"])
def test_concurrent_submissions_take_only_what_is_left(gateway, clients, data_dir, tmp_path,
                                                       limit):
    # Six sessions of alice submit at once with two messages left. Against
    # the quota each pre-authorisation waits a moment, so all are in flight
    # together; against the credit the counter is held so that every one
    # passes its check before any is charged.
    server = AccountingServer(tmp_path / "accounting").start()
    try:
        keys = {"SMSAccountingURL": server.url}
        credit = data_dir / "USERS" / "alice" / "SMS.CTR"
        if limit == "quota":
            server.set_answers([["PreAuth=Yes", "", 0.5]])
            keys.update(DefaultMsgLimitPerDay=2, DefaultMsgLimitPerMonth=100)
        else:
            credit.parent.mkdir(parents=True)
            credit.write_bytes(struct.pack("<q", 2000))
        program, port = gateway([account_record("alice", "secret", limit="1000/1/6")], **keys)
        sessions = [clients(port) for _ in range(6)]
        for client in sessions:
            assert client.bind("transmitter")["status"] == 0

        def submit(n):
            sessions[n].send(cmd="submit", tag=f"c{n}", source_addr="4400",
                             destination_addr=f"4477009001{n:02d}")
            return sessions[n].wait("submit_resp", tag=f"c{n}")["status"]

        jobs = [lambda n=n: submit(n) for n in range(6)]
        if limit == "quota":
            statuses = run_at_once(jobs)
        else:
            authorised = lambda: sum("PreAuth=Yes" in t for _, t in server.requests()) == 6
            statuses = run_at_once(jobs, credit, authorised)
        assert sorted(statuses) == [0, 0, 0x58, 0x58, 0x58, 0x58]
        assert len(queue_files(data_dir)) == 2
        if limit == "credit":
            assert struct.unpack("<q", credit.read_bytes())[0] == 0
        else:
            year = time.localtime().tm_year
            quota = data_dir / "USERS" / "alice" / f"{year}.QTA"
            assert sum(struct.unpack("<366I", quota.read_bytes())) == 2
    finally:
        server.stop()


def test_long_message_is_checked_whole_before_a_part_is_queued(gateway, clients, data_dir):
    # alice has credit for two messages; bob's own daily quota is two.
    credit = data_dir / "USERS" / "alice" / "SMS.CTR"
    credit.parent.mkdir(parents=True)
    credit.write_bytes(struct.pack("<q", 2000))
    bob = bytearray(account_record("bob", "secret"))
    struct.pack_into("<II", bob, 206, 2, 100)
    program, port = gateway([account_record("alice", "secret"), bytes(bob),
                             account_record("carol", "secret")],
                            DefaultMsgLimitPerDay=100, DefaultMsgLimitPerMonth=1000)
    for account in ("alice", "bob"):
        client = clients(port)
        assert client.bind("transmitter", system_id=account)["status"] == 0
        # Three parts: refused, nothing queued or charged; then two parts fit.
        three = client.submit(tag="three", payload_hex=(b"x" * 400).hex())
        assert three["status"] == 0x58, account
        assert queue_files(data_dir) == [], account
        assert client.submit(tag="two", payload_hex=(b"y" * 300).hex())["status"] == 0, account
        assert len(queue_files(data_dir)) == 2, account
        for path in queue_files(data_dir):
            path.unlink()
    assert struct.unpack("<q", credit.read_bytes())[0] == 0

    # What the gateway could not send as it is gets an error status, and
    # nothing is queued: more than 100 parts, and headers that are malformed
    # (an element longer than the header, parts 0 of 0 and 5 of 2, a length
    # octet running past the data).
    client = clients(port)
    assert client.bind("transmitter", system_id="carol")["status"] == 0
    refused = {
        "197 parts": {"payload_hex": (b"z" * 30000).hex()},
        "element past the header": {"esm_class": 0x40, "hex": "050004010203" + "41"},
        "part 0 of 0": {"esm_class": 0x40, "hex": "0500030A0000" + "41"},
        "part 5 of 2": {"esm_class": 0x40, "hex": "0500030A0205" + "41"},
        "header past the data": {"esm_class": 0x40, "hex": "0A0003"},
        # Segmentation parameters are held to the header's rule.
        "sar part 5 of 0": {"text": "A", "tlvs": sar(0x0A, 0, 5)},
        "sar part 0 of 2": {"text": "A", "tlvs": sar(0x0A, 2, 0)},
        "sar part 3 of 2": {"text": "A", "tlvs": sar(0x0A, 2, 3)},
        "sar without its reference": {"text": "A", "tlvs": {"sar_total_segments": 2,
                                                           "sar_segment_seqnum": 1}},
        "sar part 5 of 0 with a payload": {"payload_hex": "41", "tlvs": sar(0x0A, 0, 5)},
    }
    for n, (name, fields) in enumerate(refused.items()):
        assert client.submit(tag=f"r{n}", **fields)["status"] == 0x01, name
    assert queue_files(data_dir) == []
    assert client.submit(tag="part", esm_class=0x40, hex="0500030A0201" + "41")["status"] == 0
    for n, (count, number) in enumerate([(255, 1), (2, 2)]):
        assert client.submit(tag=f"sar{n}", text="A", tlvs=sar(0x0B, count, number))["status"] == 0


def sar(reference, count, number):
    return {"sar_msg_ref_num": reference, "sar_total_segments": count,
            "sar_segment_seqnum": number}


def test_only_the_administrator_submits_receipts(gateway, clients, data_dir):
    # Gateway ids are sequential: bob could name alice's message and report
    # it delivered. A receipt is taken from the logins that may act for any
    # account on the web as well (here the administrator).
    program, port = gateway([account_record(name, "secret") for name in ("alice", "bob", "boss")],
                            AdminUser="boss", AdminPasswordModify="secret")
    receipt = {"destination_addr": "447700900123", "text": "id:6B20A681 stat:DELIVRD"}
    bob = clients(port)
    assert bob.bind("transmitter", system_id="bob")["status"] == 0
    for esm_class in (0x04, 0x20):
        resp = bob.submit(tag=f"r{esm_class}", esm_class=esm_class, **receipt)
        assert resp["status"] == 0x43, hex(esm_class)
    assert queue_files(data_dir) == []
    assert bob.submit(tag="plain", **receipt)["status"] == 0
    (plain,) = queue_files(data_dir)
    assert "ReceiptDelivered" not in keys_of(plain)[0]
    plain.unlink()

    boss = clients(port)
    assert boss.bind("transmitter", system_id="boss")["status"] == 0
    assert boss.submit(tag="boss", esm_class=0x04, **receipt)["status"] == 0
    (path,) = queue_files(data_dir)
    keys = keys_of(path)[0]
    assert (keys["ReceiptDelivered"], keys["ReceiptMessageId"]) == ("Yes", "6B20A681")


# ---- Receivers --------------------------------------------------------------------------------

def test_receiver_gets_the_accounts_messages_and_receipts(gateway, clients, data_dir, capture):
    program, port = gateway(RetryDelay=3600, RetryDelayAfterAttempts=0)
    wire = capture(port, gateway_listens=True)
    text = user_queue_file(data_dir, "alice", "M1.REQ", {
        "Sender": "447700900123", "PhoneNumber": "4400", "Data": "Hi there", "pid": "00",
        "dcs": "00"})
    receipt = user_queue_file(data_dir, "alice", "R1.REQ", {
        "Sender": "447700900123", "PhoneNumber": "4400", "ReceiptDelivered": "Yes",
        "ReceiptMessageId": "0000ABCD", "Data": "id:0000ABCD stat:DELIVRD"})
    client = clients(port)
    assert client.bind("receiver")["status"] == 0
    delivered = [client.wait("deliver"), client.wait("deliver")]
    by_kind = {d["esm_class"] & 0x04: d for d in delivered}
    assert by_kind[0]["short_message"] == "Hi there".encode().hex().upper()
    assert by_kind[0]["destination_addr"] == "4400"
    assert by_kind[4].get("receipted_message_id") == "0000ABCD"
    assert wait_until(lambda: not text.exists() and not receipt.exists())

    # A retryable status keeps the message, with the attempt on record; a
    # final one deletes it.
    client.send(cmd="deliver_status", value=0x58)
    kept = user_queue_file(data_dir, "alice", "M2.REQ", {"PhoneNumber": "4401", "Data": "again"})
    client.wait("deliver", destination_addr="4401")
    assert wait_until(lambda: "RetryCount=1" in kept.read_text())
    assert "Data=again" in kept.read_text()
    client.send(cmd="deliver_status", value=0x45)
    gone = user_queue_file(data_dir, "alice", "M3.REQ", {"PhoneNumber": "4402", "Data": "x"})
    client.wait("deliver", destination_addr="4402")
    assert wait_until(lambda: not gone.exists())
    assert kept.exists()

    wire.stop()
    wire.assert_well_formed()
    states = wire.fields("smpp.command_id == 0x00000005", "smpp.destination_addr",
                         "smpp.receipted_message_id")
    assert sorted(states) == [("4400", ""), ("4400", "0000ABCD"), ("4401", ""), ("4402", "")]


def test_receipt_without_recipient_is_delivered_at_bind(gateway, clients, data_dir):
    # The receipt of a message sent without a sender names no one to deliver
    # it to: it still reaches the account, with an empty destination.
    program, port = gateway()
    receipt = user_queue_file(data_dir, "alice", "R1.REQ", {
        "Sender": "447700900123", "ReceiptDelivered": "Yes", "ReceiptMessageId": "0000ABCD",
        "Data": "id:0000ABCD stat:DELIVRD"})
    client = clients(port)
    assert client.bind("receiver")["status"] == 0
    delivered = client.wait("deliver")
    assert delivered["destination_addr"] == ""
    assert delivered.get("receipted_message_id") == "0000ABCD"
    assert wait_until(lambda: not receipt.exists())


def test_receipt_the_client_refuses_is_logged_as_not_delivered(gateway, clients, data_dir):
    # The receipt of a message sent without a sender, routed to alice by
    # the receipt worker, has no destination: a client may refuse it.
    program, port = gateway()
    client = clients(port)
    assert client.bind("receiver")["status"] == 0
    client.send(cmd="deliver_status", value=0x0B)
    inbox = pathlib.Path(data_dir) / "SMS-IN"
    inbox.mkdir(exist_ok=True)
    (inbox / ".tmp-R1.rct").write_bytes(
        b"[SMS-IN]\r\nRouteToLocalUser=alice\r\nSender=447700900123\r\n"
        b"ReceiptDelivered=Yes\r\nData=id:0000ABCD stat:DELIVRD\r\n")
    (inbox / ".tmp-R1.rct").rename(inbox / "00000001.rct")
    assert client.wait("deliver")["destination_addr"] == ""

    def outcome():
        lines = log_text(data_dir, "SMSOUT-").splitlines()
        ok = [line for line in lines if "OK -- LocalUser:alice" in line]
        name = ok[0].split(",")[1] if ok else None
        return name, [line for line in lines if name and name in line and line not in ok]

    assert wait_until(lambda: outcome()[1])
    name, (refused,) = outcome()
    assert name.lower().endswith(".req")
    assert "ESME_RINVDSTADR: Invalid Dest Addr -- LocalUser:alice" in refused
    assert queue_files(pathlib.Path(data_dir) / "USERS" / "alice") == []


def test_transceiver_submits_and_receives(gateway, clients, data_dir):
    program, port = gateway()
    client = clients(port)
    assert client.bind("transceiver")["status"] == 0
    assert client.submit()["status"] == 0
    user_queue_file(data_dir, "alice", "IN.REQ", {"PhoneNumber": "4400", "Data": "reply"})
    assert client.wait("deliver")["short_message"] == "reply".encode().hex().upper()


# ---- Hostile clients -----------------------------------------------------------------------

def pdu(command_id, body=b"", sequence=1):
    return struct.pack(">IIII", 16 + len(body), command_id, 0, sequence) + body


def cstr(text):
    return text.encode() + b"\0"


def bind_pdu(system_id="alice", password="secret", command_id=2):
    return pdu(command_id, cstr(system_id) + cstr(password) + cstr("") + bytes([0x34, 0, 0]) +
               cstr(""))


def submit_pdu(to="447700900123", text=b"hi", sequence=2, sm_length=None):
    body = cstr("") + bytes([1, 1]) + cstr("4400") + bytes([1, 1]) + cstr(to) + \
        bytes([0, 0, 0]) + cstr("") + cstr("") + \
        bytes([0, 0, 0, 0, len(text) if sm_length is None else sm_length]) + text
    return pdu(4, body, sequence)


def exchange(port, data, expected=None, timeout=30):
    """Sends data on a fresh connection and reads until the server closes it
    or, when expected is given, until that many answers came; returns
    ([(command_id, status)], closed)."""
    answers = []
    buffer = b""
    closed = False
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        while expected is None or len(answers) < expected:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except ConnectionResetError:
                closed = True
                break
            if not chunk:
                closed = True
                break
            buffer += chunk
            while len(buffer) >= 16 and len(buffer) >= struct.unpack(">I", buffer[:4])[0]:
                length, command_id, status, _ = struct.unpack(">IIII", buffer[:16])
                answers.append((command_id, status))
                buffer = buffer[max(length, 16):]
    return answers, closed


def test_hostile_pdus_get_nacks_or_a_clean_close(gateway, clients, data_dir, capture):
    program, port = gateway()
    wire = capture(port, gateway_listens=True)
    bound = bind_pdu()
    cases = [
        # (name, bytes, expect the connection closed)
        ("submit before the bind", submit_pdu(sequence=1), False),
        ("impossible length", bound + struct.pack(">IIII", 0xFFFFFFFF, 4, 0, 2), True),
        ("length below a header", bound + struct.pack(">II", 8, 4), True),
        ("bind without NULs", pdu(2, b"A" * 60), False),
        ("submit without NULs", bound + pdu(4, b"B" * 60, 2), False),
        ("short_message longer than the PDU", bound + submit_pdu(text=b"x", sm_length=200), False),
        ("oversized address", bound + submit_pdu(to="4" * 90), False),
    ]
    for name, data, closes in cases:
        # Each PDU sent gets one answer, unless the connection is closed.
        answers, closed = exchange(port, data, None if closes else 1 + data.startswith(bound))
        assert program.running(), name
        for command_id, status in answers:
            if command_id == 0x80000002 and data.startswith(bound):
                assert status == 0, name
                continue
            assert command_id == 0x80000000 or status != 0, (name, hex(command_id))
        if closes:
            assert closed, name
        else:
            assert answers, name
    assert queue_files(data_dir) == []

    # The server goes on serving.
    client = clients(port)
    assert client.bind()["status"] == 0
    assert client.submit()["status"] == 0
    wire.stop()
    wire.assert_well_formed()


def test_silent_client_does_not_hold_up_the_shutdown(gateway, data_dir):
    program, port = gateway()
    with socket.create_connection(("127.0.0.1", port)):
        program.wait_for_log("Processing SMPP connection from 127.0.0.1")
        program.request_stop()
        # Waiting for the client would take its two minutes to log in.
        assert program.wait_exit(timeout=60) == 0


# ---- TLS ------------------------------------------------------------------------------------

@pytest.fixture
def certificate(data_dir):
    """A self-signed server certificate and key where ferlo looks for them."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                    "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", str(data_dir / "SSLKEY.PEM"),
                    "-out", str(data_dir / "SSLCERT.PEM")],
                   check=True, capture_output=True)


def test_ssl_port_serves_binds_and_submissions(gateway, clients, data_dir, certificate):
    ssl_port = free_port()
    program, port = gateway(SMPPPortSSL=ssl_port)
    program.wait_for(f"SMPP SSL server started on port number {ssl_port}")
    client = clients(ssl_port, tls=True)
    assert client.bind("transceiver")["status"] == 0
    resp = client.submit(text="over TLS")
    assert resp["status"] == 0
    (path,) = queue_files(data_dir)
    assert path.name == resp["message_id"] + ".req"
    user_queue_file(data_dir, "alice", "T.REQ", {"PhoneNumber": "4400", "Data": "back"})
    assert client.wait("deliver")["short_message"] == "back".encode().hex().upper()

    # A client that does not speak TLS on that port is logged and closed.
    answers, closed = exchange(ssl_port, bind_pdu())
    assert closed and answers == []
    program.wait_for("ThreadProcessSSLSMPPConnection: ")


# ---- Load -------------------------------------------------------------------------------------

def test_fifty_clients_at_once_land_every_message_once(gateway, data_dir):
    accounts = [account_record(f"load{i}", "secret") for i in range(10)]
    program, port = gateway(accounts, SMPPServerMaxConnectionsPerUser=5, Debug="No")
    clients_count, messages = 50, 20
    result = subprocess.run(
        ["node", str(LOAD), "--port", str(port), "--clients", str(clients_count),
         "--messages", str(messages), "--window", "5", "--password", "secret",
         "--accounts", ",".join(f"load{i}" for i in range(10))],
        capture_output=True, text=True, timeout=300, check=True)
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    assert lines[-1] == {"done": True, "failed": 0}
    answers = lines[:-1]
    assert len(answers) == clients_count * messages
    assert all(a["status"] == 0 for a in answers)
    by_id = {a["message_id"]: a["recipient"] for a in answers}
    assert len(by_id) == clients_count * messages  # every id once

    files = queue_files(data_dir)
    assert len(files) == clients_count * messages
    for path in files:
        keys, _ = keys_of(path)
        assert by_id.pop(path.name[:-4]) == keys["PhoneNumber"]
    assert by_id == {}
