"""Black-box tests of web submissions over plain HTTP: the queue files a
request writes (keys, order, segments), the logs, the refusals (bad
parameters, unknown users, blocked addresses, quota and credit), bulk jobs
and multipart forms. Requests are made with curl."""

import re
import struct
import urllib.parse

import pytest

from conftest import link_settings, log_text, published_files, read_debug_log, wait_until
from smpp_peers import start_bound
from web_helpers import account_record, curl, queue_files, queue_keys, read_lines, write_accounts

NUMBER = "447700900123"


def url(gateway, query=""):
    return f"http://127.0.0.1:{gateway.web_port}/{query}"


def submitted_ids(reply):
    return re.findall(r"MessageID=([^,]+), Recipient=(\S+)", reply.text)


@pytest.fixture
def gateway(start_orviks, data_dir):
    """A gateway with web authentication and the account anna/secret."""
    write_accounts(data_dir, account_record("anna", "secret", forced_senders=""))
    return start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "MessageIDPrefix": "W"}},
                        quib={"QUIB": {"HostName": "sms.example.com"}})


def test_text_message_queue_file_reply_and_logs(gateway, data_dir):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&Text=Hello%0D%0AWorld&Sender=Shop"
                              "&Validity=60&ReceiptRequested=Yes"),
                 "-u", "anna:secret")
    assert reply.status == 200
    assert "Message Submitted" in reply.text
    [(message_id, recipient)] = submitted_ids(reply)
    assert recipient == NUMBER
    assert re.fullmatch(r"W[0-9A-F]{8}\.req", message_id)
    assert queue_files(data_dir) == [f"anna/{message_id}"]
    assert read_lines(data_dir / "Q" / "anna" / message_id) == [
        "[SMS]", "SubmitUser=anna", "SubmittedBy=127.0.0.1", "Sender=Shop",
        "ReceiptRequested=Yes", "Validity=60", "Data=Hello\\r\\nWorld",
        f"PhoneNumber={NUMBER}"]
    assert f",Text,{message_id},{NUMBER},127.0.0.1\r\n" in log_text(data_dir, "SMSWEB-")
    user_log = log_text(data_dir / "USERS" / "anna", "SMS-")
    assert f",anna,SMSSubmit,{NUMBER},127.0.0.1,{message_id},Text," in user_log


def test_long_texts_are_segmented(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"MessageIDPrefix": "W", "SeparateUserQueues": "No"}})
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&Text=" + "a" * 300))
    names = [name for name, _ in submitted_ids(reply)]
    assert len(names) == 2 and queue_files(data_dir) == sorted(names)
    udhs = [next(l for l in read_lines(data_dir / "Q" / n) if l.startswith("UDH=")) for n in names]
    reference = udhs[0][10:12]
    assert udhs == [f"UDH=050003{reference}0201", f"UDH=050003{reference}0202"]
    assert all(re.fullmatch(rf"SAR-W{NUMBER}-[0-9a-f]+-2-[12]\.req", n) for n in names)

    # UCS-2: 100 Cyrillic letters are 67 and 33 code values.
    reply = curl(url(gateway, f"?PhoneNumber=111&Text=" + "%D0%96" * 100))
    data = [next(l for l in read_lines(data_dir / "Q" / n) if l.startswith("Data="))
            for n, _ in submitted_ids(reply)]
    assert data == ["Data=" + "0416" * 67, "Data=" + "0416" * 33]


# The GSM codes of the characters beyond ASCII that the cases below use.
GSM_CODES = {0x05: "é", 0x7E: "ü", 0x15: "Ω"}


