"""Black-box tests of the over-the-air settings kinds of web submission: the
OMA provisioning, browser settings, SyncML and Wireless Village forms, OTA
documents from the OTA directory and from a POST, their signing, the view of
a generated document and the refusals. Pushed bodies are judged by
wbxml2xml, MACs by openssl dgst, the SMS by tshark through the SMPP link."""

import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import need_program, read_debug_log, wait_until
from test_web_push import (NAPDEF, handset_udp, keys, push_through_smpp,  # noqa: F401
                           submitted_ids as submitted, url)
from web_helpers import account_record, curl, queue_files, write_accounts

NUMBER = "447700900123"


def only_file(data_dir, reply):
    [(name, _)] = submitted(reply)
    return keys(data_dir / "Q" / name)


def decode(body, language, tmp_path):
    need_program("wbxml2xml", "libwbxml2-utils")
    (tmp_path / "body.wbxml").write_bytes(body)
    run = subprocess.run(["wbxml2xml", "-l", language, "-o", str(tmp_path / "body.xml"),
                          str(tmp_path / "body.wbxml")], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    return (tmp_path / "body.xml").read_text()


@pytest.fixture
def gateway(start_orviks):
    return start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No"}})


def test_oma_form(gateway, data_dir, tmp_path):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTAOMA_BOOTSTRAP_NAME=Test"
                              "&OTAOMA_NAPDEF_NAP-ADDRESS=internet"))
    assert reply.status == 200, reply.text
    fields = only_file(data_dir, reply)
    assert fields["UDH"] == "0605040B8423F0"
    expected = ("0601B6" "030B6A05" + b"Test".hex() + "00" "45C6560187070683000101"
                "C65501870706830001" "87110603" + b"Test_NAPID".hex() + "0001"
                "87080603" + b"internet".hex() + "0001" "871401" "0101")
    assert fields["Data"][2:] == expected.upper()
    xml = decode(bytes.fromhex(fields["Data"][8:]), "PROV10", tmp_path)
    assert "Test_NAPID" in xml and "internet" in xml and "INTERNET" in xml, xml
    assert queue_files(data_dir) == [n for n, _ in submitted(reply)]


def test_browser_settings_form(gateway, data_dir, tmp_path):
    query = f"?PhoneNumber={NUMBER}&OTA_BEARER=GPRS&OTA_NAME=Test&OTA_GPRS_ACCESSPOINTNAME=internet"
    fields = only_file(data_dir, curl(url(gateway, query)))
    assert fields["UDH"] == "060504C34FC002"
    media = b"application/x-wap-prov.browser-settings".hex().upper()
    head = "062C1F2A" + media + "0081EA"
    assert fields["Data"][2:].startswith(head + "01016A0045C606018712490187146101871C1103"
                                         + b"internet".hex().upper() + "0001877E"), fields
    xml = decode(bytes.fromhex(fields["Data"][2 + len(head):]), "OTA", tmp_path)
    assert "GPRS" in xml and "internet" in xml and "Test" in xml, xml

    # The document itself instead of a push.
    reply = curl(url(gateway, query + "&OTA_SUBMIT_VIEWXML=1"))
    assert reply.status == 200 and reply.header("Content-type") == "application/xml"
    root = ElementTree.fromstring(reply.text)
    assert root.tag == "CHARACTERISTIC-LIST"
    assert len(queue_files(data_dir)) == 1


@pytest.mark.parametrize("query,text", [
    ("OTA_BEARER=GPRS&OTA_NAME=Test&OTA_PORT=0", "Invalid value for OTA_PORT:  0"),
    ("OTA_BEARER=GPRS&OTA_NAME=Test&OTA_PORT=abc", "Invalid value for OTA_PORT:  abc"),
    ("OTA_URL=http://a/", "OTA_BEARER parameter missing"),
    ("OTA_BEARER=X.25&OTA_NAME=Test", "Invalid value for OTA_BEARER:  X.25"),
    ("OTA_BEARER=gprs&OTA_NAME=Test&OTA_PROXY=proxy.example", "OTA_PROXY (proxy.example) is not"),
    ("OTA_BEARER=GSM/CSD&OTA_NAME=Test&OTA_CSD_CALLSPEED=115200",
     "Invalid value for OTA_CSD_CALLSPEED:  115200"),
    ("OTA_BEARER=GPRS&OTA_NAME=%3Cb%3E&OTA_PPP_AUTHTYPE=%3Cb%3E",
     "Invalid value for OTA_PPP_AUTHTYPE:  &lt;b&gt;"),
    ("OTASYNCML_NAME=x", "OTASYNCML_HOSTADDR parameter required"),
    ("OTASYNCML_HOSTADDR=h", "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required"),
    ("OTAIMPS_NAME=x", "OTAIMPS_HOSTADDR parameter required"),
    ("OTA=../ORVIK.INI", "OTA File Not Found"),
    ("OTA=missing", "OTA File Not Found"),
    ("OTAOMA_BOOTSTRAP_NAME=x&OTAOMA_NAPDEF_NAP-ADDRESS=i&OTAPIN=12ab&OTAPINTYPE=NETWPIN",
     "Invalid IMSI"),
    # A form's push is refused, never cut, past 4,095 hex characters.
    ("OTAOMA_BOOTSTRAP_NAME=x&OTAOMA_QUIBURL=http://" + "u" * 2100,
     "the settings push is longer than 2047 octets"),
])
def test_refusals(gateway, data_dir, query, text):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&{query}"))
    assert reply.status == 400 and text in reply.text, reply.text
    assert "<b>" not in reply.text
    assert queue_files(data_dir) == []


