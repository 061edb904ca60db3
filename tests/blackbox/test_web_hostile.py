"""Black-box tests of the web port against hostile clients: requests that
smuggle parameters behind their body, texts and dates that decode to
nothing real, unknown methods, script links, partial acceptance when the
queue's disk fills, unfinished header blocks, connection floods and
password guessing. Raw sockets and curl on loopback."""

import base64
import re
import socket
import ssl
import subprocess
import time

import pytest

from conftest import fire_and_close, free_port, load_fell_back, read_debug_log, threads_and_fds, wait_until
from web_helpers import Reply, curl, queue_files, read_lines

NUMBER = "447700900123"


def raw_request(gateway, data, timeout=30):
    """Sends data as it stands and reads the reply to the close."""
    with socket.create_connection(("127.0.0.1", gateway.web_port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while chunk := s.recv(65536):
            chunks.append(chunk)
    return Reply(b"".join(chunks))


@pytest.fixture
def gateway(start_orviks):
    return start_orviks(orvik={"ORVIK": {"MessageIDPrefix": "W", "SeparateUserQueues": "No"}})


def post(body, length=None, extra=b""):
    length = len(body) if length is None else length
    return (b"POST / HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % length) + body + extra


# (request, expected status, text in the reply, expected Data= lines queued)
PARSING = [
    # Bytes behind Content-Length never become parameters.
    (post(b"PhoneNumber=1&Text=short", length=len(b"PhoneNumber=1&Text=short"),
          extra=b"&Sender=Smuggled"), 200, "Message Submitted", ["Data=short"]),
    # A pipelined second request does not fill the first one's parameters:
    # the first, without a text, is refused.
    (b"GET /?PhoneNumber=1 HTTP/1.0\r\n\r\nGET /?Text=second HTTP/1.0\r\n\r\n",
     400, "no text or data given", []),
    # A body cut to its Content-Length loses the recipient that follows.
    (post(b"Text=abc&PhoneNumber=1", length=8), 404, "", []),
    (b"GET /?PhoneNumber=1&Text=%00abc HTTP/1.0\r\n\r\n", 400,
     "Text/Data parameter (empty after decoding)", []),
    (b"GET /?PhoneNumber=1&Data=%00 HTTP/1.0\r\n\r\n", 400,
     "Text/Data parameter (empty after decoding)", []),
    (b"GET /?PhoneNumber=1&Text=x&DelayUntil=9999-99-99%2099:99 HTTP/1.0\r\n\r\n", 400,
     "DelayUntil (not a real date", []),
    (b"GET /?PhoneNumber=1&Text=x&DelayUntil=2031-02-29%2010:00 HTTP/1.0\r\n\r\n", 400,
     "DelayUntil (not a real date", []),
    (b"GET /?PhoneNumber=1&Text=x&ContinueURL=javascript:alert(1) HTTP/1.0\r\n\r\n", 400,
     "ContinueURL (http and https only)", []),
    (b"GET /?PhoneNumber=1&Text=x&ContinueURL=data:text/html,x%3A%2F%2F HTTP/1.0\r\n\r\n", 400,
     "ContinueURL (http and https only)", []),
    (b"GET /?PhoneNumber=1&Text=x&ContinueURL=https://example.com/ HTTP/1.0\r\n\r\n", 200,
     'href="https://example.com/"', ["Data=x"]),
    (b"DELETE /?PhoneNumber=1&Text=x HTTP/1.0\r\n\r\n", 405, "", []),
    (b"PUT /?PhoneNumber=1&Text=x HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405, "", []),
    (b"HEAD / HTTP/1.0\r\n\r\n", 405, "", []),
    (b"get /?PhoneNumber=1&Text=lower HTTP/1.0\r\n\r\n", 200, "Message Submitted", ["Data=lower"]),
    # A request whose end is not agreed on is refused whole.
    (b"POST / HTTP/1.0\r\nContent-Length: 13\r\nContent-Length: 0\r\n\r\n"
     b"PhoneNumber=1&Text=smuggled", 400, "", []),
    (b"POST / HTTP/1.0\r\nContent-Length: 1e3\r\n\r\nPhoneNumber=1&Text=x", 400, "", []),
    # What cannot be sent whole is refused, not sent cut: a text past its
    # 8192 bytes, as given or once converted to UTF-8, and data past its
    # 8192 digits.
    (post(b"PhoneNumber=1&Text=" + b"a" * 8193), 400,
     "Text/Data parameter (longer than 8192 bytes)", []),
    (post(b"PhoneNumber=1&charset=iso-8859-1&Text=" + b"%E9" * 5000), 400,
     "Text/Data parameter (longer than 8192 bytes)", []),
    (post(b"PhoneNumber=1&Data=" + b"0A" * 4097), 400,
     "Text/Data parameter (longer than 8192 bytes)", []),
    # Within 8192 bytes, but 8000 escape pairs need 105 parts: refused
    # whole, where it used to leave as 100 parts with the rest dropped.
    (post(b"PhoneNumber=1&Text=" + b"%5B" * 8000), 400,
     "Text/Data parameter (longer than 100 parts)", []),
]


PARSING_IDS = ["behind_length", "pipelined", "cut_body", "text_nul", "data_nul", "month_99",
               "february_29", "javascript_url", "data_url", "https_url", "delete", "put", "head",
               "lower_case_get", "two_lengths", "length_not_a_number", "text_past_8192",
               "text_past_8192_as_utf8", "data_past_8192", "text_past_100_parts"]


@pytest.mark.parametrize("request_bytes, status, text, data", PARSING, ids=PARSING_IDS)
def test_parameters_come_only_from_the_request_and_are_checked(gateway, data_dir, request_bytes,
                                                               status, text, data):
    reply = raw_request(gateway, request_bytes)
    assert reply.status == status, reply.text
    assert text in reply.text
    if status == 405:
        assert reply.header("Allow") == "GET, POST"
    names = queue_files(data_dir)
    lines = [read_lines(data_dir / "Q" / n) for n in names]
    assert [next(l for l in f if l.startswith("Data=")) if any(l.startswith("Data=") for l in f)
            else "Data=" for f in lines] == data
    for f in lines:
        assert "Sender=Smuggled" not in f
    assert not (data_dir / "Q" / "DELAYQ").exists() or not any(
        p.name.startswith("9999") for p in (data_dir / "Q" / "DELAYQ").iterdir())


@pytest.fixture
def small_queue_disk(data_dir, small_disk):
    """Q/ on a file system of its own with room for a few files only: the
    disk fills part-way through a submission."""
    return small_disk(data_dir / "Q", "size=1m,nr_inodes=9")


def test_partly_queued_submission_is_an_error_listing_what_was_queued(gateway, data_dir,
                                                                      small_queue_disk):
    recipients = [f"4477009{n:05d}" for n in range(40)]
    reply = curl(f"http://127.0.0.1:{gateway.web_port}/?Text=hi&PhoneNumber=" +
                 ",".join(recipients))
    assert reply.status == 500
    assert "Message Submitted" not in reply.text
    listed = re.findall(r"MessageID=([^,]+), Recipient=([0-9]+)", reply.text)
    on_disk = queue_files(data_dir)
    assert 0 < len(listed) < len(recipients)
    assert sorted(name for name, _ in listed) == on_disk
    assert f"{len(recipients) - len(listed)} of {len(recipients)} recipients could not be " \
           "queued." in reply.text
    assert all(number in recipients for _, number in listed)


def test_header_block_past_its_cap_is_answered_431(gateway, data_dir):
    # A header block that never ends is refused once it passes 64 KB, in
    # whatever pieces it comes, without waiting for the idle limit.
    with socket.create_connection(("127.0.0.1", gateway.web_port), timeout=20) as s:
        s.sendall(b"GET /?PhoneNumber=1&Text=x HTTP/1.0\r\nX-Filler: ")
        for _ in range(70):
            s.sendall(b"a" * 1024)
        chunks = []
        while chunk := s.recv(65536):
            chunks.append(chunk)
    assert Reply(b"".join(chunks)).status == 431
    # One that ends in one piece past the cap likewise; one just below it,
    # and a body past it, are served.
    big = b"X-Filler: " + b"a" * (66 * 1024) + b"\r\n"
    assert raw_request(gateway, b"GET / HTTP/1.0\r\n" + big + b"\r\n").status == 431
    near = b"X-Filler: " + b"a" * (60 * 1024) + b"\r\n"
    assert raw_request(gateway, b"GET /?PhoneNumber=1&Text=near HTTP/1.0\r\n" + near +
                       b"\r\n").status == 200
    body = b"PhoneNumber=2&Text=" + b"b" * 100 + b"&Pad=" + b"c" * (100 * 1024)
    assert raw_request(gateway, post(body)).status == 200
    assert len(queue_files(data_dir)) == 2


def chunked(head, body, size=7):
    """A request with the body in chunks of size bytes."""
    pieces = [body[i:i + size] for i in range(0, len(body), size)]
    return head + b"Transfer-Encoding: chunked\r\n\r\n" + \
        b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"


def test_a_chunked_form_is_read_as_its_parameters(gateway, data_dir):
    head = (b"POST / HTTP/1.1\r\nHost: gw\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\n")
    reply = raw_request(gateway, chunked(head, b"PhoneNumber=447700900123&Text=in%20chunks"))
    assert reply.status == 200 and "Message Submitted" in reply.text, reply.status_line
    [name] = queue_files(data_dir)
    assert "Data=in chunks" in read_lines(data_dir / "Q" / name)


def test_an_endless_chunked_body_is_not_read_past_the_request_bound(start_orviks, data_dir):
    """A chunked body that never ends, with wrong credentials: the gateway
    stops reading it at the 32 MB of a request and closes the connection."""
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record("anna", "secret"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes",
                                            "SeparateUserQueues": "No"}})
    limit, sent = 32 * 1024 * 1024, 0
    chunk = b"ffff\r\n" + b"x" * 0xFFFF + b"\r\n"
    with socket.create_connection(("127.0.0.1", gateway.web_port), timeout=30) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
        s.sendall(b"POST /?User=anna&Password=wrong HTTP/1.1\r\nHost: gw\r\n"
                  b"Transfer-Encoding: chunked\r\n\r\n")
        try:
            while sent < 5 * limit:
                s.sendall(chunk)
                sent += len(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
    # What it read, and what the kernel's buffers held for it when it closed.
    assert sent < 2 * limit + 8 * 1024 * 1024, sent
    gateway.wait_for_log("Request too large")
    read = int(re.search(r"Request too large - (\d+) bytes received", read_debug_log(data_dir)).group(1))
    assert limit < read <= limit + 1
    assert queue_files(data_dir) == []


def closed_by_server(s):
    """True once the gateway has closed s without a reply; None while open."""
    s.setblocking(False)
    try:
        data = s.recv(1)
    except BlockingIOError:
        return None
    except ConnectionResetError:
        return True
    return data == b""


def open_partial(port, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
    s.sendall(b"GET /?PhoneNumber=1&Text=held HTTP/1.0\r\n")
    return s


def test_connections_past_the_caps_are_closed_at_once(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No", "Debug": "Yes",
                                            "MaxConnectionsPerAddress": "5",
                                            "MaxConnectionsPerPort": "8"}})
    port = gateway.web_port
    # From one address: five are served, the rest closed unanswered.
    first = [open_partial(port) for _ in range(12)]
    assert wait_until(lambda: sum(bool(closed_by_server(s)) for s in first) == 7)
    # From another address the port's cap (8) leaves room for three.
    second = [open_partial(port, "127.0.0.2") for _ in range(6)]
    assert wait_until(lambda: sum(bool(closed_by_server(s)) for s in second) == 3)
    held = [s for s in first + second if closed_by_server(s) is None]
    assert len(held) == 8
    gateway.wait_for_log("Too many connections - refused 127.0.0.2")
    # The held ones are still served; afterwards there is room again.
    for s in held:
        s.setblocking(True)
        s.sendall(b"\r\n")
        assert Reply(b"".join(iter(lambda: s.recv(65536), b""))).status == 200
        s.close()
    for s in first + second:
        s.close()
    assert raw_request(gateway, b"GET /?PhoneNumber=1&Text=after HTTP/1.0\r\n\r\n").status == 200
    assert len(queue_files(data_dir)) == 9


def test_an_address_holding_nothing_is_served_past_a_full_port(start_orviks, data_dir):
    """Two addresses hold the port's 20 connections: a client from an
    address that holds none is still served, up to a reserve of a tenth of
    the port; a second connection of such an address is not."""
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No", "Debug": "Yes",
                                            "MaxConnectionsPerAddress": "10",
                                            "MaxConnectionsPerPort": "20"}})
    port = gateway.web_port
    sockets = {}

    def settled(source):
        """Whether each connection of source was taken in (its thread has
        logged it) or closed unanswered."""
        taken = read_debug_log(data_dir).count(f"Processing connection from {source}...")
        return taken + sum(bool(closed_by_server(s)) for s in sockets[source]) == len(sockets[source])
    for source, count in [("127.0.0.2", 10), ("127.0.0.3", 10), ("127.0.0.4", 2), ("127.0.0.5", 1),
                          ("127.0.0.6", 1)]:
        sockets[source] = [open_partial(port, source) for _ in range(count)]
        # Taken in (or refused) before the next address's.
        assert wait_until(lambda: settled(source)), source
    served = {source: 0 for source in sockets}

    def count_served():
        for source, mine in sockets.items():
            served[source] = sum(closed_by_server(s) is None for s in mine)
        return served == {"127.0.0.2": 10, "127.0.0.3": 10, "127.0.0.4": 1, "127.0.0.5": 1, "127.0.0.6": 0}
    assert wait_until(count_served), served
    for mine in sockets.values():
        for s in mine:
            if closed_by_server(s) is None:
                s.setblocking(True)
                s.sendall(b"\r\n")
                assert Reply(b"".join(iter(lambda: s.recv(65536), b""))).status == 200
            s.close()


