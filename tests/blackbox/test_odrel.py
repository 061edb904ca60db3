"""The SQL store library (libodrel.so) on both back ends: its contract test
program on SQLite and on a scratch PostgreSQL server, and the durability of
acknowledged adds when the adding process is killed."""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest

from conftest import BIN, SOURCE, free_port, log_text, read_debug_log, wait_until, write_ini

sys.path.insert(0, str(SOURCE / "tools"))
from pg_server import PgServer  # noqa: E402

# A password in the connection string (the trust cluster ignores it) must
# appear in no log line.
PASSWORD = "pw-never-logged"


def disk_folder():
    """A folder on a disk file system (not tmpfs) that the postgres user can reach."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zint-odrel-", dir="/var/tmp"))
    os.chmod(folder, 0o755)
    return folder


def store_root(path, conninfo=""):
    path.mkdir(parents=True, exist_ok=True)
    write_ini(path / "ORVIK.INI", {"ORVIK": {"SQLConnectionString": conninfo}})
    return path


@pytest.mark.parametrize("backend", ["sqlite", "postgresql"])
def test_contract_on_both_back_ends(backend, request, tmp_path):
    conninfo = ""
    if backend == "postgresql":
        pg = request.getfixturevalue("pg_server")
        conninfo = f"{pg.conninfo} password={PASSWORD}"
    root = store_root(tmp_path / "data", conninfo)
    run = subprocess.run([BIN / "odrel_contract_test"], env={**os.environ, "ZINT_DATA_DIR": str(root)},
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]
    assert PASSWORD not in run.stdout + run.stderr
    if backend == "postgresql":
        assert not (root / "ODREL.DB").exists()  # never a local fallback
        tables = pg.psql("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1").split()
        assert tables == ["message_ids", "mms_local_ids", "mms_remote_ids", "mms_users", "short_links"]
    else:
        assert (root / "ODREL.DB").exists()


def kill_while_adding(root, rounds, prefix):
    """Rounds of: start the writer, read 2,000 acknowledged keys, SIGKILL it,
    then check every acknowledged key in a new process."""
    env = {**os.environ, "ZINT_DATA_DIR": str(root)}
    for round_number in range(rounds):
        writer = subprocess.Popen([BIN / "odrel_crash_writer", "write", f"{prefix}{round_number}"],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        acknowledged = []
        try:
            for line in writer.stdout:
                if line.endswith("\n"):
                    acknowledged.append(line.strip())
                if len(acknowledged) >= 2000:
                    break
        finally:
            writer.send_signal(signal.SIGKILL)
            writer.wait()
        assert len(acknowledged) >= 2000, writer.stderr.read()[-2000:]
        check = subprocess.run([BIN / "odrel_crash_writer", "check"], env=env, input="\n".join(acknowledged),
                               capture_output=True, text=True, timeout=300)
        assert check.returncode == 0, check.stderr
        assert check.stdout.splitlines()[-1] == f"checked {len(acknowledged)}"
        assert "missing" not in check.stdout, check.stdout[:2000]


def test_acknowledged_adds_survive_a_kill_on_sqlite_on_disk():
    folder = disk_folder()
    try:
        kill_while_adding(store_root(folder / "data"), 5, "s")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_acknowledged_adds_survive_a_kill_on_postgresql(tmp_path):
    folder = disk_folder()
    try:
        with PgServer(folder / "pg") as pg:
            kill_while_adding(store_root(tmp_path / "data", pg.conninfo), 5, "p")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def data_on_disk(data_dir):
    """The test's data directory on a disk file system: data_dir becomes a
    link to a folder of disk_folder(), removed at the end."""
    folder = disk_folder()
    data_dir.rmdir()
    data_dir.symlink_to(folder)
    yield data_dir
    shutil.rmtree(folder, ignore_errors=True)


def sent_by_smsc_id(data_dir, connection):
    """{SMSC message id: our message id} of the SMSOUT lines of messages
    sent on connection (whole lines only: a kill may cut the last one)."""
    line = re.compile(r"^[^,]*,([^,.]*)\.[^,]*,.*,OK -- " + re.escape(connection) + r",(?:.*;)?SMSCMsgId=([^;]*)")
    found = (line.match(text) for text in log_text(data_dir, "SMSOUT-").split("\r\n")[:-1])
    return {match[2]: match[1] for match in found if match}


def gateway_under_receipt_load(data_dir, start_orviks, smsc, window, prefix, pace, submits, before):
    """The gateway on data_dir sending to an SMSC with WindowSize window,
    under web load of 400 messages with receipts requested (texts prefix and
    a number, one every pace seconds), once the SMSC has had submits of them
    and the load still runs, before the gateway's end (before names it):
    (sim, connection name, ini, gateway, load)."""
    from test_crash_safety import Clients
    from test_smpp_link import orvik

    sim = smsc()
    web_port = free_port()
    name, ini = orvik(sim.port, {"ReceiveSingleConnection": "Yes", "WindowSize": window},
                      {"WebPort": str(web_port)})
    gateway = start_orviks(orvik=ini)
    sim.wait("bind")
    assert f"SQL store: SQLite {data_dir}/ODREL.DB" in read_debug_log(data_dir)
    load = Clients(web_port, prefix, 400, pace, "&ReceiptRequested=Yes")
    assert wait_until(lambda: len(sim.all("submit")) >= submits or not load.running(), 60)
    assert load.running(), f"the load ended before the {before}"
    return sim, name, ini, gateway, load


@pytest.mark.parametrize("window", ["0", "10"], ids=["one_submit_at_a_time", "window_of_10"])
def test_receipts_of_sent_messages_resolve_after_a_kill_under_load(window, data_on_disk, start_orviks, smsc):
    """The gateway, under web load sent to the SMSC (one submit at a time,
    or a window of them whose ids are stored in batches), is killed with
    SIGKILL and started again. The SMSC then sends a receipt for every id it
    answered: each one of a message SMSOUT logged as sent finds the
    message's id in the store."""
    from test_smpp_link import receipt_text
    from web_helpers import queue_files

    data_dir = data_on_disk
    sim, name, ini, gateway, load = gateway_under_receipt_load(data_dir, start_orviks, smsc, window,
                                                               "k", 0.05, 60, "kill")
    gateway.send_signal(signal.SIGKILL)
    gateway.wait_exit(10)
    sim.wait("close")
    before_kill = sent_by_smsc_id(data_dir, name)
    assert before_kill, "nothing was logged as sent before the kill"
    start_orviks(orvik=ini)
    sim.wait("bind", count=2)
    load.join()
    assert len(load.answered) == 400 and not load.running()
    texts = {f'Text="{text}"' for text in load.answered}
    # Every answered submission sent, and nothing else left in the queue.
    assert wait_until(lambda: texts <= set(re.findall(r'Text="[^"]*"', log_text(data_dir, "SMSOUT-")))
                      and not queue_files(data_dir), 60), read_debug_log(data_dir)[-3000:]

    sent = sent_by_smsc_id(data_dir, name)
    sim.command("answered")
    answered = sim.all("answered")[-1]["ids"].split(",")
    sim.commands([f"deliver source_addr=447700900123 destination_addr=4478 esm_class=4 "
                  f"short_message={receipt_text(smsc_id)} receipted_message_id={smsc_id} message_state=2"
                  for smsc_id in answered], timeout=60)
    sim.wait("deliver_resp", count=len(answered), timeout=60)
    assert set(sent) <= set(answered)
    resolved = {smsc_id: f"SMSCReceiptMsgId={ours};SMSCReceiptMsgIdOrig={smsc_id}\r\n"
                for smsc_id, ours in sent.items()}

    def unresolved():
        smsin = log_text(data_dir, "SMSIN-")
        return [smsc_id for smsc_id, line in resolved.items() if line not in smsin]

    wait_until(lambda: not unresolved(), 60)
    lost = unresolved()
    debug = read_debug_log(data_dir)
    not_found = [smsc_id for smsc_id in sent if f"Receipt message id = {smsc_id} not in database" in debug]
    assert not lost and not not_found, (
        f"{len(lost)} of {len(sent)} receipts of messages logged as sent ({len(before_kill)} before the kill) "
        f"did not resolve: {lost[:10]}, not in the store: {not_found[:10]}; "
        f"{len(answered) - len(sent)} more ids were answered but never logged as sent (not checked)")


