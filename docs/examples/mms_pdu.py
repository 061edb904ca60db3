#!/usr/bin/env python3
"""A handset's side of the relay's getting-started steps: makes the binary
MMS messages a handset posts, and shows those it gets; and shows what the
test SMSC, the test peer relay and the test provider got.

  mms_pdu.py send-req TO...       an m-send-req (MMS 1.2) to the numbers TO,
                                  subject "Hello", one text part, a delivery
                                  report asked for; to standard output
  mms_pdu.py ack TRANSACTION      an m-acknowledge-ind for a notification
  mms_pdu.py read-rec ID TO       an m-read-rec-ind (MMS 1.2): the message ID,
                                  whose sender is TO, was read
  mms_pdu.py show FILE            the header fields of a message, one a line
                                  ("Message-Type: m-send-conf" ...)
  mms_pdu.py push LOG NUMBER      the header fields of the last WAP push the
                                  test SMSC's log LOG shows for NUMBER (its
                                  segments joined, the push headers skipped)
  mms_pdu.py text LOG NUMBER      the text of the last SMS without a user
                                  data header that LOG shows for NUMBER
  mms_pdu.py mail LOG TYPE        the header lines of the last mail whose
                                  X-Mms-Message-Type is TYPE in the test peer
                                  relay's record LOG
  mms_pdu.py provider LOG         one line a request in the test provider's
                                  record LOG: the SOAP request's name and its
                                  MessageID, MMStatus and MMStatusText
"""

import base64
import email
import json
import os
import re
import sys
import urllib.parse

TYPES = {0x80: "m-send-req", 0x81: "m-send-conf", 0x82: "m-notification-ind", 0x83: "m-notifyresp-ind",
         0x84: "m-retrieve-conf", 0x85: "m-acknowledge-ind", 0x86: "m-delivery-ind",
         0x87: "m-read-rec-ind", 0x88: "m-read-orig-ind"}
STATUS = {0x80: "Ok", 0x81: "Error-unspecified", 0x82: "Error-service-denied",
          0x83: "Error-message-format-corrupt", 0x84: "Error-sending-address-unresolved",
          0x85: "Error-message-not-found", 0x86: "Error-network-problem",
          0x87: "Error-content-not-accepted", 0x88: "Error-unsupported-message",
          0xC0: "Error-transient-failure", 0xC1: "Error-transient-sending-address-unresolved",
          0xC2: "Error-transient-message-not-found", 0xC3: "Error-transient-network-problem",
          0xC4: "Error-transient-partial-success",
          0xE0: "Error-permanent-failure", 0xE1: "Error-permanent-service-denied",
          0xE2: "Error-permanent-message-format-corrupt",
          0xE3: "Error-permanent-sending-address-unresolved", 0xE4: "Error-permanent-message-not-found",
          0xE5: "Error-permanent-content-not-accepted",
          0xE6: "Error-permanent-reply-charging-limitations-not-met",
          0xE7: "Error-permanent-reply-charging-request-not-accepted",
          0xE8: "Error-permanent-reply-charging-forwarding-denied",
          0xE9: "Error-permanent-reply-charging-not-supported",
          0xEA: "Error-permanent-address-hiding-not-supported"}
DELIVERY = {0x80: "Expired", 0x81: "Retrieved", 0x82: "Rejected", 0x83: "Deferred", 0x84: "Unrecognised"}
# Field byte: name and how its value reads.
FIELDS = {0x8C: ("Message-Type", TYPES), 0x98: ("Transaction-Id", str), 0x8B: ("Message-Id", str),
          0x83: ("Content-Location", str), 0x92: ("Response-Status", STATUS), 0x95: ("Status", DELIVERY),
          0x96: ("Subject", str), 0x89: ("From", str), 0x97: ("To", str),
          0x9B: ("Read-Status", {0x80: "Read", 0x81: "Deleted"})}


def text(value):
    return value.encode() + b"\0"


def send_req(numbers):
    body = b"Hello from a handset"
    pdu = b"\x8C\x80" + b"\x98" + text("T1") + b"\x8D\x92"  # type, transaction, version 1.2
    pdu += b"\x89\x01\x81"                                     # From: filled in by the relay
    for number in numbers:
        pdu += b"\x97" + text(number + "/TYPE=PLMN")
    pdu += b"\x96" + text("Hello") + b"\x86\x80"               # Subject; delivery report: yes
    pdu += b"\x84\xA3" + b"\x01" + b"\x01" + bytes([len(body)]) + b"\x83" + body  # one text/plain part
    return pdu


def read_rec(message_id, to):
    pdu = b"\x8C\x87\x8D\x92" + b"\x8B" + text(message_id)  # type, version 1.2, Message-ID
    pdu += b"\x97" + text(to + "/TYPE=PLMN") + b"\x89\x01\x81"  # To: the sender; From: filled in
    return pdu + b"\x9B\x80"                                     # Read-Status: Read


