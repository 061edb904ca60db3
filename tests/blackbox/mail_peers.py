"""Mail peers of the relay's SMTP tests: the aiosmtpd sink of tools/ and the
account records the relay reads (MMS users, SMS accounts)."""

import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import pytest

from conftest import SOURCE, free_port, need_program, wait_until


def mms_user_record(number, password="pw"):
    record = bytearray(512)
    record[0:len(number)] = number.encode()
    record[102:102 + len(password)] = password.encode()
    return bytes(record)


def sms_account_record(name, password, smtp=True, text_only=False, allowed=""):
    record = bytearray(512)
    record[0:len(name)] = name.encode()
    record[51:51 + len(password)] = password.encode()
    record[205] = 1 if smtp else 0
    record[225:225 + len(allowed)] = allowed.encode()
    if text_only:
        record[419] = 177
    return bytes(record)


class Sink:
    """tools/smtp_sink.py on a free loopback port; messages() reads what it
    took, one dict per message, and commands() every command line it was
    sent, as (connection number, line). Scripted: replies to RCPT TO per
    address, command_replies per command ("RSET", "500 no"), data_reply to
    the end of the data, close_after_message (seconds)."""

    def __init__(self, tmp_path, replies=(), host="127.0.0.1", port=None, command_replies=(),
                 data_reply=None, close_after_message=None):
        self.port = port or free_port()
        self.record = pathlib.Path(tmp_path) / f"sink-{host}-{self.port}.jsonl"
        self.sessions = pathlib.Path(tmp_path) / f"sink-{host}-{self.port}-commands.jsonl"
        args = [sys.executable, str(SOURCE / "tools" / "smtp_sink.py"), "--port", str(self.port),
                "--host", host, "--record", str(self.record), "--sessions", str(self.sessions)]
        for address, reply in replies:
            args += ["--reply", f"{address}={reply}"]
        for command, reply in command_replies:
            args += ["--command-reply", f"{command}={reply}"]
        if data_reply:
            args += ["--data-reply", data_reply]
        if close_after_message is not None:
            args += ["--close-after-message", str(close_after_message)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert self.process.stdout.readline().strip() == b"ready"

    def messages(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]

    def commands(self):
        if not self.sessions.exists():
            return []
        return [(e["session"], e["command"]) for e in map(json.loads, self.sessions.read_text().splitlines())]

    def wait_for(self, count, timeout=30.0):
        assert wait_until(lambda: len(self.messages()) >= count, timeout), self.messages()
        return self.messages()

    def wait_for_command(self, word, count=1, timeout=30.0):
        """The commands once count of them begin with word."""
        assert wait_until(lambda: len([c for _, c in self.commands() if c.startswith(word)]) >= count,
                          timeout), self.commands()
        return self.commands()

    def stop(self):
        self.process.kill()
        self.process.wait()


@contextlib.contextmanager
def sink(tmp_path, replies=(), host="127.0.0.1", port=None, **script):
    peer = Sink(tmp_path, replies, host, port, **script)
    try:
        yield peer
    finally:
        peer.stop()


@contextlib.contextmanager
def name_server(tmp_path, *records):
    """dnsmasq on 127.0.0.1:53 answering only from its records ("--mx-host=...",
    "--host-record=..."), with a resolv.conf naming it bind-mounted over
    /etc/resolv.conf (the test's mount namespace is private). Skipped
    without namespaces of its own (lock mode)."""
    if os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("needs network and mount namespaces of its own (root)")
    need_program("dnsmasq", "dnsmasq-base")
    resolv = pathlib.Path(tmp_path) / "resolv.conf"
    resolv.write_text("nameserver 127.0.0.1\n")
    process = subprocess.Popen(
        ["dnsmasq", "-k", "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1",
         "--bind-interfaces", "--user=root", "--pid-file=" + str(pathlib.Path(tmp_path) / "dnsmasq.pid"),
         *records], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["mount", "--bind", str(resolv), "/etc/resolv.conf"], check=True)
    try:
        assert wait_until(lambda: subprocess.run(["ss", "-uln", "sport", "= :53"], capture_output=True,
                                                 text=True).stdout.count("127.0.0.1:53") > 0, 10)
        yield
    finally:
        subprocess.run(["umount", "/etc/resolv.conf"], check=False)
        process.kill()
        process.wait()


class Postfix:
    """postfix with a configuration of its own (postfix -c DIR): queue and
    maillog_file in the test's directory, master.cf without chroot. Without
    relaying: no SMTP port of its own, mail relayed to relayhost. With
    relaying (a Relaying): an SMTP server on relaying.listen:25 that takes
    mail from the loopback network for relaying.domain and relays it to
    relaying.next_hop from relaying.listen, without rewriting any header."""

    def __init__(self, relayhost=None, relaying=None):
        need_program("postfix", "postfix")
        # postfix's own user must reach its data directory: not below
        # pytest's private temporary directory.
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="zint-postfix-"))
        os.chmod(self.dir, 0o755)
        self.config = self.dir / "cfg"
        for sub in ("cfg", "queue", "data"):
            (self.dir / sub).mkdir(parents=True)
        shutil.chown(self.dir / "data", "postfix")
        master = []
        for line in pathlib.Path("/etc/postfix/master.cf").read_text().splitlines():
            fields = line.split()
            if len(fields) >= 8 and not line.startswith(("#", " ")):
                if fields[0] == "smtp" and fields[1] == "inet" and relaying is None:
                    continue
                fields[4] = "n"
                line = " ".join(fields)
            master.append(line)
        (self.config / "master.cf").write_text("\n".join(master) + "\n")
        self.maillog = self.dir / "maillog"
        if relaying is None:
            route = ("inet_interfaces = 127.0.0.1\n"
                     f"relayhost = {relayhost}\n")
        else:
            # postfix listens only on an address an interface has.
            subprocess.run(["ip", "addr", "add", f"{relaying.listen}/8", "dev", "lo"], capture_output=True)
            route = (f"inet_interfaces = {relaying.listen}\nmynetworks = 127.0.0.0/8\n"
                     f"relay_domains = {relaying.domain}\n"
                     f"transport_maps = inline:{{ {relaying.domain}=smtp:{relaying.next_hop} }}\n"
                     f"smtp_bind_address = {relaying.listen}\nlocal_header_rewrite_clients =\n"
                     "relayhost =\n")
        (self.config / "main.cf").write_text(
            "compatibility_level = 3.6\n"
            f"queue_directory = {self.dir}/queue\ndata_directory = {self.dir}/data\n"
            "mail_owner = postfix\nsetgid_group = postdrop\n"
            "inet_protocols = ipv4\n"
            "myhostname = mta.test\nmydestination =\n" + route +
            "smtp_dns_support_level = disabled\n"
            f"maillog_file = {self.maillog}\nmaillog_file_prefixes = {self.dir}\n")
        subprocess.run(["postfix", "-c", str(self.config), "check"], check=True)
        subprocess.run(["postfix", "-c", str(self.config), "start"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def sendmail(self, sender, recipient, message):
        subprocess.run(["sendmail", "-C", str(self.config), "-f", sender, recipient],
                       input=message, check=True)

    def log(self):
        return self.maillog.read_text() if self.maillog.exists() else ""

    def queue_empty(self):
        out = subprocess.run(["postqueue", "-c", str(self.config), "-p"], capture_output=True,
                             text=True).stdout
        return "Mail queue is empty" in out

    def stop(self):
        subprocess.run(["postfix", "-c", str(self.config), "stop"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


class Relaying:
    """A relaying configuration of Postfix: listen (the address it takes
    mail on and sends from), domain (what it relays) and next_hop
    ("[address]:port")."""

    def __init__(self, listen, domain, next_hop):
        self.listen, self.domain, self.next_hop = listen, domain, next_hop


@contextlib.contextmanager
def postfix(tmp_path, relayhost=None, relaying=None):
    """A Postfix that relays to relayhost, or relays as relaying says;
    skipped without root."""
    if os.geteuid() != 0 or os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("postfix needs root and namespaces of its own")
    mta = Postfix(relayhost, relaying)
    try:
        if relaying is not None:
            assert wait_until(lambda: subprocess.run(["ss", "-tln", "sport", "= :25"], capture_output=True,
                                                     text=True).stdout.count(relaying.listen + ":25") > 0, 30), \
                mta.log()
        yield mta
    finally:
        mta.stop()


class MaildirPostfix(Postfix):
    """A postfix that is the final destination of domains: its smtpd listens
    on host:port, and every address of those domains lands in one Maildir
    (maildir(), read with mailbox.Maildir) through the virtual agent."""

    def __init__(self, domains, host="127.0.0.1", port=25):
        super().__init__("")
        self.port = port
        base = self.dir / "mail"
        base.mkdir()
        shutil.chown(base, "nobody", "nogroup")
        with open(self.config / "main.cf", "a") as cf:
            cf.write(f"virtual_mailbox_domains = {' '.join(domains)}\nvirtual_mailbox_base = {base}\n"
                     "virtual_mailbox_maps = static:box/\nvirtual_uid_maps = static:65534\n"
                     "virtual_gid_maps = static:65534\nvirtual_minimum_uid = 100\n"
                     f"inet_interfaces = {host}\n")
        with open(self.config / "master.cf", "a") as cf:
            cf.write(f"{host}:{port} inet n - n - - smtpd\n")
        # A new listener comes with a reload; another interface needs a restart.
        for command in ("reload",) if host == "127.0.0.1" else ("stop", "start"):
            subprocess.run(["postfix", "-c", str(self.config), command], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_until(lambda: subprocess.run(["ss", "-tln", "sport", f"= :{port}"], capture_output=True,
                                                 text=True).stdout.count(f"{host}:{port}") > 0, 15), self.log()
        self.box = base / "box"

    def maildir(self):
        """The messages delivered so far (email.message.Message objects)."""
        import mailbox
        if not all((self.box / sub).exists() for sub in ("tmp", "new", "cur")):
            return []  # not there yet, or being made
        return list(mailbox.Maildir(str(self.box), create=False))

    def wait_for(self, count, timeout=60.0):
        assert wait_until(lambda: len(self.maildir()) >= count, timeout), self.log()
        return self.maildir()


@contextlib.contextmanager
def maildir_postfix(tmp_path, domains, host="127.0.0.1", port=25):
    """A MaildirPostfix; skipped without root."""
    if os.geteuid() != 0 or os.environ.get("ZINT_ISOLATION") != "namespace":
        pytest.skip("postfix needs root and namespaces of its own")
    mta = MaildirPostfix(domains, host, port)
    try:
        yield mta
    finally:
        mta.stop()