# ---- Two gateways ------------------------------------------------------------------

@pytest.mark.parametrize("backend", ["postgresql", "sqlite"])
def test_a_receipt_reaching_another_gateway_finds_its_message(backend, request, start_orviks, data_dir,
                                                               smsc, tmp_path):
    """Gateway A sends a message submitted over its web port and stops;
    gateway B, on a data directory of its own, gets the receipt: with one
    PostgreSQL store it finds A's message id, with each its own SQLite file
    it does not."""
    from test_smpp_link import orvik, receipt_text, stop_cleanly
    from web_helpers import account_record, curl, submitted_ids, write_accounts

    conninfo = ""
    if backend == "postgresql":
        pg = request.getfixturevalue("pg_server")
        conninfo = f"{pg.conninfo} password={PASSWORD}"
    sim = smsc()
    name, ini = orvik(sim.port, {"ReceiveSingleConnection": "Yes"},
                      {"SQLConnectionString": conninfo, "WebAuth": "Yes"})
    write_accounts(data_dir, account_record("alice", "pw"))
    gateway_a = start_orviks(orvik=ini)
    sim.wait("bind")
    reply = curl(f"http://127.0.0.1:{gateway_a.web_port}/?PhoneNumber=447700900123&Text=hi", "-u", "alice:pw")
    assert reply.status == 200, reply.text
    [(queued, _)] = submitted_ids(reply)
    message_id = queued.rsplit(".", 1)[0]  # the queue file's name without its extension
    assert wait_until(lambda: sent_by_smsc_id(data_dir, name) == {"ID1": message_id}, 30), \
        log_text(data_dir, "SMSOUT-") + read_debug_log(data_dir)[-3000:]
    assert "SubmitUser=alice" in log_text(data_dir, "SMSOUT-")
    stop_cleanly(gateway_a)
    debug_a = read_debug_log(data_dir)
    store_line = f"SQL store: PostgreSQL 127.0.0.1/{pg.port}/odrel" if conninfo else \
        f"SQL store: SQLite {data_dir}/ODREL.DB"
    assert store_line in debug_a
    assert not list((data_dir / "MSGID").glob("*.DB")) if (data_dir / "MSGID").exists() else True
    query = "SELECT CAST(key AS TEXT) || ' ' || CAST(text1 AS TEXT) FROM message_ids"
    if conninfo:
        assert pg.psql(query.replace("CAST(key AS TEXT)", "encode(key, 'escape')")
                       .replace("CAST(text1 AS TEXT)", "encode(text1, 'escape')")).split() == ["ID1", message_id]
    else:
        rows = subprocess.run(["sqlite3", str(data_dir / "ODREL.DB"), query], capture_output=True, text=True)
        assert rows.stdout.split() == ["ID1", message_id], rows.stderr

    # B: a data directory of its own (A's moves aside), the same settings.
    data_dir.rename(tmp_path / "gateway-a")
    data_dir.mkdir()
    gateway_b = start_orviks(orvik=ini)
    sim.wait("bind", count=2)
    sim.command("deliver source_addr=447700900123 destination_addr=4478 esm_class=4 "
                f"short_message={receipt_text('ID1')} receipted_message_id=ID1 message_state=2")
    assert sim.wait("deliver_resp")["status"] == "0"
    if conninfo:
        assert wait_until(lambda: f"SMSCReceiptMsgId={message_id};" in log_text(data_dir, "SMSIN-"), 30), \
            read_debug_log(data_dir)[-3000:]
        assert "Receipt message id = ID1 not in database" not in read_debug_log(data_dir)
    else:
        assert wait_until(lambda: "Receipt message id = ID1 not in database" in read_debug_log(data_dir), 30)
        assert message_id not in log_text(data_dir, "SMSIN-")
    stop_cleanly(gateway_b)
    for program in (gateway_a, gateway_b):
        assert PASSWORD not in program.stderr_text()
    for log in (tmp_path / "gateway-a", data_dir):
        assert PASSWORD not in read_debug_log(log)


