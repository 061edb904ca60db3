"""The SMPP peers of the black-box tests: the SMSC simulator on the npm smpp
package (tools/node/smsc_sim.js) and tshark reading the wire. The fixtures
that start them (smsc, capture) are in conftest.py."""

import contextlib
import socket
import subprocess
import threading
import urllib.parse

import pytest

from conftest import SOURCE, wait_until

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
        word = line.split()[0]
        done = len([f for f in self.all("done") if f.get("command") == word])
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        self.wait("done", lambda f: f.get("command") == word, count=done + 1)

    def close(self):
        with contextlib.suppress(OSError):
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_bound(start_orviks, sim, ini, binds=1):
    """Starts the gateway with ini and waits until it has bound to sim (binds
    sessions: a separate receiver makes two)."""
    gateway = start_orviks(orvik=ini)
    sim.wait("bind", count=binds)
    return gateway


class Capture:
    """tshark on the loopback interface for one port of an SMPP
    conversation; the gateway's PDUs are read back through the SMPP
    dissector. gateway_listens: the gateway is the server on port (its SMPP
    server), else it connects to port (its SMPP links).

    Whether the capture has seen everything up to now is known from a knock:
    a UDP datagram to the port (nobody listens for UDP there, so no program
    sees it) that shows up in the capture file after every packet before it."""

    def __init__(self, tmp_path, port, gateway_listens):
        self.port = port
        self.file = tmp_path / f"smpp-{port}.pcapng"
        self.from_gateway = f"tcp.srcport=={port}" if gateway_listens else f"tcp.dstport=={port}"
        self.knocks = 0
        self.proc = subprocess.Popen(
            ["tshark", "-i", "lo", "-f", f"port {port}", "-w", str(self.file), "-q"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seen = []
        threading.Thread(target=lambda: seen.extend(self.proc.stderr), daemon=True).start()
        if not wait_until(lambda: any("Capturing on" in line for line in seen), 60):
            self.proc.kill()
            pytest.fail(f"tshark cannot capture on lo: {''.join(seen)[-2000:]}")
        # dumpcap reports before its filter is in place: the first knock that
        # arrives shows that it is.
        self.knock()

    def knock(self):
        """Returns once the capture file holds everything sent before."""
        self.knocks += 1
        marker = b"zint-capture-knock-%d" % self.knocks

        def arrived():
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(marker, ("127.0.0.1", self.port))
            # The datagram's bytes stand in the file as they were sent.
            return self.file.exists() and marker in self.file.read_bytes()

        assert wait_until(arrived, 60, 0.2), "tshark captured nothing"

    def stop(self):
        self.knock()
        self.proc.terminate()
        self.proc.wait(timeout=30)

    def fields(self, display_filter, *names):
        """One tuple of the named fields per matching PDU from the gateway."""
        args = ["tshark", "-r", str(self.file), "-d", f"tcp.port=={self.port},smpp",
                "-Y", f"{self.from_gateway} && ({display_filter})", "-T", "fields",
                "-E", "occurrence=a", "-E", "aggregator=|"]
        for name in names:
            args += ["-e", name]
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        rows = []
        for line in out.splitlines():
            columns = line.split("\t")
            # A frame may carry several PDUs: one row per PDU.
            split = [c.split("|") for c in columns]
            for i in range(max(len(c) for c in split)):
                rows.append(tuple(c[i] if i < len(c) else "" for c in split))
        return rows

    def assert_well_formed(self):
        """Every PDU the gateway sent dissects without a malformed or error
        mark; returns their command ids."""
        bad = self.fields("_ws.malformed || _ws.expert.severity >= \"error\"", "frame.number")
        assert bad == [], f"malformed frames from the gateway: {bad}"
        return [row[0] for row in self.fields("smpp", "smpp.command_id")]