def segment_text(fields):
    """The text of one queue file of a long message: UCS-2 code values, or
    GSM septets packed behind the fill bits of its header."""
    octets = bytes.fromhex(fields["Data"])
    if int(fields["dcs"], 16) & 0x0C == 0x08:
        return octets.decode("utf-16-be")
    header = len(fields["UDH"]) // 2
    bits = [(o >> i) & 1 for o in octets for i in range(8)][(7 - header % 7) % 7:]
    septets = [sum(bits[k + i] << i for i in range(7)) for k in range(0, len(bits) - 6, 7)]
    if septets and septets[-1] == 0:
        septets.pop()  # fill bits of the last octet
    return "".join(GSM_CODES.get(s, chr(s)) for s in septets)


# Every text either goes whole or is refused before anything is queued:
# over 8192 bytes of UTF-8 in any alphabet (two-byte characters too, whose
# cut at a character boundary once fell within the bound), or with a header
# of its own, where the packed septets are longer than the text.
@pytest.mark.parametrize("text, udh, parts", [
    ("Ж" * 8000, "", 0),
    ("é" * 5000, "", 0),
    ("ü" * 8192, "", 0),
    ("Ω" * 4500, "", 0),
    ("Ж" * 4096, "", 62),           # 8192 bytes: 67 code values a part
    ("ü" * 4096, "", 27),           # 8192 bytes: 153 septets a part
    ("x" * 5000, "06050415811581", 35),  # 146 septets a part behind the ports
], ids=["cyrillic_16000_bytes", "e_acute_10000_bytes", "u_umlaut_16384_bytes",
        "omega_9000_bytes", "cyrillic_8192_bytes", "u_umlaut_8192_bytes", "behind_a_header"])
def test_a_text_goes_whole_or_not_at_all(start_orviks, data_dir, tmp_path, text, udh, parts):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})
    body = tmp_path / "form"
    body.write_text(urllib.parse.urlencode({"PhoneNumber": NUMBER, "UDH": udh, "Text": text}))
    reply = curl(url(gateway), "--data-binary", f"@{body}")
    if not parts:
        assert reply.status == 400, reply.text[:300]
        assert "Text/Data parameter (longer than 8192 bytes)" in reply.text
        assert queue_files(data_dir) == []
        return
    assert reply.status == 200, reply.text[:300]
    names = sorted((n for n, _ in submitted_ids(reply)), key=lambda n: int(n[:-4].rsplit("-", 1)[1]))
    assert len(names) == parts and queue_files(data_dir) == sorted(names)
    assert "".join(segment_text(queue_keys(data_dir / "Q" / n)) for n in names) == text


@pytest.mark.parametrize("charset, text, data", [
    ("csbig5", "%A4%40", "一"),   # an alias that ends in a known name
    ("x-gbk", "%D2%BB", "一"),
    ("8859-7", "%E1%E2", "αβ"),   # the end of a known name
    ("utf8", "%C3%A9", "é"),      # UTF-8, as named without its dash
    ("5", "%A4%40", None),        # a number alone is no charset: refused, not sent as bytes
])
def test_charset_names_by_their_known_part(start_orviks, data_dir, charset, text, data):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&charset={charset}&Text={text}"))
    if data is None:
        assert reply.status == 400 and "Invalid format for charset" in reply.text
        assert queue_files(data_dir) == []
        return
    [(name, _)] = submitted_ids(reply)
    assert next(l for l in read_lines(data_dir / "Q" / name) if l.startswith("Data=")) == "Data=" + data


