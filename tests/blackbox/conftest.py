"""Shared fixtures and helpers of the black-box tests.

Isolation: every pytest run of these tests happens inside scripts/isolated,
in mount and network namespaces of its own (a private /dev/shm for the
programs' shared-memory blocks, its own loopback for their ports), so that
tests run side by side without seeing each other; without root it holds the
lock file scripts/isolated names instead. ctest starts each test through
scripts/isolated; a pytest started by hand re-executes itself there
(pytest_configure below), so every test file gets it without asking.

Each test runs the real programs on a temporary data directory
(ZINT_DATA_DIR) and free loopback ports. A test that is skipped (something it
needs cannot be had here) ends the run with SKIPPED_EXIT when
ZINT_SKIPPED_EXIT asks for it, so that ctest shows it as not run rather than
passed. A peer the setup step installs (tshark, node and the npm packages of
tools/node) is never a reason to skip: the test fails naming the package.

Environment: ZINT_BIN is the folder of the built binaries, ZINT_SOURCE the
source root (both set by ctest).
"""

import concurrent.futures
import contextlib
import os
import pathlib
import shutil
import socket
import subprocess
import threading
import sys
import time

import pytest

SOURCE = pathlib.Path(os.environ.get("ZINT_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ.get("ZINT_BIN", SOURCE / "build" / "bin"))

ISOLATED = SOURCE / "scripts" / "isolated"
ORVIKS_SHM = "ZINT_ORVIK_ShMem"
ORVIKS_READY = "service started."
# How long a start fixture waits for ORVIKS_READY (slow_first_start raises it).
READY_SECONDS = 30.0
QUIB_SHM = "ZINT_QUIB_ShMem"


# ---- Small helpers -----------------------------------------------------------

def free_port():
    """A TCP port on the loopback interface that nobody listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port, host="127.0.0.1"):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, port))
        except OSError:
            return False
        return True


def can_connect(port, host="127.0.0.1", timeout=5.0):
    try:
        with socket.create_connection((host, port), timeout=timeout):
            return True
    except OSError:
        return False


def write_ini(path, sections):
    """Writes an INI file of CR LF lines from {section: {key: value}}, atomically."""
    path = pathlib.Path(path)
    lines = []
    for section, values in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{key}={value}" for key, value in values.items())
    temporary = path.with_name(path.name + ".writing")
    temporary.write_bytes(("\r\n".join(lines) + "\r\n").encode())
    os.replace(temporary, path)


def debug_log_dir(data_dir):
    """The debug-log directory of both programs: the data root itself."""
    return pathlib.Path(data_dir)


def read_debug_log(data_dir, name="SMSDEBUG.LOG"):
    """The whole debug log as text ("" when absent), CR LF kept."""
    path = debug_log_dir(data_dir) / name
    return path.read_bytes().decode("utf-8", "replace") if path.exists() else ""


def debug_log_lines(data_dir, name="SMSDEBUG.LOG"):
    """The debug log's lines without their CR LF."""
    text = read_debug_log(data_dir, name)
    return text.split("\r\n")[:-1] if text else []


def wait_until(condition, timeout=30.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


def run_at_once(jobs, held=None, ready=None, settle=0.3):
    """Runs the callables of jobs at once; their results, in order. With
    held, the file at that path is held with a shared lock meanwhile (the
    programs' writers of it wait, their readers do not), let go once ready()
    holds and a moment more has passed."""
    import concurrent.futures
    import fcntl
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        if held is None:
            futures = [pool.submit(job) for job in jobs]
        else:
            with open(held, "rb") as lock:
                fcntl.lockf(lock, fcntl.LOCK_SH)
                futures = [pool.submit(job) for job in jobs]
                assert wait_until(ready)
                time.sleep(settle)
        return [future.result(timeout=60) for future in futures]


def threads_and_fds(pid):
    """(threads, open descriptors) of a running process."""
    with open(f"/proc/{pid}/status") as status:
        threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


def load_fell_back(pid, before, timeout=5.0):
    """Waits until pid's (threads, descriptors) are back near before: at
    most 15 descriptors more, and 90 threads (a finished thread waits up to
    30 s for new work, 64 of them at most, and a listener keeps up to 8
    acceptors). The last (threads, descriptors) when they are not, else None."""
    def near():
        threads, fds = threads_and_fds(pid)
        return threads <= before[0] + 90 and fds <= before[1] + 15
    return None if wait_until(near, timeout) else threads_and_fds(pid)


def fire_and_close(port, source, data, linger=0.05):
    """Sends data to port from the loopback address source and closes the
    connection linger seconds later, without reading an answer: a guesser
    that judges an answer by its lateness."""
    with socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0)) as s:
        s.sendall(data)
        time.sleep(linger)


def flood(port, guesses, meanwhile, workers=50):
    """Fires every (source, data) of guesses at port (fire_and_close) from
    workers threads at once; once half of them are done, calls meanwhile()
    and, when the rest are done too, gives back what it returned."""
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        burst = [pool.submit(fire_and_close, port, source, data) for source, data in guesses]
        assert wait_until(lambda: sum(f.done() for f in burst) >= len(burst) // 2, 20)
        result = meanwhile()
        for f in burst:
            f.result()
    return result


def published_files(directory, suffix):
    """The files under directory whose names end in suffix (any case), in name
    order. Writers publish by renaming a ".tmp-..." file into place; those
    temporaries are left out, since they may be half written or already
    renamed away by the time the test reads them."""
    directory = pathlib.Path(directory)
    if not directory.exists():
        return []
    return sorted(p for p in directory.rglob("*")
                  if not p.name.startswith(".tmp-") and p.is_file()
                  and p.name.lower().endswith(suffix.lower()))


def wait_or_kill(process, timeout):
    """Waits for a subprocess that was asked to end; kills it when it has not
    ended within timeout seconds."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def need_program(name, package):
    """Fails the test when an outside program is missing."""
    if shutil.which(name) is None:
        pytest.fail(f"{name} is missing: install the Debian package {package} "
                    "(scripts/install-deps.sh)")


def need_node_package(name):
    """Fails the test when node or an npm package of tools/node is missing."""
    need_program("node", "nodejs")
    if not (SOURCE / "tools" / "node" / "node_modules" / name).exists():
        pytest.fail(f"the npm package {name} is missing from tools/node "
                    "(scripts/install-deps.sh runs npm ci there)")


def log_text(data_dir, prefix):
    """The text of every log file of the data directory (or a folder in it)
    whose name starts with prefix, oldest name first."""
    return "".join(p.read_bytes().decode("utf-8", "replace")
                   for p in sorted(pathlib.Path(data_dir).glob(prefix + "*.LOG")))


def queue_file(data_dir, name, keys, sub="", queue="Q"):
    """Publishes a queue file the way writers do: a temporary name, then a
    rename. queue is the queue folder under the data directory (Q, or
    USERS/<account>/Q), sub a folder below it."""
    directory = pathlib.Path(data_dir) / queue / sub
    directory.mkdir(parents=True, exist_ok=True)
    body = "[SMS]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
    temporary = directory / (".tmp-" + name)
    temporary.write_bytes(body.encode())
    os.rename(temporary, directory / name)
    return directory / name


def link_settings(name, section=None, main=None, sections=None):
    """ORVIK.INI for a gateway with one connection: [ORVIK] names it Modem1,
    with the debug log on and no retry delay, updated by main; section is the
    connection's own; sections are added as they are."""
    ini = {"ORVIK": {"Modem1": name, "Debug": "Yes", "RetryDelay": "0", **(main or {})},
           name: dict(section or {})}
    ini.update(sections or {})
    return ini


# ---- Isolation and reporting -----------------------------------------------

def pytest_configure(config):
    """Re-executes this pytest inside scripts/isolated unless it runs there
    already (a collection alone starts nothing and stays where it is)."""
    config.addinivalue_line("markers", "slow(seconds): the test takes about this long; "
                            "ctest starts the long tests first (tests/list_blackbox_tests.py)")
    if os.environ.get("ZINT_ISOLATION") or config.option.collectonly:
        return
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(ISOLATED, [str(ISOLATED), sys.executable, *sys.orig_argv[1:]])


def pytest_sessionfinish(session, exitstatus):
    skipped_exit = os.environ.get("ZINT_SKIPPED_EXIT")
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if skipped_exit and exitstatus == 0 and reporter is not None and reporter.stats.get("skipped"):
        session.exitstatus = int(skipped_exit)


# ---- A running program -------------------------------------------------------

class Program:
    """One started program with its standard error captured to a file."""

    def __init__(self, executable, data_dir, stderr_path, shm_name, env=None):
        self.data_dir = pathlib.Path(data_dir)
        self.stderr_path = pathlib.Path(stderr_path)
        self.shm_name = shm_name
        self.web_port = None
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ZINT_TEST_")}
        full_env["ZINT_DATA_DIR"] = str(self.data_dir)
        full_env.update(env or {})
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen(
            [str(executable)], cwd=self.data_dir, env=full_env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._stderr)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def stderr_text(self):
        return self.stderr_path.read_bytes().decode("utf-8", "replace")

    def wait_for(self, text, timeout=30.0):
        """Waits until text appears on standard error; fails when the program
        ends first or the time is up."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stderr_text():
                return
            if not self.running():
                break
            time.sleep(0.05)
        if text in self.stderr_text():
            return
        state = "running" if self.running() else f"exited with {self.process.returncode}"
        pytest.fail(f"{text!r} not seen on standard error ({state}):\n{self.stderr_text()}")

    def wait_for_log(self, text, timeout=30.0, name="SMSDEBUG.LOG"):
        """Waits until text appears in the debug log."""
        if not wait_until(lambda: text in read_debug_log(self.data_dir, name), timeout):
            pytest.fail(f"{text!r} not seen in {name}:\n{read_debug_log(self.data_dir, name)}")

    def wait_exit(self, timeout=30.0):
        """The exit code (negative: killed by that signal)."""
        try:
            return self.process.wait(timeout=timeout)
        finally:
            self._stderr.close()

    def shm_path(self):
        return pathlib.Path("/dev/shm") / self.shm_name

    def shm_byte(self, index):
        with open(self.shm_path(), "rb") as block:
            block.seek(index)
            return block.read(1)[0]

    def request_stop(self):
        """Asks for a stop the way the outside controller does: byte 0 of the
        shared-memory block."""
        with open(self.shm_path(), "r+b") as block:
            block.seek(0)
            block.write(b"\x01")

    def send_signal(self, number):
        self.process.send_signal(number)

    def kill(self):
        if self.running():
            self.process.kill()
        self.process.wait()
        self._stderr.close()


@pytest.fixture
def data_dir(tmp_path):
    path = tmp_path / "data"
    path.mkdir()
    return path


@pytest.fixture
def small_disk():
    """mount(directory, options): puts a tmpfs of its own with the mount
    options given ("size=1m,nr_inodes=9") over directory (made when
    missing), so that the disk fills where a test wants it; full=True fills
    it at once. Skipped without a mount namespace of its own."""
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("needs a mount namespace of its own")
    mounted = []

    def mount(directory, options="size=1m", full=False):
        directory.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(directory)], check=True)
        mounted.append(directory)
        if full:
            with contextlib.suppress(OSError), open(directory / "filler", "wb") as filler:
                while True:
                    filler.write(b"\0" * 65536)
                    filler.flush()
        return directory
    yield mount
    for directory in reversed(mounted):
        subprocess.run(["umount", "-l", str(directory)], check=False)


@pytest.fixture
def slow_first_start(monkeypatch):
    """For programs started on the power-cut disk: a first start writes the
    journal's segments (128 MiB) through the user-space layer, which a
    machine running two suites side by side can make take more than half a
    minute, so the start fixtures wait up to two minutes."""
    monkeypatch.setattr(sys.modules[__name__], "READY_SECONDS", 120.0)


def stop_all(started):
    """Stops every program of a test that is still running (byte 0), and
    kills what has not ended within 15 s."""
    for program in started:
        if program.running():
            with contextlib.suppress(OSError):
                program.request_stop()
            try:
                program.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
        program.kill()


@pytest.fixture
def pg_server():
    """A PostgreSQL server (tools/pg_server.py) in the namespace's /dev/shm,
    stopped at the end."""
    sys.path.insert(0, str(SOURCE / "tools"))
    from pg_server import PgServer
    server = PgServer()
    try:
        yield server.start()
    finally:
        server.stop()
        shutil.rmtree(server.folder, ignore_errors=True)


def bin_without_odrel(folder):
    """A folder holding the programs, their helper programs and the product
    libraries of BIN, all but libodrel.so: programs started from it run on
    the files (MSGID/ day files, QUIBUSERS.DAT) as without the SQL store."""
    return bin_without(folder, "libodrel.so")


def bin_without(folder, *libraries):
    """As bin_without_odrel, without the product libraries named."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for entry in BIN.iterdir():
        if entry.name in libraries:
            continue
        if entry.is_dir():
            # Pages and templates the programs read beside themselves.
            (folder / entry.name).symlink_to(entry)
        elif entry.name in ("orviks", "quib", "tamblo", "orvikr") or entry.name.endswith(".so"):
            # Linked, not symlinked: a program looks for its libraries beside
            # the path it runs from.
            try:
                os.link(entry, folder / entry.name)
            except OSError:
                shutil.copy2(entry, folder / entry.name)
    return folder


@pytest.fixture
def start_orviks(data_dir, tmp_path):
    """Starts the gateway: start_orviks(orvik={section: {key: value}},
    quib={...}, env={...}, web_port="free"|None|number, ready=True,
    bin=BIN).

    ORVIK.INI and QUIB.INI are written only when given. With web_port "free"
    (the default) [ORVIK] WebPort is set to a free loopback port unless the
    sections already set it; None leaves the port to the program. With ready
    the call returns once the gateway has announced its start. Every program
    still running at the end of the test is stopped (byte 0), or killed."""
    started = []

    def start(orvik=None, quib=None, env=None, web_port="free", ready=True, bin=None):
        if orvik is not None or web_port not in (None, "free"):
            sections = {name: dict(values) for name, values in (orvik or {}).items()}
            main = sections.setdefault("ORVIK", {})
            if web_port == "free":
                web_port = int(main["WebPort"]) if main.get("WebPort") else free_port()
            if web_port is not None:
                main.setdefault("WebPort", str(web_port))
            write_ini(data_dir / "ORVIK.INI", sections)
        elif web_port == "free":
            web_port = free_port()
            write_ini(data_dir / "ORVIK.INI", {"ORVIK": {"WebPort": str(web_port)}})
        if quib is not None:
            write_ini(data_dir / "QUIB.INI", quib)
        program = Program(pathlib.Path(bin or BIN) / "orviks", data_dir, tmp_path / f"orviks-{len(started)}.stderr",
                          ORVIKS_SHM, env)
        program.web_port = web_port
        started.append(program)
        if ready:
            program.wait_for(ORVIKS_READY, READY_SECONDS)
        return program

    yield start

    stop_all(started)
    # A block left by a killed gateway would be reused by the next start; it
    # is removed so that no test leaves anything behind.
    with contextlib.suppress(FileNotFoundError):
        (pathlib.Path("/dev/shm") / ORVIKS_SHM).unlink()


@pytest.fixture
def start_quib(data_dir, tmp_path):
    """Starts the relay: start_quib(orvik={section: {key: value}},
    quib={...}, env={...}, ready=True, bin=BIN). The INI files are written only when
    given. With ready the call returns once the relay has announced its
    start. Every relay still running at the end of the test is stopped
    (byte 0), or killed."""
    started = []

    def start(orvik=None, quib=None, env=None, ready=True, bin=None):
        if orvik is not None:
            write_ini(data_dir / "ORVIK.INI", orvik)
        if quib is not None:
            write_ini(data_dir / "QUIB.INI", quib)
        program = Program(pathlib.Path(bin or BIN) / "quib", data_dir, tmp_path / f"quib-{len(started)}.stderr",
                          QUIB_SHM, env)
        started.append(program)
        if ready:
            program.wait_for(ORVIKS_READY, READY_SECONDS)
        return program

    yield start

    stop_all(started)
    with contextlib.suppress(FileNotFoundError):
        (pathlib.Path("/dev/shm") / QUIB_SHM).unlink()


def quib_in_own_namespace(b_dir, tmp_path):
    """A second relay on the data directory b_dir, started in a mount
    namespace of its own: its /dev/shm, and so its shared memory, is not the
    first relay's. The caller waits for its start and stops it."""
    wrapper = tmp_path / "quib-b.sh"
    wrapper.write_text("#!/bin/sh\nexec unshare --mount sh -c "
                       f"'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec {BIN / 'quib'}'\n")
    wrapper.chmod(0o755)
    return Program(wrapper, b_dir, tmp_path / "quib-b.stderr", QUIB_SHM)


# ---- SMPP peers ----------------------------------------------------------------

@pytest.fixture
def smsc():
    """smsc() starts an SMSC simulator (smpp_peers.Smsc); all are closed at
    the end of the test."""
    import smpp_peers
    need_node_package("smpp")
    started = []

    def start():
        sim = smpp_peers.Smsc()
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.close()


@pytest.fixture
def capture(tmp_path):
    """capture(port, gateway_listens, dissector="smpp") starts a capture of
    one port (wire_capture.Capture), read back by tshark; it is ended at the
    end of the test."""
    import wire_capture
    need_program("tshark", "tshark")
    need_program("dumpcap", "tshark")
    started = []

    def start(port, gateway_listens, dissector="smpp"):
        c = wire_capture.Capture(tmp_path, port, gateway_listens, dissector)
        started.append(c)
        return c

    yield start
    for c in started:
        if c.proc.poll() is None:
            c.proc.kill()
            c.proc.wait()


class Published:
    """Hard links of the files of one suffix (mail files by default)
    published into a directory, made as each arrives (inotifywait: create,
    for a file linked into place whole, and moved_to, for one renamed there
    from a temporary): quib's inbound mail router empties QUIBIN/ within a second of
    a file's arrival, its push proxy thread OUTPPGQ/ within five. A busy
    machine can delay the link past that, so the first open of such a file
    (the consumer's) also waits for its link where the kernel allows."""

    def __init__(self, directory, into, suffix=".RFC"):
        from first_open import FirstOpen
        directory.mkdir(parents=True, exist_ok=True)
        into.mkdir(parents=True, exist_ok=True)
        self.into = into

        def wanted(name):
            return name.upper().endswith(suffix.upper()) and not name.startswith(".tmp-")

        def link(name):
            if wanted(name):
                try:
                    os.link(directory / name, into / name)
                except (FileNotFoundError, FileExistsError):
                    pass

        self.first_open = FirstOpen.start(directory, lambda path: link(os.path.basename(path)))
        self.process = subprocess.Popen(["inotifywait", "-m", "-e", "create", "-e", "moved_to",
                                         "--format", "%f", str(directory)],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        for line in self.process.stderr:
            if "Watches established" in line:
                break

        def keep():
            for name in self.process.stdout:
                link(name.strip())

        threading.Thread(target=keep, daemon=True).start()

    def files(self):
        return sorted(self.into.glob("*"))

    def stop(self):
        self.process.kill()
        self.process.wait()
        if self.first_open:
            self.first_open.stop()


@pytest.fixture
def watch_published(tmp_path):
    """Published(directory, suffix=".RFC") for a test, stopped at its end."""
    started = []

    def start(directory, suffix=".RFC"):
        started.append(Published(directory, tmp_path / f"published-{len(started)}", suffix))
        return started[-1]

    yield start
    for watch in started:
        watch.stop()
