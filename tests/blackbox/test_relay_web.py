"""The relay's web pages: user administration (/ADMIN), the provisioning
interface (/PROVISION?), the sign-up portal (/SIGNUP), the user pages
(/USER) and password recovery (/PASSWORD), on the one user store. SMS the
pages send through the gateway's web port are judged by what a stand-in
gateway (a loopback HTTP server) receives; the sign-up code SMS by the queue
file the gateway would send."""

import base64
import http.server
import pathlib
import re
import struct
import threading
import time
import urllib.parse

import pytest

from conftest import bin_without_odrel, free_port, read_debug_log, wait_until
from mms_peers import exchange, port_answers

SCRAMBLED_SECRET = "DWJTDTOYOLPY"  # "secret" scrambled with the fixed key


def relay_settings(port, **extra):
    quib = {"WebPort": str(port), "HostName": "mmsc.test", "DomainName": "mmsc.test",
            "SystemTitle": "Demo", "AdminUser": "admin", "AdminPassword": SCRAMBLED_SECRET,
            "AdminPasswordDelete": "del", "Debug": "Yes"}
    quib.update({k: str(v) for k, v in extra.items()})
    return {"QUIB": quib}


class Gateway:
    """A stand-in for the gateway's web port: records every request path."""

    def __init__(self, status=200):
        self.paths = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.paths.append(self.path)
                self.send_response(status)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"OK")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def queries(self):
        return [urllib.parse.parse_qs(urllib.parse.urlsplit(p).query) for p in self.paths]

    def close(self):
        self.server.shutdown()


@pytest.fixture
def gateway():
    started = []

    def start(status=200):
        g = Gateway(status)
        started.append(g)
        return g
    yield start
    for g in started:
        g.close()


@pytest.fixture
def relay(start_quib, data_dir, tmp_path):
    port = free_port()
    files_only = bin_without_odrel(tmp_path / "bin")

    def start(gateway_port=None, **extra):
        orvik = {"ORVIK": {"WebPort": str(gateway_port or free_port()), "IPAddress": "127.0.0.1",
                           "QDir": str(data_dir / "Q")}}
        program = start_quib(quib=relay_settings(port, **extra), orvik=orvik, bin=files_only)
        assert wait_until(lambda: port_answers(port))
        program.web_port = port
        return program
    return start


def request(port, path, auth=None, method="GET", body=None, headers=""):
    lines = f"{method} {path} HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n{headers}"
    if auth is not None:
        lines += "Authorization: Basic " + base64.b64encode(auth.encode()).decode() + "\r\n"
    data = body.encode() if isinstance(body, str) else (body or b"")
    if body is not None:
        lines += f"Content-Length: {len(data)}\r\n"
    answer = exchange(port, lines.encode() + b"\r\n" + data)
    head, _, content = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), content.decode("utf-8", "replace")


def form(port, path, fields, auth=None, headers=""):
    return request(port, path, auth, "POST", urllib.parse.urlencode(fields),
                   "Content-Type: application/x-www-form-urlencoded\r\n" + headers)


def provision(port, query, auth="admin:secret"):
    head, body = request(port, "/PROVISION?" + query, auth)
    return head, body.split("\r\n")


# ---- administration ---------------------------------------------------------------------

def test_admin_logins_and_refusals(relay, data_dir):
    port = relay().web_port
    for auth in ("admin:secret", "admin:SECRET", "ADMIN:del"):
        head, body = request(port, "/ADMIN", auth)
        assert head.startswith("HTTP/1.0 200 OK") and "Content-Type: text/html" in head, auth
        assert "QUIB Administration" in body
    head, _ = request(port, "/ADMIN/logo.gif", "admin:secret")
    assert "Content-Type: image/gif" in head
    head, body = request(port, "/ADMIN/../QUIB.INI", "admin:secret")
    assert head == "HTTP/1.0 404 Not Found\r\nContent-Length: 0" and body == ""
    # Another site's page cannot make the operator's browser act.
    head, _ = form(port, "/ADMIN/USERS", {"CreateUser": "x"}, "admin:secret",
                   "Origin: http://evil.example\r\n")
    assert head.startswith("HTTP/1.0 403 Forbidden")
    # A wrong password is refused; the right one gets in right after it.
    head, body = request(port, "/ADMIN", "admin:wrong")
    assert head.split("\r\n")[:2] == ["HTTP/1.0 401 Auth Required",
                                      'WWW-Authenticate: Basic realm="QUIB Administration"']
    assert request(port, "/ADMIN", "admin:secret")[0].startswith("HTTP/1.0 200 OK")


def test_admin_without_user_or_from_another_address(relay):
    port = relay(AdminUser="").web_port
    assert request(port, "/ADMIN", "admin:secret")[0].startswith("HTTP/1.0 401")


def test_admin_address_list(relay):
    port = relay(AdminIPAddressList="10.*").web_port
    head, body = request(port, "/ADMIN", "admin:secret")
    assert head.startswith("HTTP/1.0 403 Forbidden")
    assert "ERROR:  Connection not allowed from 127.0.0.1." in body


def write_users(data_dir, numbers):
    records = bytearray()
    for number in sorted(numbers, key=str.lower):
        record = bytearray(512)
        record[0:len(number)] = number.encode()
        record[102:104] = b"pw"
        records += record
    (data_dir / "QUIBUSERS.DAT").write_bytes(bytes(records))