@pytest.mark.parametrize("method", ["GET", "POST"])
def test_texts_in_other_charsets_reach_the_smsc_whole(start_orviks, data_dir, smsc, method):
    """A text in UTF-16 holds zero bytes and bytes below 33 inside its
    characters: it is converted whole before anything is cut or trimmed. A
    charset the gateway does not know is refused, never sent as bytes."""
    sim = smsc()
    name = f"SMPP - 127.0.0.1:{sim.port}"
    gateway = start_bound(start_orviks, sim, link_settings(
        name, {"UserName": "gwuser", "Password": "secret"}, {"SeparateUserQueues": "No"}))

    def submit(charset, octets):
        fields = f"PhoneNumber={NUMBER}&charset={charset}&Text={urllib.parse.quote_from_bytes(octets)}"
        if method == "GET":
            return curl(url(gateway, "?" + fields))
        return curl(url(gateway), "--data-binary", fields)

    cases = [
        ("utf-16", "Hello мир".encode("utf-16"), "Hello мир"),       # with its byte-order mark
        ("utf-16le", "Hello мир".encode("utf-16-le"), "Hello мир"),
        ("utf-16be", "мирЖ".encode("utf-16-be"), "мирЖ"),           # Ж ends in 0x16
        ("utf-16", b"\xfe\xff" + "Жук ".encode("utf-16-be"), "Жук"),  # a big-endian mark; the blank goes
    ]
    for count, (charset, octets, text) in enumerate(cases, 1):
        reply = submit(charset, octets)
        assert reply.status == 200 and "Message Submitted" in reply.text, (charset, reply.text[:300])
        sent = sim.wait("submit", count=count)
        assert sent["data_coding"] == "8", (charset, sent)
        assert bytes.fromhex(sent["short_message"]).decode("utf-16-be") == text, charset

    for charset in ["utf-7", "ucs-2"]:
        reply = submit(charset, "Hello".encode("utf-7"))
        assert reply.status == 400, (charset, reply.text[:300])
        assert "Invalid format for charset (unknown character set)." in reply.text
    assert wait_until(lambda: queue_files(data_dir) == []), queue_files(data_dir)
    assert len(sim.all("submit")) == len(cases)




def test_sixteen_bit_reference(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"ConcatRef16Bit": "Yes", "SeparateUserQueues": "No"}})
    names = [n for n, _ in submitted_ids(curl(url(gateway, "?PhoneNumber=1&Text=" + "b" * 200)))]
    assert [re.sub("0608040[0-9A-F]{3}", "060804-", l) for n in names
            for l in read_lines(data_dir / "Q" / n) if l.startswith("UDH=")] == [
        "UDH=060804-0201", "UDH=060804-0202"]


def test_binary_message_with_its_own_header_is_split(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})
    udh = "0B0003AA02010504158A0000"
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&UDH={udh}&dcs=F5&Data=" + "C3" * 150))
    names = [n for n, _ in submitted_ids(reply)]
    assert len(names) == 2
    lines = read_lines(data_dir / "Q" / names[0])
    # Split binary data names its recipient right after the submitter.
    assert lines[:3] == ["[SMS]", "SubmittedBy=127.0.0.1", f"PhoneNumber={NUMBER}"]
    assert re.fullmatch(r"UDH=0B0003[0-9A-F]{2}02010504158A0000",
                        next(l for l in lines if l.startswith("UDH=")))
    assert lines[-3:] == ["pid=00", "dcs=F5", "Binary=1"]
    assert next(l for l in lines if l.startswith("Data=")) == "Data=" + "C3" * 128


@pytest.mark.parametrize("query, message", [
    ("?PhoneNumber=%2B&Text=x", "Invalid format for telephone number."),
    ("?PhoneNumber=1&Text=x&SMSCRoute=%3Cb%3Eslow", "Unknown smscRoute=&lt;b&gt;slow"),
    ("?PhoneNumber=1&Text=x&UDH=zz", "Invalid format for UDH (hexadecimal digit characters only)."),
    ("?PhoneNumber=1&Data=xyz", "Invalid format for Text/Data parameter when binary flag is set"),
    ("?ReceiptMessageId=none", "ReceiptMessageId not found in our local database"),
    ("?PhoneNumber=1&UDH=86708400&Data=" + "00" * 150, "Invalid format for UDH"),
    ("?PhoneNumber=1&Text=x&UDH=050003", "Invalid format for UDH (length octet"),
    ("?PhoneNumber=1&Data=41&UDH=0500030102010", "Invalid format for UDH (length octet"),
    ("?PhoneNumber=1&Data=41&UDH=0500030A0000", "Invalid format for UDH (length octet"),
    ("?PhoneNumber=1&Data=41&UDH=0500030A0205", "Invalid format for UDH (length octet"),
], ids=["number", "route", "udh-digits", "binary-data", "receipt-id", "udh-length",
        "udh-short", "udh-half-octet", "udh-part-0-of-0", "udh-part-5-of-2"])