def test_mms_users_live_in_the_shared_store(pg_server, start_orviks, data_dir, tmp_path):
    """Users of QUIBUSERS.DAT are copied into the store at the first start,
    once; a user provisioned on gateway A is listed on gateway B and deleted
    there, and then A no longer finds it."""
    from conftest import free_port
    from test_web_admin import admin, lines, post, provision, settings

    record = bytearray(512)
    record[0:12] = b"447700900555"
    (data_dir / "QUIBUSERS.DAT").write_bytes(bytes(record))
    port = free_port()
    ini = settings(port, SQLConnectionString=pg_server.conninfo)

    def start():
        gateway = start_orviks(orvik=ini)
        gateway.base = f"http://127.0.0.1:{port}"
        return gateway

    def stop(gateway):
        gateway.request_stop()
        assert gateway.wait_exit(60) == 0

    a = start()
    assert lines(provision(a, "Type=MMS&AdminAction=Add&PhoneNumber=447700900777&Name=zed&Password=pw")) == ["OK"]
    listing = admin(a, "/ADMIN/USERS").text
    assert "447700900555" in listing and "447700900777" in listing
    assert (data_dir / "QUIBUSERS.SQL").exists()
    assert (data_dir / "QUIBUSERS.DAT").read_bytes() == bytes(record)  # left as it was
    assert not (data_dir / "QUIBALIAS.DAT").exists()
    stop(a)
    assert pg_server.psql("SELECT count(*) FROM mms_users").strip() == "2"

    data_dir.rename(tmp_path / "gateway-a")
    data_dir.mkdir()
    b = start()
    listing = admin(b, "/ADMIN/USERS").text
    assert "447700900555" in listing and "447700900777" in listing
    post(b, "/ADMIN/USERS", {"ConfirmDeleteUser": "1", "UsersToDelete": "447700900777"})
    assert "447700900777" not in admin(b, "/ADMIN/USERS").text
    stop(b)

    data_dir.rename(tmp_path / "gateway-b")
    (tmp_path / "gateway-a").rename(data_dir)
    a = start()
    assert "447700900777" not in admin(a, "/ADMIN/USERS").text
    reply = provision(a, "Type=MMS&AdminAction=Delete&PhoneNumber=447700900777")
    assert lines(reply)[0] != "OK", reply.text
    # The copy happened once: a user deleted from the store stays deleted.
    post(a, "/ADMIN/USERS", {"ConfirmDeleteUser": "1", "UsersToDelete": "447700900555"})
    stop(a)
    a = start()
    assert "447700900555" not in admin(a, "/ADMIN/USERS").text
    stop(a)


