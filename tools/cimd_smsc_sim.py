#!/usr/bin/python3
"""A scripted CIMD2 SMSC on loopback, written from the public protocol: the
peer of libhespel's tests and of the gateway's "CIMD - " link tests.

It answers 01 (login; --user/--password checked when given, error 100
otherwise), 03 (submit; 53 with 021 and a 060 time stamp, or error as
--error asks), 40 (alive; 90), 02 (logout; 52); a packet with a bad
checksum gets 99, an unknown operation 98 with error 1. After a login (or at
once with --connect) it sends what --mo, --report and --alive ask for, and
after a submit that asks for status reports (056) with --receipts, a 23.
Its own packet numbers are even, 000 to 254.

Usage: cimd_smsc_sim.py [--port N] [--port-file F] [--log F] [--capture F]
         [--user U --password P] [--error CODE] [--error-first N] [--receipts]
         [--mo 'SENDER|RECIPIENT|TEXT']... [--report 'DEST|SCTS|STATUS']...
         [--alive] [--drop-on-submit N] [--connect 127.0.0.1:PORT]
"""
import time

import smsc_sim_base as base

GSM = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
       "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
# The "_xx" forms of the CIMD2 default alphabet.
ESCAPES = {"Oa": "@", "L-": "£", "Y-": "¥", "e`": "è", "e'": "é", "u`": "ù", "i`": "ì",
           "o`": "ò", "C,": "Ç", "O/": "Ø", "o/": "ø", "A*": "Å", "a*": "å", "gd": "Δ",
           "--": "_", "gf": "Φ", "gg": "Γ", "gl": "Λ", "go": "Ω", "gp": "Π", "gi": "Ψ",
           "gs": "Σ", "gt": "Θ", "gx": "Ξ", "AE": "Æ", "ae": "æ", "ss": "ß", "E'": "É",
           "qq": "\"", "ox": "¤", "!!": "¡", "A\"": "Ä", "O\"": "Ö", "N~": "Ñ", "U\"": "Ü",
           "so": "§", "??": "¿", "a\"": "ä", "o\"": "ö", "n~": "ñ", "u\"": "ü", "a`": "à"}
# Extension characters by the basic-table code that follows the escape;
# "_XX" is followed by the basic character at that code.
EXTENSION = {0x0A: "\f", 0x14: "^", 0x28: "{", 0x29: "}", 0x2F: "\\", 0x3C: "[", 0x3D: "~",
             0x3E: "]", 0x40: "|", 0x65: "€"}
ENCODE = {v: k for k, v in ESCAPES.items()}


def read_unit(value, i):
    """(basic character, next index) of the unit at i."""
    if value[i] == "_" and i + 2 < len(value):
        return ESCAPES.get(value[i + 1:i + 3], "?"), i + 3
    return value[i], i + 1


def cimd_to_text(value):
    out, i = "", 0
    while i < len(value):
        if value[i:i + 3] == "_XX" and i + 3 < len(value):
            ch, i = read_unit(value, i + 3)
            out += EXTENSION.get(GSM.find(ch), "?")
        else:
            ch, i = read_unit(value, i)
            out += ch
    return out


def unit(ch):
    return "_" + ENCODE[ch] if ch in ENCODE and ch != "\"" else ch


def text_to_cimd(text):
    reverse = {v: k for k, v in EXTENSION.items()}
    return "".join("_XX" + unit(GSM[reverse[ch]]) if ch in reverse else unit(ch) for ch in text)


def checksum(data):
    return "%02X" % (sum(data) & 0xFF)


def build(op, number, params):
    body = ("%02d:%03d\t" % (op, number)).encode()
    for code, value in params:
        body += ("%03d:" % code).encode() + value.encode("latin-1") + b"\t"
    return body + checksum(bytes([base.STX]) + body).encode()


