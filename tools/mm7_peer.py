#!/usr/bin/env python3
"""A loopback MM7 provider for the route workers' tests.

An HTTP/1.1 server with keep-alive (http.server, a thread per connection)
that records every request as one JSON line (connection number, method,
path, headers, body in base64) in --log, and answers from --script: a JSON
list of answer names taken in order, the last one repeated. Answers:

  1000, msgid4000 (a MessageID with StatusCode 4000), 3003, 4006, 2002,
  drop (1000, then the connection is dropped 2 s later without a word), http500, http10 (HTTP/1.0 without Connection), close (Connection: close),
  silence (no answer; the connection is held), 401basic, 401digest,
  407digest, digest (answers 1000 once the Digest response is right, else
  a challenge).

An answer may also be a JSON object, for the other HTTP forms of the
route workers (MM1, EAIF, SOAP, PAP, form post):

  {"status": 200, "reason": "OK", "version": "HTTP/1.0",
   "headers": [["X-Nokia-QUIB-Message-Id", "e1"], ...],
   "body": "text" or "body_hex": "8c81...",
   "close": true (close after the answer),
   "no_length": true (no Content-Length: the body ends when the
                      connection closes),
   "silence": 30 (no answer for that many seconds, then close),
   "drop_after": 2 (answer, then drop the connection that many seconds
                    later without a word),
   "raw_hex": "..." (these exact bytes, then close)}

Only the headers listed are sent besides Content-Length (no Server or Date
line), so a test decides every header of the answer.

The script file is read again for every request, so a test may change it
while the peer runs. With --tls CERT KEY the server speaks TLS.
"""

import argparse
import base64
import hashlib
import json
import re
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

LOCK = threading.Lock()
COUNTERS = {"connection": 0, "request": 0}

SUBMIT_RSP = (
    '<?xml version="1.0" encoding="UTF-8"?>\r\n'
    '<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/"><env:Header>'
    '<mm7:TransactionID xmlns:mm7="http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2" '
    'env:mustUnderstand="1">t</mm7:TransactionID></env:Header><env:Body>'
    '<SubmitRsp xmlns="http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2">'
    '<MM7Version>5.5.0</MM7Version><Status><StatusCode>{code}</StatusCode><StatusText>{text}</StatusText>'
    '</Status>{extra}</SubmitRsp></env:Body></env:Envelope>\r\n')

DIGEST_CHALLENGE = 'Digest realm="mm7", nonce="abc123", qop="auth,auth-int", opaque="xyz"'


def digest_ok(header, user="u", password="p", method="POST"):
    """RFC 2617 check of an Authorization: Digest value (hashlib)."""
    if not header.startswith("Digest "):
        return False
    d = dict(re.findall(r'(\w+)="([^"]*)"', header))
    md = lambda s: hashlib.md5(s.encode()).hexdigest()
    ha1 = md(f"{d.get('username')}:{d.get('realm')}:{password}")
    ha2 = md(f"{method}:{d.get('uri')}")
    if "qop" in d:
        want = md(":".join([ha1, d["nonce"], d["nc"], d["cnonce"], d["qop"], ha2]))
    else:
        want = md(f"{ha1}:{d.get('nonce')}:{ha2}")
    return d.get("username") == user and d.get("response") == want


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with LOCK:
            COUNTERS["connection"] += 1
            self.connection_number = COUNTERS["connection"]

    def log_message(self, *args):
        pass

    def answer_name(self):
        with LOCK:
            COUNTERS["request"] += 1
            index = COUNTERS["request"] - 1
        try:
            script = json.load(open(self.server.script_path))
        except (OSError, ValueError):
            script = ["1000"]
        return script[min(index, len(script) - 1)] if script else "1000"

    def send(self, status, body=b"", headers=(), version=None):
        if version:
            self.protocol_version = version
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def scripted(self, answer):
        """Sends an answer given as a JSON object."""
        if "raw_hex" in answer:
            self.wfile.write(bytes.fromhex(answer["raw_hex"]))
            self.wfile.flush()
            self.close_connection = True
            return
        if "silence" in answer:
            time.sleep(float(answer["silence"]))
            self.close_connection = True
            return
        body = bytes.fromhex(answer["body_hex"]) if "body_hex" in answer else answer.get("body", "").encode()
        status = int(answer.get("status", 200))
        reason = answer.get("reason")
        if reason is None:
            reason = self.responses.get(status, ("",))[0]
        version = answer.get("version", "HTTP/1.1")
        lines = [f"{version} {status} {reason}"]
        lines += [f"{name}: {value}" for name, value in answer.get("headers", [])]
        if not answer.get("no_length"):
            lines.append(f"Content-Length: {len(body)}")
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        self.wfile.flush()
        if answer.get("close") or answer.get("no_length"):
            self.close_connection = True
        if "drop_after" in answer:
            time.sleep(float(answer["drop_after"]))
            self.close_connection = True

    def do_POST(self):
        self.protocol_version = "HTTP/1.1"
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if len(body) < length:
            # The sender went away in the middle of its request (a killed
            # relay): no request arrived, so none is logged or answered.
            self.close_connection = True
            return
        record = {"connection": self.connection_number, "method": self.command, "path": self.path,
                  "version": self.request_version, "headers": list(self.headers.items()),
                  "body": base64.b64encode(body).decode(), "time": time.time()}
        with LOCK:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(record) + "\n")
        name = self.answer_name()
        if isinstance(name, dict):
            self.scripted(name)
            return
        xml = [("Content-Type", "text/xml; charset=utf-8")]
        if name == "1000":
            self.send(200, SUBMIT_RSP.format(code="1000", text="Success", extra="").encode(), xml)
        elif name == "msgid4000":
            self.send(200, SUBMIT_RSP.format(code="4000", text="x", extra="<MessageID>peer-1</MessageID>").encode(), xml)
        elif name in ("3003", "4006", "2002"):
            text = {"3003": "multi", "4006": "busy", "2002": "refused"}[name]
            self.send(200, SUBMIT_RSP.format(code=name, text=text, extra="").encode(), xml)
        elif name == "http500":
            self.send(500, b"oops", [("Content-Type", "text/plain")])
        elif name == "http10":
            self.send(200, SUBMIT_RSP.format(code="1000", text="Success", extra="").encode(), xml, version="HTTP/1.0")
            self.close_connection = True
        elif name == "close":
            self.send(200, SUBMIT_RSP.format(code="1000", text="Success", extra="").encode(),
                      xml + [("Connection", "close")])
            self.close_connection = True
        elif name == "drop":
            # Answers as if the connection stayed, and drops it 2 s later.
            self.send(200, SUBMIT_RSP.format(code="1000", text="Success", extra="").encode(), xml)
            time.sleep(2)
            self.close_connection = True
        elif name == "silence":
            time.sleep(30)
            self.close_connection = True
        elif name == "401basic":
            self.send(401, b"", [("WWW-Authenticate", 'Basic realm="mm7"')])
        elif name in ("401digest", "407digest"):
            header = "WWW-Authenticate" if name == "401digest" else "Proxy-Authenticate"
            self.send(401 if name == "401digest" else 407, b"", [(header, DIGEST_CHALLENGE)])
        elif name == "digest":
            if digest_ok(self.headers.get("Authorization", "")):
                self.send(200, SUBMIT_RSP.format(code="1000", text="Success", extra="").encode(), xml)
            else:
                self.send(401, b"", [("WWW-Authenticate", DIGEST_CHALLENGE)])
        else:
            self.send(400, b"unknown answer " + name.encode())


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path = args.log
    server.script_path = args.script
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
