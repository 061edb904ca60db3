"""Account quotas, credit and the accounting callbacks, through web
submissions to the running gateway.

The account "bob" is a record of USERS.DAT (512-byte records: name at 0,
password at 51, daily and monthly limits at 206 and 210). The accounting
application is tools/accounting_server.py (Python's http.server) on
loopback. No connection sends, so queue files stay in Q/ to be read.
"""

import datetime
import re
import struct
import sys
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import free_port, published_files, run_at_once, SOURCE, wait_until

sys.path.insert(0, str(SOURCE / "tools"))
from accounting_server import AccountingServer  # noqa: E402

DAYS_BEFORE_MONTH = [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334]


def account_record(name, password, per_day=0, per_month=0):
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[51:51 + len(password)] = password.encode()
    struct.pack_into("<II", record, 206, per_day, per_month)
    return bytes(record)


def today_slot():
    """Today's slot of a .QTA file: the day of the year by the counters' rule."""
    now = datetime.date.today()
    leap = now.year % 4 == 0 and now.month > 2
    return DAYS_BEFORE_MONTH[now.month - 1] + now.day + (1 if leap else 0) - 1


def submit(gateway, text="Hello world", to="4711", user="bob", password="secret"):
    """(status, body) of a web submission."""
    query = urllib.parse.urlencode({"PhoneNumber": to, "Text": text, "User": user,
                                    "Password": password})
    url = f"http://127.0.0.1:{gateway.web_port}/?{query}"
    try:
        with urllib.request.urlopen(url, timeout=30) as reply:
            return reply.status, reply.read().decode("latin-1")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("latin-1")


def queue_files(data_dir):
    return published_files(data_dir / "Q", ".req")


@pytest.fixture
def accounting_server(tmp_path):
    server = AccountingServer(tmp_path / "accounting").start()
    yield server
    server.stop()


@pytest.fixture
def gateway(start_orviks, data_dir):
    """start(sections, **orvik_keys): the gateway with WebAuth and the account bob."""

    def start(sections=None, **keys):
        (data_dir / "USERS.DAT").write_bytes(account_record("bob", "secret"))
        orvik = {"WebAuth": "Yes", "AlertEMailRecip": "ops@example.org",
                 "DisableEventLog": "Yes"}
        orvik.update({k: str(v) for k, v in keys.items()})
        return start_orviks(orvik={"ORVIK": orvik, **(sections or {})})

    return start


def test_daily_limit_counts_today_and_refuses_the_third_message(gateway, data_dir):
    gw = gateway(DefaultMsgLimitPerDay=2)
    for _ in range(2):
        status, body = submit(gw)
        assert status == 200 and "Message Submitted" in body
    status, body = submit(gw)
    assert status == 403
    assert ("Account bob:  message quota exceeded.  Account can send no more than 2 "
            "messages per day.") in body
    assert len(queue_files(data_dir)) == 2

    quota = data_dir / "USERS" / "bob" / f"{datetime.date.today().year}.QTA"
    image = quota.read_bytes()
    assert len(image) == 1464
    counters = struct.unpack("<366I", image)
    assert counters[today_slot()] == 2
    assert sum(counters) == 2

    # One report a day: the marker and a single alert mail, however many refusals.
    assert (data_dir / "USERS" / "bob" / "QUOTA.ERR").exists()
    assert submit(gw)[0] == 403
    mails = [m for m in (data_dir / "QUIBOUT").glob("*.RFC")
             if b"message quota exceeded" in m.read_bytes()]
    assert len(mails) == 1


def test_credit_of_the_older_form_is_debited_and_then_refuses(gateway, data_dir):
    counter = data_dir / "USERS" / "bob" / "SMS.CTR"
    counter.parent.mkdir(parents=True)
    counter.write_bytes(struct.pack("<i", 1))  # one whole message, older 4-byte form
    gw = gateway()

    status, _ = submit(gw)
    assert status == 200
    assert counter.read_bytes() == struct.pack("<q", 0)  # rewritten as 8 bytes
    status, body = submit(gw)
    assert status == 403
    assert "Account bob:  credit limit exceeded." in body
    assert counter.read_bytes() == struct.pack("<q", 0)
    assert len(queue_files(data_dir)) == 1