def add_report_ids(odrel):
    """The store's record of a provider's message that went on to a peer:
    our id 20250101/10/0000ABCD came from ACME, the peer calls it abc@peer."""
    assert odrel.sqlMMSRemoteIDAdd(b"abc@peer", b"20250101/10/0000ABCD") == 1
    assert odrel.sqlMMSLocalIDAdd(b"20250101/10/0000ABCD", b"+447700900001", b"ACME") == 1


def assert_report_goes_back_to_the_provider(start_orviks, data_dir, smsc, tmp_path, main=None):
    """The gateway's report routing over the ids of add_report_ids: an
    m-delivery-ind naming the peer's Message-ID, received as a WAP push in a
    deliver_sm, is rewritten to our id and queued for ACME. main: more
    [ORVIK] keys."""
    import configparser
    from smpp_peers import start_bound
    from test_mms_inbound import ContentServer, deliver_push, files, mmse, smpp_settings

    vasp = data_dir / "VASPOUT" / "ACME"
    vasp.mkdir(parents=True)
    (vasp / "VASP.INI").write_text("[VASP]\r\nProtocol=MM7\r\n")
    sim = smsc()
    unused = ContentServer()
    try:
        _, ini = smpp_settings(sim.port, unused)
        ini["ORVIK"].update(main or {})
        start_bound(start_orviks, sim, ini)
        # m-delivery-ind: version 1.2, Message-ID abc@peer, To, Date, Status retrieved.
        report = (bytes.fromhex("8C868D92") + b"\x8Babc@peer\0" + b"\x97+447700900001/TYPE=PLMN\0"
                  + bytes.fromhex("8504677A1E00") + bytes.fromhex("9581"))
        deliver_push(sim, report)
        assert wait_until(lambda: files(data_dir / "VASPQ", ".mms"), 30), read_debug_log(data_dir)[-4000:]
    finally:
        unused.close()
    [message] = files(data_dir / "VASPQ", ".mms")
    ini_file = configparser.ConfigParser()
    ini_file.optionxform = str
    ini_file.read(message.with_suffix(".INI"))
    assert ini_file["Recipients"]["Recip1"].endswith("/TYPE=VASP:ACME")
    pdu = message.read_bytes()
    assert mmse(tmp_path, pdu, ["message_type", "message_id"]) == {
        "message_type": "0x86", "message_id": "20250101/10/0000ABCD"}
    assert pdu.endswith(bytes.fromhex("8504677A1E009581"))  # the rest moved whole


