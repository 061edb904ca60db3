#!/usr/bin/python3
"""A mail sink for the relay's tests (aiosmtpd on a loopback port).

    smtp_sink.py --port P [--host ADDRESS] --record FILE [--reply ADDRESS=CODE TEXT ...]

Every accepted message is appended to FILE as one JSON line: "hello" (the
HELO or EHLO name), "ehlo" (true after EHLO), "auth" ([user, password] after
AUTH LOGIN, else null), "mail_from", "rcpt_tos" and "data" (the message as
received, dots undoubled, latin-1). --reply makes RCPT TO of ADDRESS answer
with that reply instead of accepting it. AUTH LOGIN accepts any user and
password (and records them); no TLS is asked for. Prints "ready" once it
listens; runs until killed.
"""

import argparse
import json
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, record, replies):
        self.record = record
        self.replies = replies

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.replies:
            return self.replies[address]
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        auth = None
        if session.authenticated and session.auth_data is not None:
            auth = [session.auth_data.login.decode("latin-1"),
                    session.auth_data.password.decode("latin-1")]
        entry = {
            "hello": session.host_name,
            "ehlo": bool(session.extended_smtp),
            "auth": auth,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
        }
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")
        return "250 Message accepted"


def accept_any(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True, auth_data=auth_data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--record", required=True)
    parser.add_argument("--reply", action="append", default=[])
    args = parser.parse_args()
    replies = {}
    for item in args.reply:
        address, _, reply = item.partition("=")
        replies[address] = reply
    controller = Controller(Sink(args.record, replies), hostname=args.host, port=args.port,
                            authenticator=accept_any, auth_require_tls=False,
                            decode_data=False)
    controller.start()
    print("ready", flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
