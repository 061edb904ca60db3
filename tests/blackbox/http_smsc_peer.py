"""A provider's web interface on loopback for the HTTP SMSC and SDK link tests:
Python's http.server, recording every request as it arrived on the wire
(request line and header lines, byte for byte) and answering from a script."""

import http.server
import pathlib
import ssl
import subprocess
import threading
import urllib.parse

import pytest


class _TeeReader:
    """Reads through to the socket file and keeps a copy of every line."""

    def __init__(self, inner, sink):
        self._inner = inner
        self._sink = sink

    def readline(self, *args):
        line = self._inner.readline(*args)
        self._sink.extend(line)
        return line

    def read(self, *args):
        data = self._inner.read(*args)
        self._sink.extend(data)
        return data

    def __getattr__(self, name):
        return getattr(self._inner, name)


class Request:
    def __init__(self, raw, client):
        self.raw = bytes(raw)
        self.client_host, self.client_port = client[0], client[1]
        head = self.raw.decode("latin-1")
        self.request_line = head.split("\r\n", 1)[0]
        self.path = self.request_line.split(" ")[1] if " " in self.request_line else ""
        self.query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query,
                                                 keep_blank_values=True))


class HttpSmscPeer:
    """answer(request) -> (status, body) decides each answer; the default is
    200 with "OK". keep_alive answers HTTP/1.1 without closing; tls is a
    (certificate, key) pair of PEM files to serve HTTPS with."""

    def __init__(self, port=0, keep_alive=False, tls=None):
        self.requests = []
        self.answer = lambda request: (200, "OK")
        self._lock = threading.Lock()
        peer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1" if keep_alive else "HTTP/1.0"

            def setup(self):
                super().setup()
                self._raw = bytearray()
                self.rfile = _TeeReader(self.rfile, self._raw)

            def do_GET(self):
                request = Request(self._raw, self.client_address)
                self._raw.clear()
                with peer._lock:
                    peer.requests.append(request)
                status, body = peer.answer(request)
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                if not keep_alive:
                    self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        if tls is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self._thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self._thread.start()

    def snapshot(self):
        with self._lock:
            return list(self.requests)

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def peer():
    servers = []

    def make(**kwargs):
        server = HttpSmscPeer(**kwargs)
        servers.append(server)
        return server

    yield make
    for server in servers:
        server.close()


def self_signed_certificate(directory):
    """A throw-away certificate and key for 127.0.0.1, made by openssl."""
    cert = pathlib.Path(directory) / "peer-cert.pem"
    key = pathlib.Path(directory) / "peer-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return str(cert), str(key)
