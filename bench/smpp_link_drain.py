#!/usr/bin/python3
"""Drain rate of the SMPP client link: a queue of --count messages written
before the gateway starts, sent over one SMPP connection to the sink SMSC
(tools/node/smsc_sim.js --sink) on loopback. Runs the synchronous loop and
the windowed loop (with and without the submit helper thread) and prints,
for each, messages per second (from the start of the gateway until the
queue is empty) and the gateway's CPU milliseconds per 1,000 messages.

The gateway's shared-memory block has a machine-wide name: the script runs
itself inside scripts/isolated (benchlib.isolate()), as the black-box tests do.

Usage: bench/smpp_link_drain.py [--count 10000] [--window 50]
Environment: ZINT_BIN, the folder of the built binaries (default build/bin).
"""

import argparse
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import benchlib

SOURCE = pathlib.Path(__file__).resolve().parents[1]
BIN = pathlib.Path(os.environ.get("ZINT_BIN", SOURCE / "build" / "bin"))
SIM = SOURCE / "tools" / "node" / "smsc_sim.js"
SHM = pathlib.Path("/dev/shm/ZINT_ORVIK_ShMem")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(work, sink_port, count, window, helper):
    data = pathlib.Path(tempfile.mkdtemp(dir=work))
    name = f"SMPP - 127.0.0.1:{sink_port}"
    ini = (f"[ORVIK]\r\nWebPort={free_port()}\r\nModem1={name}\r\n"
           f"SmppSubmitAsyncHelperThread={'Yes' if helper else 'No'}\r\n"
           f"[{name}]\r\nUserName=bench\r\nPassword=bench\r\nWindowSize={window}\r\n")
    (data / "ORVIK.INI").write_text(ini)
    queue = data / "Q"
    queue.mkdir()
    for i in range(count):
        (queue / f"B{i:07d}.REQ").write_bytes(
            f"[SMS]\r\nPhoneNumber=4477{i:07d}\r\nData=bench message {i}\r\n".encode())
    env = dict(os.environ, ZINT_DATA_DIR=str(data))
    start = time.monotonic()
    with open(data / "orviks.stderr", "wb") as err:
        gateway = subprocess.Popen([str(BIN / "orviks")], cwd=data, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        while any(queue.glob("*.REQ")) and time.monotonic() - start < 600:
            if gateway.poll() is not None:
                sys.exit(f"error: the gateway ended with {gateway.returncode}")
            time.sleep(0.1)
        seconds = time.monotonic() - start
        cpu = cpu_seconds(gateway.pid)
        with open(SHM, "r+b") as block:
            block.write(b"\x01")
        gateway.wait(60)
    left = len(list(queue.glob("*.REQ")))
    loop = "sync" if window == 0 else f"window{window}{'_helper' if helper else ''}"
    print(f"{loop}_messages: {count - left}")
    print(f"{loop}_msgs_per_sec: {(count - left) / seconds:.0f}")
    print(f"{loop}_cpu_ms_per_1000: {cpu * 1e6 / max(count - left, 1):.1f}")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--window", type=int, default=50)
    args = parser.parse_args()
    benchlib.isolate()
    if not (BIN / "orviks").exists() or not (BIN / "liblurvin.so").exists():
        sys.exit(f"error: orviks and liblurvin.so are needed in {BIN}")
    sink = subprocess.Popen(["node", str(SIM), "--sink", "--port", "0"], cwd=SIM.parent,
                            text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    work = pathlib.Path(tempfile.mkdtemp(prefix="smpp-link-drain-"))
    try:
        sink_port = int(sink.stdout.readline().split("port=")[1])
        for window, helper in ((0, False), (args.window, False), (args.window, True)):
            run(work, sink_port, args.count, window, helper)
    finally:
        sink.stdin.close()
        sink.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