def test_slow_declared_bodies_leave_the_budget_to_a_submission(start_orviks, data_dir):
    """Four POSTs declare bodies of nearly the largest size and send a byte
    of them: they hold only what they sent of the bodies' shared budget, so
    a 2 MB submission beside them is queued, not answered 503."""
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No", "Debug": "Yes"}})
    declared = 32 * 1024 * 1024 - 4096  # four of them fill the budget
    slow = []
    try:
        for n in range(4):
            source = f"127.0.0.{40 + n}"
            s = socket.create_connection(("127.0.0.1", gateway.web_port), timeout=20,
                                         source_address=(source, 0))
            s.sendall(post(b"x", length=declared))
            slow.append(s)
            gateway.wait_for_log(f"Processing connection from {source}")
        body = b"PhoneNumber=447700900123&Text=budget&Pad=" + b"p" * (2 * 1024 * 1024)
        reply = raw_request(gateway, post(body))
        assert reply.status == 200 and "Message Submitted" in reply.text, reply.status_line
        assert len(queue_files(data_dir)) == 1
    finally:
        for s in slow:
            s.close()


def trickle_until_closed(s, limit=120):
    """Sends one header byte a second until the gateway closes s; the number
    of bytes it took, or None when it kept the connection open."""
    s.settimeout(1)
    for sent in range(limit):
        try:
            s.sendall(b"a")
            if s.recv(1) == b"":
                return sent
        except socket.timeout:
            continue
        except (BrokenPipeError, ConnectionResetError):
            return sent
    return None