def test_long_user_lists_come_in_groups_named_by_their_numbers(relay, data_dir):
    write_users(data_dir, [f"+4477009{n:05d}" for n in range(1100)])
    port = relay().web_port
    _, body = request(port, "/ADMIN/USERS", "admin:secret")
    assert '<OPTION SELECTED VALUE="0">User +447700900000 - +447700900999</OPTION>' in body
    assert '<OPTION VALUE="1000">User +447700901000 - +447700901099</OPTION>' in body
    write_users(data_dir, [f"+4477009{n:05d}" for n in range(1099)])
    _, body = request(port, "/ADMIN/USERS", "admin:secret")
    assert ">All Users<" in body
    _, body = form(port, "/ADMIN/USERS", {"FindUser": "Find", "FindUserText": "zz"}, "admin:secret")
    assert "User zz not found" in body


def test_user_list_is_read_between_its_debug_lines(relay, data_dir):
    """With Debug=Yes the relay's debug log shows where the list page reads
    the user store: "Begin processing" before, "Done processing" after."""
    write_users(data_dir, ["+447700900001", "+447700900002"])
    port = relay().web_port
    _, body = request(port, "/ADMIN/USERS", "admin:secret")
    assert "+447700900002" in body
    lines = [l for l in read_debug_log(data_dir, "QUIBDEBUG.LOG").split("\r\n")
             if "ProcessAdminRequestUsers" in l]
    assert [l.split("ProcessAdminRequestUsers:", 1)[1].strip() for l in lines] == [
        "Begin processing @@UserGroupText@@", "Done processing @@UserGroupText@@"], lines


def test_admin_creates_renumbers_and_deletes_a_user(relay, data_dir):
    port = relay().web_port
    save = {"SaveUser": "Save", "OldPhoneNumber": "", "NewPhoneNumber": "+447700900123",
            "Alias": "ann", "Password": "pw", "ConfirmPassword": "pw", "FullName": "Ann"}
    _, body = form(port, "/ADMIN/USERS", save, "admin:secret")
    assert "<OPTION SELECTED>+447700900123 - Ann</OPTION>" in body
    assert request(port, "/USER", "+447700900123:pw")[0].startswith("HTTP/1.0 200 OK")
    user_dir = data_dir / "QUIBUSERS" / "+44770" / "090" / "+447700900123"
    user_dir.mkdir(parents=True)
    (user_dir / "+447700900123-2008.QTA").write_bytes(bytes(16) + (3).to_bytes(4, "little"))
    _, body = form(port, "/ADMIN/USERS", {"EditUser": "Edit", "DefinedUsers": "+447700900123 - Ann"},
                   "admin:secret")
    assert "January 5, 2008 -- 3 messages" in body and "TOTAL - January 2008 -- 3 messages" in body
    assert 'NAME="Password" VALUE=""' in body
    # Saved under a new number without a password: the old account and its
    # directory go, the alias and the password move.
    save.update(OldPhoneNumber="+447700900123", NewPhoneNumber="+447700900124", Password="",
                ConfirmPassword="")
    _, body = form(port, "/ADMIN/USERS", save, "admin:secret")
    assert "+447700900124 - Ann" in body and "+447700900123 -" not in body
    assert not user_dir.exists()
    assert request(port, "/USER", "ann:pw")[0].startswith("HTTP/1.0 200 OK")
    delete = {"ConfirmDeleteUser": "Delete", "UsersToDelete": "+447700900124"}
    head, _ = form(port, "/ADMIN/USERS", delete, "admin:secret")
    assert 'realm="QUIB Administration Delete User"' in head
    _, body = form(port, "/ADMIN/USERS", delete, "admin:del")
    assert "+447700900124" not in body


# ---- provisioning ---------------------------------------------------------------------------

def test_provisioning(relay, data_dir):
    port = relay(AdminPasswordModify="mod").web_port
    add = "AdminAction=Add&PhoneNumber=%2B447700900001&Name=alice&Password=pw&FullName=Alice+Smith"
    head, lines = provision(port, add)
    assert head.split("\r\n") == ["HTTP/1.0 200 OK", "Content-Type: text/plain",
                                  "Expires: Tue, 01 Jan 1980 1:00:00 GMT", "Cache-Control: no-cache"]
    assert lines[0] == "OK"
    cases = [
        (add, ["ERROR", "PhoneNumber +447700900001 already defined"]),
        ("AdminAction=Add&PhoneNumber=%2B447700900009&Name=alice", ["ERROR", "Name alice already defined"]),
        ("AdminAction=Remove&PhoneNumber=%2B447700900001", ["ERROR", "Unsupported request"]),
        ("AdminAction=Delete&PhoneNumber=%2B447700900002", ["ERROR", "User +447700900002 not found"]),
        ("AdminAction=Add&PhoneNumber=" + "1" * 60, ["ERROR", "PhoneNumber " + "1" * 60 + " is not valid"]),
    ]
    for query, expected in cases:
        assert provision(port, query, "admin:del")[1][:2] == expected, query
    # A form body: "+" stays, and only the fields given change.
    body = "AdminAction=Modify&PhoneNumber=%2B447700900001&FullName=Al+B&Name=al"
    head, _ = request(port, "/PROVISION?", "admin:secret", "POST", body)
    assert 'realm="QUIB Administration Modify User"' in head
    _, answer = request(port, "/PROVISION?", "admin:mod", "POST", body)
    assert answer.startswith("OK")
    assert request(port, "/USER", "al:pw")[0].startswith("HTTP/1.0 200 OK")
    assert "Al+B" in request(port, "/USER", "al:pw")[1]
    user_dir = data_dir / "QUIBUSERS" / "+44770" / "090" / "+447700900001"
    user_dir.mkdir(parents=True)
    assert provision(port, "AdminAction=Delete&PhoneNumber=%2B447700900001", "admin:del")[1][0] == "OK"
    assert not user_dir.exists()
    # A page of another site loading the URL as an image changes nothing.
    head, _ = request(port, "/PROVISION?AdminAction=Add&PhoneNumber=%2B447700900005", "admin:secret",
                      headers="Sec-Fetch-Site: cross-site\r\n")
    assert head.startswith("HTTP/1.0 403")
    assert provision(port, "AdminAction=Delete&PhoneNumber=%2B447700900005", "admin:del")[1][0] == "ERROR"