def test_bad_parameters_get_the_invalid_parameter_page(gateway, data_dir, query, message):
    reply = curl(url(gateway, query), "-u", "anna:secret")
    assert reply.status == 400
    assert "Error:  Invalid Parameter" in reply.text and message in reply.text
    assert curl(url(gateway, query), "-u", "anna:secret", "-A", "Mozilla/5.0").status == 200
    assert queue_files(data_dir) == []


def test_request_values_cannot_add_queue_file_lines(gateway, data_dir):
    injected = "x%0D%0ASubmitUser%3Dbob%0ASMSCRoute%3Dother"
    reply = curl(url(gateway, f"?PhoneNumber=1&Text=hi&Sender={injected}&Validity={injected}"
                              f"&ServiceType={injected}&BillingInfo={injected}"
                              f"&SMPPOption_x={injected}"),
                 "-u", "anna:secret")
    [(name, _)] = submitted_ids(reply)
    lines = read_lines(data_dir / "Q" / "anna" / name)
    assert [l for l in lines if l.startswith("SubmitUser=")] == ["SubmitUser=anna"]
    assert not any(l.startswith("SMSCRoute=") for l in lines)


def test_unknown_users_and_blocked_addresses_are_refused(start_orviks, data_dir):
    write_accounts(data_dir, account_record("anna", "secret"),
                   account_record("carl", "pw", web_login_disabled=True))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes"},
                                  "IPRestrictions": {"Blocked1": "127.0.0.2"}},
                           quib={"QUIB": {"HostName": "sms.example.com"}})
    for credentials in (["-u", "bob:secret"], ["-u", "carl:pw"], []):
        reply = curl(url(gateway, "?PhoneNumber=1&Text=x"), *credentials)
        assert reply.status == 401
        assert reply.header("WWW-Authenticate") == 'Basic realm="sms.example.com"'
        assert "Invalid username and password" in reply.text
    # The parameters stand in for Basic authorisation; passwords are not case-sensitive.
    assert curl(url(gateway, "?PhoneNumber=1&Text=x&User=anna&Password=SECRET")).status == 200
    # The relay's built-in account needs no record on this host.
    assert curl(url(gateway, "?PhoneNumber=1&Text=x"), "-u", "localsystem:yoln").status == 200

    reply = curl(url(gateway, "?PhoneNumber=1&Text=x"), "-u", "anna:secret",
                 "--interface", "127.0.0.2")
    assert reply.status == 403
    assert "ERROR:  Connection not allowed from 127.0.0.2." in reply.text
    assert len(queue_files(data_dir)) == 2


def test_passwords_never_reach_the_logs(start_orviks, data_dir):
    write_accounts(data_dir, account_record("shop", "S3cret!"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "Debug": "Yes"}})
    assert curl(url(gateway, "?User=shop&Password=S3cret%21&PhoneNumber=1&Text=x")).status == 200
    assert curl(url(gateway, "?user=shop&password=S3cret%21&PhoneNumber=1&Text=y")).status == 200
    assert curl(url(gateway), "--data",
                "User=shop&Password=S3cret%21&PhoneNumber=1&Text=w").status == 200
    assert curl(url(gateway, "?PhoneNumber=1&Text=z"), "-u", "shop:S3cret!").status == 200

    def logged():
        return read_debug_log(data_dir) + gateway.stderr_text()
    assert wait_until(lambda: logged().count("Request processing complete") >= 8), logged()[-3000:]
    assert "Password=****" in logged() and "password=****" in logged()
    assert "S3cret" not in logged()