def uintvar(data, at):
    value = 0
    while True:
        value = (value << 7) | (data[at] & 0x7F)
        at += 1
        if not data[at - 1] & 0x80:
            return value, at


def fields(pdu):
    """(name, value) of the header fields up to the content type."""
    at, out = 0, []
    while at < len(pdu) and pdu[at] != 0x84:
        field, at = pdu[at], at + 1
        first = pdu[at]
        if first >= 0x80:                      # a short integer
            value, at = first, at + 1
        elif first < 0x1F:                     # a value with its length in front
            value, at = pdu[at + 1:at + 1 + first], at + 1 + first
        elif first == 0x1F:
            length, start = uintvar(pdu, at + 1)
            value, at = pdu[start:start + length], start + length
        else:                                  # a text up to its NUL
            end = pdu.index(b"\0", at)
            value, at = pdu[at:end].decode("latin-1"), end + 1
        if field in FIELDS:
            name, kind = FIELDS[field]
            if isinstance(value, bytes) and kind is str:  # a token or character set, then the text
                value = value[1:].rstrip(b"\0").decode("latin-1")
            if isinstance(kind, dict):
                value = kind.get(value, value)
            out.append((name, value))
    return out


def last_push(log, number):
    """The MMS message of the last WAP push to number in the SMSC's log."""
    groups = {}
    for words, data in submits(log, number):
        if not int(words.get("esm_class", "0")) & 0x40:
            continue
        header = data[1:1 + data[0]]
        concat = re.search(rb"\x00\x03(.)(.)(.)", header, re.S)
        ref, seq = (concat.group(1)[0], concat.group(3)[0]) if concat else (None, 1)
        groups.setdefault(ref, {})[seq] = data[1 + data[0]:]
        groups[ref] = groups.pop(ref)  # the latest group last
    push = b"".join(part for _, part in sorted(list(groups.values())[-1].items()))
    length, at = uintvar(push, 2)      # transaction id, push PDU type, length of the push headers
    return push[at + length:]


def submits(log, number):
    """The user data of every submit to number in the SMSC's log, in order."""
    for line in open(log, encoding="latin-1"):
        words = dict(w.split("=", 1) for w in line.split()[1:] if "=" in w)
        if line.startswith("submit ") and words.get("destination_addr", "").lstrip("+") == number.lstrip("+"):
            yield words, bytes.fromhex(urllib.parse.unquote(words["short_message"]))


def last_text(log, number):
    texts = [data.decode("latin-1") for words, data in submits(log, number)
             if not int(words.get("esm_class", "0")) & 0x40]
    return texts[-1] if texts else ""


def last_mail(log, kind):
    """The header lines of the last mail of X-Mms-Message-Type kind."""
    found = []
    for line in open(log, encoding="utf-8"):
        mail = email.message_from_string(json.loads(line)["data"])
        if (mail["X-Mms-Message-Type"] or "").strip() == kind:
            found = [f"{name}: {value}" for name, value in mail.items()
                     if name.lower().startswith("x-mms-") or name in ("To", "From", "Subject")]
    return found


def provider_requests(log):
    """Name, MessageID, MMStatus and MMStatusText of each SOAP request."""
    for line in open(log, encoding="utf-8"):
        body = base64.b64decode(json.loads(line)["body"]).decode("utf-8", "replace")
        name = re.search(r"<(?:\w+:)?Body>\s*<(?:\w+:)?(\w+)", body)
        out = [name.group(1) if name else "?"]
        for element in ("MessageID", "MMStatus", "MMStatusText"):
            value = re.search(rf"<(?:\w+:)?{element}>([^<]*)<", body)
            if value:
                out.append(f"{element}={value.group(1)}")
        yield " ".join(out)


def show(pdu):
    try:
        for name, value in fields(pdu):
            print(f"{name}: {value}", flush=True)
    except BrokenPipeError:
        # The reader had what it wanted (grep -q stops at its match): not a
        # failure of this command, even under set -o pipefail.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "send-req":
        sys.stdout.buffer.write(send_req(args))
    elif command == "ack":
        sys.stdout.buffer.write(b"\x8C\x85\x98" + text(args[0]) + b"\x8D\x92")
    elif command == "read-rec":
        sys.stdout.buffer.write(read_rec(args[0], args[1]))
    elif command == "text":
        print(last_text(args[0], args[1]))
    elif command == "mail":
        print("\n".join(last_mail(args[0], args[1])))
    elif command == "provider":
        print("\n".join(provider_requests(args[0])))
    elif command == "show":
        show(open(args[0], "rb").read())
    elif command == "push":
        show(last_push(args[0], args[1]))
    else:
        sys.exit(f"unknown command {command}")