def test_no_account_takes_another_ones_number_in_any_spelling(relay):
    """Ann (+447700900001) and Bob (+447700900002) on a relay of the home
    country 44, where mail and MMS to 447700900002 or 07700900002 reach Bob:
    no road of the one store (the user's edit page, the administration page,
    provisioning) gives Bob's number in any spelling to another account, as
    its number or its alias, nor a phone-number alias that is not the
    account's own number; the account's own number is a fine alias."""
    port = relay(MSISDNHeaderDefaultCountryCode="44").web_port
    for query in ("AdminAction=Add&PhoneNumber=%2B447700900001&Name=ann&Password=pwa",
                  "AdminAction=Add&PhoneNumber=%2B447700900002&Name=bob&Password=pwb"):
        assert provision(port, query)[1][0] == "OK"

    def edit(**fields):
        save = {"SaveUser": "Save", "OldPhoneNumber": "+447700900001", "NewPhoneNumber": "+447700900001",
                "Alias": "ann", "Password": "", "ConfirmPassword": "", "FullName": "Ann"}
        return form(port, "/USER/EDIT", {**save, **fields}, "ann:pwa")

    taken = "Alias {} already in use by +447700900002"
    other = "Alias {} is a phone number other than the number of the account"
    for fields, error in [
        ({"Alias": "+447700900002"}, taken), ({"Alias": "447700900002"}, taken),
        ({"Alias": "07700900002"}, taken), ({"Alias": "+447700900099"}, other),
        ({"NewPhoneNumber": "447700900002"}, "Phone number already defined"),
        ({"NewPhoneNumber": "07700900002"}, "Phone number already defined"),
        ({"NewPhoneNumber": "+447700900002"}, "Phone number already defined"),
    ]:
        head, body = edit(**fields)
        assert head.startswith("HTTP/1.0 200") and error.format(fields.get("Alias")) in body, (fields, body)
    admin = {"SaveUser": "Save", "OldPhoneNumber": "", "NewPhoneNumber": "447700900002", "Alias": "cy",
             "Password": "pw", "ConfirmPassword": "pw", "FullName": "Cy"}
    assert "Phone number already defined" in form(port, "/ADMIN/USERS", admin, "admin:secret")[1]
    admin.update(NewPhoneNumber="+447700900003", Alias="07700900002")
    assert taken.format("07700900002") in form(port, "/ADMIN/USERS", admin, "admin:secret")[1]
    for query, line in [
        ("AdminAction=Add&PhoneNumber=447700900002&Name=cy", "PhoneNumber 447700900002 already defined"),
        ("AdminAction=Modify&PhoneNumber=07700900002&Name=cy", "PhoneNumber 07700900002 already defined"),
        ("AdminAction=Add&PhoneNumber=%2B447700900003&Name=447700900002", "Name 447700900002 already defined"),
        ("AdminAction=Modify&PhoneNumber=%2B447700900001&Name=%2B447700900002",
         "Name +447700900002 already defined"),
        ("AdminAction=Modify&PhoneNumber=%2B447700900001&Name=%2B447700900099",
         "Name +447700900099 is not valid"),
    ]:
        assert provision(port, query)[1][:2] == ["ERROR", line], query
    # Nothing above was stored: both sign in as before.
    assert "(ann, +447700900001)" in request(port, "/USER", "ann:pwa")[1]
    assert "(bob, +447700900002)" in request(port, "/USER", "bob:pwb")[1]
    head, _ = edit(Alias="447700900001")
    assert head.split("\r\n") == ["HTTP/1.0 302 Redirect", "Location: /USER"]
    assert "(447700900001, +447700900001)" in request(port, "/USER", "447700900001:pwa")[1]


def counts_of(data_dir, number):
    """The day counters of a user's quota file this year (zeros when none)."""
    path = (data_dir / "QUIBUSERS" / number[:6] / number[6:9] / number
            / f"{number}-{time.localtime().tm_year}.QTA")
    page = path.read_bytes()[:1464] if path.exists() else b""
    return list(struct.unpack("<366I", page.ljust(1464, b"\0")))


