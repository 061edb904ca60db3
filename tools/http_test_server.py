#!/usr/bin/python3
"""A scripted HTTP/1.1 server (and proxy) on loopback for the HTTP client tests.

Usage: http_test_server.py DIR [--tls]

Listens on a free port of 127.0.0.1 and writes it to DIR/port. Every request
is appended to DIR/requests.log before it is answered, as one line:
"<client port> <hexadecimal of the request bytes as received>", so a test can
check the exact bytes and which TCP connection carried them.

With --tls it also makes a self-signed certificate in DIR and runs
"openssl s_server -WWW" on another free port (written to DIR/tls_port)
serving the files of DIR/www.

Paths (an absolute "http://host:port/..." target, as sent to a proxy, is
routed by its path):
  /quit                 stop everything
  /text                 200 with Content-Length
  /chunked              200, body in two chunks
  /chunked-bad          a chunk-size line that is not hexadecimal
  /chunked-cut          one chunk, then the connection closes
  /chunked-bigsize      a chunk size that does not fit in 64 bits
  /continue             100 Continue, then 200
  /close-ended          200 without Content-Length, ended by closing
  /short                Content-Length larger than what is sent, then close
  /huge-length          Content-Length far beyond any sane response
  /status/NNN           that status with a small body
  /big/N                200 with a body of N bytes
  /redir/N              302 to /redir/N-1 on the Host of the request; 200 at 0
  /to-localhost/REST    302 to http://localhost:<port>/REST
  /to-relative          302 to /text
  /sub/to-sibling       302 to "sibling?x=1" (relative: /sub/sibling?x=1)
  /sub/sibling          200 "sibling"
  /no-content           204 without a body, connection kept open
  /keep                 200, connection kept open
  /keep-then-drop       200, kept open; the next request on it is dropped
  /keep-closing         200 with "Connection: close", then close
  /trickle              200 whose 40-byte body comes a byte every 0.25 s
  /keep-then-close      200 without "Connection: close", then close
POST is answered as GET on the same path, its body read (and logged) first.
CONNECT host:port answers 200 and tunnels to host:port.
"""

import http.server
import os
import select
import socket
import socketserver
import subprocess
import sys
import threading
import time

LOG_LOCK = threading.Lock()


class RecordingReader:
    """Wraps the request stream and keeps the bytes read since start()."""

    def __init__(self, raw):
        self.raw = raw
        self.data = bytearray()

    def start(self):
        self.data = bytearray()

    def readline(self, *args):
        line = self.raw.readline(*args)
        self.data += line
        return line

    def read(self, *args):
        chunk = self.raw.read(*args)
        self.data += chunk
        return chunk

    def close(self):
        self.raw.close()


