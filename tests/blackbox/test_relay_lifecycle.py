"""The relay's start-up, stop, restart, debug log and fault, seen from
outside, alone and beside the gateway on one data directory."""

import os
import re
import signal

import pytest

from conftest import can_connect, debug_log_dir, debug_log_lines, read_debug_log, wait_until, write_ini

BANNER = "Zint SMS/MMS Gateway v"
LOG = "QUIBDEBUG.LOG"
DEBUG_LINE = re.compile(r"^\d\d:\d\d:\d\d:\d\d\d \[\d+\] [A-Za-z0-9_]+:  .*$")


def stopped_cleanly(program):
    assert program.wait_exit() == 0
    assert program.stderr_text().endswith("Shutdown complete!\n")


def read_since_written(path):
    """True once the file was read after its last change (its access time
    moves past its change time even on relatime mounts)."""
    status = os.stat(path)
    return status.st_atime_ns > status.st_mtime_ns


def test_starts_without_ini_files_and_holds_its_block(start_quib, data_dir):
    relay = start_quib()
    assert (data_dir / "QUIB.INI").read_bytes() == b""
    assert (data_dir / "ORVIK.INI").read_bytes() == b""
    # Byte 1: the web port listens; byte 3: the SMTP port listens. Each
    # listener sets its own byte once bound.
    assert wait_until(lambda: relay.shm_path().read_bytes() == b"\0\1\0\1" + bytes(508)), \
        relay.shm_path().read_bytes()[:8]
    assert re.search(r"^main: " + re.escape(BANNER) + r"\S+ service started\.  Using web port 8080\."
                     r"  Using SMTP port 25\.$", relay.stderr_text(), re.M)
    assert not (debug_log_dir(data_dir) / LOG).exists()  # Debug is off


def test_the_start_message_waits_for_a_slow_listener(start_quib, tmp_path):
    """Every bind the relay makes is held 3 s (strace's fault injection), past
    the start message's first 2 s: the message still names both ports."""
    from conftest import BIN, need_program
    need_program("strace", "strace")
    wrapper = tmp_path / "slow-bind"
    wrapper.mkdir()
    (wrapper / "quib").write_text("#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=bind "
                                  f"-e inject=bind:delay_enter=3000000 {BIN / 'quib'}\n")
    (wrapper / "quib").chmod(0o755)
    relay = start_quib(quib={"QUIB": {"WebPort": "8090", "SMTPPort": "2525"}}, bin=wrapper)
    assert re.search(r"^main: " + re.escape(BANNER) + r"\S+ service started\.  Using web port 8090\."
                     r"  Using SMTP port 2525\.$", relay.stderr_text(), re.M), relay.stderr_text()
    relay.request_stop()
    stopped_cleanly(relay)


def test_runs_beside_the_gateway_and_each_stops_alone(start_quib, start_orviks):
    gateway = start_orviks()
    relay = start_quib()
    relay.request_stop()
    stopped_cleanly(relay)
    assert gateway.running() and can_connect(gateway.web_port)
    relay = start_quib()
    gateway.request_stop()
    stopped_cleanly(gateway)
    assert relay.running()
    relay.request_stop()
    stopped_cleanly(relay)


def test_second_relay_is_refused_and_kill_9_leaves_no_obstacle(start_quib):
    first = start_quib()
    second = start_quib(ready=False)
    assert second.wait_exit() == 255
    assert re.fullmatch(re.escape(BANNER) + r"\S+ is already active on this workstation\.\n",
                        second.stderr_text())
    assert first.running()
    first.kill()
    third = start_quib()
    assert third.running()


def test_stop_byte_shuts_down_and_unlinks_the_block(start_quib):
    relay = start_quib()
    relay.request_stop()
    stopped_cleanly(relay)
    assert "main: Shutdown:  Closing log files\n" in relay.stderr_text()
    assert not relay.shm_path().exists()


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT])
def test_console_events_shut_down(start_quib, data_dir, number):
    relay = start_quib(quib={"QUIB": {"Debug": "Yes"}})
    relay.send_signal(number)
    stopped_cleanly(relay)
    assert "HandlerRoutine: Initiating shutdown...\n" in relay.stderr_text()
    log = read_debug_log(data_dir, LOG)
    assert "HandlerRoutine:  Initiating shutdown..." in log
    assert log.index("Initiating shutdown") < log.index("main:  Shutdown:  Closing log files")


