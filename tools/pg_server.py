#!/usr/bin/env python3
"""A scratch PostgreSQL 15 server for the tests and benchmarks of the SQL
store, run inside the caller's namespace (scripts/isolated).

    python3 tools/pg_server.py start FOLDER   prints the connection string
    python3 tools/pg_server.py stop FOLDER

or from Python: `with PgServer(folder) as pg: pg.conninfo ...`.

The cluster in FOLDER/data is a copy of a template made once per machine,
user and PostgreSQL version with initdb --auth=trust (in /tmp, under a lock,
so that tests starting together make it once: initdb costs seconds of CPU, a
copy next to nothing), so each caller still has a cluster and a server of
its own; it is served on a free loopback port, with its socket in FOLDER and
fsync on. PostgreSQL refuses to run as root: as root the folder is handed
to the `postgres` user and the server runs as that user (runuser); otherwise
it runs as the caller. FOLDER must be a path that user can reach: pytest's
tmp_path is root-only, so tests use the namespace's /dev/shm or a disk
path."""
import fcntl
import hashlib
import os
import pathlib
import pwd
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

PG_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")
DATABASE = "odrel"
INITDB_OPTIONS = ("--auth=trust", "-U", "postgres", "-E", "UTF8")


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _as_server_user(args):
    if os.geteuid() == 0:
        return ["runuser", "-u", "postgres", "--"] + [str(a) for a in args]
    return [str(a) for a in args]


def _hand_to_server_user(folder):
    os.chmod(folder, 0o755)
    if os.geteuid() == 0:
        shutil.chown(folder, "postgres", "postgres")


def _initdb(data):
    subprocess.run(_as_server_user([PG_BIN / "initdb", *INITDB_OPTIONS, "-D", data]),
                   check=True, capture_output=True)


