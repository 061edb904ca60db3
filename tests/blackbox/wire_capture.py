"""A capture of one port of the loopback wire, read back by tshark for any
protocol tshark dissects (smpp, smtp ...). The fixture that starts it
(capture) is in conftest.py.

Also the made-up captures tests hand to tshark (a PDU in an HTTP POST, a
datagram, an SMSC simulator's hex dump, a bare frame of a user link type):
classic pcap files written here, byte for byte the frames text2pcap makes
from a hex dump (its dummy Ethernet header, IPv4 id 0x1234 and TTL 255,
TCP window 0x2000, frames padded to 60 bytes), so that no test forks it."""

import socket
import struct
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
    sees it) that shows up in the capture file after every packet before it.
    Every capture must stop behind a knock: the kernel hands dumpcap what it
    captured in blocks, so whatever came in the last moments before a stop
    may never reach the file.

    capture_filter: dumpcap's filter ("port <port>" by default); it must
    take in the knocks. knock_host: where the knocks go, an address where
    nothing listens on UDP port (a name server's port 53, say)."""

    # A block is handed over when its timer runs out or when it is full. A
    # knock this size fills one in a few tries, so that a knock is never
    # left waiting on a timer that is late or lost.
    KNOCK_BYTES = 48 * 1024

    def __init__(self, tmp_path, port, program_listens, dissector="smpp", capture_filter=None,
                 knock_host="127.0.0.1"):
        self.port = port
        self.dissector = dissector
        self.knock_host = knock_host
        self.file = tmp_path / f"{dissector}-{port}.pcapng"
        sent, received = f"tcp.srcport=={port}", f"tcp.dstport=={port}"
        self.sides = {"program": sent if program_listens else received,
                      "peer": received if program_listens else sent}
        self.knocks = 0
        # dumpcap is what tshark itself runs to write a capture file; run
        # directly it starts capturing in a fraction of a second, where
        # tshark first loads all its dissectors (seconds on a busy machine).
        self.proc = subprocess.Popen(
            ["dumpcap", "-i", "lo", "-f", capture_filter or f"port {port}", "-w", str(self.file), "-q"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, errors="replace")
        self.said = []
        threading.Thread(target=lambda: self.said.extend(self.proc.stderr), daemon=True).start()
        if not wait_until(lambda: any("Capturing on" in line for line in self.said), 60):
            self.proc.kill()
            pytest.fail(f"dumpcap cannot capture on lo: {''.join(self.said)[-2000:]}")
        # dumpcap reports before its filter is in place: the first knock that
        # arrives shows that it is.
        self.knock()

    def knock(self):
        """Returns once the capture file holds everything sent before."""
        self.knocks += 1
        marker = b"zint-capture-knock-%d." % self.knocks
        datagram = marker.ljust(self.KNOCK_BYTES, b".")
        # Only what the file gained since the last look is searched (the
        # marker may straddle the two).
        read = [0]

        def arrived():
            if self.proc.poll() is not None:
                pytest.fail(f"dumpcap ended ({self.proc.returncode}): {''.join(self.said)[-2000:]}")
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(datagram, (self.knock_host, self.port))
            if not self.file.exists():
                return False
            start = max(read[0] - len(marker), 0)
            with open(self.file, "rb") as f:
                f.seek(start)
                gained = f.read()
            read[0] = start + len(gained)
            # The datagram's bytes stand in the file as they were sent.
            return marker in gained

        assert wait_until(arrived, 60, 0.2), "dumpcap wrote no knock to its file in 60 s"

    def stop(self):
        self.knock()
        self.proc.terminate()
        self.proc.wait(timeout=30)

    def fields(self, display_filter, *names, side="program"):
        """One tuple of the named fields per matching PDU (a field that occurs
        several times in one PDU, such as a mail's header lines, gives
        several rows)."""
        return self._read(display_filter, [names], side)[0][0]

    def field_groups(self, display_filter, *groups, side="program"):
        """fields(display_filter, *group, side=side) of each group of
        names, from one tshark run."""
        return self._read(display_filter, groups, side)[0]

    def _read(self, display_filter, groups, side, marks=None):
        """fields() of each group of names, and with marks (a severity) the
        frame numbers of the frames that match marked_filter(marks) among
        those shown, which the display filter then takes in too."""
        if marks:
            display_filter = f"({display_filter}) || {marked_filter(marks)}"
        shown = f"({display_filter})"
        if side is not None:
            shown = f"{self.sides[side]} && {shown}"
        args = ["tshark", "-r", str(self.file), "-d", f"tcp.port=={self.port},{self.dissector}",
                "-Y", shown, "-T", "fields", "-E", "occurrence=a", "-E", "aggregator=|"]
        names = [name for group in groups for name in group]
        # tshark fills only one column of a field named twice.
        assert len(set(names)) == len(names) and not (marks and "frame.number" in names), names
        for name in (*names, *(("frame.number", *MARK_FIELDS) if marks else ())):
            args += ["-e", name]
        out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        rows, marked = [[] for _ in groups], []
        for line in out.splitlines():
            columns = line.split("\t")
            if marks:
                columns, (number, malformed, severities) = columns[:len(names)], columns[len(names):]
                if is_marked(malformed, severities.split("|"), marks):
                    marked.append((number,))
                    continue
            for group, group_rows in zip(groups, rows):
                values, columns = columns[:len(group)], columns[len(group):]
                # A frame may carry several PDUs: one row per PDU.
                split = [c.split("|") for c in values]
                for i in range(max(len(c) for c in split)):
                    group_rows.append(tuple(c[i] if i < len(c) else "" for c in split))
        return rows, marked

    def assert_well_formed(self, field="smpp.command_id"):
        """Every PDU the program sent dissects without a malformed or error
        mark; returns the named field of each (the SMPP command ids by
        default). One tshark run: the frames shown are those of the
        dissector and the marked ones, told apart by their marks."""
        [rows], bad = self._read(self.dissector, [[field]], "program", marks="error")
        assert bad == [], f"malformed frames from the program: {bad}"
        return [row[0] for row in rows]


# tshark's expert severities, the values the names in a display filter
# stand for.
SEVERITIES = {"warning": 0x00600000, "error": 0x00800000}
MARK_FIELDS = ("_ws.malformed", "_ws.expert.severity")


def marked_filter(level):
    return f'(_ws.malformed || _ws.expert.severity >= "{level}")'


def is_marked(malformed, severities, level):
    """Whether a frame matches marked_filter(level), told by its columns of
    MARK_FIELDS (severities: every occurrence)."""
    return malformed != "" or any(int(s, 0) >= SEVERITIES[level] for s in severities if s)


# ---- Made-up captures ----------------------------------------------------------

LINKTYPE_ETHERNET = 1


def pcap_file(path, frames, link_type=LINKTYPE_ETHERNET):
    """Writes frames (the bytes of each, link layer included) as a classic
    pcap file, one microsecond apart; returns the path as a string."""
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, link_type)]
    for n, frame in enumerate(frames):
        out.append(struct.pack("<IIII", 1_700_000_000, n, len(frame), len(frame)) + frame)
    with open(path, "wb") as f:
        f.write(b"".join(out))
    return str(path)


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _ipv4_frame(protocol, transport, outbound):
    """transport (its checksum field zero) in IPv4 from 127.0.0.1 to
    127.0.0.1 in Ethernet; the transport checksum is filled in at offset 6
    (UDP) or 16 (TCP)."""
    src = dst = socket.inet_aton("127.0.0.1")
    # Lengths past 65535 wrap, as text2pcap writes them.
    pseudo = src + dst + struct.pack("!BBH", 0, protocol, len(transport) & 0xFFFF)
    at = 6 if protocol == 17 else 16
    transport = transport[:at] + struct.pack("!H", _checksum(pseudo + transport)) + transport[at + 2:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, (20 + len(transport)) & 0xFFFF, 0x1234, 0, 255, protocol, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", _checksum(ip)) + ip[12:]
    host, peer = b" RECV\0", b" SEND\0"
    ether = (peer + host if outbound else host + peer) + b"\x08\x00"
    return (ether + ip + transport).ljust(60, b"\0")


def udp_frame(payload, source_port, target_port):
    """One datagram, as text2pcap -4 127.0.0.1,127.0.0.1 -u
    source_port,target_port."""
    header = struct.pack("!HHHH", source_port, target_port, (8 + len(payload)) & 0xFFFF, 0)
    return _ipv4_frame(17, header + payload, False)


def tcp_frames(segments, client_port, server_port, directed=False):
    """One TCP segment per payload, as text2pcap -4 127.0.0.1,127.0.0.1 -T
    client_port,server_port makes them: sequence numbers running on, no
    flags. directed: segments are (direction, payload) pairs, "I" from the
    client, "O" from the server, each acknowledging what the other side sent
    (text2pcap -D)."""
    frames, sent = [], {"I": 0, "O": 0}
    for segment in segments:
        way, payload = segment if directed else ("I", segment)
        outbound = way == "O"
        ports = (server_port, client_port) if outbound else (client_port, server_port)
        other = sent["I" if outbound else "O"]
        header = struct.pack("!HHIIBBHHH", *ports, sent[way], other if directed else 0, 0x50,
                             0x10 if directed else 0, 0x2000, 0, 0)
        frames.append(_ipv4_frame(6, header + payload, outbound))
        sent[way] += len(payload)
    return frames


def hex_dump_segments(text):
    """The (direction, payload) pairs of a text2pcap -D hex dump: a line "I"
    or "O", then lines "offset hex-bytes" from offset 0."""
    segments, way = [], "I"
    # A line still being written is left for the next reading.
    for line in text[:text.rfind("\n") + 1].splitlines():
        words = line.split()
        if words in (["I"], ["O"]):
            way = words[0]
        elif len(words) > 1:
            if int(words[0], 16) == 0:
                segments.append((way, bytearray()))
            segments[-1][1].extend(bytes.fromhex("".join(words[1:])))
    return [(way, bytes(payload)) for way, payload in segments]


def tshark(pcap, *args):
    """tshark's output for the capture file (check=True)."""
    return subprocess.run(["tshark", "-r", str(pcap), *args], capture_output=True, text=True,
                          check=True).stdout
