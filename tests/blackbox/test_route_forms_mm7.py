"""The older SOAP, PAP push-message, form-upload and submitRequest forms of
the route workers, beyond the cases every form shares (test_route_forms.py):
the request heads, the documents read back by xmllint, ElementTree and
email, the content parts byte for byte, and the answers each form reads its
own way."""

import base64
import email
import email.policy
import os
import re
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from conftest import bin_without_odrel, need_program, read_debug_log, wait_until
from test_route_forms import (FORMS, MESSAGE_ID, RECIPIENTS, SENDER, form_message, jpeg_8x8, queue_form_entry,  # noqa: F401
                              relay_a,
                              routing, transactions)

SOAP_ENV = "{http://schemas.xmlsoap.org/soap/envelope/}"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"
REL5 = "{//www.3gpp.org/MMS/Rel5/MM7}"
XML = [["Content-Type", "text/xml; charset=utf-8"]]


def xml_answer(inner, status=200):
    return {"status": status, "headers": XML,
            "body": '<?xml version="1.0"?><env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/">'
                    f"<env:Body><Rsp>{inner}</Rsp></env:Body></env:Envelope>"}


def head(request, name):
    values = [value for key, value in request["headers"] if key.lower() == name.lower()]
    return values[0] if values else None


def body_of(request):
    return base64.b64decode(request["body"])


def parts_of(request):
    raw = b"Content-Type: " + head(request, "Content-Type").encode() + b"\r\n\r\n" + body_of(request)
    return email.message_from_bytes(raw, policy=email.policy.compat32).get_payload()


def leaves(part):
    """The leaf parts under a MIME part, in order."""
    if part.is_multipart():
        return [leaf for sub in part.get_payload() for leaf in leaves(sub)]
    return [part]


def xmllint(tmp_path, document, *options):
    need_program("xmllint", "libxml2-utils")
    path = tmp_path / "doc.xml"
    path.write_bytes(document)
    return subprocess.run(["xmllint", "--noout", *options, str(path)], capture_output=True, text=True)


def delivered(data_dir, path):
    return wait_until(lambda: not path.exists() and not path.with_suffix(".INI").exists(), 40)


def index_has(data_dir, peer_id):
    month = time.strftime("%Y%m")
    index = data_dir / "VASPOUT" / f"ID{month}.D2A"
    return index.exists() and peer_id.encode() in index.read_bytes() and MESSAGE_ID.encode() in index.read_bytes()


def children(element):
    return [(child.tag.split("}")[-1], child.text, child.get(XSI_TYPE), dict(child.attrib)) for child in element]


# ---- Older SOAP -------------------------------------------------------------


def test_soap_submit(relay_a, data_dir, tmp_path):
    # Without the SQL store the peer's id goes to the monthly index.
    program, peer = relay_a(FORMS["EricssonMM7"], peer_script=[xml_answer("<MessageID>m1</MessageID>")],
                            bin=bin_without_odrel(tmp_path / "bin"))
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert delivered(data_dir, path)
    [request] = peer.requests()
    assert head(request, "SOAPAction") == '"MultiMediaSubmit"'
    assert re.fullmatch(r'multipart/related; boundary="---mime-boundary-[0-9A-F]{8}\.[0-9A-F]{8}"; '
                        r'type="text/xml"; start="<mm7_msg>"', head(request, "Content-Type"))
    assert head(request, "Connection") == "close"
    soap, content = parts_of(request)
    assert soap["Content-Type"] == "text/xml; charset=utf-8" and soap["Content-ID"] == "<mm7_msg>"
    envelope = soap.get_payload(decode=True)
    result = xmllint(tmp_path, envelope)
    assert result.returncode == 0, result.stderr
    root = ET.fromstring(envelope)
    assert root.tag == SOAP_ENV + "Envelope"
    transaction = root.find(f"{SOAP_ENV}Header/MM7Header/Transaction-ID")
    assert re.fullmatch(r"\d{14}-[0-9A-F]{8}@relaya\.test", transaction.text)
    submit = root.find(f"{SOAP_ENV}Body/{{urn:MM7Submit.Req}}MultiMediaSubmit")
    names = [(name, text, xsi) for name, text, xsi, _ in children(submit)]
    assert names == [
        ("Version", "1", "xsd:string"), ("Message-Type", "MM7Submit.Req", "xsd:string"),
        ("VASP-ID", "vp", "xsd:string"), ("VAS-ID", "vs", "xsd:string"), ("From", "+15550000", "xsd:string"),
        ("Recipient", "+15551234/TYPE=PLMN", "xsd:string"), ("Recipient", "+15551235/TYPE=PLMN", "xsd:string"),
        ("Message-Class", "Informational", "xsd:string"), ("Priority", "High", "xsd:string"),
        ("Delivery-Report", "True", "xsd:boolean"), ("Read-Reply", "True", "xsd:boolean"),
        ("Subject", "Hi", "xsd:string")]
    assert all(attrs.get("Recipient-Type") == "TO" for name, _, _, attrs in children(submit) if name == "Recipient")
    assert content["Content-ID"] == "<mms_cid>"
    assert [leaf.get_payload(decode=True) for leaf in leaves(content)] == [b"Hello", jpeg_8x8(tmp_path)]
    assert index_has(data_dir, "m1")