def today_slot():
    """Today's counter: the counters give February 29 days in every year."""
    now = time.localtime()
    return [0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335][now.tm_mon - 1] + now.tm_mday - 1


def test_a_new_number_keeps_the_limits_and_what_was_sent_today(relay, data_dir):
    """Ann, limited to 10 a day and 100 a month, has sent 10 today and 30
    this month when she changes her number on her edit page: the account
    under the new number has the same limits and counts, so a fresh number
    is no fresh quota; changing back counts nothing twice."""
    port = relay(DefaultMsgLimitPerDay="50", DefaultMsgLimitPerMonth="500").web_port
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900001&Name=ann&Password=pwa"
                           "&MaxMsgsPerDay=10&MaxMsgsPerMonth=100")[1][0] == "OK"
    slot = today_slot()
    sent = [0] * 366
    sent[slot] = 10
    if slot > 0 and time.localtime().tm_mday > 1:
        sent[slot - 1] = 20
    old = data_dir / "QUIBUSERS" / "+44770" / "090" / "+447700900001"
    old.mkdir(parents=True)
    (old / f"+447700900001-{time.localtime().tm_year}.QTA").write_bytes(struct.pack("<366I", *sent))

    def renumber(new_number):
        head, _ = form(port, "/USER/EDIT", {"SaveUser": "Save", "NewPhoneNumber": new_number, "Alias": "ann",
                                            "Password": "", "ConfirmPassword": "", "FullName": "Ann"}, "ann:pwa")
        assert head.split("\r\n") == ["HTTP/1.0 302 Redirect", "Location: /USER"], head

    renumber("+447700900003")
    assert counts_of(data_dir, "+447700900003") == sent
    _, page = form(port, "/ADMIN/USERS", {"EditUser": "Edit", "DefinedUsers": "+447700900003 - Ann"},
                   "admin:secret")
    assert 'NAME="MessageLimitPerDay" VALUE="10"' in page and 'NAME="MessageLimitPerMonth" VALUE="100"' in page
    renumber("+447700900001")
    assert counts_of(data_dir, "+447700900001") == sent


def test_a_user_provisioned_after_the_start_is_local_at_once(relay, data_dir):
    """A relay started on an empty store, which sends recipients who are no
    users a WAP push with a link to a web view: two users provisioned after
    the start are local at once, so the first message between them is
    stored for its recipient and announced by an MMS notification."""
    from mms_peers import send_req
    from test_relay_mm1 import post_mms
    port = relay(WAPPushToExternalUsers="Yes").web_port
    for number in ("%2B4477001", "%2B4477003"):
        assert provision(port, f"AdminAction=Add&PhoneNumber={number}&Password=pw")[1][0] == "OK"
    _, answer = post_mms(port, send_req(to=("+4477003/TYPE=PLMN",)), "/+4477001=pw")
    assert answer.startswith(bytes.fromhex("8C81985431008D92")), answer.hex()

    def pushes():
        return [bytes.fromhex(line[5:].decode()) for path in sorted((data_dir / "Q").rglob("*.req"))
                for line in path.read_bytes().split(b"\r\n") if line.startswith(b"Data=")]
    # The notification, in two segments.
    assert wait_until(lambda: len(pushes()) == 2, timeout=10)
    push = b"".join(pushes())
    assert b".MMS?id=%2b4477003" in push and b".WML" not in push, push
    assert not list((data_dir / "QUIBDATA").rglob("*.WML"))


# ---- sign-up ----------------------------------------------------------------------------------

def code_files(data_dir):
    q = data_dir / "Q"
    return sorted(q.glob("*.req")) if q.exists() else []


