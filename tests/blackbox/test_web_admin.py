"""Black-box tests of the administration pages (/ADMIN) and the
provisioning interface (/PROVISION) of the gateway's web port: logins and
their refusals, provisioning of SMS accounts, MMS users and SDK links, the
account pages, status and log pages, operator commands and static files,
and requests that another site makes an operator's browser send. Requests
are made with curl, xmllint judges the XML status, headless Chromium
(playwright-core) plays the operator's browser."""

import http.server
import json
import re
import select
import struct
import subprocess
import threading
import time
import urllib.parse

import pytest

from conftest import (SOURCE, bin_without_odrel, free_port, log_text, need_node_package, need_program, read_debug_log,
                      wait_until, write_ini)
from mms_peers import port_answers
from test_relay_web import relay_settings
from test_smpp_server import Client
from web_helpers import account_record, curl, queue_files, write_accounts

ADMIN_PASSWORD = "DWJTDTOYOLPY"  # "secret" scrambled with the programs' key
BROWSER = SOURCE / "tools" / "node" / "admin_browser.js"


def settings(port, **extra):
    main = {"WebPort": str(port), "WebAuth": "Yes", "AdminUser": "admin",
            "AdminPassword": ADMIN_PASSWORD, "SDKLinkEnabled": "Yes", "DisableEventLog": "Yes",
            "Debug": "Yes"}
    main.update(extra)
    return {"ORVIK": main, "AdminCommands": {"echo": "/bin/echo", "cat": "/bin/cat"}}


@pytest.fixture
def gateway(start_orviks, data_dir):
    port = free_port()
    program = start_orviks(orvik=settings(port))
    program.base = f"http://127.0.0.1:{port}"
    program.ini = lambda **extra: write_ini(data_dir / "ORVIK.INI", settings(port, **extra))
    return program


def admin(gateway, path, *options, user="admin:secret"):
    return curl(gateway.base + path, *((["-u", user] if user else []) + list(options)))


def provision(gateway, query, *options, user="admin:secret"):
    return admin(gateway, "/PROVISION?" + query, *options, user=user)


def lines(reply):
    return reply.text.split("\r\n")[:-1]


def ini_text(data_dir):
    return (data_dir / "ORVIK.INI").read_text()


def login_when_allowed(gateway, user="admin:secret"):
    """The reply to a good login once the delay of an earlier failure ended."""
    replies = []
    wait_until(lambda: replies.append(admin(gateway, "/ADMIN", user=user)) or replies[-1].status == 200,
               timeout=30, interval=0.5)
    return replies[-1]


# ---- Logins and access ------------------------------------------------------------

def test_logins_addresses_and_passwords_kept_out_of_logs(gateway, data_dir):
    for user in ("admin:secret", "ADMIN:SECRET"):
        reply = admin(gateway, "/ADMIN", user=user)
        assert reply.status == 200 and 'NAME="AdminOption"' in reply.text, user
    # Credentials as parameters work as well, and the password is masked in the log.
    assert admin(gateway, "/ADMIN?User=admin&Password=secret", user=None).status == 200

    reply = admin(gateway, "/ADMIN", user="admin:wrong")
    assert reply.status_line == "HTTP/1.0 401 Auth Required"
    assert reply.header("WWW-Authenticate") == 'Basic realm="ZintSMS Administration"'
    assert "Failed administrator login from 127.0.0.1" in read_debug_log(data_dir)
    assert login_when_allowed(gateway).status == 200

    gateway.ini(AdminUser="")
    assert admin(gateway, "/ADMIN").status == 401
    gateway.ini(AdminPassword="DWJTDTOYOLP")  # odd length: matches nothing, not even ""
    assert admin(gateway, "/ADMIN", user="admin:").status == 401
    gateway.ini(AdminIPAddressList="10.*")
    reply = login_when_allowed_or_forbidden(gateway)
    assert reply.status == 403
    assert "ERROR:  Connection not allowed from 127.0.0.1." in reply.text
    # Patterns have four parts, as the guide gives them: a part left out is
    # 0, so "127.0.*" and "*" do not take in 127.0.0.1.
    for patterns, status in [("10.1.*.*; 127.0.0.*", 200), ("127.*.*.*", 200), ("127.0.*", 403),
                             ("*", 403)]:
        gateway.ini(AdminIPAddressList=patterns)
        assert login_when_allowed_or_forbidden(gateway).status == status, patterns
    log = read_debug_log(data_dir)
    assert "secret" not in log and "Password=****" in log


def test_guesses_from_many_addresses_pay_the_accounts_delay(gateway, data_dir):
    def guess(n, user="admin:guess", timeout=10):
        return curl(gateway.base + "/ADMIN", "-u", user, "--interface", f"127.0.0.{n}", timeout=timeout)

    # One wrong guess from each of three addresses: the account's count
    # grows whatever the address, and each refusal comes after its delay.
    for n, delay in [(2, 1), (3, 2), (4, 3)]:
        started = time.monotonic()
        assert guess(n).status == 401
        assert time.monotonic() - started >= delay - 0.1
        assert f"Failed administrator login from 127.0.0.{n} - {delay} s delay" in \
            read_debug_log(data_dir)
    # While a guess's refusal is held back, the right password gets in at
    # once from another address; from the guesser's own it is refused at
    # once without being checked.
    held = threading.Thread(target=lambda: guess(5))
    held.start()
    gateway.wait_for_log("Failed administrator login from 127.0.0.5 - 4 s delay")
    assert guess(6, "admin:secret", timeout=2).status == 200
    assert guess(5, "admin:secret", timeout=2).status == 401
    gateway.wait_for_log("Administrator login from 127.0.0.5 refused unchecked")
    held.join()
    assert guess(5, "admin:secret", timeout=2).status == 200


