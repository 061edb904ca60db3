"""A capture of one port of the loopback wire, read back by tshark for any
protocol tshark dissects (smpp, smtp ...). The fixture that starts it
(capture) is in conftest.py."""

import socket
import subprocess
import threading

import pytest

from conftest import wait_until


class Capture:
    """dumpcap on the loopback interface for one port; what crosses it is
    read back by tshark through the named dissector. program_listens: the program under test
    is the server on port, else it connects to port. fields() reads what the
    program sent, or what its peer sent (side="peer"), or both (side=None).

    Whether the capture has seen everything up to now is known from a knock:
    a UDP datagram to the port (nobody listens for UDP there, so no program
    sees it) that shows up in the capture file after every packet before it."""

    def __init__(self, tmp_path, port, program_listens, dissector="smpp"):
        self.port = port
        self.dissector = dissector
        self.file = tmp_path / f"{dissector}-{port}.pcapng"
        sent, received = f"tcp.srcport=={port}", f"tcp.dstport=={port}"
        self.sides = {"program": sent if program_listens else received,
                      "peer": received if program_listens else sent}
        self.knocks = 0
        # dumpcap is what tshark itself runs to write a capture file; run
        # directly it starts capturing in a fraction of a second, where
        # tshark first loads all its dissectors (seconds on a busy machine).
        self.proc = subprocess.Popen(
            ["dumpcap", "-i", "lo", "-f", f"port {port}", "-w", str(self.file), "-q"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seen = []
        threading.Thread(target=lambda: seen.extend(self.proc.stderr), daemon=True).start()
        if not wait_until(lambda: any("Capturing on" in line for line in seen), 60):
            self.proc.kill()
            pytest.fail(f"dumpcap cannot capture on lo: {''.join(seen)[-2000:]}")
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

    def fields(self, display_filter, *names, side="program"):
        """One tuple of the named fields per matching PDU (a field that occurs
        several times in one PDU, such as a mail's header lines, gives
        several rows)."""
        shown = f"({display_filter})"
        if side is not None:
            shown = f"{self.sides[side]} && {shown}"
        args = ["tshark", "-r", str(self.file), "-d", f"tcp.port=={self.port},{self.dissector}",
                "-Y", shown, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|"]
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

    def assert_well_formed(self, field="smpp.command_id"):
        """Every PDU the program sent dissects without a malformed or error
        mark; returns the named field of each (the SMPP command ids by
        default)."""
        bad = self.fields("_ws.malformed || _ws.expert.severity >= \"error\"", "frame.number")
        assert bad == [], f"malformed frames from the program: {bad}"
        return [row[0] for row in self.fields(self.dissector, field)]
