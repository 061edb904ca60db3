"""Shared frame of the scripted UCP and CIMD2 SMSCs (ucp_smsc_sim.py,
cimd_smsc_sim.py): loopback listener or client, STX/ETX framing with a size
cap, a JSON-lines log of every frame and event, and a capture in text2pcap
-D form so tshark can judge the bytes.

Files written (all given on the command line, all owned by the simulator):
  --port-file  the port listened on, written once listening
  --log        one JSON object a line: {"dir": "in"|"out"|"event", ...}
  --capture    text2pcap -D input: "I" frames from the client, "O" ours
"""
import argparse
import json
import os
import socket
import sys
import threading

STX = 0x02
ETX = 0x03
MAX_FRAME = 100000


class Recorder:
    def __init__(self, log_path, capture_path):
        self.lock = threading.Lock()
        self.log = open(log_path, "a", buffering=1) if log_path else None
        self.capture = open(capture_path, "a", buffering=1) if capture_path else None

    def write(self, record):
        if self.log:
            with self.lock:
                self.log.write(json.dumps(record) + "\n")

    def bytes(self, direction, data):
        """direction "I": from the client; "O": from the SMSC."""
        if not self.capture:
            return
        with self.lock:
            self.capture.write(direction + "\n")
            for offset in range(0, len(data), 16):
                chunk = data[offset:offset + 16]
                self.capture.write("%06x %s\n" % (offset, " ".join("%02x" % b for b in chunk)))


class FramedConnection:
    """One TCP connection carrying STX ... ETX frames."""

    def __init__(self, sock, recorder):
        self.sock = sock
        self.recorder = recorder
        self.buffer = b""
        self.send_lock = threading.Lock()
        self.closed = False

    def send(self, body):
        frame = bytes([STX]) + body + bytes([ETX])
        with self.send_lock:
            self.recorder.bytes("O", frame)
            try:
                self.sock.sendall(frame)
            except OSError:
                self.closed = True

    def send_raw(self, data):
        with self.send_lock:
            self.recorder.bytes("O", data)
            self.sock.sendall(data)

    def frames(self):
        """Yields the body of each frame (between STX and ETX) until close."""
        while not self.closed:
            while True:
                start = self.buffer.find(bytes([STX]))
                if start < 0:
                    self.buffer = b""
                    break
                end = self.buffer.find(bytes([ETX]), start)
                if end < 0:
                    self.buffer = self.buffer[start:]
                    if len(self.buffer) > MAX_FRAME:
                        self.recorder.write({"dir": "event", "event": "frame too long"})
                        self.closed = True
                        return
                    break
                body = self.buffer[start + 1:end]
                self.recorder.bytes("I", self.buffer[start:end + 1])
                self.buffer = self.buffer[end + 1:]
                yield body
            try:
                data = self.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.closed = True
                self.recorder.write({"dir": "event", "event": "closed"})
                return
            self.buffer += data

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def common_arguments(description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--port-file", help="write the port here once listening")
    parser.add_argument("--connect", help="HOST:PORT: connect there instead of listening "
                        "(a receive port of the gateway), send what --mo/--report ask, then close")
    parser.add_argument("--log", help="JSON-lines log of frames and events")
    parser.add_argument("--capture", help="text2pcap -D capture of all bytes")
    parser.add_argument("--user", default=None, help="required login name (default: any)")
    parser.add_argument("--password", default=None, help="required password (default: any)")
    parser.add_argument("--max-connections", type=int, default=0, help="stop after N (0: never)")
    parser.add_argument("--drop-on-submit", type=int, default=0,
                        help="close the connection, unanswered, when the Nth submit arrives")
    return parser


class SubmitCounter:
    """Numbers the submits of all connections, and closes a connection
    unanswered on the Nth (--drop-on-submit)."""

    def __init__(self, drop_on_submit):
        self.lock = threading.Lock()
        self.count = 0
        self.drop_on_submit = drop_on_submit

    def next(self, conn, rec):
        """The number of this submit; None when the connection was dropped."""
        with self.lock:
            self.count += 1
            number = self.count
        if self.drop_on_submit and number == self.drop_on_submit:
            rec.write({"dir": "event", "event": "dropped on submit", "submit": number})
            conn.close()
            return None
        return number


def serve(args, handle):
    """Runs handle(conn, index) for each accepted connection (one thread each),
    or once on an outgoing connection with --connect."""
    recorder = Recorder(args.log, args.capture)
    if args.connect:
        host, port = args.connect.rsplit(":", 1)
        if host not in ("127.0.0.1", "localhost"):
            sys.exit("only loopback targets")
        sock = socket.create_connection((host, int(port)), timeout=30)
        sock.settimeout(None)
        conn = FramedConnection(sock, recorder)
        handle(conn, 0, recorder)
        conn.close()
        return
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print("PORT %d" % port, flush=True)
    threads = []
    index = 0
    while args.max_connections == 0 or index < args.max_connections:
        sock, peer = listener.accept()
        recorder.write({"dir": "event", "event": "accepted", "peer": "%s:%d" % peer,
                        "connection": index})
        conn = FramedConnection(sock, recorder)

        def run(c=conn, i=index):
            try:
                handle(c, i, recorder)
            finally:
                c.close()
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        threads.append(thread)
        index += 1
    for thread in threads:
        thread.join()
