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
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

import pytest

from conftest import SOURCE, free_port, read_debug_log, wait_until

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
    root = pathlib.Path(data_dir) / "Q"
    return sorted((p for p in root.rglob("*") if p.suffix.lower() == ".req"), key=str) \
        if root.exists() else []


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
    directory = pathlib.Path(data_dir) / "USERS" / account / "Q"
    directory.mkdir(parents=True, exist_ok=True)
    body = "[SMS]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
    (directory / name).write_bytes(body.encode())
    return directory / name


# ---- The client application ---------------------------------------------------------

class Client:
    """smpp_server_client.js connected to the gateway's SMPP port."""

    def __init__(self, port, tls=False):
        args = ["node", str(CLIENT), "--port", str(port)] + (["--tls"] if tls else [])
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

    def connect(port, tls=False):
        client = Client(port, tls)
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

def test_bind_holds_a_flag_file_for_the_session(gateway, clients, data_dir):
    program, port = gateway()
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


# ---- Submissions ------------------------------------------------------------------------

def test_submit_becomes_a_queue_file_named_by_the_message_id(gateway, clients, data_dir):
    program, port = gateway()
    client = clients(port)
    assert client.bind("transceiver")["status"] == 0
    resp = client.submit(source_addr="Shop", destination_addr="447700900123",
                         text="Hello\r\nworld", registered_delivery=1, service_type="WAP",
                         tlvs={"user_message_reference": "0102"})
    assert resp["status"] == 0
    (path,) = queue_files(data_dir)
    assert path.name == resp["message_id"] + ".req"
    keys, order = keys_of(path)
    print(keys, order)
