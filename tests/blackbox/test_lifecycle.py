"""The gateway's start-up, stop, restart and logs, seen from outside."""

import re
import signal
import socket
import urllib.request

import pytest

from conftest import (can_connect, debug_log_dir, debug_log_lines,
                      port_is_free, read_debug_log, wait_until, write_ini)
from web_helpers import account_record

BANNER = "Zint SMS/MMS Gateway v"
DEBUG_LINE = re.compile(r"^\d\d:\d\d:\d\d:\d\d\d \[\d+\] [A-Za-z0-9_]+:  .*$")


def stopped_cleanly(program):
    assert program.wait_exit() == 0
    assert program.stderr_text().endswith("Shutdown complete!\n")


def test_missing_quib_ini_is_created_empty_and_web_port_listens(start_orviks, data_dir):
    gateway = start_orviks()
    assert (data_dir / "QUIB.INI").read_bytes() == b""
    assert can_connect(gateway.web_port)
    assert f"Web server started on port number {gateway.web_port}" in gateway.stderr_text()
    assert gateway.shm_byte(1) == 1


def test_default_web_port_8800_and_empty_orvik_ini(start_orviks, data_dir):
    if not port_is_free(8800, "0.0.0.0"):
        pytest.skip("port 8800 is taken on this machine")
    gateway = start_orviks(web_port=None)
    assert (data_dir / "ORVIK.INI").read_bytes() == b""
    assert (data_dir / "QUIB.INI").read_bytes() == b""
    assert can_connect(8800)


def test_second_instance_is_refused_and_first_keeps_running(start_orviks):
    first = start_orviks()
    second = start_orviks(ready=False)
    assert second.wait_exit() == 255
    assert re.fullmatch(re.escape(BANNER) + r"\S+ is already active on this workstation\.\n",
                        second.stderr_text())
    assert first.running()
    assert can_connect(first.web_port)


def test_start_right_after_kill_9(start_orviks):
    first = start_orviks()
    first.kill()
    second = start_orviks()
    assert can_connect(second.web_port)


def test_stop_byte_shuts_down(start_orviks):
    gateway = start_orviks()
    gateway.request_stop()
    stopped_cleanly(gateway)
    assert not can_connect(gateway.web_port, timeout=1)


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT])
def test_console_events_shut_down(start_orviks, data_dir, number):
    gateway = start_orviks(orvik={"ORVIK": {"Debug": "Yes"}})
    gateway.send_signal(number)
    stopped_cleanly(gateway)
    assert "HandlerRoutine: Initiating shutdown...\n" in gateway.stderr_text()
    assert "HandlerRoutine:  Initiating shutdown..." in read_debug_log(data_dir)


def test_raised_restart_trigger_stops_for_restart(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"ConfigurationUpdateTriggerRestart": "10"}})
    write_ini(data_dir / "ORVIK.INI", {"ORVIK": {"WebPort": gateway.web_port,
                                                 "ConfigurationUpdateTriggerRestart": "11"}})
    stopped_cleanly(gateway)
    assert "main: Restarting for configuration update\n" in gateway.stderr_text()


def test_restart_trigger_compares_as_text(start_orviks, data_dir):
    gateway = start_orviks(orvik={"ORVIK": {"ConfigurationUpdateTriggerRestart": "5"}})
    write_ini(data_dir / "ORVIK.INI", {"ORVIK": {"WebPort": gateway.web_port,
                                                 "ConfigurationUpdateTriggerRestart": "10"}})
    # The one-second loop writes the queue gauge out before it reads the
    # trigger: once a submission shows in the gauge file, a turn has seen "10".
    gauge = data_dir / "STATS" / "SMSQSIZE.CTR"
    before = gauge.read_bytes()
    with urllib.request.urlopen(f"http://127.0.0.1:{gateway.web_port}/?PhoneNumber=1&Text=x",
                                timeout=30) as reply:
        assert reply.status == 200
    assert wait_until(lambda: gauge.read_bytes() != before, 30)
    assert gateway.running(), gateway.stderr_text()
    assert "Restarting" not in gateway.stderr_text()
    # "6" is greater than "5" as text: the loop does read the file.
    write_ini(data_dir / "ORVIK.INI", {"ORVIK": {"WebPort": gateway.web_port,
                                                 "ConfigurationUpdateTriggerRestart": "6"}})
    stopped_cleanly(gateway)
    assert "Restarting for configuration update" in gateway.stderr_text()


