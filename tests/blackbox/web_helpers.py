"""Helpers of the web interface's black-box tests: accounts in USERS.DAT,
requests through curl, and the queue files a submission leaves."""

import pathlib
import re
import struct
import subprocess

RECORD_SIZE = 512


def account_record(name, password, web_login_disabled=False, daily_limit=0, monthly_limit=0,
                   allowed="", forced_senders="", rights=0, smpp=False):
    """One 512-byte account record at the fixed offsets of the account store."""
    record = bytearray(RECORD_SIZE)

    def put(offset, end, text):
        data = text.encode()[: end - offset - 1]
        record[offset:offset + len(data)] = data

    put(0, 51, name)
    put(51, 102, password)
    record[203] = 1 if web_login_disabled else 0
    record[204] = 1 if smpp else 0  # may bind over SMPP
    struct.pack_into("<I", record, 206, daily_limit)
    struct.pack_into("<I", record, 210, monthly_limit)
    put(225, 276, allowed)
    put(276, 409, forced_senders)
    record[419] = rights
    return bytes(record)


def write_accounts(data_dir, *records):
    pathlib.Path(data_dir, "USERS.DAT").write_bytes(b"".join(records))


class Reply:
    def __init__(self, raw):
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split()[1])
        self.headers = lines[1:]
        self.text = self.body.decode("utf-8", "replace")

    def header(self, name):
        for line in self.headers:
            key, _, value = line.partition(":")
            if key.strip().lower() == name.lower():
                return value.strip()
        return None


def curl(url, *options, timeout=30):
    """The reply to one request made by curl (HTTP/1.0 replies, read to the
    close)."""
    result = subprocess.run(["curl", "-s", "-i", "--max-time", str(timeout), *options, url],
                            capture_output=True, timeout=timeout + 5, check=False)
    assert result.returncode == 0, result.stderr.decode()
    return Reply(result.stdout)


def queue_files(data_dir, pattern="*.req"):
    """Queue files under Q/, by path relative to Q/, sorted."""
    root = pathlib.Path(data_dir, "Q")
    return sorted(str(p.relative_to(root)) for p in root.rglob(pattern)
                  if not p.name.startswith(".tmp-")) if root.exists() else []


def read_lines(path):
    return pathlib.Path(path).read_bytes().decode().split("\r\n")[:-1]


def submitted_ids(reply):
    """The (message id, recipient) pairs of a message-submitted page."""
    return re.findall(r"MessageID=([^,]+), Recipient=(\S+)", reply.text)


def queue_keys(path):
    """The key=value lines of a queue file after its section line."""
    return dict(line.split("=", 1) for line in read_lines(path)[1:])
