"""The view server's four-digit codes against guessing, from a real HTTP
client on an SMS route's view port: a wrong code is counted and its answer
held back whether it asks for the page or for a part (Ref=), and guesses
from many addresses at one number's code get a handful of checks between
them, then a "try again later" page until the number's lock is over."""

import concurrent.futures
import http.client
import time

from conftest import flood, free_port, load_fell_back, threads_and_fds, wait_until, write_ini
from mms_peers import port_answers

NUMBER = "%2B447700900002"
CODE = "0412"
LOCK_SECONDS = 4
LOCKED = "Too many wrong codes for this number: please try again later"


def start_view_server(start_quib, data_dir):
    """The relay with one SMS route's view server and one view laid out as
    the delivery writes it: its page and its text part unk1.txt. The view
    server's port and the relay."""
    views = data_dir / "MMSSMS"
    (views / "04" / "12" / "900002").mkdir(parents=True)
    (views / "LOGIN.HTM").write_text(
        "<html><!@@BeginIfError@@><p>@@ErrorMessage@@</p><!@@EndIfError@@>@@PhoneNumber@@</html>")
    (views / "04" / "12" / "900002.HTM").write_text("<html>Hello there</html>")
    (views / "04" / "12" / "900002.WML").write_text("<wml>Hello there</wml>")
    (views / "04" / "12" / "900002" / "unk1.txt").write_text("Hello there")
    (views / "04" / "12" / "900002.INI").write_bytes(
        b"[Message]\r\nSender=+447700900001\r\nRecipient=+447700900002\r\nStatus=Pending\r\n")
    port = free_port()
    (data_dir / "VASPOUT" / "VIEW").mkdir(parents=True)
    write_ini(data_dir / "VASPOUT" / "VIEW" / "VASP.INI",
              {"VASP": {"Protocol": "SMS"}, "MMSSMS": {"ServerPort": str(port)}})
    relay = start_quib(
        quib={"QUIB": {"WebPort": str(free_port()), "ViewCodeLockSeconds": str(LOCK_SECONDS)}})
    assert wait_until(lambda: port_answers(port), 20)
    return port, relay


def get(port, code, address="127.0.0.1", ref=""):
    """(status, body, seconds taken) of one request from address."""
    path = f"/?PhoneNumber={NUMBER}&Code={code}" + (f"&Ref={ref}" if ref else "")
    start = time.monotonic()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60, source_address=(address, 0))
    try:
        connection.request("GET", path)
        reply = connection.getresponse()
        return reply.status, reply.read().decode(), time.monotonic() - start
    finally:
        connection.close()


def test_a_wrong_code_for_a_part_is_held_back_as_for_the_page(start_quib, data_dir):
    port, _ = start_view_server(start_quib, data_dir)
    # A guesser's wrong code for the handset's text part is not found, and
    # only after its wait; its next guess waits longer (it was counted).
    status, _, took = get(port, "1234", "127.0.0.2", ref="unk1.txt")
    assert status == 404 and took >= 0.9, (status, took)
    status, body, took = get(port, "1235", "127.0.0.2")
    assert status == 200 and "Invalid Code" in body and took >= 1.9, (status, body, took)
    # The recipient's right code gets the part and the page at once, from
    # any address, and a part that is not there is only not found.
    for address, ref, want in (("127.0.0.3", "unk1.txt", (200, "Hello there")),
                               ("127.0.0.2", "unk1.txt", (200, "Hello there")),
                               ("127.0.0.3", "", (200, "<html>Hello there</html>")),
                               ("127.0.0.3", "none.txt", (404, ""))):
        status, body, took = get(port, CODE, address, ref=ref)
        assert (status, body) == want and took < 0.9, (address, ref, status, body, took)


def test_many_addresses_guessing_one_number_get_a_handful_of_checks(start_quib, data_dir):
    port, _ = start_view_server(start_quib, data_dir)
    # Twelve addresses guess at once, for the page or for its part: five
    # codes are checked (answered late as wrong), the others are refused
    # unchecked at once.
    guesses = [(f"127.0.1.{n}", f"{n:04d}", "unk1.txt" if n % 2 else "") for n in range(1, 13)]
    with concurrent.futures.ThreadPoolExecutor(len(guesses)) as pool:
        futures = [pool.submit(get, port, code, address, ref) for address, code, ref in guesses]
        assert wait_until(lambda: sum(f.done() for f in futures) >= 7, 20)
        # While the checked ones wait, the right code is refused too, from
        # any address, and a part is a temporary failure.
        locked = time.monotonic()
        status, body, _ = get(port, CODE, "127.0.0.9")
        assert status == 200 and LOCKED in body and "Hello there" not in body, (status, body)
        assert get(port, CODE, "127.0.0.9", ref="unk1.txt")[0] == 503
        answers = [f.result() for f in futures]
    checked = [a for a in answers if a[0] == 404 or "Invalid Code" in a[1]]
    refused = [a for a in answers if a[0] == 503 or LOCKED in a[1]]
    assert len(checked) == 5 and len(refused) == 7, answers
    assert all(a[2] >= 0.9 for a in checked) and all(a[2] < 0.9 for a in refused), answers
    # Once the lock is over the recipient's right code opens the page again.
    opened = []
    assert wait_until(lambda: opened.append(get(port, CODE, "127.0.0.9")) or "Hello there" in opened[-1][1], 20)
    assert time.monotonic() - locked >= LOCK_SECONDS - 2, opened


def test_guesses_whose_clients_left_free_their_threads_at_once(start_quib, data_dir):
    """Twenty addresses each fire 15 wrong codes at made-up numbers and drop
    them after 50 ms, as a guesser does that judges an answer by its
    lateness. Their answers, due 1 to 15 s late, go as their clients leave:
    the relay's threads and descriptors fall back within seconds, and the
    recipient's right code is answered at once all along."""
    port, relay = start_view_server(start_quib, data_dir)
    before = threads_and_fds(relay.pid)
    guesses = [(f"127.2.0.{a}", f"GET /?PhoneNumber=%2B4477009{a:02d}{n:03d}&Code=1234 HTTP/1.0\r\n\r\n".encode())
               for n in range(15) for a in range(1, 21)]
    status, body, took = flood(port, guesses, lambda: get(port, CODE, "127.0.0.9"))
    assert status == 200 and "Hello there" in body and took < 2, (status, took)
    assert load_fell_back(relay.pid, before) is None, before
    assert get(port, CODE, "127.0.0.9")[:2] == (200, "<html>Hello there</html>")