def test_a_report_on_a_peer_id_goes_back_to_the_provider(start_orviks, data_dir, smsc, tmp_path, monkeypatch):
    """The gateway's report routing: an m-delivery-ind naming a peer's
    Message-ID, received as a WAP push in a deliver_sm, is rewritten to our
    id and queued for the application provider the message came from."""
    import ctypes

    # The records, made through the library itself (Python ctypes).
    monkeypatch.setenv("ZINT_DATA_DIR", str(data_dir))
    odrel = ctypes.CDLL(str(BIN / "libodrel.so"))
    add_report_ids(odrel)
    odrel.sqlSMSCMessageIdCloseAll()
    assert_report_goes_back_to_the_provider(start_orviks, data_dir, smsc, tmp_path)


def odrelcopy(data_dir):
    return subprocess.run([BIN / "odrelcopy"], env={**os.environ, "ZINT_DATA_DIR": str(data_dir)},
                          capture_output=True, text=True, timeout=120)


def test_the_sqlite_store_carried_over_to_postgresql_serves_both_programs(
        pg_server, start_orviks, start_quib, data_dir, smsc, tmp_path, monkeypatch):
    """odrelcopy carries ODREL.DB over to PostgreSQL: there the relay logs
    an MMS user in by the alias, and the gateway routes a provider's report
    by the kept message ids. It refuses a server it cannot reach; run again
    it neither repeats a row nor takes back one the server has newer."""
    import base64
    import ctypes
    from mms_peers import port_answers, send_req
    from test_relay_mm1 import STORED_ID, mms_user, post_mms, relay_settings

    store_root(data_dir)
    monkeypatch.setenv("ZINT_DATA_DIR", str(data_dir))
    odrel = ctypes.CDLL(str(BIN / "libodrel.so"))
    alice = bytearray(mms_user("+447700900001", "pw1"))
    alice[51:56] = b"alice"
    assert odrel.sqlQuibAddUser(bytes(alice)) == 1
    add_report_ids(odrel)
    assert odrel.sqlSMSCMessageIdAdd(b"SMPP - h:1", b"k1", b"a", b"b", b"c", b"d") == 1
    assert odrel.sqlShortURLAdd(b"CODE0001", b"/MZ/x") == 1
    odrel.sqlSMSCMessageIdCloseAll()
    # More rows than a page of the copy: 600 users, and ids of two connections.
    filled = subprocess.run(["sqlite3", str(data_dir / "ODREL.DB"), """
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
        INSERT INTO message_ids SELECT CAST('SMPP - h:' || (i % 2) AS BLOB), CAST('p' || i AS BLOB),
            X'61', X'62', X'63', X'64', strftime('%s', 'now') FROM n;
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600)
        INSERT INTO mms_users SELECT CAST(printf('+4477119%05d', i) AS BLOB), NULL,
            CAST(printf('+4477119%05d', i) AS BLOB) || zeroblob(499) FROM n;"""],
        capture_output=True, text=True)
    assert filled.returncode == 0, filled.stderr
    rows = {"mms_users": 601, "message_ids": 1002, "mms_local_ids": 1, "mms_remote_ids": 1, "short_links": 1}

    store_root(data_dir, f"host=127.0.0.1 port={free_port()} dbname=odrel password={PASSWORD}")
    run = odrelcopy(data_dir)
    assert run.returncode == 1 and "cannot be reached; nothing was copied" in run.stderr, run.stderr
    assert PASSWORD not in run.stdout + run.stderr

    conninfo = f"{pg_server.conninfo} password={PASSWORD}"
    store_root(data_dir, conninfo)
    run = odrelcopy(data_dir)
    assert run.returncode == 0, run.stdout + run.stderr
    assert [f"{table}: {n} copied, 0 kept as the store had them" for table, n in rows.items()] == \
        run.stdout.splitlines()[:5]
    # Since then the server got a newer row of the same SMSC id.
    pg_server.psql("UPDATE message_ids SET text1 = convert_to('newer', 'UTF8'), added = added + 60"
                   " WHERE key = convert_to('k1', 'UTF8')")
    run = odrelcopy(data_dir)
    assert run.returncode == 0, run.stdout + run.stderr
    assert [f"{table}: 0 copied, {n} kept as the store had them" for table, n in rows.items()] == \
        run.stdout.splitlines()[:5]
    assert PASSWORD not in run.stdout + run.stderr
    for table, n in rows.items():
        assert pg_server.psql(f"SELECT count(*) FROM {table}").strip() == str(n), table
    assert pg_server.psql("SELECT convert_from(text1, 'UTF8') FROM message_ids"
                          " WHERE key = convert_to('k1', 'UTF8')").strip() == "newer"
    assert pg_server.psql("SELECT convert_from(alias, 'UTF8') FROM mms_users WHERE alias IS NOT NULL").strip() == "alice"

    port = free_port()
    start_quib(quib=relay_settings(port))
    assert wait_until(lambda: port_answers(port), 30)
    auth = b"Authorization: Basic " + base64.b64encode(b"alice:pw1") + b"\r\n"
    _, body = post_mms(port, send_req(), headers=auth)
    assert STORED_ID.fullmatch(body[10:]), body
    assert pg_server.psql("SELECT count(*) FROM mms_local_ids").strip() == "2"  # the relay's store
    assert_report_goes_back_to_the_provider(start_orviks, data_dir, smsc, tmp_path,
                                            {"SQLConnectionString": conninfo})