def test_sign_up_from_number_to_user_pages(relay, data_dir):
    port = relay().web_port
    format_error = ("Invalid format for phone number, please use international format "
                    "(+CountryCodePhoneNumber).  Examples:  USA - +12125551210,  UK - +447778001210")
    for number, error in [("", "Please enter your phone number"), ("+", format_error),
                          ("+0123", format_error), ("447700900123", format_error), ("+44 77", format_error)]:
        _, body = form(port, "/SIGNUP", {"PhoneNumber": number, "SignUp": "Next"})
        assert error in body.replace("&#39;", "'"), number
    assert code_files(data_dir) == []
    _, body = form(port, "/SIGNUP", {"PhoneNumber": "+447700900123", "SignUp": "Next"})
    assert "An authorisation code was sent to +447700900123" in body
    files = code_files(data_dir)
    assert len(files) == 1 and re.fullmatch(r"[0-9A-Fa-f]{8}\.req", files[0].name)
    lines = files[0].read_bytes().decode().split("\r\n")
    assert lines[:3] == ["[SMS]", "SubmittedBy=SYSTEM - MMS SignUpAuth", "PhoneNumber=+447700900123"]
    match = re.fullmatch(r"Data=Your authorization code for Demo sign-up is ([A-P][K-Z][A-P][K-Z])", lines[3])
    assert match, lines[3]
    code = match.group(1)
    # The same number again at once: no second SMS.
    form(port, "/SIGNUP", {"PhoneNumber": "+447700900123", "SignUp": "Next"})
    assert len(code_files(data_dir)) == 1
    key = data_dir / "SIGNUPCODE.KEY"
    assert key.exists() and (key.stat().st_mode & 0o777) == 0o600
    wrong = "AAKK" if code != "AAKK" else "BBLL"
    _, body = form(port, "/SIGNUP/AUTHCODE", {"PhoneNumber": "+447700900123", "AuthCode": wrong})
    assert "Invalid authorisation code.  Please re-enter" in body
    time.sleep(2.1)  # a wrong code holds the number's and the address's next try back a while
    _, body = form(port, "/SIGNUP/AUTHCODE", {"PhoneNumber": "+447700900123", "AuthCode": code.lower()})
    assert 'NAME="Password1"' in body
    account = {"PhoneNumber": "+447700900123", "AuthCode": code, "Password1": "pw1", "Password2": "pw2",
               "EMailAlias": "ann", "FullName": "Ann"}
    _, body = form(port, "/SIGNUP/ACCOUNT", account)
    assert "Password fields do not match." in body
    account["Password2"] = "PW1"
    _, body = form(port, "/SIGNUP/ACCOUNT", account)
    assert "The account of +447700900123" in body and "pw1" not in body.lower()
    head, _ = form(port, "/SIGNUP/SUCCESS", {"PhoneNumber": "+447700900123", "Password": "pw1"})
    # No credentials in the location: a number without its password is a
    # failed login for the browser that follows it.
    assert head.split("\r\n") == ["HTTP/1.0 302 Redirect", "Location: /USER"]
    head, body = request(port, "/USER", "ann:PW1")
    assert head.startswith("HTTP/1.0 200 OK") and "Welcome Ann (ann, +447700900123)" in body
    logs = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "pw1" not in logs.lower()


# ---- user pages and password recovery ---------------------------------------------------------

def test_user_pages(relay, data_dir, gateway, tmp_path):
    g = gateway()
    ops = data_dir.parent / "bin"
    port = relay(gateway_port=g.port, TestMMSURL="http://127.0.0.1:1/t.mms").web_port
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900123&Name=ann&Password=pw1&FullName=Ann")[1][0] == "OK"
    _, body = form(port, "/USER", {"UserOption": "UserTestSMS"}, "+447700900123:pw1")
    assert "SMS Message Submitted" in body
    assert g.queries()[-1] == {"PhoneNumber": ["+447700900123"], "Text": ["Hello ann, this is a test message."]}
    _, body = form(port, "/USER", {"UserOption": "UserTestSMS"}, "+447700900123:pw1")
    assert "Duplicate request ignored" in body and len(g.paths) == 1
    _, body = form(port, "/USER", {"UserOption": "UserTestMMS", "TestMMSURL": "http://evil/"}, "ann:pw1")
    assert g.queries()[-1]["MMSURL"] == ["http://127.0.0.1:1/t.mms"]
    # Over-the-air settings: only OTA parameters pass, with the user's own number.
    head, _ = request(port, "/USER/PHONE/OTA?OTA_BEARER=GPRS&OTA_NAME=A&PhoneNumber=%2B33600000000&Text=x",
                      "ann:pw1")
    assert head.startswith("HTTP/1.0 200 OK")
    assert g.queries()[-1] == {"PhoneNumber": ["+447700900123"], "OTA_BEARER": ["GPRS"], "OTA_NAME": ["A"]}
    # An edit form naming another account changes only the signed-in one.
    head, _ = form(port, "/USER/EDIT", {"SaveUser": "Save", "OldPhoneNumber": "+447700900001",
                                        "NewPhoneNumber": "+447700900123", "Alias": "ann",
                                        "Password": "pw2", "ConfirmPassword": "pw2", "FullName": "Ann"},
                   "ann:pw1")
    assert head.split("\r\n") == ["HTTP/1.0 302 Redirect", "Location: /USER"]
    assert request(port, "/USER", "ann:pw1")[0].startswith("HTTP/1.0 401")
    time.sleep(2.1)  # the failed login's delay
    assert request(port, "/USER", "ann:pw2")[0].startswith("HTTP/1.0 200")
    # Password recovery: to the stored number, once.
    _, body = form(port, "/PASSWORD", {"RecoverPassword": "x", "PhoneNumber": "+447700900123"})
    assert "Your login was sent to +447700900123" in body
    assert g.queries()[-1]["Text"] == ["Demo Login -- Username: ann  Password: pw2"]
    _, body = form(port, "/PASSWORD", {"RecoverPassword": "x", "PhoneNumber": "+447700900123"})
    assert "Duplicate request ignored" in body
    _, body = form(port, "/PASSWORD", {"RecoverPassword": "x", "PhoneNumber": "+447700900999"})
    assert "Phone number not defined to system" in body
    logs = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    for line in logs.split("\r\n"):
        assert "pw1" not in line, line
        # The recovery SMS carries the password: no line shows it, the
        # gateway request's included.
        assert "pw2" not in line, line
    assert "&Text=****" in logs  # the request itself is still logged
    head, body = request(port, "/USER", "ann:wrong")
    assert 'realm="QUIB User Settings"' in head
    assert 'Forgot your password?  Click <a href="/password">here</a>.' in body