def login_when_allowed_or_forbidden(gateway):
    replies = []
    wait_until(lambda: replies.append(admin(gateway, "/ADMIN")) or replies[-1].status != 401,
               timeout=30, interval=0.5)
    return replies[-1]


def test_cross_site_requests_are_refused_before_anything_runs(gateway, data_dir):
    write_accounts(data_dir, account_record("bob", "pw"))
    other = "http://127.0.0.1:1"
    for headers in (["-H", f"Origin: {other}"], ["-H", f"Referer: {other}/page"],
                    ["-H", "Sec-Fetch-Site: cross-site"], ["-H", "Sec-Fetch-Site: same-site"]):
        reply = provision(gateway, "Type=SMS&AdminAction=Delete&Name=bob", *headers)
        assert reply.status == 403, headers
        reply = admin(gateway, "/ADMIN/SMSUSERS", "-d", "SaveSMSUser=1&NewUserName=eve", *headers)
        assert reply.status == 403, headers
    reply = provision(gateway, "Type=SMS&AdminAction=CreditCheck&Name=bob",
                      "-H", f"Origin: {gateway.base}", "-H", "Sec-Fetch-Site: same-origin")
    assert reply.status == 200 and lines(reply) == ["OK", "Credit Balance not Enabled"]
    assert b"eve" not in (data_dir / "USERS.DAT").read_bytes()


# ---- Provisioning -----------------------------------------------------------------