def test_soap_deliver_single_level_and_stripped(relay_a, data_dir, tmp_path):
    vasp = {"mm7DeliverReq": "Yes", "SingleLevelMultipart": "Yes", "StripWhiteSpace": "Yes"}
    program, peer = relay_a(FORMS["EricssonMM7"], vasp=vasp, peer_script=[{"status": 200}])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    birth = int(subprocess.run(["stat", "--format=%W", str(path)], capture_output=True, text=True).stdout)
    # Delivered without an id or a status: the Deliver form asks for none.
    assert delivered(data_dir, path)
    [request] = peer.requests()
    assert head(request, "SOAPAction") == '"MultiMediaDeliver"'
    body = body_of(request)
    boundary = re.search(r'boundary="([^"]+)"', head(request, "Content-Type")).group(1).encode()
    assert body.count(b"--" + boundary + b"--") == 1
    parts = parts_of(request)
    assert len(parts) == 3
    envelope = parts[0].get_payload(decode=True)
    assert b"\r" not in envelope and b"\n" not in envelope
    assert [p.get_payload(decode=True) for p in parts[1:]] == [b"Hello", jpeg_8x8(tmp_path)]
    root = ET.fromstring(envelope)
    deliver = root.find(f"{SOAP_ENV}Body/{{urn:MM7_deliver.REQ}}MultiMediaDeliver")
    values = {name: text for name, text, _, _ in children(deliver)}
    assert values["Message-Type"] == "MM7_deliver.REQ"
    if birth > 0:
        assert values["Date"] == time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(birth))
    assert values["Linked-ID"] == MESSAGE_ID
    assert values["From"] == "+15550000/TYPE=PLMN"
    assert [t for n, t, _, _ in children(deliver) if n == "Recipient"] == list(RECIPIENTS)
    assert values["Content-Type"].startswith('multipart/mixed; boundary="')
    assert b"<Content-Type xsi:type=\"xsd:string\">multipart/mixed; boundary=&quot;" in envelope


@pytest.mark.parametrize("name", ["EricssonMM7", "AnnyWay"])
def test_escaped_subject(relay_a, data_dir, tmp_path, name):
    program, peer = relay_a(FORMS[name], peer_script=[xml_answer("<MessageID>m1</MessageID>")])
    path = queue_form_entry(data_dir, form_message(tmp_path, subject="Tom & Jerry <3"))
    assert delivered(data_dir, path)
    envelope = parts_of(peer.requests()[0])[0].get_payload(decode=True)
    assert xmllint(tmp_path, envelope).returncode == 0
    assert [e.text for e in ET.fromstring(envelope).iter() if e.tag.endswith("Subject")] == ["Tom & Jerry <3"]