def test_console_shows_no_secret_of_a_page_query(relay, gateway):
    """With Debug off the console still names each request, but of its query
    only the fields that address it: the over-the-air secrets and PIN, a
    text, never."""
    g = gateway()
    quib = relay(gateway_port=g.port, Debug="No")
    port = quib.web_port
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900123&Name=ann&Password=pw1")[1][0] == "OK"
    head, _ = request(port, "/USER/PHONE/OTA?OTA_BEARER=GPRS&OTA_PPP_AUTHSECRET=Zs9ppp"
                            "&OTA_PROXY_AUTHSECRET=Yk2proxy&OTAPIN=8642&PhoneNumber=%2B33600000000",
                      "ann:pw1")
    assert head.startswith("HTTP/1.0 200 OK")
    assert g.queries()[-1]["OTA_PPP_AUTHSECRET"] == ["Zs9ppp"]
    request(port, "/USER?Text=Wq4words", "ann:pw1")
    assert wait_until(lambda: quib.stderr_text().count("Processing Complete") >= 3), quib.stderr_text()
    console = quib.stderr_text()
    assert "GET /USER/PHONE/OTA?OTA_BEARER=****&OTA_PPP_AUTHSECRET=****" in console, console
    for shown in ["Zs9ppp", "Yk2proxy", "8642", "Wq4words", "pw1"]:
        assert shown not in console, (shown, console)


def test_user_pages_without_the_gateway(relay):
    port = relay().web_port
    provision(port, "AdminAction=Add&PhoneNumber=%2B447700900123&Name=ann&Password=pw1")
    _, body = form(port, "/USER", {"UserOption": "UserTestSMS"}, "ann:pw1")
    assert "Internal Error - Unable to connect to SMS Gateway to send message" in body


# ---- in a browser -------------------------------------------------------------------------------

def test_browser_creates_a_user_and_other_sites_cannot(relay, data_dir):
    """Chromium (npm playwright-core, Debian chromium): the operator creates a
    user on the pages; a page of another site, opened while the browser
    holds the operator's credentials, auto-posts SaveUser to /ADMIN/USERS
    and loads a provisioning delete as an image: nothing changes."""
    import json
    import subprocess

    from conftest import need_node_package
    need_node_package("playwright-core")
    browser_js = pathlib.Path(__file__).resolve().parents[2] / "tools" / "node" / "admin_browser.js"

    def browser(*args):
        result = subprocess.run(["node", str(browser_js), *args], capture_output=True, text=True, timeout=120)
        out = json.loads(result.stdout.strip().splitlines()[-1])
        assert out["ok"], out.get("error")
        return out

    port = relay().web_port
    base = f"http://127.0.0.1:{port}"
    out = browser("create-mms-user", base, "admin", "secret")
    assert re.search(r"<option selected(=\"\")?>\+447700900123 - Ann</option>", out["html"], re.I), out["html"]
    assert request(port, "/USER", "+447700900123:pw")[0].startswith("HTTP/1.0 200 OK")

    evil = ("<html><body><img src=\"" + base + "/PROVISION?AdminAction=Delete&PhoneNumber=%2B447700900123\">"
            "<form id=f method=POST action=\"" + base + "/ADMIN/USERS\">"
            "<input name=SaveUser value=1><input name=OldPhoneNumber value=\"\">"
            "<input name=NewPhoneNumber value=\"+447700900666\"><input name=Alias value=mallory>"
            "<input name=Password value=x><input name=ConfirmPassword value=x></form>"
            "<script>window.onload = () => document.getElementById('f').submit();</script></body></html>")

    class OtherSite(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = evil.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), OtherSite)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        out = browser("other-site", base, "admin", "secret",
                      f"http://127.0.0.1:{server.server_address[1]}/evil.html", "/ADMIN/USERS")
    finally:
        server.shutdown()
    assert "Cross-site request refused" in out["text"]
    users = (data_dir / "QUIBUSERS.DAT").read_bytes()
    assert b"+447700900666" not in users and b"+447700900123" in users


def test_browser_saves_its_users_own_settings_without_a_failed_login(relay, data_dir):
    """Chromium signed in on /USER edits the account and saves it: the save
    leads back to the main page on the same login, with no prompt and no
    failed login counted against the user."""
    import json
    import subprocess

    from conftest import need_node_package
    need_node_package("playwright-core")
    browser_js = pathlib.Path(__file__).resolve().parents[2] / "tools" / "node" / "admin_browser.js"
    port = relay().web_port
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900123&Name=ann&Password=pw1&FullName=Ann")[1][0] == "OK"
    result = subprocess.run(["node", str(browser_js), "user-save", f"http://127.0.0.1:{port}", "+447700900123", "pw1"],
                            capture_output=True, text=True, timeout=120)
    out = json.loads(result.stdout.strip().splitlines()[-1])
    assert out["ok"], out.get("error")
    assert "Welcome Ann Smith (ann, +447700900123)" in out["text"], out
    assert f"POST http://127.0.0.1:{port}/USER/EDIT 302 /USER" in out["responses"], out["responses"]
    assert not [r for r in out["responses"] if r.split()[2] == "401"], out["responses"]
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "Failed user login" not in log, log[-3000:]