def test_a_trickling_request_is_closed_at_the_total_time_limit(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"WebRequestTimeLimit": "3", "Debug": "Yes"}})
    with socket.create_connection(("127.0.0.1", gateway.web_port), timeout=30) as s:
        s.sendall(b"GET / HTTP/1.0\r\nX-Slow: ")
        assert trickle_until_closed(s) is not None
    gateway.wait_for_log("Request time limit reached")


def test_a_trickling_request_over_tls_is_closed_at_the_total_time_limit(start_orviks, data_dir):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec",
                    "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=localhost", "-keyout", str(data_dir / "SSLKEY.PEM"),
                    "-out", str(data_dir / "SSLCERT.PEM")], check=True, capture_output=True)
    ssl_port = free_port()
    gateway = start_orviks(orvik={"ORVIK": {"WebPortSSL": str(ssl_port),
                                            "WebRequestTimeLimit": "3", "Debug": "Yes"}})
    gateway.wait_for(f"SSL Web server started on port number {ssl_port}")
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", ssl_port), timeout=30) as raw:
        with context.wrap_socket(raw) as s:
            s.sendall(b"GET / HTTP/1.0\r\nX-Slow: ")
            assert trickle_until_closed(s) is not None
    gateway.wait_for_log("Request time limit reached")