def test_console_shows_no_message_text(start_orviks, data_dir):
    """With Debug off the console still names every request: only the
    fields that address and route it show, never its text, data, header or
    a password, in the query of a GET as in the body of a POST."""
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})
    submissions = [
        (f"?PhoneNumber={NUMBER}&Text=secret+words&Sender=Shop", []),
        # The relay's password-recovery SMS, as it hands it over.
        ("?PhoneNumber=1&Text=%20Login%20--%20Username:%20user1%20%20Password:%20pw1",
         ["-u", "localsystem:yoln"]),
        ("?PhoneNumber=1&Data=C0FFEE42&UDH=050003A70201", []),
        ("?PhoneNumber=1&TEXT=upper+case+name", []),
        ("", ["--data", "PhoneNumber=1&Text=posted+words"]),
    ]
    for query, options in submissions:
        assert curl(url(gateway, query), *options).status == 200, query
    # A name after a "/" counts too: "Text" here is a parameter of its own.
    curl(url(gateway, "?PhoneNumber=1/Text=slashed+words"))

    assert wait_until(lambda: gateway.stderr_text().count("Request processing complete")
                      >= len(submissions) + 1), gateway.stderr_text()[-3000:]
    console = gateway.stderr_text()
    assert f"Processing request /?PhoneNumber={NUMBER}&Text=****&Sender=Shop" in console
    assert "Processing request /?PhoneNumber=1&Data=****&UDH=****" in console
    for shown in ["secret", "words", "user1", "pw1", "C0FFEE", "A70201", "upper"]:
        assert shown not in console, shown


def test_quota_and_credit_refusals(start_orviks, data_dir):
    write_accounts(data_dir, account_record("anna", "secret", daily_limit=1, monthly_limit=10),
                   account_record("bob", "pw"))
    credit = data_dir / "USERS" / "bob" / "SMS.CTR"
    credit.parent.mkdir(parents=True)
    credit.write_bytes(struct.pack("<q", 500))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "DefaultMsgLimitPerDay": "100",
                                            "DefaultMsgLimitPerMonth": "1000"}})
    assert curl(url(gateway, "?PhoneNumber=1&Text=x"), "-u", "anna:secret").status == 200
    reply = curl(url(gateway, "?PhoneNumber=1&Text=x"), "-u", "anna:secret")
    assert reply.status == 403
    assert "Error:  Message Quota Exceeded" in reply.text
    assert "Account anna:  message quota exceeded." in reply.text
    browser = curl(url(gateway, "?PhoneNumber=1&Text=x"), "-u", "anna:secret", "-A", "Mozilla/5")
    assert browser.status == 200 and "Message Quota Exceeded" in browser.text

    reply = curl(url(gateway, "?PhoneNumber=1&Text=x"), "-u", "bob:pw")
    assert reply.status == 403 and "Account bob:  credit limit exceeded." in reply.text
    assert len(queue_files(data_dir)) == 1
    assert struct.unpack("<q", credit.read_bytes())[0] == 500


def test_messages_that_could_never_be_sent_are_refused_before_any_charge(start_orviks,
                                                                        data_dir):
    write_accounts(data_dir, account_record("bob", "pw"))
    credit = data_dir / "USERS" / "bob" / "SMS.CTR"
    credit.parent.mkdir(parents=True)
    credit.write_bytes(struct.pack("<q", 5000))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes"}})
    refused = ["Data=ABC", "Data=414&dcs=08", "Text=&Data=", "Colour=blue", ""]
    for query in refused:
        reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&{query}"), "-u", "bob:pw")
        assert reply.status == 400 and "Invalid Parameter" in reply.text, query
    assert queue_files(data_dir) == []
    assert struct.unpack("<q", credit.read_bytes())[0] == 5000
    assert curl(url(gateway, f"?PhoneNumber={NUMBER}&Data=414243"), "-u", "bob:pw").status == 200