SOAP_ANSWERS = {
    "1000": xml_answer("<StatusCode>1000</StatusCode>"),
    "3003": xml_answer("<StatusCode>3003</StatusCode>"),
    "4006": xml_answer('<StatusCode>4006</StatusCode><StatusText>busy</StatusText>'),
    "2002": xml_answer("<StatusCode>2002</StatusCode><StatusText>bad address</StatusText>"),
    "2002-dash": xml_answer("<StatusCode>2002</StatusCode><Status-Text>bad address</Status-Text>"),
    "none": {"status": 200},
    "hostile": xml_answer("<StatusCode>4006</StatusCode><StatusText>a\r\n[Recipients]\r\nRecip9=+1900</StatusText>"),
}


@pytest.mark.parametrize("scenario", ["3003", "4006", "2002"])
@pytest.mark.parametrize("name", ["EricssonMM7", "AnnyWay"])
def test_mm7_status_answers(relay_a, data_dir, tmp_path, watch_published, name, scenario):
    form = FORMS[name]
    soap = name == "EricssonMM7"
    error_file = data_dir / "QUIBROUTE--R1.ERR"
    published = watch_published(data_dir / "QUIBIN") if scenario == "2002" else None
    script = {"3003": [SOAP_ANSWERS["3003"], SOAP_ANSWERS["1000"]], "4006": [SOAP_ANSWERS["4006"]],
              "2002": [SOAP_ANSWERS["2002" if soap else "2002-dash"]]}[scenario]
    program, peer = relay_a(form, peer_script=script)
    path = queue_form_entry(data_dir, form_message(tmp_path))
    ini = path.with_suffix(".INI")

    if scenario == "3003":
        # MaxRecips=1 is stored, and then each request names one recipient.
        assert wait_until(lambda: "MaxRecips=1" in (data_dir / "VASPOUT" / "R1" / "VASP.INI").read_text(), 40)
        assert delivered(data_dir, path)
        debug = read_debug_log(data_dir, "QUIBDEBUG.LOG")
        assert "MM7 - got status code 3003 - multiple recipients not supported" in debug
        assert "MM7 - got status OK (1000)" in debug
        requests = peer.requests()
        assert len(requests) == 3
        for request in requests[1:]:
            envelope = parts_of(request)[0].get_payload(decode=True)
            assert envelope.count(b"<Recipient ") + envelope.count(b"<Number>") == (1 if soap else 2)
    elif scenario == "4006":
        # A retry pending: SOAP counts it a connection failure, submitRequest a retry.
        text = 'MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText="busy"'
        if soap:
            assert wait_until(lambda: error_file.exists() and error_file.read_text() == text, 40)
            assert "RetryCount" not in routing(ini)
        else:
            assert wait_until(lambda: routing(ini).get("RetryCount") == "1", 40)
            assert routing(ini)["LastErrorInfo"] == text
    else:
        # Rejected, with the peer's status text in the reports.
        assert delivered(data_dir, path)
        error = 'FAILED - MM7 returned StatusCode=2002' + (';StatusText="bad address"' if soap else "")
        lines = [line for line in transactions(data_dir) if ",MMSOUT,VASP:R1," in line]
        assert len(lines) == 2 and all(f",{error},E1.MMS," in line for line in lines), lines
        assert wait_until(lambda: len(published.files()) >= 2, 15)
        report = email.message_from_bytes(published.files()[0].read_bytes())
        assert report["X-Mms-Status"] == "Rejected" and report["X-Mms-Status-Text"] == "bad address"


@pytest.mark.parametrize("name,deliver", [("EricssonMM7", False), ("EricssonMM7", True), ("AnnyWay", False)])
def test_answer_without_id_or_status(relay_a, data_dir, tmp_path, name, deliver):
    vasp = {"mm7DeliverReq": "Yes"} if deliver else {}
    program, peer = relay_a(FORMS[name], vasp=vasp, peer_script=[SOAP_ANSWERS["none"]])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert delivered(data_dir, path)
    status = "OK" if deliver else "FAILED - MM7 returned StatusCode="
    lines = [line for line in transactions(data_dir) if ",MMSOUT,VASP:R1," in line]
    assert len(lines) == 2 and all(f",{status}," in line for line in lines), lines


