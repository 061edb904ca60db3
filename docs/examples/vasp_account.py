#!/usr/bin/env python3
"""Adds an application-provider account to the relay's VASPUSERS.DAT, or
replaces the account of that name (any case), as the relay's getting-started
steps do: no page or provisioning request makes one.

  vasp_account.py FILE NAME PASSWORD [FLAG...]

FLAG: "enabled" (may submit over MM7), "smtp" (may send mail to the
relay's mail port: a peer relay's account), "mm1" (may submit over MM1 or
EAIF). An empty PASSWORD is none: a NAME that is a dotted IPv4 address then
admits the client at that address.

The file holds one 512-byte record per account, sorted by name without
regard to case; texts end with a zero byte. It is written whole under a new
name and renamed into place, so the relay, which reads it again when it
changes, never sees half of it.
"""

import os
import sys

RECORD = 512
FLAGS = {"enabled": 203, "smtp": 204, "mm1": 205}


def main(path, name, password, *flags):
    name, password = name.encode(), password.encode()
    assert 0 < len(name) <= 50 and len(password) <= 50
    record = bytearray(RECORD)
    record[0:len(name)] = name                 # account name
    record[51:51 + len(password)] = password   # password (any case matches)
    for flag in flags:
        record[FLAGS[flag]] = 1
    records = {}
    if os.path.exists(path):
        data = open(path, "rb").read()
        for at in range(0, len(data) - RECORD + 1, RECORD):
            old = data[at:at + RECORD]
            records[old[:51].split(b"\0")[0].lower()] = old
    records[name.lower()] = bytes(record)
    with open(path + ".new", "wb") as store:
        store.write(b"".join(records[key] for key in sorted(records)))
    os.replace(path + ".new", path)


if __name__ == "__main__":
    main(*sys.argv[1:])