def test_pre_authorisation_and_notification_query_strings(gateway, data_dir, accounting_server):
    gw = gateway(SMSAccountingURL=accounting_server.url)
    status, _ = submit(gw, text="Hi & bye")
    assert status == 200
    targets = [target for _, target in accounting_server.requests()]
    assert targets[0] == ("/account?PreAuth=Yes&Type=SMSSend&From=bob&To=4711&MsgCount=1"
                          "&SubmitIP=127.0.0.1&Text=Hi%20%26%20bye")
    message_id = queue_files(data_dir)[0].stem  # the id, as every callback names it
    assert targets[1] == (f"/account?Type=SMSSend&From=bob&To=4711&MessageID={message_id}"
                          "&SubmitIP=127.0.0.1&Text=Hi%20%26%20bye")


def test_console_shows_no_text_of_the_accounting_requests(gateway, accounting_server):
    """The accounting requests carry the message: with Debug off the console
    names them without it."""
    gw = gateway(SMSAccountingURL=accounting_server.url)
    assert submit(gw, text="Vb3secret words")[0] == 200
    assert wait_until(lambda: len(accounting_server.requests()) == 2)
    assert wait_until(lambda: gw.stderr_text().count("Retrieving http://127.0.0.1") >= 2)
    console = gw.stderr_text()
    assert "/account?PreAuth=Yes&Type=SMSSend&From=bob&To=4711&MsgCount=1&SubmitIP=127.0.0.1&Text=****" \
        in console, console[-3000:]
    assert "Vb3secret" not in console, console[-3000:]


def test_answers_refuse_or_allow(gateway, data_dir, accounting_server):
    gw = gateway(SMSAccountingURL=accounting_server.url + "?key=k1")
    accounting_server.set_answer("PreAuth=Deny\r\nRejectMessage=No credit left\r\n")
    status, body = submit(gw)
    assert status == 403 and "No credit left" in body
    assert accounting_server.requests()[0][1].startswith("/account?key=k1&PreAuth=Yes&Type=")

    accounting_server.set_answer("SMPPErrorCode=0x45")
    status, body = submit(gw)
    assert status == 403 and "Quota exceeded for account" in body

    accounting_server.set_answer("", status=500)  # no usable answer: come back later
    assert submit(gw)[0] == 503
    assert queue_files(data_dir) == []

    accounting_server.set_answer("")  # an empty 200 allows
    assert submit(gw)[0] == 200
    assert len(queue_files(data_dir)) == 1


@pytest.mark.parametrize("outage", ["an error status", "nothing listens"])
def test_no_answer_asks_the_client_to_come_back(gateway, data_dir, accounting_server, outage):
    # The server decided nothing: the submission is neither refused for
    # good nor let through unchecked. The client is told to try again
    # later, and nothing is queued or charged.
    counter = data_dir / "USERS" / "bob" / "SMS.CTR"
    counter.parent.mkdir(parents=True)
    counter.write_bytes(struct.pack("<q", 2000))
    url = accounting_server.url
    if outage == "nothing listens":
        url = f"http://127.0.0.1:{free_port()}/account"
    accounting_server.set_answer("", status=500)
    gw = gateway(SMSAccountingURL=url)
    query = urllib.parse.urlencode({"PhoneNumber": "4711", "Text": "Hi", "User": "bob",
                                    "Password": "secret"})
    with pytest.raises(urllib.error.HTTPError) as refused:
        urllib.request.urlopen(f"http://127.0.0.1:{gw.web_port}/?{query}", timeout=30)
    assert refused.value.code == 503 and refused.value.headers["Retry-After"] == "60"
    assert "did not answer" in refused.value.read().decode("latin-1")
    assert queue_files(data_dir) == []
    assert counter.read_bytes() == struct.pack("<q", 2000)