def test_debug_log_lines_and_rotation_at_start(start_orviks, data_dir):
    (debug_log_dir(data_dir) / "SMSDEBUG.LOG").write_bytes(b"previous run\r\n")
    gateway = start_orviks(orvik={"ORVIK": {"Debug": "Yes"}})
    gateway.wait_for_log("service started.")
    assert (debug_log_dir(data_dir) / "SMSDEBUG.BAK").read_bytes() == b"previous run\r\n"
    text = read_debug_log(data_dir)
    assert text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")
    lines = debug_log_lines(data_dir)
    assert lines and all(DEBUG_LINE.match(line) for line in lines), lines
    assert any(re.search(r"\[0\] main:  " + re.escape(BANNER) + r"\S+ Web server started on "
                         rf"port number {gateway.web_port}$", line) for line in lines), lines


def test_debug_off_writes_no_file(start_orviks, data_dir):
    gateway = start_orviks()
    assert f"main: {BANNER}" in gateway.stderr_text()
    gateway.request_stop()
    stopped_cleanly(gateway)
    assert not (debug_log_dir(data_dir) / "SMSDEBUG.LOG").exists()


def test_a_bad_setting_value_is_said_on_the_console(start_orviks):
    gateway = start_orviks(orvik={"ORVIK": {"MaxQDirEntries": "ten"}})
    wait_until(lambda: "MaxQDirEntries=ten is not a number from 0 to 2147483647, using 10000"
               in gateway.stderr_text(), timeout=10)


def test_fault_writes_exception_log_and_exits_177(start_orviks, data_dir):
    gateway = start_orviks(env={"ZINT_TEST_FAULT": "1"}, ready=False)
    assert gateway.wait_exit() == 177
    record = (data_dir / "EXCEPT.LOG").read_bytes().decode()
    match = re.fullmatch(r"Exception occurred in thread #(\d+)\r\n"
                         r"Thread Description:  ThreadTestFault\r\n"
                         r"[A-Z][a-z]+ \d{1,2}, \d{4} @ \d\d:\d\d\r\n"
                         r"-------\r\n", record)
    assert match, record
    assert int(match.group(1)) > 0
    assert f"Exception occurred in thread #{match.group(1)}" in gateway.stderr_text()
    # The block left behind by the crash does not stand in the way.
    assert can_connect(start_orviks().web_port)


@pytest.mark.parametrize("setting, reachable_on_127_0_0_2", [
    ("127.0.0.1", False),     # an address of this host: bound to it alone
    ("192.0.2.1", True),      # not an address of this host: any address
])
def test_ip_address_setting(start_orviks, setting, reachable_on_127_0_0_2):
    gateway = start_orviks(orvik={"ORVIK": {"IPAddress": setting}})
    assert can_connect(gateway.web_port, "127.0.0.1")
    assert can_connect(gateway.web_port, "127.0.0.2", timeout=2) == reachable_on_127_0_0_2


def test_web_port_in_use_reports_failure(start_orviks):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        gateway = start_orviks(web_port=port, ready=False)
        gateway.wait_for(f"not started, unable to allocate web port {port}")
        assert re.search(r"main: Error \d+ from socket bind\n", gateway.stderr_text())
        assert gateway.shm_byte(2) == 1
        assert gateway.running()  # it pauses 30 s before it ends with 255
        gateway.kill()


def test_receive_flags_follow_the_accounts_login_flags(start_orviks, data_dir):
    smpp = bytearray(account_record("alice", "pw"))
    smpp[204] = 1  # may log in over SMPP
    smtp = bytearray(account_record("bob", "pw"))
    smtp[205] = 1  # may log in over SMTP
    plain = account_record("carol", "pw")
    (data_dir / "USERS.DAT").write_bytes(bytes(smpp) + bytes(smtp) + plain)
    stale = data_dir / "USERS" / "carol" / "RECV.FLG"
    stale.parent.mkdir(parents=True)
    stale.write_bytes(b"")

    start_orviks()
    assert (data_dir / "USERS" / "alice" / "RECV.FLG").exists()
    assert (data_dir / "USERS" / "bob" / "RECV.FLG").exists()
    assert not stale.exists()
