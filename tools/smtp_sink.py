#!/usr/bin/python3
"""A mail sink for the relay's tests (aiosmtpd on a loopback port).

    smtp_sink.py --port P [--host ADDRESS] --record FILE [--sessions FILE]
                 [--reply ADDRESS=CODE TEXT ...] [--command-reply COMMAND=CODE TEXT ...]
                 [--data-reply "CODE TEXT"] [--close-after-message SECONDS]

Every accepted message is appended to FILE as one JSON line: "hello" (the
HELO or EHLO name), "ehlo" (true after EHLO), "auth" ([user, password] after
AUTH LOGIN, else null), "mail_from", "rcpt_tos" and "data" (the message as
received, dots undoubled, latin-1), and "session" (the number of its
connection). --sessions records every command line as it came, with the
number of its connection ({"session": n, "command": "MAIL FROM:<a@b>"}), in
order; connections are numbered as they come, so the commands of one
connection share a number.

Scripted replies (a "\\n" in a reply separates the lines of a multi-line
reply): --reply makes RCPT TO of ADDRESS answer with that reply instead of
accepting it; --command-reply answers every COMMAND (HELO, EHLO, MAIL, RSET,
QUIT ...) with that reply instead of carrying it out; --data-reply answers
the end of the data with it (the message is not recorded). With
--close-after-message the sink closes a connection SECONDS after it accepted
a message on it. AUTH LOGIN accepts any user and password (and records
them); no TLS is asked for. Prints "ready" once it listens; runs until
killed.
"""

import argparse
import asyncio
import json
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


def reply_text(text):
    return text.replace("\\n", "\r\n")


class Recorder:
    """Appends JSON lines to a file (or nowhere) under a lock."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def write(self, entry):
        if not self.path:
            return
        with self.lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")


class Sink:
    def __init__(self, record, replies, data_reply, close_after):
        self.record = record
        self.replies = replies
        self.data_reply = data_reply
        self.close_after = close_after

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.replies:
            return self.replies[address]
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.data_reply:
            return self.data_reply
        auth = None
        if session.authenticated and session.auth_data is not None:
            auth = [session.auth_data.login.decode("latin-1"),
                    session.auth_data.password.decode("latin-1")]
        self.record.write({
            "session": session.number,
            "hello": session.host_name,
            "ehlo": bool(session.extended_smtp),
            "auth": auth,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("latin-1"),
        })
        if self.close_after is not None:
            asyncio.get_running_loop().call_later(self.close_after, server.transport.close)
        return "250 Message accepted"


class RecordingSMTP(SMTP):
    """aiosmtpd's server with every command recorded before it is carried
    out, and the scripted command replies."""

    sessions = 0

    def __init__(self, handler, log, command_replies, **kwargs):
        super().__init__(handler, **kwargs)
        self.log = log
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._wrap(name, method, command_replies.get(name))

    def _create_session(self):
        session = super()._create_session()
        RecordingSMTP.sessions += 1
        session.number = RecordingSMTP.sessions
        return session

    def _wrap(self, name, method, scripted):
        async def run(arg):
            line = name if not arg else f"{name} {arg}"
            self.log.write({"session": self.session.number, "command": line})
            if scripted is not None:
                await self.push(scripted)
                return
            await method(arg)
        return run


class RecordingController(Controller):
    def __init__(self, handler, log, command_replies, **kwargs):
        self.log = log
        self.command_replies = command_replies
        super().__init__(handler, **kwargs)

    def factory(self):
        return RecordingSMTP(self.handler, self.log, self.command_replies, **self.SMTP_kwargs)


def accept_any(server, session, envelope, mechanism, auth_data):
    return AuthResult(success=True, auth_data=auth_data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--record", required=True)
    parser.add_argument("--sessions")
    parser.add_argument("--reply", action="append", default=[])
    parser.add_argument("--command-reply", action="append", default=[])
    parser.add_argument("--data-reply")
    parser.add_argument("--close-after-message", type=float)
    args = parser.parse_args()
    replies = {}
    for item in args.reply:
        # An address may hold "=" ("/TYPE=PLMN"); a reply here does not.
        address, _, reply = item.rpartition("=")
        replies[address] = reply_text(reply)
    command_replies = {}
    for item in args.command_reply:
        command, _, reply = item.partition("=")
        command_replies[command.upper()] = reply_text(reply)
    sink = Sink(Recorder(args.record), replies, reply_text(args.data_reply) if args.data_reply else None,
                args.close_after_message)
    controller = RecordingController(sink, Recorder(args.sessions), command_replies, hostname=args.host,
                                     port=args.port, authenticator=accept_any, auth_require_tls=False,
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
