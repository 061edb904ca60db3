"""Black-box tests of the gateway's HTTPS port: submissions over TLS (curl
and openssl s_client), the redirects of plain requests to HTTPS, a client
that fails the handshake, and one that stops inside a TLS record."""

import os
import socket
import ssl
import subprocess

import pytest

from conftest import free_port, wait_until
from web_helpers import curl, queue_files

QUERY = "?PhoneNumber=447700900123&Text=Hello"


@pytest.fixture
def certificate(data_dir):
    """A self-signed server certificate and key where ferlo looks for them."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                    "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", str(data_dir / "SSLKEY.PEM"),
                    "-out", str(data_dir / "SSLCERT.PEM")],
                   check=True, capture_output=True)


def start_with_ssl(start_orviks, **orvik):
    ssl_port = free_port()
    values = {"WebPortSSL": str(ssl_port), "SeparateUserQueues": "No"}
    values.update(orvik)
    gateway = start_orviks(orvik={"ORVIK": values})
    gateway.wait_for(f"SSL Web server started on port number {ssl_port}")
    return gateway, ssl_port


def test_https_port_serves_submissions(start_orviks, data_dir, certificate):
    gateway, ssl_port = start_with_ssl(start_orviks)
    reply = curl(f"https://127.0.0.1:{ssl_port}/{QUERY}", "-k")
    assert reply.status == 200 and "Message Submitted" in reply.text

    request = f"GET /{QUERY}&Sender=Tls HTTP/1.0\r\n\r\n".encode()
    result = subprocess.run(["openssl", "s_client", "-quiet", "-connect", f"127.0.0.1:{ssl_port}"],
                            input=request, capture_output=True, timeout=30, check=False)
    assert b"HTTP/1.0 200 OK" in result.stdout and b"Message Submitted" in result.stdout
    assert len(queue_files(data_dir)) == 2

    # Plain requests still work; only /ADMIN is sent to HTTPS.
    assert curl(f"http://127.0.0.1:{gateway.web_port}/{QUERY}").status == 200
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/ADMIN/USERS",
                 "-H", "Host: gw.example.com:8800")
    assert reply.status == 302
    assert reply.header("Location") == f"https://gw.example.com:{ssl_port}/ADMIN"


def test_ssl_redirect_sends_plain_requests_to_https(start_orviks, certificate):
    gateway, ssl_port = start_with_ssl(start_orviks, SSLRedirect="Yes")
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/{QUERY}", "-H", "Host: gw.example.com")
    assert reply.status == 302
    assert reply.header("Location") == f"https://gw.example.com:{ssl_port}/"
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/{QUERY}", "-H", "Host:")
    assert reply.status == 403
    assert "SSL must be used to access this server" in reply.text
    assert curl(f"https://127.0.0.1:{ssl_port}/{QUERY}", "-k").status == 200


def test_failed_handshake_is_logged_and_closed(start_orviks, data_dir, certificate):
    gateway, ssl_port = start_with_ssl(start_orviks)
    with socket.create_connection(("127.0.0.1", ssl_port), timeout=20) as client:
        client.sendall(b"GET / HTTP/1.0\r\n\r\n")
        try:
            while client.recv(4096):
                pass
        except ConnectionResetError:
            pass
    assert wait_until(lambda: "ThreadProcessSSLConnection: " in gateway.stderr_text())
    assert "Processing connection from" not in gateway.stderr_text()
    # The port goes on serving.
    assert curl(f"https://127.0.0.1:{ssl_port}/{QUERY}", "-k").status == 200


def test_client_stopping_inside_a_record_does_not_hold_the_stop(start_orviks, certificate):
    gateway, ssl_port = start_with_ssl(start_orviks)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", ssl_port), timeout=20) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            # The header of an application-data record of 64 bytes, then only
            # ten of them, written under the session on the bare socket.
            bare = socket.socket(fileno=os.dup(tls.fileno()))
            bare.sendall(b"\x17\x03\x03\x00\x40" + b"\x00" * 10)
            assert wait_until(lambda: "Processing connection from" in gateway.stderr_text())
            gateway.request_stop()
            assert gateway.wait_exit(timeout=60) == 0
            bare.close()