def parse(body):
    """(op, number, params, problem), problem None, "checksum" or "syntax"."""
    text = body.decode("latin-1")
    parts = text.split("\t")
    head = parts[0]
    if len(head) != 6 or head[2] != ":" or not head[:2].isdigit() or not head[3:].isdigit():
        return None, None, [], "syntax"
    op, number = int(head[:2]), int(head[3:])
    if len(parts) < 2:
        return op, number, [], "syntax"
    tail = parts[-1]
    if tail:
        if tail.upper() != checksum(bytes([base.STX]) + body[:-2]):
            return op, number, [], "checksum"
    params = []
    for part in parts[1:-1]:
        if len(part) < 4 or part[3] != ":" or not part[:3].isdigit():
            return op, number, [], "syntax"
        params.append((int(part[:3]), part[4:]))
    return op, number, params, None


def stamp(counter):
    return time.strftime("%y%m%d%H%M%S", time.localtime(1700000000 + counter))


def main():
    parser = base.common_arguments(__doc__)
    parser.add_argument("--error", type=int, default=0, help="refuse submits with this code")
    parser.add_argument("--error-first", type=int, default=0, help="only the first N submits")
    parser.add_argument("--receipts", action="store_true", help="send a 23 for each 056 submit")
    parser.add_argument("--mo", action="append", default=[], help="SENDER|RECIPIENT|TEXT")
    parser.add_argument("--report", action="append", default=[], help="DEST|SCTS|STATUS")
    parser.add_argument("--alive", action="store_true", help="send an alive (40) after login")
    args = parser.parse_args()
    submits = base.SubmitCounter(args.drop_on_submit)

    def handle(conn, index, rec):
        own = {"number": 0, "sent": 0, "answered": 0}

        def operation(op, params):
            number = own["number"]
            own["number"] = (number + 2) % 256
            own["sent"] += 1
            rec.write({"dir": "out", "op": op, "number": number, "params": params})
            conn.send(build(op, number, params))

        def answer(op, number, params):
            rec.write({"dir": "out", "op": op, "number": number, "params": params})
            conn.send(build(op, number, params))

        def send_scripted():
            for item in args.mo:
                sender, recipient, text = item.split("|", 2)
                operation(20, [(21, recipient), (23, sender), (60, stamp(0)),
                               (33, text_to_cimd(text))])
            for item in args.report:
                dest, scts, status = item.split("|")
                operation(23, [(21, dest), (60, scts), (61, status), (63, scts)])
            if args.alive:
                operation(40, [])

        if args.connect:
            send_scripted()
        logged_in = args.connect is not None
        for body in conn.frames():
            op, number, params, problem = parse(body)
            record = {"dir": "in", "connection": index, "op": op, "number": number,
                      "params": [[c, v] for c, v in params], "problem": problem}
            values = dict(params)
            if problem is None and op == 3:
                record["text"] = cimd_to_text(values.get(33, ""))
                record["alpha"] = cimd_to_text(values.get(27, ""))
            rec.write(record)
            if problem == "checksum":
                answer(99, number, [])
                continue
            if problem is not None:
                if op is not None and op < 50:
                    answer(op + 50, number, [(900, "2")])
                continue
            if op >= 50:
                own["answered"] += 1
                if args.connect and own["answered"] >= own["sent"]:
                    return
                continue
            if op == 1:
                if (args.user is not None and cimd_to_text(values.get(10, "")) != args.user) or \
                        (args.password is not None and
                         cimd_to_text(values.get(11, "")) != args.password):
                    answer(51, number, [(900, "100"), (901, "Invalid login")])
                    continue
                logged_in = True
                answer(51, number, [])
                send_scripted()
            elif op == 2:
                answer(52, number, [])
            elif op == 40:
                answer(90, number, [])
            elif op == 3:
                count = submits.next(conn, rec)
                if count is None:
                    return
                if not logged_in:
                    answer(53, number, [(900, "103"), (901, "Not logged in")])
                elif args.error and (args.error_first == 0 or count <= args.error_first):
                    answer(53, number, [(900, str(args.error)), (901, "Refused")])
                else:
                    scts = stamp(count)
                    answer(53, number, [(21, values.get(21, "")), (60, scts)])
                    if args.receipts and values.get(56, "0") not in ("", "0"):
                        operation(23, [(21, values.get(21, "")), (60, scts), (61, "4"),
                                       (62, "0"), (63, scts)])
            else:
                answer(98, number, [(900, "1")])

    base.serve(args, handle)


if __name__ == "__main__":
    main()