def test_ota_file_signed_with_a_network_pin(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"SeparateUserQueues": "No", "Debug": "Yes"}})
    (data_dir / "OTA").mkdir()
    (data_dir / "OTA" / "napdef.OTA").write_text(NAPDEF)
    mac = "C194665C24E9C762ABE2C0E8237C914AC4694B3C"
    for pin, sec, key in [("262011234567890", "80", "2926102143658709"),
                          ("262011234567890:1234", "82", "292610214365870931323334")]:
        reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTA=napdef&OTAPINTYPE=NETWPIN"
                                  f"&OTAPIN={pin}"))
        assert reply.status == 200, reply.text
        [(name, _)] = submitted(reply)
        data = keys(data_dir / "Q" / name)["Data"]
        assert data[2:18] == "062F1F2DB691" + sec + "92", data
        body = bytes.fromhex(data[100:])
        digest = subprocess.run(
            ["openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt", f"hexkey:{key}"],
            input=body, capture_output=True, check=True).stdout.decode().strip().upper()
        assert digest.endswith(bytes.fromhex(data[18:98]).decode())
        if sec == "80":
            assert data[18:98] == mac.encode().hex().upper()
    assert wait_until(lambda: "Encoded IMSI is 2926102143658709" in read_debug_log(data_dir))


def test_posted_documents(gateway, data_dir):
    sync = ("<SyncSettings><Version>1.0</Version><HostAddr>http://h/</HostAddr>"
            "<Name>S</Name></SyncSettings>")
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTA=&OTAPIN=1234&OTAPINTYPE=USERPIN"),
                 "-H", "Content-Type: text/xml", "--data-binary", sync)
    assert reply.status == 200, reply.text
    fields = only_file(data_dir, reply)
    data = fields["Data"]
    assert fields["UDH"] == "060504C34CC002"
    # Headers 51 octets: the quoted value length 49, the SyncML settings
    # type, UTF-8, SEC USERPIN and the MAC keyed with the PIN's text.
    assert data[2:26] == "06331F3102020B81EA918192", data
    body = bytes.fromhex(data[108:])
    digest = subprocess.run(["openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt", "key:1234"],
                            input=body, capture_output=True, check=True).stdout.decode()
    assert digest.strip().upper().endswith(bytes.fromhex(data[26:106]).decode())

    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTA="), "--data-binary", "<foo/>")
    assert reply.status == 400 and "OTA File Not Found" in reply.text, reply.text
    assert "&lt;emn&gt; or &lt;si&gt; or &lt;sl&gt; header missing in POST data" in reply.text


def test_bookmark_file_and_posted_service_loading(gateway, data_dir):
    (data_dir / "OTA").mkdir()
    (data_dir / "OTA" / "mark.BM").write_text(
        '<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE="BOOKMARK">'
        '<PARM NAME="NAME" VALUE="A"/><PARM NAME="URL" VALUE="http://a/"/>'
        '</CHARACTERISTIC></CHARACTERISTIC-LIST>')
    fields = only_file(data_dir, curl(url(gateway, f"?PhoneNumber={NUMBER}&OTABookmark=mark")))
    media = b"application/x-wap-prov.browser-bookmarks".hex().upper()
    assert fields["UDH"] == "060504C34FC002"
    assert fields["Data"][2:].startswith("062D1F2B" + media + "0081EA0101"), fields["Data"]
    for name in queue_files(data_dir):
        (data_dir / "Q" / name).unlink()

    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTA="),
                 "--data-binary", '<sl href="http://a/b" action="execute-high"/>')
    fields = only_file(data_dir, reply)
    assert fields["UDH"] == "0605040B8423F0" and fields["Data"][2:8] == "0601B0", fields


