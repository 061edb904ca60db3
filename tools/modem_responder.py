#!/usr/bin/env python3
"""A scripted GSM modem for tests: answers AT commands on one end of a socat
pty pair, or on a TCP port as an IP modem would (Telnet options included).

  modem_responder.py --pty DIR --script FILE --log FILE [--inject FILE]
  modem_responder.py --tcp --script FILE --log FILE [--inject FILE]

Prints "READY <pid> <device path or port>" once it serves. Every byte it
receives is appended to the log file as it came. A command ends at CR,
Ctrl-Z (a message body) or ESC (an aborted message). The script (JSON):

  {"greeting": "text sent on each TCP connect (\\u00ff for IAC bytes)",
   "rules": [{"match": "AT+CPMS?", "reply": "...", "times": 2,
              "silent": false, "parts": [["text", delay_ms], ...]}]}

The first rule whose "match" begins the command (after blanks) and still
has "times" left (none: for ever) answers it; "match" "<body>" stands for a
message body ended by Ctrl-Z. A rule with "store" answers only while that
message store is selected (the first name of the last AT+CPMS="..." command;
"SM" at the start). Without a rule: "> " after "AT+CMGS=",
"+CMGS: 17" and OK after a body, OK after any other AT command, nothing
otherwise. Like a real modem it keeps the message format that the last
"AT+CMGF=0" or "=1" answered with OK chose: in PDU mode a text-mode
"AT+CMGS=\"number\"" without a rule is answered "+CMS ERROR: 304". On
SIGUSR1 the text of the --inject file goes out as it stands, as an
unsolicited result ("+CMT: ...") a modem sends when it pleases.
Ends on SIGTERM or when the process that started it ends.
"""
import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time

IAC = 255


class Modem:
    def __init__(self, script, log_path):
        self.rules = script.get("rules", [])
        for r in self.rules:
            r.setdefault("times", -1)
        self.greeting = script.get("greeting", "")
        self.log_path = log_path
        self.lock = threading.Lock()
        self.store = "SM"
        self.pdu_mode = False  # the last AT+CMGF answered OK chose PDU mode
        self.write_lock = threading.Lock()
        self.writer = None  # the write of the connection being served

    def send(self, data):
        with self.write_lock:
            if self.writer is not None:
                self.writer(data)

    def log(self, data):
        with self.lock, open(self.log_path, "ab") as f:
            f.write(data)

    def answer(self, command, body):
        replies = self.choose(command, body)
        text = command.strip()
        if not body and text.upper().startswith("AT+CMGF=") and \
                any("OK" in part for part, _ in replies):
            self.pdu_mode = text[8:9] == "0"
        return replies

    def choose(self, command, body):
        text = command.strip()
        key = "<body>" if body else text
        if not body and text.upper().startswith('AT+CPMS="'):
            self.store = text[9:].split('"', 1)[0]
        for rule in self.rules:
            if rule["times"] == 0:
                continue
            if "store" in rule and rule["store"] != self.store:
                continue
            if body and rule["match"] != "<body>":
                continue
            if not body and not key.startswith(rule["match"]):
                continue
            if rule["times"] > 0:
                rule["times"] -= 1
            if rule.get("silent"):
                return []
            if "parts" in rule:
                return [(p, d) for p, d in rule["parts"]]
            return [(rule.get("reply", "\r\nOK\r\n"), 0)]
        if body:
            return [("\r\n+CMGS: 17\r\n\r\nOK\r\n", 0)]
        if text.upper().startswith('AT+CMGS="') and self.pdu_mode:
            return [("\r\n+CMS ERROR: 304\r\n", 0)]
        if text.upper().startswith("AT+CMGS="):
            return [("\r\n> ", 0)]
        if text.upper().startswith("AT"):
            return [("\r\nOK\r\n", 0)]
        return []

    def serve(self, read, write):
        """read() gives bytes (b"" at the end); write(bytes) sends."""
        with self.write_lock:
            self.writer = write
        pending = bytearray()
        while True:
            data = read()
            if not data:
                return
            self.log(data)
            # Telnet commands from the gateway are logged, not answered.
            i = 0
            clean = bytearray()
            while i < len(data):
                if data[i] == IAC and i + 2 < len(data) + 1:
                    i += 3
                    continue
                clean.append(data[i])
                i += 1
            pending += clean
            while True:
                ends = [pending.find(c) for c in (b"\r", b"\x1a", b"\x1b")]
                ends = [e for e in ends if e >= 0]
                if not ends:
                    break
                end = min(ends)
                term = pending[end]
                command = pending[:end].decode("latin-1")
                del pending[:end + 1]
                if term == 0x1B:
                    continue
                body = term == 0x1A
                if not body and not command.strip():
                    continue
                for text, delay in self.answer(command, body):
                    if delay:
                        time.sleep(delay / 1000.0)
                    self.send(text.encode("latin-1"))


def serve_pty(modem, directory):
    a = os.path.join(directory, "A")
    b = os.path.join(directory, "B")
    socat = subprocess.Popen(
        ["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
        stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(a) and os.path.exists(b):
            break
        time.sleep(0.01)
    fd = os.open(b, os.O_RDWR | os.O_NOCTTY)

    def read():
        try:
            return os.read(fd, 4096)
        except OSError:
            return b""

    def write(data):
        os.write(fd, data)

    threading.Thread(target=modem.serve, args=(read, write), daemon=True).start()
    return a, socat


def serve_tcp(modem):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            if modem.greeting:
                conn.sendall(modem.greeting.encode("latin-1"))
            modem.serve(lambda: conn.recv(4096), conn.sendall)
            conn.close()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pty")
    ap.add_argument("--tcp", action="store_true")
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--inject")
    args = ap.parse_args()
    with open(args.script) as f:
        modem = Modem(json.load(f), args.log)
    open(args.log, "wb").close()
    socat = None
    if args.tcp:
        where = str(serve_tcp(modem))
    else:
        where, socat = serve_pty(modem, args.pty)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    if args.inject:
        def inject(*_):
            with open(args.inject, "rb") as f:
                modem.send(f.read())
        signal.signal(signal.SIGUSR1, inject)
    parent = os.getppid()

    def watch_parent():
        while not done.is_set():
            if os.getppid() != parent:
                done.set()
            time.sleep(0.5)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("READY %d %s" % (os.getpid(), where), flush=True)
    done.wait()
    if socat:
        socat.terminate()
        socat.wait()


if __name__ == "__main__":
    main()
