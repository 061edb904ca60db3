"""A small MM7 client for the black-box tests: builds the REL-5, v0.09,
"mm7:" and PAP requests with Python's email and xml.etree, sends them over
a plain socket and splits the answer."""

import base64
import quopri
import subprocess
import xml.etree.ElementTree as ET
from email.mime.base import MIMEBase
from email.mime.multipart import MIMEMultipart
from email import policy

import mms_peers

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
REL5 = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-"


def soap(body_element, transaction_id="t1", schema=REL5 + "2", **fields):
    """A SOAP envelope holding one MM7 request element; fields become
    children (a list value gives several), "Recipients" takes a dict of
    To/Cc/Bcc lists of (number, display_only)."""
    ET.register_namespace("env", SOAP_ENV)
    env = ET.Element(f"{{{SOAP_ENV}}}Envelope")
    header = ET.SubElement(env, f"{{{SOAP_ENV}}}Header")
    tid = ET.SubElement(header, f"{{{schema}}}TransactionID")
    tid.set(f"{{{SOAP_ENV}}}mustUnderstand", "1")
    tid.text = transaction_id
    body = ET.SubElement(env, f"{{{SOAP_ENV}}}Body")
    req = ET.SubElement(body, f"{{{schema}}}{body_element}")
    for name, value in fields.items():
        if name == "Recipients":
            rec = ET.SubElement(req, f"{{{schema}}}Recipients")
            for kind, numbers in value.items():
                lst = ET.SubElement(rec, f"{{{schema}}}{kind}")
                for number, display in numbers:
                    n = ET.SubElement(lst, f"{{{schema}}}Number")
                    if display:
                        n.set("displayOnly", "true")
                    n.text = number
        else:
            ET.SubElement(req, f"{{{schema}}}{name}").text = value
    return ET.tostring(env, encoding="unicode")


def jpeg():
    return subprocess.run(["convert", "-size", "8x8", "xc:red", "jpg:-"], check=True,
                          capture_output=True).stdout


def content(jpeg_bytes, text="h\u00e9llo w\u00f6rld"):
    """multipart/related of SMIL, a base64 JPEG and quoted-printable UTF-8."""
    related = MIMEMultipart("related", type="application/smil", start="<smil>")
    smil = MIMEBase("application", "smil")
    smil.set_payload('<smil><body><par><img src="cid:img"/></par></body></smil>')
    smil.add_header("Content-ID", "<smil>")
    related.attach(smil)
    image = MIMEBase("image", "jpeg")
    image.set_payload(base64.encodebytes(jpeg_bytes).decode())
    image.add_header("Content-Transfer-Encoding", "base64")
    image.add_header("Content-ID", "<img>")
    related.attach(image)
    body = MIMEBase("text", "plain", charset="utf-8")
    body.set_payload(quopri.encodestring(text.encode()).decode())
    body.add_header("Content-Transfer-Encoding", "quoted-printable")
    related.attach(body)
    return related


def multipart_request(soap_text, content_part, boundary="mm7-outer"):
    """The body and Content-Type of an MM7 multipart request."""
    outer = MIMEMultipart("related", boundary=boundary, type="text/xml", start="<mm7_msg>")
    first = MIMEBase("text", "xml", charset="utf-8")  # the SOAP part as plain text, as peers send it
    first.set_payload(soap_text)
    first.add_header("Content-ID", "<mm7_msg>")
    outer.attach(first)
    outer.attach(content_part)
    text = outer.as_bytes(policy=policy.SMTP)
    head, _, body = text.partition(b"\r\n\r\n")
    return body, f'multipart/related; boundary="{boundary}"; type="text/xml"; start="<mm7_msg>"'


def exchange(port, data, timeout=20.0):
    """Sends data and reads until the relay closes the connection."""
    return mms_peers.exchange(port, data, timeout=timeout)


def post(port, body, content_type, auth=("vasp1", "pw1"), path="/mm7"):
    """(status line and headers, body) of one POST on its own connection."""
    headers = f"POST {path} HTTP/1.1\r\nHost: relay.example\r\nConnection: close\r\n"
    if content_type is not None:
        headers += f"Content-Type: {content_type}\r\n"
    if auth:
        token = base64.b64encode(f"{auth[0]}:{auth[1]}".encode()).decode()
        headers += f"Authorization: Basic {token}\r\n"
    headers += f"Content-Length: {len(body)}\r\n\r\n"
    answer = exchange(port, headers.encode() + body)
    head, _, rest = answer.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def well_formed(xml_bytes, tmp_path):
    path = tmp_path / "answer.xml"
    path.write_bytes(xml_bytes)
    return subprocess.run(["xmllint", "--noout", "--nonet", str(path)], capture_output=True).returncode == 0