def test_a_server_that_is_down_fails_calls_without_a_fallback(pg_server, data_dir, monkeypatch, capfd):
    """While PostgreSQL is down adds answer 0, logged at most once a minute,
    and nothing is written to a local file; the look-up of a message's
    sender answers -1 (failed), not 0 (unknown); once it is up again calls
    succeed without a restart."""
    import ctypes
    store_root(data_dir, f"{pg_server.conninfo} password={PASSWORD}")
    monkeypatch.setenv("ZINT_DATA_DIR", str(data_dir))
    odrel = ctypes.CDLL(str(BIN / "libodrel.so"))
    add = odrel.sqlSMSCMessageIdAdd
    assert add(b"SMPP - h:1", b"before", b"a", b"b", b"c", b"d") == 1
    pg_server.stop()
    for n in range(5):
        assert add(b"SMPP - h:1", f"down{n}".encode(), b"a", b"b", b"c", b"d") == 0
    assert odrel.sqlShortURLAdd(b"code1", b"/MZ/x") == 0
    sender, route = ctypes.create_string_buffer(512), ctypes.create_string_buffer(512)
    assert odrel.sqlMMSLocalIDGet(b"m1@relay.test", sender, 512, route, 512) == -1
    assert not (data_dir / "ODREL.DB").exists()
    pg_server.start()
    assert add(b"SMPP - h:1", b"after", b"a", b"b", b"c", b"d") == 1
    assert odrel.sqlMMSLocalIDGet(b"m1@relay.test", sender, 512, route, 512) == 0
    odrel.sqlSMSCMessageIdCloseAll()
    errors = capfd.readouterr().err
    assert 0 < len([line for line in errors.splitlines() if "SQL store" in line]) <= 3, errors
    assert PASSWORD not in errors
    assert pg_server.psql("SELECT count(*) FROM message_ids").strip() == "2"