def _template():
    """The data folder of the template cluster, made on first use: initdb,
    then one start to create the database, then a clean stop. Its name holds
    the user, the server's version and initdb's options, so that an upgrade
    or another user gets a template of its own; it is complete once its
    "complete" file exists, which is written last under the lock."""
    version = subprocess.run([PG_BIN / "postgres", "--version"], check=True,
                             capture_output=True, text=True).stdout.strip()
    key = hashlib.sha256(repr((version, INITDB_OPTIONS, DATABASE)).encode()).hexdigest()[:16]
    root = pathlib.Path(tempfile.gettempdir()) / f"zint-pg-template-{os.geteuid()}-{key}"
    if not (root / "complete").exists():
        with open(root.with_name(root.name + ".lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not (root / "complete").exists():
                # What a maker that died half way left behind.
                if root.is_symlink():
                    root.unlink()
                shutil.rmtree(root, ignore_errors=True)
                root.mkdir()
                _hand_to_server_user(root)
                _initdb(root / "data")
                maker = PgServer(root)
                try:
                    maker.serve()
                finally:
                    maker.stop()
                if (root / "data" / "postmaster.pid").exists():
                    raise RuntimeError(f"the template server in {root} did not stop")
                (root / "complete").write_text(version + "\n")
    return root / "data"


def _copy_cluster(source, target):
    """Copies a stopped cluster's data folder, modes kept, owned by the
    server's user: in this process with sendfile, since cp spends several
    times the CPU on its per-file buffers."""
    owner = (pwd.getpwnam("postgres").pw_uid, pwd.getpwnam("postgres").pw_gid) \
        if os.geteuid() == 0 else None

    def copy(source, target, mode):
        os.mkdir(target, mode)
        if owner:
            os.chown(target, *owner)
        with os.scandir(source) as entries:
            for entry in entries:
                there = os.path.join(target, entry.name)
                status = entry.stat(follow_symlinks=False)
                if entry.is_symlink():
                    os.symlink(os.readlink(entry.path), there)
                    if owner:
                        os.lchown(there, *owner)
                elif entry.is_dir(follow_symlinks=False):
                    copy(entry.path, there, stat.S_IMODE(status.st_mode))
                else:
                    with open(entry.path, "rb") as read, \
                            open(os.open(there, os.O_WRONLY | os.O_CREAT | os.O_EXCL,
                                         stat.S_IMODE(status.st_mode)), "wb") as write:
                        left = status.st_size
                        while left > 0:
                            sent = os.sendfile(write.fileno(), read.fileno(), None, left)
                            if sent == 0:
                                break
                            left -= sent
                        if owner:
                            os.fchown(write.fileno(), *owner)

    copy(source, target, stat.S_IMODE(os.stat(source).st_mode))


class PgServer:
    def __init__(self, folder=None):
        if folder is None:
            base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
            folder = tempfile.mkdtemp(prefix="zint-pg-", dir=base)
        self.folder = pathlib.Path(folder)
        self.data = self.folder / "data"
        self.port_file = self.folder / "port"
        self.port = int(self.port_file.read_text()) if self.port_file.exists() else None

    @property
    def conninfo(self):
        return f"host=127.0.0.1 port={self.port} dbname={DATABASE} user=postgres"

    def psql(self, sql, database=DATABASE):
        """Runs sql with psql; its output (unaligned, tuples only)."""
        return subprocess.run(
            [PG_BIN / "psql", "-X", "-A", "-t", "-h", "127.0.0.1", "-p", str(self.port),
             "-U", "postgres", "-d", database, "-c", sql],
            check=True, capture_output=True, text=True).stdout

    def start(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        _hand_to_server_user(self.folder)
        copied = False
        if not self.data.exists():
            try:
                _copy_cluster(_template(), self.data)
                copied = True
            except OSError:
                # A template that something in /tmp damaged: a cluster of
                # its own then.
                shutil.rmtree(self.data, ignore_errors=True)
                _initdb(self.data)
        return self.serve(has_database=copied)

    def serve(self, has_database=False):
        """Starts the server on the cluster there is; returns once it takes
        connections, with the database made (a copy of the template has
        it)."""
        # A restart keeps the port, so that clients reconnect to it.
        if self.port is None:
            self.port = _free_port()
        self.port_file.write_text(str(self.port))
        log = open(self.folder / "server.log", "ab")
        subprocess.Popen(_as_server_user([PG_BIN / "postgres", "-D", self.data, "-k", self.folder,
                                          "-c", "listen_addresses=127.0.0.1", "-p", self.port,
                                          "-c", "fsync=on"]),
                         stdout=log, stderr=log, start_new_session=True)
        deadline = time.time() + 60
        asked = time.time()
        while True:
            # pg_isready decides. Every run of it costs a process, so it is
            # asked when the pid file says the server is ready (as pg_ctl
            # waits) and otherwise once a second.
            now = time.time()
            if self._says_ready() or now - asked >= 1.0:
                asked = now
                ready = subprocess.run([PG_BIN / "pg_isready", "-h", "127.0.0.1", "-p", str(self.port)],
                                       capture_output=True)
                if ready.returncode == 0:
                    break
            if now > deadline:
                raise RuntimeError("PostgreSQL did not start: " +
                                   (self.folder / "server.log").read_text(errors="replace")[-2000:])
            time.sleep(0.05)
        if not has_database and DATABASE not in self.psql("SELECT datname FROM pg_database", database="postgres").split():
            self.psql(f"CREATE DATABASE {DATABASE}", database="postgres")
        return self

    def _says_ready(self):
        """True when postmaster.pid names this server's port and its status
        line says "ready"."""
        try:
            lines = (self.data / "postmaster.pid").read_text(errors="replace").splitlines()
        except OSError:
            return False
        return len(lines) > 7 and lines[3].strip() == str(self.port) and lines[7].strip() == "ready"

    def stop(self):
        if self.data.exists():
            subprocess.run(_as_server_user([PG_BIN / "pg_ctl", "stop", "-D", self.data, "-m", "fast"]),
                           capture_output=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        return 2
    server = PgServer(argv[2])
    if argv[1] == "start":
        server.start()
        print(server.conninfo)
    else:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