def test_peer_text_stays_on_one_line(relay_a, data_dir, tmp_path):
    program, peer = relay_a(FORMS["AnnyWay"], peer_script=[SOAP_ANSWERS["hostile"]])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    ini = path.with_suffix(".INI")
    assert wait_until(lambda: routing(ini).get("RetryCount") == "1", 40)
    text = ini.read_text()
    assert not any(line.startswith("Recip9") for line in text.splitlines())
    [line] = [line for line in text.splitlines() if line.startswith("LastErrorInfo=")]
    assert line.startswith("LastErrorInfo=MM7 Retry Pending - MM7 returned StatusCode=4006;StatusText=\"a ")


# ---- PAP push-message -------------------------------------------------------


def pap_answer(attributes):
    return {"status": 200, "headers": [["Content-Type", "application/xml"]],
            "body": f'<pap><push-response push-id="x"><response-result {attributes}/></push-response></pap>'}


@pytest.mark.parametrize("force_bcc", [False, True])
def test_pap_request(relay_a, data_dir, tmp_path, force_bcc):
    vasp = {"ForceBCC": "Yes"} if force_bcc else {}
    program, peer = relay_a(FORMS["LogicaCMG"], vasp=vasp,
                            peer_script=[pap_answer('code="1001" desc="ok" message-id="L1"')])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert delivered(data_dir, path)
    requests = peer.requests()
    assert len(requests) == 2  # MaxRecips is 1
    for request, recipient in zip(requests, RECIPIENTS):
        assert head(request, "SOAPAction") is None
        assert re.fullmatch(r'multipart/related; boundary="[^"]+"; type="application/xml"; start="<mm7_msg>"',
                            head(request, "Content-Type"))
        assert head(request, "Connection") == "close"
        document, part = parts_of(request)
        assert document["Content-Type"] == "application/xml" and document["Content-ID"] == "<mm7_msg>"
        xml = document.get_payload(decode=True)
        result = xmllint(tmp_path, xml, "--nonet")
        assert result.returncode == 0, result.stderr
        assert xml.startswith(b'<?xml version="1.0"?>\r\n<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 2.0//EN" '
                              b'"http://www.wapforum.org/DTD/pap_2.0.dtd">\r\n<pap>\r\n<push-message push-id="')
        root = ET.fromstring(xml)
        assert root.tag == "pap" and root.find("push-message").get("push-id")
        assert [a.get("address-value") for a in root.iter("address")] == [recipient]
        assert part["Message-ID"] == f"<{MESSAGE_ID}>" and part["From"] == "+15550000"
        if force_bcc:
            assert part.get_all("To") == [recipient] and part.get_all("Cc") is None
        else:
            assert part.get_all("To") == ["+15551234"] and part.get_all("Cc") == ["+15551235"]
        assert part["Subject"] == "Hi" and part["Mime-Version"] == "1.0"
        assert part["X-Mms-Message-Type"] == "m-send-req" and part["X-Mms-transaction-ID"]
        assert part["X-Mms-MMS-Version"] == "1.0" and part["X-Mms-Delivery-Report"] == "yes"
        assert [leaf.get_payload(decode=True) for leaf in leaves(part)] == [b"Hello", jpeg_8x8(tmp_path)]


@pytest.mark.parametrize("attributes,ok", [
    ('code="1001" desc="ok" message-id="L1"', True),
    ('message-id="L1" code="1001"', True),
    ('code="1001" desc="ok"', False),
    ('code="1001" message-id="', False),
])
def test_pap_answers(relay_a, data_dir, tmp_path, watch_published, attributes, ok):
    published = watch_published(data_dir / "QUIBIN")
    answer = pap_answer(attributes)
    if attributes.endswith('"') and attributes.count('"') % 2:
        answer["body"] = f"<pap><response-result {attributes}"
    program, peer = relay_a(FORMS["LogicaCMG"], peer_script=[answer])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert delivered(data_dir, path)
    lines = [line for line in transactions(data_dir) if ",MMSOUT,VASP:R1," in line]
    assert len(lines) == 2 and all((",OK," if ok else ",FAILED,") in line for line in lines), lines
    if not ok:
        assert wait_until(lambda: len(published.files()) >= 2, 15)
        report = email.message_from_bytes(published.files()[0].read_bytes())
        assert report["X-Mms-Status-Text"] == "Failed"
    assert program.running()