def test_form_values_cannot_change_the_document(gateway, data_dir, tmp_path):
    injected = '"/><characteristic type="PXLOGICAL">'
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTA_SUBMIT_VIEWXML=1"
                              "&OTAOMA_BOOTSTRAP_NAME=Test&OTAOMA_NAPDEF_NAP-ADDRESS=internet"
                              "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.0.0.1"),
                 "--data-urlencode", f"OTAOMA_PXLOGICAL_STARTPAGE={injected}", "-G")
    assert reply.status == 200, reply.text
    root = ElementTree.fromstring(reply.text)
    assert len(root.findall(".//characteristic[@type='PXLOGICAL']")) == 1
    assert root.find(".//parm[@name='STARTPAGE']").get("value") == injected
    assert queue_files(data_dir) == []

    # A password arrives as typed, "$" included.
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTAOMA_BOOTSTRAP_NAME=Test"
                              "&OTAOMA_IMPS_HOSTADDR=http://im/&OTAOMA_IMPS_USERNAME=u"),
                 "--data-urlencode", "OTAOMA_IMPS_PASSWORD=a$b&c<d", "-G")
    fields = only_file(data_dir, reply)
    xml = decode(bytes.fromhex(fields["Data"][8:]), "PROV10", tmp_path)
    assert 'value="a$b&amp;c&lt;d"' in xml, xml


def test_syncml_and_wireless_village_forms(gateway, data_dir, tmp_path):
    reply = curl(url(gateway, f"?PhoneNumber={NUMBER}&OTASYNCML_HOSTADDR=sync.example"
                              "&OTASYNCML_CONTACTS_URI=./contacts&OTA_SUBMIT_VIEWXML=1"))
    root = ElementTree.fromstring(reply.text)
    assert root.findtext("HostAddr") == "http://sync.example"
    assert root.findtext("RemoteDB/CTType") == "text/x-vcard"
    assert root.findtext("RemoteDB/CTVer") == "2.1"
    assert root.findtext("Name") == "SyncML Settings"

    fields = only_file(data_dir, curl(url(gateway, f"?PhoneNumber={NUMBER}"
                                                   "&OTASYNCML_TYPE=oma&OTASYNCML_HOSTADDR=h"
                                                   "&OTASYNCML_CALENDAR_URI=cal")))
    assert fields["UDH"] == "0605040B8423F0" and fields["Data"][2:8] == "0601B6"
    xml = decode(bytes.fromhex(fields["Data"][8:]), "PROV10", tmp_path)
    assert "w5" in xml and "http://h" in xml, xml

    for name in queue_files(data_dir):
        (data_dir / "Q" / name).unlink()
    fields = only_file(data_dir, curl(url(gateway, f"?PhoneNumber={NUMBER}"
                                                   "&OTAIMPS_HOSTADDR=http://im/")))
    media = b"application/x-vnd.wv.csp-prov.ota+wbxml".hex().upper()
    assert fields["UDH"] == "060504C34D23F0"
    assert fields["Data"][2:].startswith("062C1F2A" + media + "0081EA"), fields["Data"]


def test_quota_refusal(start_orviks, data_dir):
    write_accounts(data_dir, account_record("anna", "secret", daily_limit=1, monthly_limit=10))
    gateway = start_orviks(orvik={"ORVIK": {"WebAuth": "Yes", "DefaultMsgLimitPerDay": "100",
                                            "DefaultMsgLimitPerMonth": "1000"}})
    query = f"?PhoneNumber={NUMBER}&OTAOMA_BOOTSTRAP_NAME=Test&OTAOMA_NAPDEF_NAP-ADDRESS=internet"
    reply = curl(url(gateway, query), "-u", "anna:secret")
    assert reply.status == 200 and len(queue_files(data_dir)) == 1, reply.text
    reply = curl(url(gateway, query), "-u", "anna:secret")
    assert reply.status == 403 and "message quota exceeded" in reply.text, reply.text
    assert len(queue_files(data_dir)) == 1


def test_udp_settings_push(gateway, data_dir, handset_udp):
    reply = curl(url(gateway, "?PhoneNumber=127.0.0.2&OTAOMA_BOOTSTRAP_NAME=Test"
                              "&OTAOMA_NAPDEF_NAP-ADDRESS=internet"))
    assert reply.status == 200, reply.text
    datagram, (_, port) = handset_udp.recvfrom(65536)
    assert port == 9200 and datagram[1:4] == b"\x06\x01\xb6"
    assert queue_files(data_dir) == []


def test_oma_settings_through_smpp_as_tshark_sees_it(start_orviks, data_dir, smsc, capture):
    _, out = push_through_smpp(start_orviks, data_dir, smsc, capture,
                               "OTAOMA_BOOTSTRAP_NAME=Test&OTAOMA_NAPDEF_NAP-ADDRESS=internet")
    assert "application/vnd.wap.connectivity-wbxml" in out, out