def test_restart_trigger_compares_as_text_and_stops_both_programs(start_quib, start_orviks,
                                                                   data_dir):
    relay = start_quib(orvik={"ORVIK": {"ConfigurationUpdateTriggerRestart": "5"}})
    ini = data_dir / "ORVIK.INI"
    # Each rewrite is read by the next turn of the loop (and once by the start
    # alert); three reads of "10" leave at least one whole turn that saw it.
    for _ in range(3):
        write_ini(ini, {"ORVIK": {"ConfigurationUpdateTriggerRestart": "10"}})
        assert wait_until(lambda: read_since_written(ini), 30)
    assert relay.running(), relay.stderr_text()
    assert "Restarting" not in relay.stderr_text()

    gateway = start_orviks(orvik={"ORVIK": {"ConfigurationUpdateTriggerRestart": "5"}})
    write_ini(ini, {"ORVIK": {"WebPort": gateway.web_port,
                              "ConfigurationUpdateTriggerRestart": "6"}})
    stopped_cleanly(relay)
    assert "main: Restarting for configuration update\n" in relay.stderr_text()
    stopped_cleanly(gateway)
    assert "Restarting for configuration update" in gateway.stderr_text()


def test_debug_log_lines_threads_and_backup(start_quib, data_dir):
    first = start_quib(quib={"QUIB": {"Debug": "Yes", "WebPort": "8090", "SMTPPort": "2525"}})
    first.wait_for("MoveQuibUsersFiles: Thread ended")
    first.request_stop()
    stopped_cleanly(first)
    first_run = read_debug_log(data_dir, LOG)
    assert first_run.endswith("\r\n") and "\n" not in first_run.replace("\r\n", "")
    lines = debug_log_lines(data_dir, LOG)
    assert lines and all(DEBUG_LINE.match(line) for line in lines), lines
    assert any(re.search(r"\[0\] main:  " + re.escape(BANNER) + r"\S+ service started\.  Using web port 8090\."
                         r"  Using SMTP port 2525\.$", line) for line in lines), lines
    started = [line for line in lines if line.endswith("MoveQuibUsersFiles:  Thread started")]
    ended = [line for line in lines if line.endswith("MoveQuibUsersFiles:  Thread ended")]
    assert len(started) == len(ended) == 1
    number = re.search(r"\[(\d+)\]", started[0]).group(1)
    assert number != "0" and f"[{number}]" in ended[0]

    second = start_quib()
    assert (debug_log_dir(data_dir) / "QUIBDEBUG.BAK").read_bytes().decode() == first_run
    assert "service started." in read_debug_log(data_dir, LOG)
    assert "Shutdown:  Closing log files" not in read_debug_log(data_dir, LOG)
    second.request_stop()
    stopped_cleanly(second)


def test_debug_off_writes_no_file_but_every_line_to_stderr(start_quib, data_dir):
    relay = start_quib(quib={"QUIB": {"Debug": "No"}})
    relay.wait_for("MoveQuibUsersFiles: Thread ended")
    relay.request_stop()
    stopped_cleanly(relay)
    text = relay.stderr_text()
    for line in ("MoveQuibUsersFiles: Thread started\n", "main: Shutdown:  Closing log files\n"):
        assert line in text
    assert not (debug_log_dir(data_dir) / LOG).exists()


@pytest.mark.parametrize("debug", ["Yes", "No"])
def test_fault_writes_one_line_and_exits_177(start_quib, data_dir, debug):
    relay = start_quib(quib={"QUIB": {"Debug": debug}})
    relay.send_signal(signal.SIGSEGV)
    assert relay.wait_exit() == 177
    pattern = r"UnhandledExceptionFilter: Exception occurred in thread #\d+\n"
    assert len(re.findall(pattern, relay.stderr_text())) == 1
    in_log = [line for line in debug_log_lines(data_dir, LOG)
              if "UnhandledExceptionFilter:  Exception occurred in thread #" in line]
    assert len(in_log) == (1 if debug == "Yes" else 0)
    assert all(DEBUG_LINE.match(line) for line in in_log)
    # The block left behind by the fault does not stand in the way.
    assert start_quib().running()
