"""Mail peers of the relay's SMTP tests: the aiosmtpd sink of tools/ and the
account records the relay reads (MMS users, SMS accounts)."""

import contextlib
import json
import pathlib
import subprocess
import sys

from conftest import SOURCE, free_port, wait_until


def mms_user_record(number, password="pw"):
    record = bytearray(512)
    record[0:len(number)] = number.encode()
    record[102:102 + len(password)] = password.encode()
    return bytes(record)


def sms_account_record(name, password, smtp=True, text_only=False, allowed=""):
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[51:51 + len(password)] = password.encode()
    record[205] = 1 if smtp else 0
    record[225:225 + len(allowed)] = allowed.encode()
    if text_only:
        record[419] = 177
    return bytes(record)


class Sink:
    """tools/smtp_sink.py on a free loopback port; messages() reads what it
    took, one dict per message."""

    def __init__(self, tmp_path, replies=()):
        self.port = free_port()
        self.record = pathlib.Path(tmp_path) / f"sink-{self.port}.jsonl"
        args = [sys.executable, str(SOURCE / "tools" / "smtp_sink.py"), "--port", str(self.port),
                "--record", str(self.record)]
        for address, reply in replies:
            args += ["--reply", f"{address}={reply}"]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert self.process.stdout.readline().strip() == b"ready"

    def messages(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def wait_for(self, count, timeout=30.0):
        assert wait_until(lambda: len(self.messages()) >= count, timeout), self.messages()
        return self.messages()

    def stop(self):
        self.process.kill()
        self.process.wait()


@contextlib.contextmanager
def sink(tmp_path, replies=()):
    peer = Sink(tmp_path, replies)
    try:
        yield peer
    finally:
        peer.stop()
