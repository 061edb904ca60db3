"""Black-box tests of what an accepting answer promises: many clients of one
account submit at once, and every message the gateway answered as accepted
is already a whole queue file when the client reads the answer; no client's
submission is lost or delayed into a failure while others hold the
account's files."""

import base64
import http.client
import re
import threading

from conftest import log_text
from web_helpers import account_record, read_lines, write_accounts

CLIENTS = 12
EACH = 5


def submit(port, text):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    token = base64.b64encode(b"anna:secret").decode()
    connection.request("GET", f"/?PhoneNumber=447700900123&Text={text}",
                       headers={"Authorization": f"Basic {token}"})
    response = connection.getresponse()
    body = response.read().decode("utf-8", "replace")
    connection.close()
    return response.status, body


def test_every_answered_message_is_a_whole_file_at_the_answer(start_orviks, data_dir):
    write_accounts(data_dir, account_record("anna", "secret", forced_senders=""))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "MessageIDPrefix": "D"}})
    queue = data_dir / "Q" / "anna"
    problems, answered = [], []
    lock = threading.Lock()

    def client(number):
        for i in range(EACH):
            text = f"c{number}m{i}"
            status, body = submit(gateway.web_port, text)
            ids = re.findall(r"MessageID=([^,]+), Recipient=", body)
            # Looked at before anything else happens: the answer came after
            # the file was in place and flushed.
            found = [(queue / name).is_file() and
                     f"Data={text}" in read_lines(queue / name) for name in ids]
            with lock:
                if status != 200 or len(ids) != 1 or not all(found):
                    problems.append((text, status, body[-200:], found))
                answered.extend(ids)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    assert problems == []
    assert len(set(answered)) == CLIENTS * EACH
    # The account's own log took a line for every one, though all clients
    # wrote it at once.
    user_log = log_text(data_dir / "USERS" / "anna", "SMS-")
    assert user_log.count(",anna,SMSSubmit,") == CLIENTS * EACH
    assert not [p for p in queue.iterdir() if p.name.startswith(".tmp-")]