def test_phone_settings_page_offers_the_numbers_operators(start_quib, data_dir, tmp_path):
    """Operators.ini beside the program: a section applies to the numbers
    its name's prefix begins; a value between "@@" is a field to fill."""
    import shutil
    import subprocess
    from conftest import BIN
    folder = bin_without_odrel(tmp_path / "bin")
    (folder / "QUIBUSER").unlink()
    shutil.copytree(BIN / "QUIBUSER", folder / "QUIBUSER")
    (folder / "QUIBUSER" / "Operators.ini").write_bytes(
        b"[+44-A]\r\nCountry=UK\r\nOperator=A\r\nOTA_GPRS_ACCESSPOINTNAME=@@internet@@\r\n"
        b"[+447-B]\r\nCountry=UK\r\nOperator=B & Co\r\nOTA_NAME=B\r\n"
        b"[+33-C]\r\nCountry=FR\r\nOperator=C\r\n")
    port = free_port()
    start_quib(quib=relay_settings(port), bin=folder)
    assert wait_until(lambda: port_answers(port))
    assert provision(port, "AdminAction=Add&PhoneNumber=%2B447700900123&Name=ann&Password=pw1")[1][0] == "OK"
    head, body = request(port, "/USER/PHONE", "ann:pw1")
    assert head.startswith("HTTP/1.0 200 OK"), head
    a, b = body.find("<H2>A (UK)</H2>"), body.find("<H2>B &amp; Co (UK)</H2>")
    assert 0 <= a < b and "(FR)" not in body, body
    assert 'OTA_GPRS_ACCESSPOINTNAME <INPUT NAME="OTA_GPRS_ACCESSPOINTNAME" VALUE="internet">' in body, body
    for hidden in ('NAME="Country" VALUE="UK"', 'NAME="Operator" VALUE="A"', 'NAME="OTA_NAME" VALUE="B"'):
        assert '<INPUT TYPE="HIDDEN" ' + hidden + ">" in body, hidden
    page = tmp_path / "settings.htm"
    page.write_text(body)
    lint = subprocess.run(["xmllint", "--html", "--noout", str(page)], capture_output=True, text=True)
    assert lint.returncode == 0 and lint.stderr == "", lint.stderr


# ---- the brake on password guessing ---------------------------------------------------

def web_login(path, auth, method="GET"):
    head = f"{method} {path} HTTP/1.0\r\nAuthorization: Basic {base64.b64encode(auth.encode()).decode()}\r\n"
    return lambda port, source: exchange(port, (head + "\r\n").encode(), source, timeout=60)


def mm1_login(path):
    from mms_peers import send_req
    pdu = send_req()
    data = (f"POST {path} HTTP/1.0\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            f"Content-Length: {len(pdu)}\r\n\r\n").encode() + pdu
    return lambda port, source: exchange(port, data, source, timeout=60)


def dialogue(lines, ending):
    """A login over a line protocol: each line sent after the server's
    whole answer to the one before; the answers up to ending (or the close)."""
    import socket

    def reply(s):
        data = b""
        while chunk := s.recv(4096):
            data += chunk
            last = data.rstrip(b"\r\n").rsplit(b"\r\n", 1)[-1]
            if data.endswith(b"\r\n") and (re.match(rb"\d{3} ", last) or last[:1] in (b"+", b"-")):
                break
        return data

    def run(port, source):
        with socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0)) as s:
            answers = reply(s)
            for line in lines:
                s.sendall(line + b"\r\n")
                answer = reply(s)
                answers += answer
                if not answer or any(answer.startswith(e) for e in ending):
                    break
        return answers
    return run


def b64(text):
    return base64.b64encode(text.encode())


def smtp_login(password):
    return dialogue([b"EHLO client.test", b"AUTH LOGIN", b64("carol"), b64(password)], (b"235", b"535"))


def pop3_login(password):
    return dialogue([b"USER carol", b"PASS " + password.encode()], (b"+OK\r\n", b"-ERR"))


# (login, port key, a wrong guess, the right login, what its answer begins with or holds when
# it gets in, and when it is refused)
LOGINS = [
    ("admin", "web", web_login("/ADMIN", "admin:guess"), web_login("/ADMIN", "admin:secret"), b"HTTP/1.0 200",
     b"HTTP/1.0 401"),
    ("user", "web", web_login("/USER", "+447700900001:guess"), web_login("/USER", "+447700900001:pw"),
     b"HTTP/1.0 200", b"HTTP/1.0 401"),
    ("mm7", "web", web_login("/mm7", "vasp1:guess"), web_login("/mm7", "vasp1:pw1"), b"HTTP/1.0 200",
     b" 401 "),
    ("mm1", "web", mm1_login("/+447700900001=guess"), mm1_login("/+447700900001=pw"), b"\x8d\x92\x92\x80",
     b"\x8d\x92\x92\xc1"),
    ("pop3", "pop3", pop3_login("guess"), pop3_login("PassWord"), b"+OK\r\n", b"-ERR"),
    ("smtp", "smtp", smtp_login("guess"), smtp_login("PassWord"), b"235 ", b"535 "),
]