def test_route_and_charge_from_the_answer_apply(gateway, data_dir, accounting_server):
    accounting_server.set_answer("SMSCRoute=fast\r\nRouteCharge=0.5\r\n")
    counter = data_dir / "USERS" / "bob" / "SMS.CTR"
    counter.parent.mkdir(parents=True)
    counter.write_bytes(struct.pack("<q", 2000))
    # Route and charge are taken per recipient only.
    gw = gateway(sections={"SMPP - 127.0.0.1:1": {"RouteName": "fast"}},
                 SMSAccountingURL=accounting_server.url, SMSAccountingPreAuthPerRecip="Yes",
                 Modem1="SMPP - 127.0.0.1:1")

    status, _ = submit(gw)
    assert status == 200
    assert wait_until(lambda: queue_files(data_dir))
    text = queue_files(data_dir)[0].read_bytes()
    assert b"\r\nSMSCRoute=fast\r\n" in text
    notification = accounting_server.requests()[-1][1]
    assert "&SMSCRoute=fast" in notification and "&RouteCharge=0.5" in notification
    assert counter.read_bytes() == struct.pack("<q", 1500)  # charged half a message


def test_a_sent_message_is_billed_under_one_id_with_the_smscs_id(gateway, data_dir,
                                                                 accounting_server, smsc):
    # SMSSend and SMSOut name the message alike, and SMSOut carries the id
    # the SMSC gave, which its receipts will name as SMSCReceiptMsgIdOrig.
    sim = smsc()
    link = f"SMPP - 127.0.0.1:{sim.port}"
    gw = gateway(sections={link: {"UserName": "gwuser", "Password": "secret"}}, Modem1=link,
                 InitRetryDelay=1, SMSAccountingURL=accounting_server.url)
    sim.wait("bind")
    status, body = submit(gw)
    assert status == 200, body
    [file_name] = re.findall(r"MessageID=([^,]+), Recipient=4711", body)
    message_id = file_name.rsplit(".", 1)[0]
    sim.wait("submit")

    def sent():
        return [t for _, t in accounting_server.requests() if "Type=SMSOut" in t]
    assert wait_until(sent, 30), accounting_server.requests()
    [out] = sent()
    assert out.startswith(f"/account?Type=SMSOut&From=bob&To=4711&MessageID={message_id}&"), out
    assert out.endswith(f"&SMSCMsgId=ID1&SMSCName={link.replace(' ', '%20')}&Status=OK"), out
    submitted = [t for _, t in accounting_server.requests() if t.startswith("/account?Type=SMSSend")]
    assert [f"&MessageID={message_id}&" in t for t in submitted] == [True], submitted


@pytest.mark.parametrize("limit", ["quota", "credit"])
def test_concurrent_submissions_take_only_what_is_left(gateway, data_dir, accounting_server,
                                                       limit):
    # Six requests at once with two messages left; exactly two may be
    # queued and counted. Against the quota each waits a moment for its
    # pre-authorisation, so all are in flight together; against the credit
    # the counter is held so that every one passes its check before any is
    # charged.
    counter = data_dir / "USERS" / "bob" / "SMS.CTR"
    keys = {"SMSAccountingURL": accounting_server.url}
    jobs = [lambda n=n: submit(gw, to=f"47{n:02d}") for n in range(6)]
    if limit == "quota":
        accounting_server.set_answers([["PreAuth=Yes", "", 0.5]])
        gw = gateway(DefaultMsgLimitPerDay=2, **keys)
        answers = run_at_once(jobs)
        refusal = "message quota exceeded.  Account can send no more than 2 messages per day."
    else:
        counter.parent.mkdir(parents=True)
        counter.write_bytes(struct.pack("<q", 2000))
        gw = gateway(**keys)
        authorised = lambda: sum("PreAuth=Yes" in t for _, t in accounting_server.requests()) == 6
        answers = run_at_once(jobs, counter, authorised)
        refusal = "Account bob:  credit limit exceeded."

    accepted = [body for status, body in answers if status == 200]
    refused = [body for status, body in answers if status == 403]
    assert len(accepted) == 2 and len(refused) == 4, answers
    assert all(refusal in body for body in refused)
    assert len(queue_files(data_dir)) == 2

    quota = data_dir / "USERS" / "bob" / f"{datetime.date.today().year}.QTA"
    assert struct.unpack("<366I", quota.read_bytes())[today_slot()] == 2
    if limit == "credit":
        assert counter.read_bytes() == struct.pack("<q", 0)