def test_provisioning_sms_accounts(gateway, data_dir):
    add = "Type=SMS&AdminAction=Add&Name=carol&Password=pw2&EnableWebLogin=Yes&EnableCreditBalance=Yes&CreditsToAdd=2.5"
    reply = provision(gateway, add)
    assert reply.header("Content-Type") == "text/plain" and lines(reply) == ["OK"]
    assert lines(provision(gateway, add)) == ["ERROR", "UserName carol already defined"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=CreditCheck&Name=carol")) == ["OK", "Credits=2.5"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=Modify&Name=carol&EnableCreditBalance=No")) == ["OK"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=CreditCheck&Name=carol")) == \
        ["OK", "Credit Balance not Enabled"]
    # carol's own password works for a submission.
    assert curl(gateway.base + "/?PhoneNumber=447700900123&Text=hi", "-u", "carol:pw2").status == 200

    # With the administrator's credentials as parameters, Password is the
    # administrator's: it is never stored as the account's.
    reply = provision(gateway, "Type=SMS&AdminAction=Add&Name=dave&User=admin&Password=secret", user=None)
    assert lines(reply) == ["OK"]
    users = (data_dir / "USERS.DAT").read_bytes()
    dave = next(users[i:i + 512] for i in range(0, len(users), 512) if users[i:i + 6] == b"dave\0\0")
    assert dave[51:102] == b"\0" * 51

    for query, error in [
            ("Type=SMS&AdminAction=Add&Name=../x", "UserName ../x is not a valid account name"),
            ("Type=SMS&AdminAction=Add&Name=" + "n" * 51, None),
            ("Type=SMS&AdminAction=Add&Name=erin&FullName=" + "f" * 101, "Full name is longer than 100 characters"),
            ("Type=SMS&AdminAction=Add&Name=erin&RecipientAddresses=a%0Db",
             "RecipientAddresses holds control characters"),
            ("Type=SMS&AdminAction=Bogus&Name=carol", "Unsupported request (invalid or missing AdminAction)"),
            ("Type=SMS&AdminAction=Add", "No UserName specified"),
            ("AdminAction=Add&Name=x", "Unsupported request (no Type parameter)")]:
        reply = lines(provision(gateway, query))
        assert reply[0] == "ERROR", query
        if error:
            assert reply[1] == error, query
    assert b"erin" not in (data_dir / "USERS.DAT").read_bytes()  # refused input changes nothing
    assert lines(provision(gateway, "Type=SMS&AdminAction=Delete&Name=nobody")) == ["OK"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=Delete&Name=carol")) == ["OK"]
    assert not (data_dir / "USERS" / "carol").exists()


def test_provisioning_sms_changes_ask_for_their_passwords_and_debits_tell_the_truth(gateway, data_dir):
    assert lines(provision(gateway, "Type=SMS&AdminAction=Add&Name=carol&FullName=Carol"
                                    "&EnableCreditBalance=Yes&CreditsToAdd=2")) == ["OK"]
    # A debit past the balance is made as charges are (down to 0), and said.
    assert lines(provision(gateway, "Type=SMS&AdminAction=Modify&Name=carol&CreditsToAdd=-5")) == \
        ["OK", "Credits=0"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=CreditCheck&Name=carol")) == ["OK", "Credits=0"]

    gateway.ini(AdminPasswordModify="mod", AdminPasswordDelete="del")
    for action, realm in [("Modify&FullName=Mallory", "Modify"), ("Delete", "Delete")]:
        reply = provision(gateway, f"Type=SMS&AdminAction={action}&Name=carol")
        assert reply.status == 401, reply.text
        assert reply.header("WWW-Authenticate") == f'Basic realm="ZintSMS Administration {realm} User"'
    users = (data_dir / "USERS.DAT").read_bytes()
    assert b"carol" in users and b"Mallory" not in users
    # The main password still checks and adds.
    assert lines(provision(gateway, "Type=SMS&AdminAction=CreditCheck&Name=carol")) == ["OK", "Credits=0"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=Modify&Name=carol&FullName=Caz",
                           user="admin:mod")) == ["OK", "Credits=0"]
    assert b"Caz" in (data_dir / "USERS.DAT").read_bytes()
    assert lines(provision(gateway, "Type=SMS&AdminAction=Delete&Name=carol", user="admin:del")) == ["OK"]
    assert not (data_dir / "USERS" / "carol").exists()


def test_provisioning_sdk_links_and_mms_users(gateway, data_dir):
    reply = curl(gateway.base + "/PROVISION?Type=SDKLink&Action=Add&PhoneNumber=447700900555",
                 "--local-port", "40123")
    assert lines(reply) == ["OK"]
    assert "447700900555=127.0.0.1:40123" in ini_text(data_dir).split("[SDKLink]")[1]
    for query, error in [
            ("Action=Add&PhoneNumber=1&IPAddress=10.0.0.1", "Missing IP Port number (IPPort) in request"),
            ("Action=Add&PhoneNumber=1&IPAddress=10.0.0.1&IPPort=70000", "Invalid IP address 10.0.0.1:70000"),
            ("Action=Add&PhoneNumber=1%0D%0A%5BORVIK%5D&IPAddress=10.0.0.1&IPPort=1", None),
            ("Action=Add&IPAddress=10.0.0.1&IPPort=1", "Missing PhoneNumber in request"),
            ("Action=Other&PhoneNumber=1", "Unsupported request (invalid or missing Action)")]:
        reply = lines(curl(gateway.base + "/PROVISION?Type=SDKLink&" + query))
        assert reply[0] == "ERROR", query
        if error:
            assert reply[1] == error, query

    assert lines(provision(gateway, "Type=MMS&AdminAction=Add&PhoneNumber=447700900123&Name=ann&FullName=Ann")) == ["OK"]
    assert lines(provision(gateway, "Type=MMS&AdminAction=Add&PhoneNumber=447700900124&Name=ann")) == \
        ["ERROR", "Name ann already defined"]
    gateway.ini(AdminPasswordModify="mod", AdminPasswordDelete="del")
    reply = provision(gateway, "Type=MMS&AdminAction=Modify&PhoneNumber=447700900123&FullName=X")
    assert reply.status == 401
    assert reply.header("WWW-Authenticate") == 'Basic realm="ZintSMS Administration Modify User"'
    assert lines(provision(gateway, "Type=MMS&AdminAction=Modify&PhoneNumber=447700900123&FullName=Annie",
                           user="admin:mod")) == ["OK"]
    assert provision(gateway, "Type=MMS&AdminAction=Delete&PhoneNumber=447700900123").status == 401
    assert lines(provision(gateway, "Type=MMS&AdminAction=Delete&PhoneNumber=447700900123",
                           user="admin:del")) == ["OK"]
    assert lines(provision(gateway, "Type=MMS&AdminAction=Delete&PhoneNumber=447700900123",
                           user="admin:del")) == ["ERROR", "User 447700900123 not found"]


# ---- Account pages ----------------------------------------------------------------

def post(gateway, path, form, user="admin:secret"):
    return admin(gateway, path, "--data", urllib.parse.urlencode(form, doseq=True), user=user)


def sms_form(**fields):
    form = {"SaveSMSUser": "Save", "OldUserName": "", "NewUserName": "bob", "Password": "pw",
            "ConfirmPassword": "pw", "FullName": "Bob", "EnableWebLogin": "Yes",
            "RecipientAddresses": "447700900999", "CreditsToAdd": ""}
    form.update(fields)
    return form


def test_sms_account_pages_create_rename_and_delete(gateway, data_dir):
    reply = post(gateway, "/ADMIN/SMSUSERS", sms_form())
    assert reply.status == 200 and "<OPTION SELECTED>bob - Bob</OPTION>" in reply.text
    assert curl(gateway.base + "/?PhoneNumber=447700900123&Text=hi", "-u", "bob:pw").status == 200
    assert queue_files(data_dir)
    assert "bob=447700900999" in ini_text(data_dir)
    (data_dir / "USERS" / "bob" / "2025.QTA").write_bytes(struct.pack("<I", 3) + b"\0" * 1460)

    reply = post(gateway, "/ADMIN/SMSUSERS", {"EditSMSUser": "1", "DefinedSMSUsers": "bob - Bob"})
    assert 'VALUE="bob"' in reply.text and "January 1, 2025 -- 3 messages" in reply.text
    assert 'NAME="Password" VALUE=""' in reply.text  # never shown

    assert "Password fields do not match" in post(
        gateway, "/ADMIN/SMSUSERS", sms_form(ConfirmPassword="other")).text
    assert "User Name already defined" in post(gateway, "/ADMIN/SMSUSERS", sms_form()).text
    # An empty password pair keeps the stored password; the new name moves
    # the directory and the routing entry.
    assert not (data_dir / "USERS" / "bob" / "RECV.FLG").exists()  # no SMPP or SMTP login
    reply = post(gateway, "/ADMIN/SMSUSERS",
                 sms_form(OldUserName="bob", NewUserName="rob", Password="", ConfirmPassword="",
                          EnableSmppLogin="Yes"))
    assert "<OPTION SELECTED>rob - Bob</OPTION>" in reply.text
    # The SMPP login gives the account its receive marker as it is saved.
    assert (data_dir / "USERS" / "rob" / "RECV.FLG").exists()
    assert (data_dir / "USERS" / "rob" / "2025.QTA").exists() and not (data_dir / "USERS" / "bob").exists()
    text = ini_text(data_dir)
    assert "rob=447700900999" in text and "bob=" not in text
    assert curl(gateway.base + "/?PhoneNumber=447700900123&Text=hi", "-u", "rob:pw").status == 200

    reply = post(gateway, "/ADMIN/SMSUSERS", {"ConfirmDeleteSMSUser": "1", "SMSUsersToDelete": "rob - Bob"})
    assert reply.status == 200 and "rob" not in reply.text.split("DefinedSMSUsers")[1]
    assert not (data_dir / "USERS" / "rob").exists()
    assert "rob=447700900999" in ini_text(data_dir)  # deleting from the list keeps routing


def test_mms_user_pages_keep_aliases_unique(start_orviks, data_dir, tmp_path):
    # The files road: QUIBUSERS.DAT is read below, so the SQL store stays out.
    port = free_port()
    gateway = start_orviks(orvik=settings(port), bin=bin_without_odrel(tmp_path / "bin"))
    gateway.base = f"http://127.0.0.1:{port}"
    form = {"SaveUser": "Save", "OldPhoneNumber": "", "NewPhoneNumber": "447700900123", "Alias": "ann",
            "Password": "p", "ConfirmPassword": "p", "FullName": "Ann"}
    assert "<OPTION SELECTED>447700900123 - Ann</OPTION>" in post(gateway, "/ADMIN/USERS", form).text
    # An IMSI stored by the relay survives an edit of the page's fields.
    users = data_dir / "QUIBUSERS.DAT"
    record = bytearray(users.read_bytes())
    record[262:268] = b"234150"
    users.write_bytes(bytes(record))
    reply = post(gateway, "/ADMIN/USERS", {**form, "OldPhoneNumber": "447700900123", "FullName": "Annie",
                                           "Password": "", "ConfirmPassword": ""})
    assert "447700900123 - Annie" in reply.text
    stored = users.read_bytes()
    assert stored[262:268] == b"234150" and stored[102:104] == b"p\0"

    reply = post(gateway, "/ADMIN/USERS", {**form, "NewPhoneNumber": "447700900124"})
    assert "Alias ann already in use by 447700900123" in reply.text
    assert "Phone number and alias names are required" in post(gateway, "/ADMIN/USERS", {**form, "Alias": ""}).text
    assert "Alias is not valid" in post(gateway, "/ADMIN/USERS", {**form, "Alias": "../a"}).text
    reply = post(gateway, "/ADMIN/USERS", {"FindUser": "1", "FindUserText": "ann"})
    assert 'VALUE="447700900123"' in reply.text
    post(gateway, "/ADMIN/USERS", {"ConfirmDeleteUser": "1", "UsersToDelete": "447700900123 - Annie"})
    assert len(users.read_bytes()) == 0
    assert not (data_dir / "ODREL.DB").exists()


LIMIT_DEFAULTS = {"DefaultMsgLimitPerDay": "5", "DefaultMsgLimitPerMonth": "50"}
MMS_SAVE = {"SaveUser": "Save", "OldPhoneNumber": "447700900123", "NewPhoneNumber": "447700900123",
            "Alias": "ann", "Password": "", "ConfirmPassword": "", "FullName": "Annie"}
MMS_EDIT = {"EditUser": "Edit", "DefinedUsers": "447700900123"}
# Per edit page: the provisioning that gives the account the limits 7 a day
# and 70 a month, the page's path, its save form without limit fields, and
# the form that opens the page.
LIMIT_PAGES = {
    "gateway SMS": ("Type=SMS&AdminAction=Add&Name=bob&MessageLimitPerDay=7&MessageLimitPerMonth=70",
                    "/ADMIN/SMSUSERS", sms_form(OldUserName="bob", Password="", ConfirmPassword="", FullName="Rob"),
                    {"EditSMSUser": "Edit", "DefinedSMSUsers": "bob - Rob"}),
    "gateway MMS": ("Type=MMS&AdminAction=Add&PhoneNumber=447700900123&Name=ann"
                    "&MessageLimitPerDay=7&MessageLimitPerMonth=70", "/ADMIN/USERS", MMS_SAVE, MMS_EDIT),
    "relay MMS": ("AdminAction=Add&PhoneNumber=447700900123&Name=ann&MaxMsgsPerDay=7&MaxMsgsPerMonth=70",
                  "/ADMIN/USERS", MMS_SAVE, MMS_EDIT),
}


def limits_shown(page):
    """(default box checked, limit a day, limit a month) of an edit page."""
    box = re.search(r'NAME="MessageLimitDefault" VALUE="Yes" (\w*)>', page).group(1)
    day = re.search(r'NAME="MessageLimitPerDay" VALUE="(\d+)"', page).group(1)
    month = re.search(r'NAME="MessageLimitPerMonth" VALUE="(\d+)"', page).group(1)
    return box == "CHECKED", int(day), int(month)


def limit_page(page, start_orviks, start_quib):
    """Starts the program of a LIMIT_PAGES page with both default limits set
    and provisions its account with 7 a day and 70 a month; gives a poster
    of the page's forms that answers the page's text."""
    provisioning, path, _, _ = LIMIT_PAGES[page]
    port = free_port()
    if page.startswith("relay"):
        start_quib(quib=relay_settings(port, **LIMIT_DEFAULTS))
        assert wait_until(lambda: port_answers(port))
    else:
        start_orviks(orvik=settings(port, **LIMIT_DEFAULTS), quib={"QUIB": LIMIT_DEFAULTS})
    base = f"http://127.0.0.1:{port}"

    def post_form(fields):
        return curl(base + path, "-u", "admin:secret", "--data", urllib.parse.urlencode(fields)).text

    assert lines(curl(base + "/PROVISION?" + provisioning, "-u", "admin:secret"))[0] == "OK"
    return post_form


@pytest.mark.parametrize("page", LIMIT_PAGES)
def test_saving_an_edit_page_keeps_the_limits_it_does_not_show(page, start_orviks, start_quib):
    """An edit page shows the limit fields only when both defaults are set;
    without them the browser sends no limit field, and the save keeps the
    limits the account was provisioned with. Sent fields set or clear them."""
    _, _, save, edit = LIMIT_PAGES[page]
    post_form = limit_page(page, start_orviks, start_quib)
    assert limits_shown(post_form(edit)) == (False, 7, 70)
    assert " - " + save["FullName"] in post_form(save)
    assert limits_shown(post_form(edit)) == (False, 7, 70)
    post_form({**save, "MessageLimitPerDay": "8", "MessageLimitPerMonth": "80"})
    assert limits_shown(post_form(edit)) == (False, 8, 80)
    post_form({**save, "MessageLimitDefault": "Yes", "MessageLimitPerDay": "8", "MessageLimitPerMonth": "80"})
    assert limits_shown(post_form(edit)) == (True, 5, 50)


@pytest.mark.parametrize("page", LIMIT_PAGES)
def test_a_limit_typed_is_a_whole_number_or_refused_and_one_not_sent_is_kept(page, start_orviks, start_quib):
    """A limit that is no whole number from 0 to 4294967295 refuses the save
    with the page's error and the page shows the limits the account has,
    never a wrapped or zeroed value; a form that sends one limit sets that
    one and keeps the other."""
    _, _, save, edit = LIMIT_PAGES[page]
    post_form = limit_page(page, start_orviks, start_quib)
    for day, month in [("-1", "70"), ("-5", "70"), ("4294967296", "70"), ("1e3", "70"), ("", "70"),
                       ("7", "2.5"), ("7", "+9")]:
        answer = post_form({**save, "MessageLimitPerDay": day, "MessageLimitPerMonth": month})
        assert "must be a whole number from 0 to 4294967295" in answer, (day, month)
        assert limits_shown(answer) == (False, 7, 70), (day, month)
        assert limits_shown(post_form(edit)) == (False, 7, 70), (day, month)
    post_form({**save, "MessageLimitPerDay": "4294967295", "MessageLimitPerMonth": "70"})
    assert limits_shown(post_form(edit)) == (False, 4294967295, 70)
    post_form({**save, "MessageLimitPerDay": " 9 "})
    assert limits_shown(post_form(edit)) == (False, 9, 70)
    post_form({**save, "MessageLimitPerMonth": "90"})
    assert limits_shown(post_form(edit)) == (False, 9, 90)


# ---- Status and logs --------------------------------------------------------------

def test_status_pages(start_orviks, data_dir):
    need_program("xmllint", "libxml2-utils")
    port, smpp_port, smsc_port = free_port(), free_port(), free_port()
    connection = f"SMPP - 127.0.0.1:{smsc_port}"
    # The link's next attempt, which would write its own failure over the
    # test's text, comes long after the test.
    ini = settings(port, SMPPPort=str(smpp_port), Modem1=connection)
    ini[connection] = {"InitRetryDelay": "300"}
    gateway = start_orviks(orvik=ini)
    gateway.base = f"http://127.0.0.1:{port}"
    gateway.wait_for(f"SMPP server started on port number {smpp_port}")
    need_node_package("smpp")
    assert lines(provision(gateway, "Type=SMS&AdminAction=Add&Name=alice&Password=secret&EnableSmppLogin=Yes")) == ["OK"]
    client = Client(smpp_port)
    assert client.bind("transceiver")["status"] == 0
    flags = data_dir / "SMPPData" / "ActiveUsers"
    # The session's flag is made, then locked, just after the bind response
    # goes out; the login's log line follows the lock. An unlocked flag is
    # one the status page removes.
    gateway.wait_for_log("SMPP login of alice from 127.0.0.1 accepted")
    [held] = list(flags.glob("*-alice.FLG"))
    (flags / "127.0.0.1-40001-T-stale.FLG").write_bytes(b"")
    # The link writes its own failure first (nothing listens), into the
    # file it has made; the test's text replaces it.
    error_file = data_dir / f"SMPP - 127.0.0.1-{smsc_port}.ERR"
    assert wait_until(lambda: error_file.exists() and error_file.stat().st_size > 0)
    try:
        error_file.write_text("Bind failed <timeout>")
        reply = admin(gateway, "/ADMIN/STATUS")
        assert reply.status == 200
        assert f"{connection} : Bind failed &lt;timeout&gt;<br/>\r\n" in reply.text
        assert "<LI>alice - 1 connection</LI>" in reply.text and "stale" not in reply.text
        assert "<TD>SMS failed</TD><TD></TD>" in reply.text  # a zero counter is empty
        assert held.exists()
        assert not (flags / "127.0.0.1-40001-T-stale.FLG").exists()

        error_file.write_text("Bind failed <timeout>")
        reply = admin(gateway, "/ADMIN/XMLSTATUS")
        assert reply.header("Content-Type") == "application/xml"
        lint = subprocess.run(["xmllint", "--noout", "-"], input=reply.body, capture_output=True)
        assert lint.returncode == 0, lint.stderr
        assert b"<StatusDetail>Bind failed &lt;timeout&gt;</StatusDetail>" in reply.body
        assert b"<SMSFailed><MessagesToday>0</MessagesToday>" in reply.body
        assert b"<Name>alice</Name><ConnectionType>T</ConnectionType><IPAddress>127.0.0.1</IPAddress>" in reply.body
    finally:
        client.proc.kill()


def test_an_account_provisioned_while_running_gets_its_receipts(start_orviks, data_dir, smsc):
    """An account added through /PROVISION with its SMPP login binds as a
    transceiver and submits with a receipt asked for: the SMSC's receipt
    reaches its session at once, not only after the next start. Changed to
    no SMPP login, the account stops receiving: its marker goes at once."""
    need_node_package("smpp")
    sim = smsc()
    port, smpp_port = free_port(), free_port()
    connection = f"SMPP - 127.0.0.1:{sim.port}"
    ini = settings(port, SMPPPort=str(smpp_port), Modem1=connection, RetryDelay="0")
    ini[connection] = {"UserName": "gw", "Password": "pw"}
    gateway = start_orviks(orvik=ini)
    gateway.base = f"http://127.0.0.1:{port}"
    sim.wait("bind")
    gateway.wait_for(f"SMPP server started on port number {smpp_port}")
    marker = data_dir / "USERS" / "shop" / "RECV.FLG"
    assert lines(provision(gateway, "Type=SMS&AdminAction=Add&Name=shop&Password=secret&EnableSmppLogin=Yes")) == ["OK"]
    assert marker.exists()

    client = Client(smpp_port)
    try:
        assert client.bind("transceiver", system_id="shop")["status"] == 0
        ours = client.submit(registered_delivery=1)["message_id"]
        sim.wait("submit")
        smsc_id = "ID1"  # the simulator numbers its message ids from 1
        assert wait_until(lambda: f"SMSCMsgId={smsc_id}" in log_text(data_dir, "SMSOUT-"), 30)
        receipt = (f"id:{smsc_id} sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 "
                   "stat:DELIVRD err:000 text:hi").encode()
        sim.command(f"deliver source_addr=447700900123 destination_addr=4400 short_message={receipt.hex()} "
                    f"esm_class=4 receipted_message_id={smsc_id} message_state=2")
        delivered = client.wait("deliver", timeout=60)
        assert delivered["esm_class"] & 0x04, delivered
        assert delivered.get("receipted_message_id") == ours, (delivered, ours)
    finally:
        client.proc.kill()
    assert not list((data_dir / "SMS-IN").glob("*.SMS"))

    assert lines(provision(gateway, "Type=SMS&AdminAction=Modify&Name=shop&EnableSmppLogin=No")) == ["OK"]
    assert not marker.exists()


def test_status_page_lists_the_relays_routes_where_the_relay_keeps_them(start_orviks, start_quib, data_dir,
                                                                         tmp_path):
    config = tmp_path / "vasp-config"
    (config / "VASPOUT" / "R9").mkdir(parents=True)
    (data_dir / "QUIBROUTE--R9.ERR").write_text("MM7 - got authorization failure")
    start_quib(quib={"QUIB": {"WebPort": str(free_port()), "VASPConfigDir": str(config)}})
    port = free_port()
    gateway = start_orviks(orvik=settings(port))
    gateway.base = f"http://127.0.0.1:{port}"
    reply = admin(gateway, "/ADMIN/STATUS")
    assert "QUIB Route R9 : MM7 - got authorization failure<br/>" in reply.text, reply.text


def test_status_page_counts_messages_waiting_for_their_time(gateway, data_dir):
    assert lines(provision(gateway, "Type=SMS&AdminAction=Add&Name=alice&Password=pw&EnableWebLogin=Yes")) == ["OK"]
    assert "Messages waiting: Empty" in admin(gateway, "/ADMIN/STATUS").text
    reply = curl(gateway.base + "/?PhoneNumber=447700900123&Text=Later&DelayUntil=2099-12-24%2018:00",
                 "-u", "alice:pw")
    assert "Message Submitted" in reply.text, reply.text
    assert list((data_dir / "Q" / "DELAYQ" / "20991224" / "1800").rglob("*.req"))
    reply = admin(gateway, "/ADMIN/STATUS")
    assert "Messages waiting: 1 (1 delayed until a later time)" in reply.text, reply.text


def test_log_files(gateway, data_dir):
    (data_dir / "SMSTEST.LOG").write_text("sent Καλημέρα こんにちは\r\n", encoding="utf-8")
    reply = admin(gateway, "/ADMIN/LOGFILES")
    assert "<OPTION>SMSDEBUG.LOG</OPTION>" in reply.text, reply.text
    assert "<OPTION>SMSTEST.LOG</OPTION>" in reply.text, reply.text
    reply = admin(gateway, "/ADMIN/LOGFILES?LogFile=SMSTEST.LOG")
    # The logs are UTF-8: a browser shows Greek and Japanese lines as written.
    assert reply.header("Content-Type") == "text/plain; charset=utf-8"
    assert reply.body.decode("utf-8") == "sent Καλημέρα こんにちは\r\n"
    # The relay's day logs, under the relay's own name, are listed and
    # shown too, whatever the case the request gives their name in.
    (data_dir / "QUIB-20261214.LOG").write_text("2026-12-14 10:00:00,MMSIN,127.0.0.1\r\n")
    assert "<OPTION>QUIB-20261214.LOG</OPTION>" in admin(gateway, "/ADMIN/LOGFILES").text
    for name in ("QUIB-20261214.LOG", "quib-20261214.log"):
        reply = admin(gateway, "/ADMIN/LOGFILES?LogFile=" + name)
        assert reply.header("Content-Type") == "text/plain; charset=utf-8", name
        assert reply.body == b"2026-12-14 10:00:00,MMSIN,127.0.0.1\r\n"
    for name in ("..%5CORVIK.INI", "../USERS.DAT", "%2Fetc%2Fpasswd", ".LOG", "x..LOG", "Q.LOG",
                 "QUIB-..%2FORVIK.INI.LOG"):
        (data_dir / "Q.LOG").mkdir(exist_ok=True)
        reply = admin(gateway, "/ADMIN/LOGFILES?LogFile=" + name)
        assert reply.header("Content-Type") == "text/html" and "<OPTION>" in reply.text, name

    # Today's web log, which the gateway holds open while it runs, opens too.
    assert lines(provision(gateway, "Type=SMS&AdminAction=Add&Name=alice&Password=pw&EnableWebLogin=Yes")) == ["OK"]
    reply = curl(gateway.base + "/?PhoneNumber=447700900123&Text=Hello", "-u", "alice:pw")
    assert "Message Submitted" in reply.text, reply.text
    [web_log] = re.findall(r"<OPTION>(SMSWEB-\d{8}\.LOG)</OPTION>",
                           admin(gateway, "/ADMIN/LOGFILES").text)
    reply = admin(gateway, "/ADMIN/LOGFILES?LogFile=" + web_log)
    assert reply.header("Content-Type") == "text/plain; charset=utf-8", reply.text[:300]
    assert "447700900123" in reply.text and int(reply.header("Content-Length")) == len(reply.body)


# ---- Commands and files -----------------------------------------------------------

def test_commands_and_static_files(gateway, data_dir, tmp_path):
    reply = admin(gateway, "/ADMIN/echo?CmdLine=a+%3Bid")
    assert reply.header("Content-Type") == "text/plain" and reply.text == "a ;id\n"
    reply = admin(gateway, "/ADMIN/echo?CmdLine=%22a++b%22+c")
    assert reply.text == "a  b c\n"
    reply = admin(gateway, "/ADMIN/echo?CmdLine=%3C%3Fxml+version%3D%221.0%22%3F%3E%3Cx%2F%3E")
    assert reply.header("Content-Type") == "text/xml"
    reply = admin(gateway, "/ADMIN/cat?CmdLine=&StdIn=hello")
    assert reply.text == "hello"
    assert not list(data_dir.glob("*.tmp"))
    assert admin(gateway, "/ADMIN/nothing?CmdLine=x").status == 404

    reply = admin(gateway, "/ADMIN/style.css")
    assert reply.status == 200 and reply.header("Content-Type") == "text/css"
    for path in ("/ADMIN/../ORVIK.INI", "/ADMIN/..%2FORVIK.INI", "/ADMIN/a\\b", "/ADMIN/STATUSX"):
        assert admin(gateway, path, "--path-as-is").status == 404, path
    assert admin(gateway, "/ADMIN/style.css", user="admin:bad").status == 401


def test_command_output_past_the_cap_stops_the_command(gateway, data_dir):
    # Endless output: read up to the cap, then the command is killed (the
    # 60 s limit would pass curl's time limit).
    result = subprocess.run(["curl", "-s", "--max-time", "40", "-u", "admin:secret", "-o", "/dev/null",
                             "-w", "%{http_code} %{size_download}",
                             gateway.base + "/ADMIN/cat?CmdLine=/dev/zero"],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    status, size = result.stdout.split()
    assert status == "200" and int(size) >= 64 * 1024 * 1024, result.stdout
    assert "Command /bin/cat killed: output past 67108864 bytes" in read_debug_log(data_dir)
    children = subprocess.run(["pgrep", "-P", str(gateway.pid)], capture_output=True, text=True).stdout
    assert children.strip() == "", children


def test_change_password_option_gets_the_main_page(gateway):
    reply = post(gateway, "/ADMIN", {"AdminSelectOption": "Go", "AdminOption": "ChgPass"})
    assert reply.status == 200 and 'NAME="AdminOption"' in reply.text


# ---- The operator's browser -------------------------------------------------------

def browser(*args):
    result = subprocess.run(["node", str(BROWSER), *args], capture_output=True, text=True, timeout=120)
    out = json.loads(result.stdout.strip().splitlines()[-1])
    assert out["ok"], out.get("error")
    return out


class OtherSite(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_browser_creates_an_account_and_other_sites_cannot(gateway, data_dir, tmp_path):
    need_program("chromium", "chromium")
    need_node_package("playwright-core")
    out = browser("create-sms-user", gateway.base, "admin", "secret")
    assert "Credits Updated" in out["text"]
    assert lines(provision(gateway, "Type=SMS&AdminAction=CreditCheck&Name=bob")) == ["OK", "Credits=5"]
    # The browser also sent the administrator's credentials for its icons:
    # no failed login, so bob's submission from the same host gets in.
    assert curl(gateway.base + "/?PhoneNumber=447700900123&Text=hi", "-u", "bob:pw").status == 200
    assert queue_files(data_dir)
    assert "Failed login" not in read_debug_log(data_dir)

    site = tmp_path / "site"
    site.mkdir()
    (site / "evil.html").write_text(
        f'<html><body><img src="{gateway.base}/PROVISION?Type=SMS&AdminAction=Delete&Name=bob">'
        f'<form id="f" method="POST" action="{gateway.base}/ADMIN/SMSUSERS">'
        '<input name="SaveSMSUser" value="Save"><input name="NewUserName" value="mallory">'
        '<input name="Password" value="x"><input name="ConfirmPassword" value="x"></form>'
        '<script>window.onload = () => document.getElementById("f").submit();</script></body></html>')
    handler = lambda *a, **k: OtherSite(*a, directory=str(site), **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        out = browser("other-site", gateway.base, "admin", "secret",
                      f"http://127.0.0.1:{server.server_address[1]}/evil.html")
    finally:
        server.shutdown()
    assert "Cross-site request refused" in out["text"]
    users = (data_dir / "USERS.DAT").read_bytes()
    assert b"mallory" not in users and b"bob\0" in users


def line_of(process, timeout=60):
    """The next line the process prints, within timeout seconds."""
    ready, _, _ = select.select([process.stdout], [], [], timeout)
    assert ready, "no line from the browser"
    return json.loads(process.stdout.readline())


def test_the_administrators_browser_holds_up_no_login_of_its_host(gateway, data_dir):
    """The operator's browser opens /ADMIN and sends the administrator's
    credentials with its request for the page's icon too, a web page where
    they are no account's: not a failed login. Meanwhile an application's
    submission from the same host gets in at once, and the administrator's
    next page loads."""
    need_program("chromium", "chromium")
    need_node_package("playwright-core")
    write_accounts(data_dir, account_record("bob", "pw"))
    browser = subprocess.Popen(["node", str(BROWSER), "two-visits", gateway.base, "admin", "secret"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert line_of(browser) == {"opened": True}
        # The icon's credentials are checked ("Failed login for admin ..."
        # on a gateway that takes them for a guess).
        gateway.wait_for_log("ogin for admin from 127.0.0.1")
        started = time.monotonic()
        assert curl(gateway.base + "/?PhoneNumber=447700900123&Text=hi", "-u", "bob:pw").status == 200
        assert time.monotonic() - started < 2
        browser.stdin.write("next\n")
        browser.stdin.flush()
        out = line_of(browser)
    finally:
        browser.kill()
        browser.wait()
    assert out["ok"] and out["status"] == 200, out
    assert "Messages waiting" in out["text"]
    assert queue_files(data_dir)
    assert "Failed login" not in read_debug_log(data_dir)


def test_xml_status_lists_the_relays_routes(gateway, data_dir):
    """Each outbound route of the relay (VASPOUT/<route>/VASP.INI) gives a
    QuibRouteStatus element with its error file and its day counters."""
    for route in ("R1", "R2"):
        (data_dir / "VASPOUT" / route).mkdir(parents=True)
        (data_dir / "VASPOUT" / route / "VASP.INI").write_text("[VASP]\r\nProtocol=MM7\r\n")
    (data_dir / "VASPOUT" / "NOINI").mkdir()
    (data_dir / "QUIBROUTE--R1.ERR").write_text("MM7 - unable to connect to server 127.0.0.1:9")
    today = time.localtime()
    counters = [0] * 366
    counters[today.tm_yday - 1] = 7
    (data_dir / f"QUIBROUTE--R1-{today.tm_year}.CTR").write_bytes(struct.pack("<366I", *counters))
    reply = admin(gateway, "/ADMIN/XMLSTATUS")
    path = data_dir / "status.xml"
    path.write_bytes(reply.body)

    def xpath(expression):
        out = subprocess.run(["xmllint", "--xpath", expression, str(path)], capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        return out.stdout.strip()

    assert xpath("count(//QuibRouteStatus)") == "2"
    assert xpath("string(//QuibRouteStatus[Name='R1']/Status)") == "ERROR"
    assert xpath("string(//QuibRouteStatus[Name='R1']/StatusDetail)") == "MM7 - unable to connect to server 127.0.0.1:9"
    assert xpath("string(//QuibRouteStatus[Name='R1']/MessagesToday)") == "7"
    assert xpath("string(//QuibRouteStatus[Name='R2']/Status)") == "OK"
