"""MM1 peers of the black-box tests: builders of binary MMS PDUs and the
reading of PDUs by tshark's mmse dissector (a PDU carried in an HTTP POST on
a made-up loopback capture). Every PDU a test builds is read back by tshark
before it is sent, so a wrong fixture shows as a wrong fixture."""

import socket

from conftest import need_program
from wire_capture import pcap_file, tcp_frames, tshark

MMS_TYPE = "application/vnd.wap.mms-message"

# Message types
SEND_REQ, SEND_CONF, NOTIFICATION_IND, NOTIFYRESP_IND = 0x80, 0x81, 0x82, 0x83
RETRIEVE_CONF, ACKNOWLEDGE_IND, DELIVERY_IND, READ_REC_IND = 0x84, 0x85, 0x86, 0x87
FORWARD_REQ, MBOX_VIEW_REQ = 0x89, 0x8D


def text(value):
    """A text-string value: the bytes and a NUL."""
    return (value.encode() if isinstance(value, str) else value) + b"\0"


def uintvar(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def multipart(parts):
    """A multipart body: parts are (content type, data); the type is a short
    integer (0x03 text/plain, 0x1D image/gif ...) or a text."""
    out = uintvar(len(parts))
    for kind, data in parts:
        head = bytes([0x80 | kind]) if isinstance(kind, int) else text(kind)
        out += uintvar(len(head)) + uintvar(len(data)) + head + data
    return out


def send_req(to=("+447700900002/TYPE=PLMN",), transaction="T1", version=0x92, subject="Hi",
             parts=((0x03, b"Hello"),), extra=b"", message_type=SEND_REQ, content_type=True):
    """An m-send-req (or another type with the same fields). The defaults give
    the 51 bytes 8C80985431008D92890181972B3434... of the tests' base PDU:
    From insert-address, To, Subject, multipart/mixed with one text part."""
    pdu = bytes([0x8C, message_type])
    if transaction is not None:
        pdu += b"\x98" + text(transaction)
    pdu += bytes([0x8D, version]) + b"\x89\x01\x81"
    for address in to:
        pdu += b"\x97" + text(address)
    if subject is not None:
        pdu += b"\x96" + text(subject)
    pdu += extra
    if content_type:
        pdu += b"\x84\xA3" + multipart(parts)
    return pdu


def notification(url):
    """m-notification-ind: Transaction-id n7, version 1.2, class personal,
    size 4096, expiry a day, Content-location url."""
    return (bytes.fromhex("8C8298") + text("n7") + bytes.fromhex("8D928A808E0210008805810301518083")
            + text(url))


def retrieve_conf(subject="Hello"):
    """m-retrieve-conf: Transaction-id abc, From +447700900123/TYPE=PLMN,
    Subject (given), note.txt "Hi there" and <img/1> as image/jpeg."""
    return (bytes.fromhex("8C8498616263008D928504499602D28919802B3434373730303930303132332F545950453D504C4D4E0096")
            + text(subject)
            + bytes.fromhex("84A3020E080D8381EA856E6F74652E7478740048692074686572650B049EC0223C696D672F313E00FFD8FFD9"))


def _post(pdu):
    return (b"POST /mms HTTP/1.0\r\nContent-Type: " + MMS_TYPE.encode() + b"\r\nContent-Length: "
            + str(len(pdu)).encode() + b"\r\n\r\n" + pdu)


def _capture(tmp_path, *pdus):
    """A capture of each PDU in an HTTP POST from 127.0.0.1 to port 80, each
    in a connection of its own (from port 40000, 40001 ...)."""
    need_program("tshark", "tshark")
    frames = [frame for n, pdu in enumerate(pdus) for frame in tcp_frames([_post(pdu)], 40000 + n, 80)]
    return pcap_file(tmp_path / "pdu.pcap", frames)


def mmse_read(tmp_path, pdus, first=(), every=()):
    """tshark's reading of each PDU (read as mmse), all in one run: per PDU
    a list of the first occurrence of each field of first, then every
    occurrence of each field of every, "|"-joined (full field names). A PDU
    tshark does not read as mmse gives [""]."""
    # All occurrences, joined by a form feed: tshark writes one within a
    # value as "\\f", so each one it writes is a join, split apart here.
    # A field asked for twice is one column (tshark fills only one column
    # of a field named twice).
    columns = list(dict.fromkeys((*first, *every)))
    args = ["-Y", "mmse", "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=\f",
            "-e", "tcp.srcport"]
    for field in columns:
        args += ["-e", field]
    out = tshark(_capture(tmp_path, *pdus), *args)
    rows = {}
    for line in out.rstrip("\n").split("\n"):
        if line:
            port, *values = line.split("\t")
            value = dict(zip(columns, values))
            rows.setdefault(int(port) - 40000, [value[f].split("\f")[0] for f in first]
                            + [value[f].replace("\f", "|") for f in every])
    return [rows.get(n, [""]) for n in range(len(pdus))]


def mmse(tmp_path, pdu, fields):
    """The first occurrence of each mmse field (names without "mmse.") as a
    dict."""
    return mmse_each(tmp_path, [pdu], fields)[0]


def mmse_each(tmp_path, pdus, fields):
    """mmse() of each PDU, read in one tshark run: a list of dicts."""
    rows = mmse_read(tmp_path, pdus, first=["mmse." + f for f in fields])
    return [dict(zip(fields, row)) for row in rows]


def mmse_fields(tmp_path, pdu, *fields):
    """Every occurrence of each field (full names), "|"-joined, as a list."""
    return mmse_read(tmp_path, [pdu], every=fields)[0]


def mmse_and_fields(tmp_path, pdu, fields, *every):
    """mmse(tmp_path, pdu, fields) and mmse_fields(tmp_path, pdu, *every)
    from one tshark run."""
    row = mmse_read(tmp_path, [pdu], first=["mmse." + f for f in fields], every=every)[0]
    if row == [""]:
        return {fields[0]: ""}, [""] * len(every)
    return dict(zip(fields, row)), row[len(fields):]


def exchange(port, data, source=None, timeout=15.0):
    """Sends data in one send and reads until the relay closes (or the time
    is up); the bytes received."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as s:
        s.sendall(data)
        chunks = []
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            chunks.append(chunk)
    return b"".join(chunks)


def port_answers(port, host="127.0.0.1"):
    """True once something accepts connections on the loopback port."""
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def established(port):
    """How many TCP connections of this network namespace are established
    with the loopback port at one end (/proc/net/tcp): once a peer on port
    has closed its side, its connections are no longer counted."""
    count = 0
    for line in open("/proc/net/tcp").read().splitlines()[1:]:
        local, remote, state = line.split()[1:4]
        if state == "01" and port in (int(local.rsplit(":", 1)[1], 16), int(remote.rsplit(":", 1)[1], 16)):
            count += 1
    return count