def response(status, body=b"", headers=(), length=True):
    reason = {100: "Continue", 200: "OK", 204: "No Content", 302: "Found",
              404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
    lines = ["HTTP/1.1 %d %s" % (status, reason)]
    lines += list(headers)
    if length:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    drop_next = False

    def setup(self):
        super().setup()
        self.rfile = RecordingReader(self.rfile)

    def handle_one_request(self):
        self.rfile.start()
        super().handle_one_request()

    def log_message(self, *args):
        pass

    def record(self):
        line = "%d %s\n" % (self.client_address[1], bytes(self.rfile.data).hex())
        with LOG_LOCK:
            with open(os.path.join(self.server.directory, "requests.log"), "a") as log:
                log.write(line)

    def send_raw(self, data, close):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = close

    def route(self):
        path = self.path
        if path.lower().startswith("http://"):
            slash = path.find("/", 7)
            path = path[slash:] if slash >= 0 else "/"
        return path

    def do_GET(self):
        self.record()
        if self.drop_next:
            self.close_connection = True
            return
        path = self.route()
        port = self.server.server_address[1]
        if path == "/quit":
            self.send_raw(response(200, b"bye"), True)
            threading.Thread(target=self.server.shutdown).start()
        elif path.startswith("/text"):
            self.send_raw(response(200, b"hello", ["Content-Type: text/plain"]), False)
        elif path == "/chunked":
            self.send_raw(response(200, headers=["Transfer-Encoding: chunked"], length=False)
                          + b"5\r\nHello\r\n7;ext=1\r\n, world\r\n0\r\n\r\n", False)
        elif path == "/chunked-bad":
            self.send_raw(response(200, headers=["Transfer-Encoding: chunked"], length=False)
                          + b"zz\r\nabc\r\n0\r\n\r\n", True)
        elif path == "/chunked-cut":
            self.send_raw(response(200, headers=["Transfer-Encoding: chunked"], length=False)
                          + b"5\r\nHello\r\n", True)
        elif path == "/chunked-bigsize":
            self.send_raw(response(200, headers=["Transfer-Encoding: chunked"], length=False)
                          + b"10000000000000005\r\nHello\r\n0\r\n\r\n", True)
        elif path == "/continue":
            self.send_raw(response(100, length=False)
                          + response(200, b"real", ["Content-Type: text/x-real"]), False)
        elif path == "/close-ended":
            self.send_raw(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close", True)
        elif path == "/short":
            self.send_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", True)
        elif path == "/huge-length":
            self.send_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx", False)
        elif path.startswith("/big/"):
            self.send_raw(response(200, b"x" * int(path[5:])), False)
        elif path.startswith("/status/"):
            status = int(path[8:])
            self.send_raw(response(status, b"status %d" % status), False)
        elif path.startswith("/redir/"):
            left = int(path[7:])
            if left == 0:
                self.send_raw(response(200, b"arrived"), False)
            else:
                host = self.headers.get("Host", "127.0.0.1:%d" % port)
                self.send_raw(response(302, headers=["Location: http://%s/redir/%d" % (host, left - 1)]),
                              False)
        elif path.startswith("/to-localhost/"):
            target = "http://localhost:%d/%s" % (port, path[len("/to-localhost/"):])
            self.send_raw(response(302, headers=["Location: " + target]), False)
        elif path == "/to-relative":
            self.send_raw(response(302, headers=["Location: /text"]), False)
        elif path == "/sub/to-sibling":
            self.send_raw(response(302, headers=["Location: sibling?x=1"]), False)
        elif path.startswith("/sub/sibling"):
            self.send_raw(response(200, b"sibling"), False)
        elif path == "/no-content":
            self.send_raw(b"HTTP/1.1 204 No Content\r\n\r\n", False)
        elif path == "/keep":
            self.send_raw(response(200, b"kept"), False)
        elif path == "/keep-then-drop":
            self.send_raw(response(200, b"kept"), False)
            self.drop_next = True
        elif path == "/keep-then-close":
            self.send_raw(response(200, b"kept"), True)
        elif path == "/keep-closing":
            self.send_raw(response(200, b"closing", ["Connection: close"]), True)
        elif path == "/trickle":
            self.send_raw(b"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n", True)
            try:
                for _ in range(40):
                    time.sleep(0.25)
                    self.send_raw(b"x", True)
            except OSError:
                pass  # the client gave up
        else:
            self.send_raw(response(404, b"no such path"), False)

    def do_POST(self):
        # The body is read first, so the log holds the whole request.
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length > 0:
            self.rfile.read(length)
        self.do_GET()

    def do_CONNECT(self):
        self.record()
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.send_raw(response(502, b"no upstream"), True)
            return
        self.send_raw(b"HTTP/1.1 200 Connection established\r\n\r\n", True)
        client = self.connection
        peers = {client: upstream, upstream: client}
        try:
            while True:
                ready, _, _ = select.select(list(peers), [], [], 30)
                if not ready:
                    break
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    peers[s].sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def publish(directory, name, text):
    temporary = os.path.join(directory, "." + name + ".tmp")
    with open(temporary, "w") as f:
        f.write(text)
    os.rename(temporary, os.path.join(directory, name))


def start_tls(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    www = os.path.join(directory, "www")
    os.makedirs(www, exist_ok=True)
    with open(os.path.join(www, "hello.txt"), "w") as f:
        f.write("secure hello")
    port = free_port()
    child = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port,
                              "-cert", cert, "-key", key, "-WWW"],
                             cwd=www, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    for line in child.stdout:
        if line.startswith("ACCEPT"):
            break
    # Keep draining its output so it never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in child.stdout], daemon=True).start()
    publish(directory, "tls_port", str(port))
    return child


def main():
    directory = sys.argv[1]
    tls = "--tls" in sys.argv[2:]
    server = Server(("127.0.0.1", 0), Handler)
    server.directory = directory
    child = start_tls(directory) if tls else None
    publish(directory, "port", str(server.server_address[1]))
    try:
        server.serve_forever()
    finally:
        server.server_close()
        if child is not None:
            child.kill()
            child.wait()


if __name__ == "__main__":
    main()