def login_request(gateway, user, password, source):
    """Starts a request with Basic authorisation from source; the socket."""
    import base64
    s = socket.create_connection(("127.0.0.1", gateway.web_port), timeout=60,
                                 source_address=(source, 0))
    token = base64.b64encode(f"{user}:{password}".encode()).decode()
    s.sendall(f"GET /?PhoneNumber=1&Text=x HTTP/1.0\r\nAuthorization: Basic {token}\r\n\r\n"
              .encode())
    return s


def reply_of(s):
    s.setblocking(True)
    reply = Reply(b"".join(iter(lambda: s.recv(65536), b"")))
    s.close()
    return reply


def test_failed_logins_are_counted_per_address_and_account(start_orviks, data_dir):
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record("anna", "secret"), account_record("mallory", "pw"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes",
                                            "SeparateUserQueues": "No"}})
    guesser = "127.0.0.2"
    for n, password in enumerate(["guess1", "guess2"], 1):
        assert reply_of(login_request(gateway, "anna", password, guesser)).status == 401
        gateway.wait_for_log(f"Failed login for anna from {guesser} - {n} s delay")
    # While the third guess's refusal is held back, every other login from
    # that address is refused at once without being checked, even with the
    # right password; from another address the right password gets in at
    # once (passwords compared without regard to case), and starts anna's
    # count again.
    waiting = login_request(gateway, "anna", "guess3", guesser)
    gateway.wait_for_log(f"Failed login for anna from {guesser} - 3 s delay")
    started = time.monotonic()
    assert reply_of(login_request(gateway, "anna", "secret", guesser)).status == 401
    assert time.monotonic() - started < 2
    gateway.wait_for_log(f"Login for anna from {guesser} refused unchecked")
    assert reply_of(login_request(gateway, "anna", "SECRET", "127.0.0.5")).status == 200
    # Another account's login from the guessing address (the same NAT) is
    # checked as usual.
    assert reply_of(login_request(gateway, "mallory", "pw", guesser)).status == 200
    assert closed_by_server(waiting) is None, "the delay ended before the other requests"
    assert reply_of(waiting).status == 401
    # The guesser's own account logging in does not clear the address's count.
    assert reply_of(login_request(gateway, "mallory", "pw", guesser)).status == 200
    login_request(gateway, "anna", "guess4", guesser).close()
    gateway.wait_for_log(f"Failed login for anna from {guesser} - 4 s delay")
    # Guesses at anna from a new address go on from anna's count.
    login_request(gateway, "anna", "guess5", "127.0.0.3").close()
    gateway.wait_for_log("Failed login for anna from 127.0.0.3 - 2 s delay")
    assert reply_of(login_request(gateway, "ANNA", "Secret", "127.0.0.4")).status == 200
    assert reply_of(login_request(gateway, "localsystem", "YOLN", "127.0.0.1")).status == 200


