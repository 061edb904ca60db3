"""The SMPP peers of the black-box tests: the SMSC simulator on the npm smpp
package (tools/node/smsc_sim.js). The fixture that starts it (smsc) is in
conftest.py; tshark reads the wire through wire_capture.Capture."""

import contextlib
import subprocess
import threading
import urllib.parse

import pytest

from conftest import SOURCE, wait_or_kill, wait_until

SIM = SOURCE / "tools" / "node" / "smsc_sim.js"


class Smsc:
    """smsc_sim.js on a free loopback port; its events are collected."""

    def __init__(self):
        self.proc = subprocess.Popen(
            ["node", str(SIM), "--port", "0"], cwd=SIM.parent, text=True,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.port = int(self.wait("listening")["port"])

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if not parts:
                continue
            fields = {}
            for item in parts[1:]:
                key, _, value = item.partition("=")
                fields[key] = urllib.parse.unquote(value)
            with self.lock:
                self.events.append((parts[0], fields))

    def all(self, word):
        with self.lock:
            return [f for w, f in self.events if w == word]

    def wait(self, word, check=lambda f: True, count=1, timeout=30):
        """The count-th event of that name (that passes check)."""
        if not wait_until(lambda: len([f for f in self.all(word) if check(f)]) >= count, timeout):
            pytest.fail(f"no {count} {word!r} events; events: {self.events[-30:]}")
        return [f for f in self.all(word) if check(f)][count - 1]

    def command(self, line):
        """Sends a command and waits until the simulator has carried it out."""
        self.commands([line])

    def commands(self, lines, timeout=30):
        """Sends commands of one word at once and waits until the simulator
        has carried out all of them."""
        word = lines[0].split()[0]
        assert all(line.split()[0] == word for line in lines), lines
        done = len([f for f in self.all("done") if f.get("command") == word])
        self.proc.stdin.write("".join(line + "\n" for line in lines))
        self.proc.stdin.flush()
        self.wait("done", lambda f: f.get("command") == word, count=done + len(lines), timeout=timeout)

    def close(self):
        with contextlib.suppress(OSError):
            self.proc.stdin.close()
        wait_or_kill(self.proc, 5)


def start_bound(start_orviks, sim, ini, binds=1):
    """Starts the gateway with ini and waits until it has bound to sim (binds
    sessions: a separate receiver makes two)."""
    gateway = start_orviks(orvik=ini)
    sim.wait("bind", count=binds)
    return gateway
