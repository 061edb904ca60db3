#!/usr/bin/python3
"""A scripted UCP/EMI SMSC on loopback, written from the public protocol:
the peer of libgaddro's tests and of the gateway's "UCP - " link tests.

It answers operation 60 (login; --user/--password checked when given, NACK
07 otherwise), 51 (submit; ACK with SM "AdC:SCTS", or NACK as --nack asks),
31 (alert; ACK) and NACKs anything else with 03 and a bad checksum with 01.
After a login (or at once with --connect) it sends the operations --mo,
--report and --alert ask for, and after a submit that asks for a
notification (NRq 1) with --receipts, an operation 53 for it.

Usage: ucp_smsc_sim.py [--port N] [--port-file F] [--log F] [--capture F]
         [--user U --password P] [--nack EC] [--nack-first N] [--receipts]
         [--mo 'SENDER|RECIPIENT|TEXT']... [--report 'ADC|OADC|SCTS|DST']...
         [--alert] [--drop-on-submit N] [--connect 127.0.0.1:PORT]
"""
import time

import smsc_sim_base as base

OT_5X_FIELDS = ["AdC", "OAdC", "AC", "NRq", "NAdC", "NT", "NPID", "LRq", "LRAd", "LPID", "DD",
                "DDT", "VP", "RPID", "SCTS", "Dst", "Rsn", "DSCTS", "MT", "NB", "Msg", "MMS",
                "PR", "DCs", "MCLs", "RPI", "CPg", "RPLy", "OTOA", "HPLMN", "XSer", "RES4",
                "RES5"]
GSM = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
       "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")


def checksum(text):
    return "%02X" % (sum(text) & 0xFF)


def build(trn, kind, ot, fields):
    data = "/".join(fields) + "/"
    length = 14 + len(data.encode("latin-1")) + 2
    text = ("%02d/%05d/%s/%02d/" % (trn, length, kind, ot) + data).encode("latin-1")
    return text + checksum(text).encode()


def parse(body):
    """(trn, kind, ot, fields, problem) with problem None, "checksum" or "syntax"."""
    try:
        text = body.decode("latin-1")
        parts = text.split("/")
        trn, length, kind, ot = int(parts[0]), int(parts[1]), parts[2], int(parts[3])
    except (ValueError, IndexError):
        return None, None, None, None, "syntax"
    if len(parts[0]) != 2 or len(parts[1]) != 5 or length != len(body) or kind not in "OR" \
            or len(parts) < 5:
        return trn, kind, ot, [], "syntax"
    if parts[-1].upper() != checksum(body[:-2]):
        return trn, kind, ot, [], "checksum"
    return trn, kind, ot, parts[4:-1], None


def unpack7(octets, count):
    value = int.from_bytes(octets, "little")
    return "".join(GSM[(value >> (7 * i)) & 0x7F] for i in range(count))


def pack7(text):
    value = 0
    for i, ch in enumerate(text):
        value |= GSM.index(ch) << (7 * i)
    n = (len(text) * 7 + 7) // 8
    return value.to_bytes(n, "little")