# ---- Form upload --------------------------------------------------------------


@pytest.mark.parametrize("sender", [SENDER, ""])
def test_form_post(relay_a, data_dir, tmp_path, sender):
    program, peer = relay_a(FORMS["PHPMultipartPost"], peer_script=[{"status": 200}])
    path = queue_form_entry(data_dir, form_message(tmp_path), sender=sender)
    assert delivered(data_dir, path)
    [request] = peer.requests()
    assert re.fullmatch(r'multipart/form-data; boundary="[^"]+"', head(request, "Content-Type"))
    fields = [(p.get_param("name", header="content-disposition"), p.get_payload(decode=True))
              for p in parts_of(request)]
    expected = [("PhoneNumber", b"+15551234,+15551235"), ("MMSSubject", b"Hi"), ("MMSFile[]", b"Hello"),
                ("MMSFile[]", jpeg_8x8(tmp_path))]
    if sender:
        expected.insert(0, ("MMSFrom", b"+15550000"))
    assert fields == expected
    assert "MM7 - PHP Post - OK" in read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert not (data_dir / "VASPOUT" / f"ID{time.strftime('%Y%m')}.D2A").exists()


def test_form_post_404_is_retried(relay_a, data_dir, tmp_path):
    program, peer = relay_a(FORMS["PHPMultipartPost"], peer_script=[{"status": 404}])
    path = queue_form_entry(data_dir, form_message(tmp_path))
    ini = path.with_suffix(".INI")
    assert wait_until(lambda: routing(ini).get("RetryCount") == "1", 40)
    assert routing(ini)["LastErrorInfo"] == "MM7 - PHP Post - got unknown response - HTTP Status: 404 Not Found"


# ---- submitRequest ------------------------------------------------------------


def test_submit_request(relay_a, data_dir, tmp_path):
    program, peer = relay_a(FORMS["AnnyWay"], peer_script=[xml_answer("<MessageID>m1</MessageID>")],
                            bin=bin_without_odrel(tmp_path / "bin"))
    path = queue_form_entry(data_dir, form_message(tmp_path))
    assert delivered(data_dir, path)
    [request] = peer.requests()
    assert head(request, "SOAPAction") == '""'
    soap, content = parts_of(request)
    envelope = soap.get_payload(decode=True)
    assert envelope.startswith(b"<?xml version='1.0' encoding='UTF-8'?>\r\n")
    assert (b'<mm7:Transaction-ID  xmlns:mm7="//www.3gpp.org/MMS/Rel5/MM7" SOAP-ENV:mustUnderstand="1">'
            in envelope)
    result = xmllint(tmp_path, envelope)
    assert result.returncode == 0, result.stderr
    root = ET.fromstring(envelope)
    transaction = root.find(f"{SOAP_ENV}Header/{REL5}Transaction-ID")
    assert re.fullmatch(r"\n\d{14}-[0-9A-F]{8}@relaya\.test\n", transaction.text)
    assert re.search(rb"\r\n\d{14}-[0-9A-F]{8}@relaya\.test\r\n</mm7:Transaction-ID>", envelope)
    submit = root.find(f"{SOAP_ENV}Body/{REL5}submitRequest")
    flat = []
    for element in submit.iter():
        if element is submit:
            continue
        name = element.tag.replace(REL5, "")
        text = (element.text or "").strip()
        flat.append(f"{name}={text}" if text else name)
    assert flat == ["MM7-Version=5.3.0", "SenderIdentification", "VASPID=vp", "VASID=vs", "SenderAddress",
                    "Number=+15550000", "Recipients", "To", "Number=+15551234", "Number=+15551235",
                    "ServiceCode=sc1", "MessageClass=Informational", "MessageClass=Informational",
                    "Priority=High", "DeliveryReport=true", "ReadReply=true", "Subject=Hi", "Content"]
    assert submit.find(f"{REL5}Content").get("href") == "cid:mms_cid"
    assert content["Content-ID"] == "<mms_cid>"
    assert [leaf.get_payload(decode=True) for leaf in leaves(content)] == [b"Hello", jpeg_8x8(tmp_path)]
    assert index_has(data_dir, "m1")
