#!/usr/bin/python3
"""Drain rate of the UCP and CIMD2 client links: a queue of --count messages
written before the gateway starts, sent over one "UCP - " and then one
"CIMD - " connection to the scripted SMSC of that protocol
(tools/ucp_smsc_sim.py, tools/cimd_smsc_sim.py, without log or capture) on
loopback. Prints, for each, messages per second (from the start of the
gateway until the queue is empty) and the gateway's CPU milliseconds per
1,000 messages. Both protocols wait for each answer, so the rate is bound
by the round trip to the SMSC (here a Python script), not by the codec.

The gateway's shared-memory block has a machine-wide name: the script holds
/tmp/zint-orviks-test.lock (as the black-box tests do) while it runs.

Usage: bench/ucp_cimd_link_drain.py [--count 5000]
Environment: ZINT_BIN, the folder of the built binaries (default build/bin).
"""

import argparse
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from smpp_link_drain import BIN, LOCK, SHM, SOURCE, cpu_seconds, free_port

SIMS = {"UCP": SOURCE / "tools" / "ucp_smsc_sim.py", "CIMD": SOURCE / "tools" / "cimd_smsc_sim.py"}


def run(work, word, count):
    port_file = work / f"{word}.port"
    sink = subprocess.Popen([sys.executable, str(SIMS[word]), "--port", "0", "--port-file",
                             str(port_file)], stdout=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while not port_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        port = int(port_file.read_text())
        data = pathlib.Path(tempfile.mkdtemp(dir=work))
        name = f"{word} - 127.0.0.1:{port}"
        (data / "ORVIK.INI").write_text(f"[ORVIK]\r\nWebPort={free_port()}\r\nModem1={name}\r\n"
                                        f"[{name}]\r\nUserName=bench\r\nPassword=bench\r\n")
        queue = data / "Q"
        queue.mkdir()
        for i in range(count):
            (queue / f"B{i:07d}.REQ").write_bytes(
                f"[SMS]\r\nPhoneNumber=4477{i:07d}\r\nData=bench message {i}\r\n".encode())
        env = dict(os.environ, ZINT_DATA_DIR=str(data))
        start = time.monotonic()
        with open(data / "orviks.stderr", "wb") as err:
            gateway = subprocess.Popen([str(BIN / "orviks")], cwd=data, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=err)
            while any(queue.glob("*.REQ")) and time.monotonic() - start < 600:
                if gateway.poll() is not None:
                    sys.exit(f"error: the gateway ended with {gateway.returncode}")
                time.sleep(0.1)
            seconds = time.monotonic() - start
            cpu = cpu_seconds(gateway.pid)
            with open(SHM, "r+b") as block:
                block.write(b"\x01")
            gateway.wait(60)
        sent = count - len(list(queue.glob("*.REQ")))
        key = word.lower()
        print(f"{key}_messages: {sent}")
        print(f"{key}_msgs_per_sec: {sent / seconds:.0f}")
        print(f"{key}_cpu_ms_per_1000: {cpu * 1e6 / max(sent, 1):.1f}")
        sys.stdout.flush()
    finally:
        sink.terminate()
        sink.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=5000)
    args = parser.parse_args()
    for library in ("orviks", "libgaddro.so", "libhespel.so"):
        if not (BIN / library).exists():
            sys.exit(f"error: {library} is needed in {BIN}")
    work = pathlib.Path(tempfile.mkdtemp(prefix="ucp-cimd-link-drain-"))
    try:
        with open(LOCK, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for word in ("UCP", "CIMD"):
                run(work, word, args.count)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