def test_the_relay_removes_old_short_links_in_its_first_turn(start_quib, data_dir, monkeypatch):
    """The relay's hourly work (its first turn) asks the store to remove the
    links older than DataRetainDays and keeps newer ones."""
    import ctypes
    from conftest import read_debug_log, wait_until

    monkeypatch.setenv("ZINT_DATA_DIR", str(data_dir))
    odrel = ctypes.CDLL(str(BIN / "libodrel.so"))
    assert odrel.sqlShortURLAdd(b"OLDCODE1", b"/MZ/old") == 1
    assert odrel.sqlShortURLAdd(b"NEWCODE1", b"/MZ/new") == 1
    odrel.sqlSMSCMessageIdCloseAll()
    # Ten days old: past a DataRetainDays of 7.
    aged = subprocess.run(["sqlite3", str(data_dir / "ODREL.DB"),
                           "UPDATE short_links SET added = added - 10 * 86400 WHERE code = CAST('OLDCODE1' AS BLOB)"],
                          capture_output=True, text=True)
    assert aged.returncode == 0, aged.stderr

    def codes():
        out = subprocess.run(["sqlite3", str(data_dir / "ODREL.DB"),
                              "SELECT CAST(code AS TEXT) FROM short_links ORDER BY 1"], capture_output=True, text=True)
        return out.stdout.split()

    assert codes() == ["NEWCODE1", "OLDCODE1"]
    start_quib(quib={"QUIB": {"DataRetainDays": "7", "Debug": "Yes"}})
    assert wait_until(lambda: codes() == ["NEWCODE1"], 30), read_debug_log(data_dir, "QUIBDEBUG.LOG")[-2000:]
    assert f"SQL store: SQLite {data_dir}/ODREL.DB" in read_debug_log(data_dir, "QUIBDEBUG.LOG")


def test_the_relay_copies_the_user_files_into_the_store_at_start(start_quib, data_dir):
    """The relay's start copies the users of QUIBUSERS.DAT into the SQL store
    (its migration thread), leaves the file as it was and marks the copy
    done."""
    from conftest import read_debug_log, wait_until

    record = bytearray(512)
    record[0:13] = b"+447700900555"
    (data_dir / "QUIBUSERS.DAT").write_bytes(bytes(record))
    start_quib(quib={"QUIB": {"Debug": "Yes"}})
    assert wait_until(lambda: (data_dir / "QUIBUSERS.SQL").exists(), 30)
    rows = subprocess.run(["sqlite3", str(data_dir / "ODREL.DB"), "SELECT count(*) FROM mms_users"],
                          capture_output=True, text=True)
    assert rows.stdout.strip() == "1", rows.stderr
    assert (data_dir / "QUIBUSERS.DAT").read_bytes() == bytes(record)
    log = read_debug_log(data_dir, "QUIBDEBUG.LOG")
    assert "QuibMigrateUserDBThread" in log


def test_a_handsets_mm1_message_is_recorded_with_its_sender_and_no_account(start_quib, data_dir):
    """The SQL store's record of a handset's own MM1 message, as the guide
    tells it: its message id, the number of the MMS user it logged in as
    (so that its reports can reach it) and no account."""
    from conftest import free_port, wait_until
    from mms_peers import port_answers, send_req
    from test_relay_mm1 import STORED_ID, mms_user, post_mms, relay_settings

    (data_dir / "QUIBUSERS.DAT").write_bytes(mms_user("+447700900001", "pw"))
    port = free_port()
    start_quib(quib=relay_settings(port))
    assert wait_until(lambda: port_answers(port) and (data_dir / "QUIBUSERS.SQL").exists(), 30)
    _, body = post_mms(port, send_req(), "/+447700900001=pw")
    store_id = STORED_ID.fullmatch(body[10:]).group(1).decode()
    rows = subprocess.run(["sqlite3", str(data_dir / "ODREL.DB"),
                           "SELECT CAST(id AS TEXT), sender, account IS NULL FROM mms_local_ids"],
                          capture_output=True, text=True)
    assert rows.stdout.split() == [f"{store_id}@mmsc.test|+447700900001|1"], (rows.stdout, rows.stderr)
