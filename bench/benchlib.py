"""Shared parts of the benchmark scripts bench/e2e and bench/crash: the sink
SMSC (tools/node/bench_sink.js), the gateway on a temporary data directory,
the HTTP driver and the SMPP flood client (bench/*.cpp), and readings of a
process's CPU time and memory from /proc.

The gateway's shared-memory block and ports have machine-wide names, so
every script runs itself again inside scripts/isolated (isolate()), as the
black-box tests do: namespaces of its own as root, else the machine-wide lock
file it names.

Environment: ZINT_BIN is the folder of the built binaries (default
<source>/build/bin).
"""

import atexit
import base64
import collections
import contextlib
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]
BIN = pathlib.Path(os.environ.get("ZINT_BIN", SOURCE / "build" / "bin"))
SINK = SOURCE / "tools" / "node" / "bench_sink.js"
ISOLATED = SOURCE / "scripts" / "isolated"
ORVIKS_SHM = pathlib.Path("/dev/shm/ZINT_ORVIK_ShMem")
READY = "service started."
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def fail(text):
    print(f"error: {text}", file=sys.stderr)
    sys.exit(1)


def need_binaries(*names):
    for name in names:
        if not (BIN / name).exists():
            fail(f"{BIN / name} missing: build first (scripts/build.sh) or set ZINT_BIN")
    if shutil.which("node") is None or not (SOURCE / "tools/node/node_modules/smpp").exists():
        fail("node and tools/node/node_modules/smpp are needed (scripts/install-deps.sh)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def say(name, value):
    """One result line, "name: value"."""
    print(f"{name}: {value}", flush=True)


def note(text):
    """Progress, on standard error so that standard output holds results only."""
    print(f"# {text}", file=sys.stderr, flush=True)


def isolate():
    """Runs this script again inside scripts/isolated unless it runs there
    already."""
    if os.environ.get("ZINT_ISOLATION"):
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(ISOLATED, [str(ISOLATED), sys.executable, *sys.orig_argv[1:]])


def use_binaries_without(library):
    """Points BIN at a temporary folder holding the programs and libraries
    of BIN except library (as an operator's install without it): real
    copies of the programs and shared libraries, since a program finds its
    libraries beside its own resolved path; links for the rest. Removed at
    exit."""
    global BIN
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zint-bin-"))
    atexit.register(shutil.rmtree, folder, True)
    for entry in BIN.iterdir():
        if entry.name == library:
            continue
        if entry.is_file() and (entry.suffix == ".so" or entry.name in ("orviks", "quib")):
            shutil.copy2(entry, folder / entry.name)
        else:
            (folder / entry.name).symlink_to(entry)
    BIN = folder


def default_data_root():
    """Where the gateway's temporary data directories go: /dev/shm (tmpfs)
    when there is one, so that the figures measure the gateway rather than
    the disk's flush latency; --data-root picks a disk."""
    shm = pathlib.Path("/dev/shm")
    return str(shm) if filesystem_type(shm) == "tmpfs" else tempfile.gettempdir()


def filesystem_type(path):
    """The type of the filesystem that holds path (from /proc/mounts)."""
    best, kind = "", "unknown"
    resolved = str(pathlib.Path(path).resolve())
    with contextlib.suppress(OSError):
        for line in pathlib.Path("/proc/mounts").read_text().splitlines():
            fields = line.split()
            mount = fields[1]
            inside = resolved == mount or resolved.startswith(mount.rstrip("/") + "/")
            if inside and len(mount) >= len(best):
                best, kind = mount, fields[2]
    return kind


@contextlib.contextmanager
def work_dir(keep=False, root=None):
    path = pathlib.Path(tempfile.mkdtemp(prefix="zint-bench-", dir=root))
    try:
        yield path
    finally:
        if keep:
            private = os.environ.get("ZINT_ISOLATION") == "namespace" and \
                filesystem_type(path) == "tmpfs" and str(path).startswith("/dev/shm/")
            note(f"kept {path}" + (" (in the run's own /dev/shm, gone with it: use --data-root)"
                                   if private else ""))
        else:
            shutil.rmtree(path, ignore_errors=True)


def parse_lines(text):
    """{name: value} of "name: value" lines."""
    values = {}
    for line in text.splitlines():
        name, sep, value = line.partition(": ")
        if sep:
            values[name.strip()] = value.strip()
    return values


# ---- The sink ------------------------------------------------------------------

class Sink:
    """bench_sink.js on a loopback port; asked for its counts over stdin."""

    def __init__(self, port=0):
        self.proc = subprocess.Popen(
            ["node", str(SINK), "--port", str(port)], cwd=SINK.parent, text=True,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if not line.startswith("listening port="):
            self.close()
            fail(f"sink did not start ({line.strip()!r})")
        self.port = int(line.split("=", 1)[1])

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().split()

    def stats(self, prefix=None):
        words = self._ask("stats" if prefix is None else f"stats prefix={prefix}")
        values = dict(w.split("=", 1) for w in words[1:])
        return {k: float(v) if "." in v else int(v) for k, v in values.items()}

    def reset(self):
        self._ask("reset")

    def dump(self, path):
        """{text: count} of every distinct message since the last reset."""
        self._ask(f"dump path={path}")
        counts = {}
        for line in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
            count, _, text = line.partition(" ")
            counts[text] = int(count)
        return counts

    def wait_submits(self, count, stall=30.0, limit=1800.0, prefix=None):
        """Waits until the sink has count submits (of texts with prefix, when
        given), or nothing new came for stall seconds; returns the last stats."""
        started = time.monotonic()
        last_seen, last_change = -1, time.monotonic()
        while True:
            s = self.stats(prefix)
            if s["submits"] >= count:
                return s
            if s["submits"] != last_seen:
                last_seen, last_change = s["submits"], time.monotonic()
            if time.monotonic() - last_change > stall or time.monotonic() - started > limit:
                return s
            time.sleep(0.05)

    def wait_bound(self, timeout=30):
        """Waits until a client has bound to the sink."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.stats()["binds"] > 0:
                return
            time.sleep(0.05)
        fail("the gateway did not bind to the sink")

    def close(self):
        with contextlib.suppress(OSError):
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# ---- The gateway ------------------------------------------------------------------

@contextlib.contextmanager
def journaled_ext4(root, size="3G"):
    """A journaled ext4 in a loop image under root (an image file made with
    mkfs.ext4 and mounted here); yields its mount point. Unmounted and
    removed afterwards, also on failure. Needs root."""
    base = pathlib.Path(tempfile.mkdtemp(prefix="zint-ext4-", dir=root))
    image, mount = base / "ext4.img", base / "mnt"
    mount.mkdir()
    mounted = False
    try:
        subprocess.run(["truncate", "-s", size, str(image)], check=True)
        subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "has_journal", str(image)], check=True)
        subprocess.run(["mount", "-o", "loop", str(image), str(mount)], check=True)
        mounted = True
        note(f"journaled ext4 in {image} on {mount}")
        yield mount
    finally:
        if mounted:
            subprocess.run(["umount", str(mount)], check=False)
        shutil.rmtree(base, ignore_errors=True)


FLUSH_CALLS = ("fsync", "fdatasync", "syncfs", "sync", "msync")


def _flush_trace(path):
    """(call, seconds) of each finished flushing call in an strace -f -T
    trace (a call split by another thread's shows as "unfinished" and
    "resumed"; its time is on the resumed line)."""
    calls = []
    with contextlib.suppress(OSError):
        for line in pathlib.Path(path).read_text().splitlines():
            resumed = re.search(r"<\.\.\. (\w+) resumed>.*<([\d.]+)>$", line)
            whole = re.search(r"^(?:\d+ +)?(\w+)\(.*<([\d.]+)>$", line)
            found = resumed or whole
            if found and found.group(1) in FLUSH_CALLS:
                calls.append((found.group(1), float(found.group(2))))
    return calls


def count_flush_calls(trace):
    """The calls of FLUSH_CALLS in an strace -f -T trace file."""
    return len(_flush_trace(trace))


def flush_calls_by_file(trace):
    """Flushing calls of an strace -f -T -y trace by the kind of file they
    flush ("fdatasync segment", "fsync ODREL.DB-wal", "syncfs"): the file's
    name with its digits dropped, so each journal segment and each account's
    counter of one kind count together. A call split by another thread's
    is counted from its first line."""
    kinds = collections.Counter()
    with contextlib.suppress(OSError):
        for line in pathlib.Path(trace).read_text().splitlines():
            found = re.search(r"^(?:\d+ +)?(\w+)\((?:\d+<([^>]*)>)?", line)
            if not found or found.group(1) not in FLUSH_CALLS:
                continue
            name = re.sub(r"\d+", "", (found.group(2) or "").rsplit("/", 1)[-1])
            kinds[f"{found.group(1)} {name}".strip()] += 1
    return dict(kinds)


def flush_percentiles(trace, call="fdatasync"):
    """p50 and p99 in microseconds of one flushing call in the trace (the
    flush every answer waits for: fdatasync of the journal, or syncfs of the
    group flush), or None when it was not called."""
    times = sorted(seconds for name, seconds in _flush_trace(trace) if name == call)
    if not times:
        return None
    pick = lambda q: round(times[min(len(times) - 1, int(q * len(times)))] * 1e6)
    return pick(0.50), pick(0.99)


def isolate_on_journaled_ext4(root):
    """For --journaled: outside the isolation, makes the journaled loop image
    under root and mounts it here (the isolated /dev has no loop devices),
    runs this script isolated with --data-root on it (the isolation's mount
    namespace sees the mount), then unmounts and removes it; returns the
    script's exit code. Inside the isolation returns None."""
    if os.environ.get("ZINT_ISOLATION"):
        return None
    with journaled_ext4(root) as mount:
        argv = [a for a in sys.orig_argv[1:] if a != "--journaled"]
        env = dict(os.environ, ZINT_BENCH_JOURNALED="1")
        sys.stdout.flush()
        return subprocess.run([str(ISOLATED), sys.executable, *argv, "--data-root", str(mount)],
                              env=env).returncode


def journaled_label(path):
    """The filesystem type of path, marked when it is the journaled image."""
    return filesystem_type(path) + (" (journaled loop image)"
                                    if os.environ.get("ZINT_BENCH_JOURNALED") else "")


def write_one_account(data_dir, name, password, smpp=False):
    """USERS.DAT with one web account (the record layout the black-box tests
    use), which may also bind over SMPP when smpp is true; returns the
    Authorization header value for it."""
    sys.path.insert(0, str(SOURCE / "tests" / "blackbox"))
    from web_helpers import account_record, write_accounts
    write_accounts(data_dir, account_record(name, password, forced_senders="", smpp=smpp))
    return "Basic " + base64.b64encode(f"{name}:{password}".encode()).decode()


def write_ini(path, sections):
    lines = []
    for section, values in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{k}={v}" for k, v in values.items())
    pathlib.Path(path).write_bytes(("\r\n".join(lines) + "\r\n").encode())


def gateway_settings(web_port, smsc_port, window, extra=None):
    name = f"SMPP - 127.0.0.1:{smsc_port}"
    main = {"WebPort": str(web_port), "Modem1": name, "InitRetryDelay": "1"}
    main.update(extra or {})
    # Extra [ORVIK] settings for experiments: "Key=Value;Key=Value".
    for item in filter(None, os.environ.get("ZINT_BENCH_EXTRA", "").split(";")):
        key, _, value = item.partition("=")
        main[key.strip()] = value.strip()
    link = {"UserName": "bench", "Password": "bench", "WindowSize": str(window)}
    return {"ORVIK": main, name: link}


class Gateway:
    """orviks on a data directory; standard error goes to a file (the
    gateway writes every debug event there)."""

    program = "orviks"
    shm = ORVIKS_SHM

    def __init__(self, data_dir, stderr_path, web_port, sync_counts=None, ready_seconds=30):
        self.data_dir = pathlib.Path(data_dir)
        self.web_port = web_port
        self.stderr_path = pathlib.Path(stderr_path)
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZINT_TEST_")}
        env["ZINT_DATA_DIR"] = str(self.data_dir)
        self._stderr_start = self.stderr_path.stat().st_size if self.stderr_path.exists() else 0
        self._stderr = open(self.stderr_path, "ab")
        command = [str(BIN / self.program)]
        self.sync_counts = sync_counts
        if sync_counts:
            # Only the flushing calls stop under strace (seccomp filter);
            # each is written to sync_counts with its time.
            # -y names each call's file, for flush_calls_by_file.
            command = ["strace", "-f", "--seccomp-bpf", "-T", "-y", "-o", str(sync_counts), "-e",
                       "trace=" + ",".join(FLUSH_CALLS + ("sync_file_range",)), *command]
        self.proc = subprocess.Popen(command, cwd=self.data_dir, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr)
        self._pid = None
        deadline = time.monotonic() + ready_seconds
        while time.monotonic() < deadline and self.proc.poll() is None:
            if READY in self._new_stderr():
                return
            time.sleep(0.05)
        text = self._new_stderr()
        self.kill()
        fail(f"{self.program} did not start:\n{text[-3000:]}")

    def _new_stderr(self):
        with open(self.stderr_path, "rb") as f:
            f.seek(self._stderr_start)
            return f.read().decode("utf-8", "replace")

    @property
    def pid(self):
        """orviks' own pid (under strace, the traced child's)."""
        if not self.sync_counts:
            return self.proc.pid
        if self._pid is None:
            children = pathlib.Path(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children")
            self._pid = int(children.read_text().split()[0])
        return self._pid

    def flush_calls(self):
        """After stop(): the flushing system calls counted by strace."""
        return count_flush_calls(self.sync_counts)

    def cpu_seconds(self):
        """User plus system CPU time of the whole process so far (threads
        that have ended included)."""
        fields = pathlib.Path(f"/proc/{self.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def peak_rss_kib(self):
        for line in pathlib.Path(f"/proc/{self.pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
        return 0

    def thread_count(self):
        return len(os.listdir(f"/proc/{self.pid}/task"))

    def queue_files(self, temporaries=False):
        """Queue files (*.REQ) under Q/ and one level below; with
        temporaries, the writers' unpublished ".tmp-" files instead."""
        count = 0
        for directory in [self.data_dir / "Q"] + [p for p in (self.data_dir / "Q").glob("*")
                                                  if p.is_dir()]:
            with contextlib.suppress(OSError):
                for entry in os.scandir(directory):
                    if entry.name.upper().endswith(".REQ") and \
                            entry.name.startswith(".tmp-") == temporaries:
                        count += 1
        return count

    def stop(self, timeout=60):
        """Asks for a stop through byte 0 of the shared-memory block; kills
        after timeout. Returns the exit code."""
        if self.proc.poll() is None:
            with contextlib.suppress(OSError):
                with open(self.shm, "r+b") as block:
                    block.seek(0)
                    block.write(b"\x01")
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                note(f"{self.program} did not stop in time; killed")
                self.proc.kill()
                self.proc.wait()
        self._stderr.close()
        with contextlib.suppress(FileNotFoundError):
            self.shm.unlink()
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self._stderr.close()


class Relay(Gateway):
    """quib on a data directory, as Gateway runs orviks (the same start
    announcement, stop byte and /proc readings)."""

    program = "quib"
    shm = pathlib.Path("/dev/shm/ZINT_QUIB_ShMem")


# ---- The tools ----------------------------------------------------------------------

def http_load(port, count, clients, prefix, answers=None, max_seconds=1800, background=False,
              rate=0, authorization=None, extra=()):
    """bench_http_load's figures; extra: further options (--body, --paths ...)."""
    command = [str(BIN / "bench_http_load"), "--port", str(port), "--count", str(count),
               "--clients", str(clients), "--prefix", prefix,
               "--max-seconds", str(max_seconds), "--rate", str(rate), *extra]
    if authorization:
        command += ["--authorization", authorization]
    if answers:
        command += ["--answers", str(answers)]
    if background:
        return subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    result = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    values = parse_lines(result.stdout)
    if result.returncode != 0:
        fail(f"HTTP driver failed: {result.stdout}")
    return values


def smpp_flood(port, count, window, prefix):
    result = subprocess.run([str(BIN / "bench_smpp_flood"), "--port", str(port), "--count",
                             str(count), "--window", str(window), "--prefix", prefix],
                            stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail(f"SMPP flood failed: {result.stdout}")
    return parse_lines(result.stdout)


SMPP_SERVER_LOAD = SOURCE / "tools" / "node" / "smpp_server_load.js"


def smpp_server_load(port, count, clients, prefix, account, password, rate=0, window=10,
                     max_seconds=1800):
    """tools/node/smpp_server_load.js against the gateway's SMPP server, in
    the background: clients bound as account submit count messages in all
    (texts "<prefix><client><n>"), paced to rate a second, connecting again
    whenever the gateway went away. Its output goes to smpp_server_answers()."""
    per_client = -(-count // clients)
    return subprocess.Popen(
        ["node", str(SMPP_SERVER_LOAD), "--port", str(port), "--clients", str(clients),
         "--messages", str(per_client), "--window", str(window), "--accounts", account,
         "--password", password, "--prefix", prefix, "--rate", str(rate), "--reconnect",
         "--max-seconds", str(max_seconds)],
        stdout=subprocess.PIPE, text=True)


def smpp_server_answers(output):
    """From smpp_server_load.js's output: (texts answered with status 0,
    {other status: count}, clients that did not finish). A text is taken
    only from a line the client wrote once the submit_sm_resp had come."""
    accepted, refused, failed = set(), {}, None
    for line in output.splitlines():
        answer = json.loads(line)
        if answer.get("done"):
            failed = answer["failed"]
        elif answer["status"] == 0:
            accepted.add(answer["text"])
        else:
            refused[answer["status"]] = refused.get(answer["status"], 0) + 1
    if failed is None:
        fail("the SMPP clients did not finish")
    return accepted, refused, failed


def start_perf(pid, output):
    """perf record with call graphs, until stop_perf. The whole machine is
    recorded (bench/perf_summary picks orviks out): following one process
    would charge perf's own set-up to every thread the gateway starts."""
    if shutil.which("perf") is None:
        fail("perf is not installed (Debian package linux-perf)")
    proc = subprocess.Popen(["perf", "record", "-F", "999", "-g", "--call-graph", "dwarf,16384",
                             "-a", "-o", str(output)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    return proc


def stop_perf(proc):
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=120)


class FlushCounter:
    """Counts a process's flushing calls (every thread's, those it starts
    meanwhile included) from start to stop() with the kernel's system-call
    tracepoints: nothing is stopped or slowed, unlike under strace, which
    follows each new thread (the gateway starts one a connection) and so
    doubles the CPU of a request and halves the rate the group commit
    sees."""

    CALLS = ("fsync", "fdatasync", "syncfs", "sync", "msync", "sync_file_range")

    def __init__(self, pid, output):
        if shutil.which("perf") is None:
            fail("perf is not installed (Debian package linux-perf)")
        self.output = pathlib.Path(output)
        events = ",".join(f"syscalls:sys_enter_{call}" for call in self.CALLS)
        self.proc = subprocess.Popen(["perf", "stat", "-x", ",", "-e", events, "-p", str(pid),
                                      "-o", str(self.output)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)  # attached to every thread before the load begins

    def stop(self):
        """{call: count} since the start."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=60)
        counts = {}
        for line in self.output.read_text().splitlines():
            fields = line.split(",")
            if len(fields) > 2 and fields[2].startswith("syscalls:sys_enter_"):
                counts[fields[2].removeprefix("syscalls:sys_enter_")] = (
                    int(fields[0]) if fields[0].isdigit() else 0)
        if not counts:
            fail(f"perf stat counted nothing:\n{self.output.read_text()[-2000:]}")
        return counts


def machine():
    model = "unknown"
    with contextlib.suppress(OSError):
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return os.cpu_count(), model