def decode_oadc(oadc, otoa):
    if otoa == "5039" and len(oadc) >= 2:
        nibbles = int(oadc[:2], 16)
        return unpack7(bytes.fromhex(oadc[2:]), nibbles * 4 // 7)
    return oadc


def describe_5x(fields):
    item = dict(zip(OT_5X_FIELDS, fields))
    out = {"adc": item.get("AdC", ""), "oadc": decode_oadc(item.get("OAdC", ""), item.get("OTOA", "")),
           "otoa": item.get("OTOA", ""), "mt": item.get("MT", ""), "nrq": item.get("NRq", ""),
           "nt": item.get("NT", ""), "xser": item.get("XSer", ""), "nb": item.get("NB", ""),
           "msg": item.get("Msg", "")}
    if out["mt"] == "3":
        out["text"] = bytes.fromhex(item.get("Msg", "")).decode("latin-1")
    return out


def scts(counter):
    # DDMMYYhhmmss, one second apart for each message so every key differs.
    return time.strftime("%d%m%y%H%M%S", time.localtime(1700000000 + counter))


def main():
    parser = base.common_arguments(__doc__)
    parser.add_argument("--nack", type=int, default=0, help="NACK every submit with this EC")
    parser.add_argument("--nack-first", type=int, default=0, help="only the first N submits")
    parser.add_argument("--receipts", action="store_true", help="send a 53 for each NRq submit")
    parser.add_argument("--mo", action="append", default=[], help="SENDER|RECIPIENT|TEXT")
    parser.add_argument("--report", action="append", default=[], help="ADC|OADC|SCTS|DST")
    parser.add_argument("--alert", action="store_true", help="send an alert (31) after login")
    args = parser.parse_args()
    submits = base.SubmitCounter(args.drop_on_submit)

    def handle(conn, index, rec):
        own = {"trn": 0, "sent": 0, "answered": 0}

        def operation(ot, fields):
            trn = own["trn"]
            own["trn"] = (trn + 1) % 100
            own["sent"] += 1
            rec.write({"dir": "out", "type": "O", "ot": ot, "trn": trn, "fields": fields})
            conn.send(build(trn, "O", ot, fields))

        def answer(trn, ot, fields):
            rec.write({"dir": "out", "type": "R", "ot": ot, "trn": trn, "fields": fields})
            conn.send(build(trn, "R", ot, fields))

        def send_scripted():
            for item in args.mo:
                sender, recipient, text = item.split("|", 2)
                f = [""] * 33
                f[0], f[1], f[14], f[18] = recipient, sender, scts(0), "3"
                f[20] = text.encode("latin-1").hex().upper()
                operation(52, f)
            for item in args.report:
                adc, oadc, stamp, dst = item.split("|")
                f = [""] * 33
                f[0], f[1], f[14], f[15], f[16], f[17], f[18] = adc, oadc, stamp, dst, "000", \
                    stamp, "3"
                f[20] = b"Message delivered".hex().upper()
                operation(53, f)
            if args.alert:
                operation(31, [args.user or "", "0539"])

        if args.connect:
            send_scripted()
        logged_in = args.connect is not None
        for body in conn.frames():
            trn, kind, ot, fields, problem = parse(body)
            record = {"dir": "in", "connection": index, "type": kind, "ot": ot, "trn": trn,
                      "fields": fields, "problem": problem}
            if problem is None and ot in (51, 52, 53) and kind == "O":
                record.update(describe_5x(fields))
            rec.write(record)
            if problem is not None:
                if kind == "O" and trn is not None:
                    answer(trn, ot, ["N", "01" if problem == "checksum" else "02", ""])
                continue
            if kind == "R":
                own["answered"] += 1
                if args.connect and own["answered"] >= own["sent"]:
                    return
                continue
            if ot == 60:
                user = fields[0] if fields else ""
                password = bytes.fromhex(fields[4]).decode("latin-1") if len(fields) > 4 else ""
                if (args.user is not None and user != args.user) or \
                        (args.password is not None and password != args.password):
                    answer(trn, ot, ["N", "07", "Authentication failure"])
                    continue
                logged_in = True
                answer(trn, ot, ["A", ""])
                send_scripted()
            elif ot == 31:
                answer(trn, ot, ["A", ""])
            elif ot == 51:
                number = submits.next(conn, rec)
                if number is None:
                    return
                if not logged_in:
                    answer(trn, ot, ["N", "07", "Not logged in"])
                elif args.nack and (args.nack_first == 0 or number <= args.nack_first):
                    answer(trn, ot, ["N", "%02d" % args.nack, "Refused"])
                else:
                    stamp = scts(number)
                    answer(trn, ot, ["A", "", "%s:%s" % (fields[0], stamp)])
                    if args.receipts and fields[3] == "1":
                        f = [""] * 33
                        f[0], f[1], f[14], f[15], f[16], f[17], f[18] = fields[0], fields[1], \
                            stamp, "0", "000", stamp, "3"
                        f[28] = fields[28]
                        f[20] = b"Message delivered".hex().upper()
                        operation(53, f)
            else:
                answer(trn, ot, ["N", "03", ""])

    base.serve(args, handle)


if __name__ == "__main__":
    main()