def test_guesses_are_slowed_per_address_and_the_owner_gets_in_at_once(relay, data_dir):
    """Six connections from one address guess a password as fast as they are
    answered, at each login the relay offers: a few guesses a second are
    checked, and meanwhile the right password from another address gets in
    at once, while from the guessing address itself it is refused at once,
    unchecked."""
    from test_relay_mail_in import sms_account
    from test_relay_mm1 import mms_user
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw", 0x92))
    (data_dir / "USERS.DAT").write_bytes(sms_account("carol", "PassWord"))
    vasp = bytearray(512)
    vasp[0:5], vasp[51:54], vasp[203], vasp[205] = b"vasp1", b"pw1", 1, 1
    (data_dir / "VASPUSERS.DAT").write_bytes(bytes(vasp))
    ports = {"pop3": free_port(), "smtp": free_port()}
    program = relay(POP3Port=ports["pop3"], SMTPPort=ports["smtp"])
    ports["web"] = program.web_port
    assert wait_until(lambda: port_answers(ports["pop3"]) and port_answers(ports["smtp"]))
    seconds, connections = 4, 6
    for n, (name, port_key, guess, right, accepted, refused) in enumerate(LOGINS):
        port, guesser = ports[port_key], f"127.0.0.{10 + n}"
        deadline = time.monotonic() + seconds
        answered = []

        # Each round's threads keep their own deadline, port and tally: a
        # guess of the round before may still be held back when this begins.
        def guessing(deadline, guess, port, guesser, answered):
            while time.monotonic() < deadline:
                guess(port, guesser)
                if time.monotonic() < deadline:
                    answered.append(1)
        threads = [threading.Thread(target=guessing, args=(deadline, guess, port, guesser, answered),
                                    daemon=True) for _ in range(connections)]
        for t in threads:
            t.start()
        time.sleep(seconds / 2)
        # The owner from another address gets in; the right password from
        # the guessing address is refused unchecked while its guesses wait.
        for source, want in (("127.0.0.3", accepted), (guesser, refused)):
            started = time.monotonic()
            answer = right(port, source)
            assert time.monotonic() - started < 2, (name, source)
            assert answer.startswith(want) or want in answer, (name, source, answer[:300])
        time.sleep(max(0.0, deadline - time.monotonic()))
        # The guesses checked (each a "Failed ... login from" line): those
        # refused unchecked are answered at once and tell nothing.
        checked = read_debug_log(data_dir, "QUIBDEBUG.LOG").count(f"login from {guesser} - ")
        assert checked <= 2 * seconds + 2, (name, len(answered), checked)


# ---- the page of push-only recipients ----------------------------------------------------

def test_push_only_page_without_a_usable_template_is_the_built_in_one(start_quib, data_dir, tmp_path):
    """A number outside the relay gets a WAP push that links to the page of
    push-only recipients. An operator's mmwap-template.wml without its
    content marker is logged and gives way to the built-in WML page; its
    links carry the download label, one blank before the name of a picture
    or a video, two before another part's."""
    import subprocess
    from mms_peers import send_req, text, uintvar
    from test_relay_mm1 import mms_user, post_mms
    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+4477001", "pw", 0x92))
    (data_dir / "QUIBDATA").mkdir(exist_ok=True)
    (data_dir / "QUIBDATA" / "mmwap-template.wml").write_text("<wml>@@BEGINTEXT@@@@TEXT@@@@ENDTEXT@@</wml>")
    port = free_port()
    start_quib(quib=relay_settings(port, WAPPushToExternalUsers="Yes"), bin=bin_without_odrel(tmp_path / "bin"))
    assert wait_until(lambda: port_answers(port))
    parts = [(b"\x9D\x8E" + text("red.gif"), b"GIF89a"), (text("video/3gpp") + b"\x8E" + text("clip.3gp"), b"3GP"),
             (text("audio/amr") + b"\x8E" + text("tone.amr"), b"#!AMR\n")]
    body = uintvar(len(parts)) + b"".join(uintvar(len(h)) + uintvar(len(d)) + h + d for h, d in parts)
    pdu = send_req(to=("+4477003/TYPE=PLMN",), content_type=False) + b"\x84\xA3" + body
    _, answer = post_mms(port, pdu, "/+4477001=pw")
    assert answer.startswith(bytes.fromhex("8C81985431008D929280")), answer.hex()
    pages = lambda: list((data_dir / "QUIBDATA").glob("*/*/*.WML"))  # noqa: E731
    assert wait_until(lambda: len(pages()) == 1, timeout=10)
    store_id = pages()[0].relative_to(data_dir / "QUIBDATA").with_suffix("").as_posix()
    head, page = request(port, f"/{store_id}.WML?id=%2b4477003", headers="Accept: text/vnd.wap.wml\r\n")
    assert head.startswith("HTTP/1.0 200 OK"), head
    assert '<wml><card title="Hi">' in page, page
    for link in (f'<a href="/{store_id}/red.gif">Download image red.gif</a>',
                 f'<a href="/{store_id}/clip.3gp">Download video clip.3gp</a>',
                 f'<a href="/{store_id}/tone.amr">Download audio  tone.amr</a>'):
        assert link in page, (link, page)
    (tmp_path / "page.wml").write_text(page)
    assert subprocess.run(["xmllint", "--noout", "--nonet", str(tmp_path / "page.wml")]).returncode == 0
    assert "Invalid MMWAP-TEMPLATE.WML file -- no @@BEGINCONTENT@@ marker" in read_debug_log(data_dir,
                                                                                            "QUIBDEBUG.LOG")
