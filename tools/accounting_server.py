#!/usr/bin/python3
"""A stand-in billing application for the accounting callback tests.

Usage: accounting_server.py DIR     (or import it and use AccountingServer)

Python's http.server, HTTP/1.1 with kept-alive connections, on a free port
of 127.0.0.1 (or the port given), written to DIR/port. Every GET is appended to
DIR/requests.log as one line "<client port> <request target>" before it is
answered, so a test sees the exact query string and which connection
carried it. The answer body is chosen per request:
  DIR/answers.json  a list of [substring, body]: the first entry whose
                    substring occurs in the request target answers; a
                    third item makes the answer wait that many seconds
  DIR/answer        otherwise this file's bytes
  (neither)         an empty body
DIR/status, when present, holds the status code to answer with (200).
GET /quit stops the server.
"""

import http.server
import json
import os
import pathlib
import socketserver
import sys
import threading
import time


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        directory = self.server.directory
        if self.path == "/quit":
            self._answer(200, b"")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return
        with self.server.lock:
            with open(directory / "requests.log", "a", encoding="latin-1") as log:
                log.write(f"{self.client_address[1]} {self.path}\n")
        status = 200
        status_file = directory / "status"
        if status_file.exists():
            status = int(status_file.read_text().strip() or "200")
        self._answer(status, self._body(directory))

    def _body(self, directory):
        answers = directory / "answers.json"
        if answers.exists():
            for substring, body, *wait in json.loads(answers.read_text()):
                if substring in self.path:
                    if wait:
                        time.sleep(wait[0])
                    return body.encode("latin-1")
        answer = directory / "answer"
        return answer.read_bytes() if answer.exists() else b""

    def _answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class AccountingServer:
    """The server in a thread of this process. It listens from the start
    but answers only once started: until then a request gets no answer."""

    def __init__(self, directory, port=0):
        self.directory = pathlib.Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self.server = _Server(("127.0.0.1", port), _Handler)
        self.server.directory = self.directory
        self.server.lock = threading.Lock()
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}/account"

    def set_answer(self, body, status=200):
        (self.directory / "answer").write_bytes(body.encode("latin-1"))
        (self.directory / "status").write_text(str(status))

    def set_answers(self, pairs):
        (self.directory / "answers.json").write_text(json.dumps(pairs))

    def requests(self):
        """[(client port, request target)] in arrival order."""
        log = self.directory / "requests.log"
        if not log.exists():
            return []
        lines = log.read_text(encoding="latin-1").splitlines()
        return [(int(port), target) for port, target in (line.split(" ", 1) for line in lines)]


def main():
    server = AccountingServer(sys.argv[1])
    (server.directory / "port.writing").write_text(str(server.port))
    os.replace(server.directory / "port.writing", server.directory / "port")
    server.server.serve_forever()
    server.server.server_close()


if __name__ == "__main__":
    main()