def test_parallel_guesses_from_one_address_are_checked_one_at_a_time(start_orviks, data_dir):
    """Guesses at anna from five addresses at once raise her count; then 40
    logins at once from a sixth address, the right password among them: one
    is checked, and while its refusal waits the other 39 get 401 at once,
    the right one too, unchecked. The owner from another address gets in."""
    import threading
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record("anna", "secret"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes",
                                            "SeparateUserQueues": "No"}})
    warmers = [login_request(gateway, "anna", "warm", f"127.0.0.{20 + n}") for n in range(5)]
    for n in range(1, 6):
        gateway.wait_for_log(f"- {n} s delay")
    guesser = "127.0.0.2"
    first = login_request(gateway, "anna", "guess0", guesser)
    gateway.wait_for_log(f"Failed login for anna from {guesser} - 6 s delay")
    answers = {}

    def login(n):
        started = time.monotonic()
        reply = reply_of(login_request(gateway, "anna", "secret" if n == 25 else f"guess{n}", guesser))
        answers[n] = (reply.status, time.monotonic() - started)
    threads = [threading.Thread(target=login, args=(n,)) for n in range(1, 40)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted({status for status, _ in answers.values()}) == [401]
    assert max(seconds for _, seconds in answers.values()) < 4, answers
    log = read_debug_log(data_dir)
    assert log.count(f"Failed login for anna from {guesser} - ") == 1
    assert log.count(f"Login for anna from {guesser} refused unchecked ") == 39
    assert reply_of(login_request(gateway, "anna", "secret", "127.0.0.3")).status == 200
    assert reply_of(first).status == 401
    for s in warmers:
        s.close()


def test_a_held_refusal_whose_client_left_frees_its_connection(start_orviks, data_dir):
    """Eight wrong logins at once from eight addresses wait 1 to 8 s for
    their refusals; their clients leave. The gateway lets them go at once,
    so a new client's ten connections at once all fit the port's ten."""
    import threading
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record("anna", "secret"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes",
                                            "SeparateUserQueues": "No",
                                            "MaxConnectionsPerPort": "10",
                                            "MaxConnectionsPerAddress": "10"}})
    def served():
        return read_debug_log(data_dir).count("Request processing complete")
    before = served()
    guesses = [login_request(gateway, "anna", "guess", f"127.0.0.{20 + n}") for n in range(8)]
    for n in range(1, 9):
        gateway.wait_for_log(f"- {n} s delay")
    left = time.monotonic()
    for s in guesses:
        s.close()
    assert wait_until(lambda: served() == before + 8, timeout=3)
    assert time.monotonic() - left < 3
    statuses = []

    def submit(n):
        statuses.append(reply_of(login_request(gateway, "anna", "secret", "127.0.0.9")).status)
    threads = [threading.Thread(target=submit, args=(n,)) for n in range(10)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert statuses == [200] * 10


def test_guesses_whose_clients_left_free_their_threads_while_others_wait(start_orviks, data_dir):
    """Ten addresses guess with a made-up name on every request. Each keeps
    its two slowest wrong answers waited for (20 s and more), and fires 20
    more guesses that it drops after 50 ms. The dropped ones, queued behind
    their address's held answers, end at once: the gateway's threads and
    descriptors fall back within seconds, and the owner of an account logs
    in promptly from her own address all along."""
    import concurrent.futures
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record("anna", "secret"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes", "SeparateUserQueues": "No"}})
    port = gateway.web_port
    guessers = [f"127.1.0.{n}" for n in range(1, 11)]

    def guess(source, n):
        token = base64.b64encode(f"madeup{source}x{n}:guess".encode()).decode()
        return (f"GET /?PhoneNumber=1&Text=x HTTP/1.0\r\nAuthorization: Basic {token}\r\n\r\n"
                .encode())

    def owner_logs_in():
        started = time.monotonic()
        assert reply_of(login_request(gateway, "anna", "secret", "127.0.0.9")).status == 200
        return time.monotonic() - started

    with concurrent.futures.ThreadPoolExecutor(50) as pool:
        # Each address's count rises to 20: its next wrong answers wait 21 s
        # and 22 s.
        list(pool.map(lambda job: fire_and_close(port, *job),
                      [(source, guess(source, n)) for source in guessers for n in range(20)]))
        patient = []
        for source in guessers:
            for n in (20, 21):
                s = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
                s.sendall(guess(source, n))
                patient.append(s)
        assert wait_until(lambda: sum(read_debug_log(data_dir).count(f" - {n} s delay") for n in (21, 22)) == 20)
        before = threads_and_fds(gateway.pid)
        assert owner_logs_in() < 2
        burst = [pool.submit(fire_and_close, port, source, guess(source, n))
                 for n in range(22, 42) for source in guessers]
        assert wait_until(lambda: sum(f.done() for f in burst) >= len(burst) // 2, 20)
        took = owner_logs_in()
        for f in burst:
            f.result()
    assert took < 2, took
    # The 20 patient answers still hold theirs; the 200 dropped ones do not.
    assert load_fell_back(gateway.pid, before) is None, before
    assert owner_logs_in() < 2
    for s in patient:
        s.close()


def test_a_client_meeting_the_challenge_first_gets_in_at_once(start_orviks, data_dir):
    """curl --anyauth asks without credentials, meets the 401 challenge and
    asks again with them: neither is a failed login, and the second gets in
    at once, each time."""
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record("anna", "secret"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes", "SeparateUserQueues": "No"}})
    for n in range(3):
        started = time.monotonic()
        result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}",
                                 "--max-time", "5", "--anyauth", "-u", "anna:secret",
                                 f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=1&Text=n{n}"],
                                capture_output=True, text=True, timeout=10)
        assert result.stdout.split()[0] == "200", result
        assert time.monotonic() - started < 2
    assert len(queue_files(data_dir)) == 3
    assert "Failed login" not in read_debug_log(data_dir)


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    raise AssertionError("no VmHWM")


def send_and_read(port, head, body, chunk_size):
    """Sends head and body (in chunks of chunk_size when given, else as it
    stands) while reading; the reply, or None when the gateway closed
    without one. A refusal mid-body may break the sending off."""
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        try:
            s.sendall(head)
            if chunk_size:
                view = memoryview(body)
                for at in range(0, len(body), chunk_size):
                    piece = view[at:at + chunk_size]
                    s.sendall(b"%x\r\n" % len(piece))
                    s.sendall(piece)
                    s.sendall(b"\r\n")
                s.sendall(b"0\r\n\r\n")
            else:
                s.sendall(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        chunks = []
        try:
            while chunk := s.recv(65536):
                chunks.append(chunk)
        except ConnectionResetError:
            pass
    data = b"".join(chunks)
    return Reply(data) if data else None


@pytest.mark.parametrize("chunk_size", [0, 65536], ids=["content_length", "chunked"])
def test_many_large_submissions_at_once_stay_within_memory(start_orviks, data_dir, chunk_size):
    """80 clients upload a 6 MB form at once. The requests the gateway holds
    until answered stay within their shared bound: the gateway's peak memory
    stays well under 400 MB, each client is either served or told to come
    back later (503 with Retry-After), and a small submission still goes
    through afterwards."""
    import threading
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})
    boundary = b"b0undary"
    # A text field and an uploaded file, each half of the 6 MB.
    half = 3 * 1024 * 1024
    body = (b"--%s\r\nContent-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n%s\r\n"
            b"--%s\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\nlarge\r\n"
            b"--%s\r\nContent-Disposition: form-data; name=\"Note\"\r\n\r\n%s\r\n"
            b"--%s\r\nContent-Disposition: form-data; name=\"Photo\"; filename=\"p.bin\"\r\n\r\n%s\r\n"
            b"--%s--\r\n") % (boundary, NUMBER.encode(), boundary, boundary, b"n" * half,
                              boundary, b"f" * half, boundary)
    framing = (b"Transfer-Encoding: chunked\r\n" if chunk_size
               else b"Content-Length: %d\r\n" % len(body))
    head = (b"POST / HTTP/1.1\r\nHost: gw\r\nConnection: close\r\n"
            b"Content-Type: multipart/form-data; boundary=%s\r\n%s\r\n") % (boundary, framing)
    replies = [None] * 80

    def client(n):
        replies[n] = send_and_read(gateway.web_port, head, body, chunk_size)
    threads = [threading.Thread(target=client, args=(n,)) for n in range(len(replies))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    peak = peak_rss_mb(gateway.pid)
    served = [r for r in replies if r is not None and r.status == 200]
    later = [r for r in replies if r is not None and r.status == 503 and r.header("Retry-After")]
    assert len(served) + len(later) == len(replies), [r and r.status_line for r in replies]
    assert served and all("Message Submitted" in r.text for r in served)
    assert len(queue_files(data_dir)) == len(served)
    assert peak < 320, peak
    reply = raw_request(gateway, b"GET /?PhoneNumber=1&Text=after HTTP/1.0\r\n\r\n")
    assert reply.status == 200 and "Message Submitted" in reply.text, reply.status_line