def test_received_messages_are_written_only_for_the_own_account(start_orviks, data_dir):
    # The built-in account of the relay and the administrator (whose account
    # has AdminUser's name and password) may write them for anyone.
    write_accounts(data_dir, account_record("anna", "secret"), account_record("bob", "pw"),
                   account_record("root", "Adm1n"))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "AdminUser": "root",
                                            "AdminPasswordModify": "Adm1n"}})
    cases = [("bob:pw", "LocalUser=anna&Text=forged", 400),
             ("bob:pw", "InboundMessage=Yes&Text=forged", 400),
             ("bob:pw", "InboundMsg=1&Text=forged", 400),
             ("bob:pw", "LocalUser=~SMSIN&Text=forged", 400),
             ("bob:pw", "LocalUser=BOB&Text=own", 200),
             ("localsystem:yoln", "LocalUser=anna&Text=relay", 200),
             ("root:Adm1n", "LocalUser=anna&Text=admin", 200),
             ("root:Adm1n", "InboundMessage=Yes&Text=admin", 200)]
    for login, query, status in cases:
        reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&{query}"), "-u", login)
        assert reply.status == status, (login, query, reply.text)

    def texts():
        found = []
        for path in data_dir.rglob("*"):
            if path.suffix.lower() in (".in", ".sms", ".req") and path.name[0] != ".":
                try:
                    found += re.findall(rb"Data=(\w+)", path.read_bytes())
                except OSError:
                    pass  # moved on by the inbound worker meanwhile
        return sorted(found)
    assert wait_until(lambda: texts() == [b"admin", b"admin", b"own", b"relay"]), texts()


def test_many_recipients_make_a_bulk_job(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"MaxQDirEntries": "3", "SeparateUserQueues": "No"}})
    numbers = [str(100 + n) for n in range(7)]
    reply = curl(url(gateway, "?PhoneNumber=" + ",".join(numbers) + "&Text=bulk"))
    assert reply.status == 200
    assert [r for _, r in submitted_ids(reply)] == numbers
    # No file per recipient in the queue itself: the job's lists, of at most
    # MaxQDirEntries each, (or what the bulk threads made of them) hold them.
    # The bulk threads expand the lists while the test looks, each into a
    # queue of its own, published before the list goes: the two are read
    # until every number stands in exactly one.
    assert list((data_dir / "Q").glob("*.req")) == []

    def held():
        try:
            lists = [[line.split("=", 1)[1] for line in read_lines(job)]
                     for job in (data_dir / "BULKQ").glob("*/R*.BLK")]
            expanded = [queue_keys(path)["PhoneNumber"]
                        for path in published_files(data_dir / "Q", ".req")]
        except OSError:
            return None  # a list expanded meanwhile
        return sorted(expanded + [n for listed in lists for n in listed]), \
            max(map(len, lists), default=0) <= 3
    assert wait_until(lambda: held() == (numbers, True)), held()


def test_multipart_forms(start_orviks, data_dir, tmp_path):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})
    upload = tmp_path / "note.txt"
    upload.write_text("attached")
    reply = curl(url(gateway), "-F", "PhoneNumber=111", "-F", "Text=50% off & more? a+b",
                 "-F", "Attachment=@" + str(upload) + ";filename=../../escape.txt")
    assert reply.status == 200
    [(name, _)] = submitted_ids(reply)
    assert "Data=50% off & more? a+b" in read_lines(data_dir / "Q" / name)
    # The upload lived in the request's own directory, gone with the request.
    assert not list(data_dir.rglob("escape.txt"))
    assert list((data_dir / "TEMP").glob("*")) == []


def test_web_menu_and_unknown_requests(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"WebMenu": "No"}})
    reply = curl(url(gateway, "?PhoneNumber=&Text=x"))
    assert reply.status == 400
    assert "Error: No valid parameters specified, menu not enabled" in reply.text
    # The administration pages ask for the administrator's credentials.
    assert curl(url(gateway, "ADMIN/USERS")).status == 401
