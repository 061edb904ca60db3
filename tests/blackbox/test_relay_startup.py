"""What the relay does to its files at start: preferred senders, the VASP
queue's ERROR directory, the dynamic web port key, and the per-user files of
the older layout moved and merged (judged with struct)."""

import configparser
import struct

from conftest import write_ini


def test_preferred_senders_in_name_order(start_quib, data_dir):
    for route, sender in (("b", "+222/TYPE=PLMN"), ("a", "+111/TYPE=PLMN"), ("c", "")):
        write_ini(_route_dir(data_dir, route) / "VASP.INI", {"VASP": {"SenderAddress": sender}})
    (data_dir / "VASPOUT" / ".hidden").mkdir()
    write_ini(data_dir / "VASPOUT" / ".hidden" / "VASP.INI", {"VASP": {"SenderAddress": "+9"}})
    relay = start_quib()
    lines = [line for line in relay.stderr_text().splitlines() if "preferred sender" in line]
    assert lines == ["main: preferred sender = +111,a", "main: preferred sender = +222,b"]


def _route_dir(data_dir, route):
    path = data_dir / "VASPOUT" / route
    path.mkdir(parents=True)
    return path


def test_vasp_errors_go_and_dynamic_web_port_is_removed_at_start_and_stop(start_quib, data_dir):
    errors = data_dir / "VASPQ" / "ERROR" / "deep"
    errors.mkdir(parents=True)
    (errors / "x.mms").write_bytes(b"x")
    write_ini(data_dir / "QUIB.INI", {"QUIB": {"WebPortDynamic": "9999", "HostName": "h"}})
    relay = start_quib()
    assert not (data_dir / "VASPQ" / "ERROR").exists()
    assert (data_dir / "VASPQ").exists()

    def quib_keys():
        parser = configparser.ConfigParser()
        parser.optionxform = str
        parser.read(data_dir / "QUIB.INI")
        return dict(parser["QUIB"])

    assert quib_keys() == {"HostName": "h"}
    write_ini(data_dir / "QUIB.INI", {"QUIB": {"WebPortDynamic": "9998", "HostName": "h"}})
    relay.request_stop()
    assert relay.wait_exit() == 0
    assert quib_keys() == {"HostName": "h"}


def counters(values):
    """A quota file: 366 little-endian counters, given as {day: count}."""
    days = [0] * 366
    for day, count in values.items():
        days[day] = count
    return struct.pack("<366I", *days)


def test_old_user_files_are_merged_or_moved(start_quib, data_dir):
    users = data_dir / "QUIBUSERS"
    merged_dir = users / "447700" / "900" / "447700900123"
    merged_dir.mkdir(parents=True)
    (merged_dir / "447700900123-2026.QTA").write_bytes(counters({0: 5, 1: 1, 365: 7}))
    (merged_dir / "447700900123-2026.ERR").write_bytes(b"kept")
    # A short source counts as zero-filled past its end.
    (users / "447700900123-2026.QTA").write_bytes(counters({0: 2, 1: 9})[:12])
    (users / "447700900123-2026.ERR").write_bytes(b"dropped")
    (users / "12-2025.QTA").write_bytes(counters({3: 4}))
    (users / "12-2025.ERR").write_bytes(b"moved")
    (users / "nodash.QTA").write_bytes(counters({}))

    relay = start_quib()
    relay.wait_for("MoveQuibUsersFiles: Thread ended")

    days = struct.unpack("<366I", (merged_dir / "447700900123-2026.QTA").read_bytes())
    assert days[0] == 5 and days[1] == 9 and days[365] == 7 and sum(days) == 21
    assert (merged_dir / "447700900123-2026.ERR").read_bytes() == b"kept"
    small = users / "12XXXX" / "XXX" / "12"
    assert struct.unpack("<366I", (small / "12-2025.QTA").read_bytes())[3] == 4
    assert (small / "12-2025.ERR").read_bytes() == b"moved"
    left = sorted(p.name for p in users.iterdir() if p.is_file())
    assert left == ["nodash.QTA"]
