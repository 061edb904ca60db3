"""Crash safety of the main road: web submissions queued and sent over an
SMPP connection to a sink SMSC (tools/node/bench_sink.js, on the npm smpp
package), the gateway killed with SIGKILL while clients submit and the
connection sends, then started again on the same data directory. Every
message whose request got a success answer must reach the sink; only
submits that were in flight at the kill may reach it twice.

A shorter form of bench/crash: a few hundred messages and one kill."""

import pathlib
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest

from conftest import SOURCE, free_port, need_node_package, wait_or_kill, wait_until

SINK = SOURCE / "tools" / "node" / "bench_sink.js"
MESSAGES = 400
CLIENTS = 8
WINDOW = 10


class Sink:
    """bench_sink.js on a free loopback port."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", str(SINK), "--port", "0"], cwd=SINK.parent,
                                     text=True, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.lock = threading.Lock()
        line = self.proc.stdout.readline()
        assert line.startswith("listening port="), line
        self.port = int(line.split("=", 1)[1])

    def ask(self, line):
        with self.lock:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            return self.proc.stdout.readline().split()

    def stats(self, prefix):
        words = self.ask(f"stats prefix={prefix}")
        return {k: float(v) for k, v in (w.split("=", 1) for w in words[1:])}

    def counts(self, path, prefix):
        self.ask(f"dump path={path}")
        out = {}
        for line in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
            count, _, text = line.partition(" ")
            if text.startswith(prefix):
                out[text] = int(count)
        return out

    def close(self):
        self.proc.stdin.close()
        wait_or_kill(self.proc, 10)


@pytest.fixture
def sink():
    need_node_package("smpp")
    s = Sink()
    yield s
    s.close()


class Clients:
    """CLIENTS threads that submit until count requests got a success answer,
    each client pausing between its requests; every attempt carries a text of
    its own (and query, further parameters). A failed attempt (the gateway is
    down) is tried again with a new text after a short pause."""

    def __init__(self, port, prefix, count, pause, query=""):
        self.port, self.prefix, self.pause, self.query = port, prefix, pause, query
        self.lock = threading.Lock()
        self.next_text = 0
        self.slots = count
        self.answered = []
        self.failures = 0
        self.threads = [threading.Thread(target=self._run, args=(c,)) for c in range(CLIENTS)]
        for t in self.threads:
            t.start()

    def _take(self, what):
        with self.lock:
            if what == "slot":
                if self.slots == 0:
                    return None
                self.slots -= 1
                return True
            self.next_text += 1
            return f"{self.prefix}{self.next_text:06d}"

    def _run(self, client):
        while self._take("slot"):
            while True:
                text = self._take("text")
                url = (f"http://127.0.0.1:{self.port}/?PhoneNumber=4477009000{client}"
                       f"&Text={text}{self.query}")
                try:
                    with urllib.request.urlopen(url, timeout=30) as reply:
                        if reply.status == 200 and b"Message Submitted" in reply.read():
                            with self.lock:
                                self.answered.append(text)
                            break
                except (urllib.error.URLError, ConnectionError, OSError):
                    pass
                with self.lock:
                    self.failures += 1
                time.sleep(0.01)
            time.sleep(self.pause)

    def running(self):
        return any(t.is_alive() for t in self.threads)

    def join(self):
        for t in self.threads:
            t.join(timeout=300)


def settings(web_port, smsc_port):
    name = f"SMPP - 127.0.0.1:{smsc_port}"
    return {"ORVIK": {"WebPort": str(web_port), "Modem1": name, "InitRetryDelay": "1"},
            name: {"UserName": "bench", "Password": "bench", "WindowSize": str(WINDOW)}}


def test_no_answered_message_is_lost_when_the_gateway_is_killed(start_orviks, data_dir, sink,
                                                                tmp_path):
    web_port = free_port()
    ini = settings(web_port, sink.port)
    gateway = start_orviks(orvik=ini, web_port=web_port)
    assert wait_until(lambda: sink.stats("w")["binds"] >= 1, 30), "no bind at the sink"

    # A few messages first, so that the connection has sent before the load.
    warm = Clients(web_port, "w", 20, 0)
    warm.join()
    assert wait_until(lambda: sink.stats("w")["distinct"] >= 20, 60)

    # The load, paced (about 160 requests a second) so that it still runs
    # while the connection sends, which it does after its wait between passes.
    load = Clients(web_port, "m", MESSAGES, 0.05)
    assert wait_until(lambda: sink.stats("m")["submits"] > 0 or not load.running(), 60)
    assert load.running(), "the load ended before the connection sent any of it"
    gateway.send_signal(signal.SIGKILL)
    gateway.wait_exit(10)

    start_orviks(orvik=ini, web_port=web_port)
    load.join()
    assert len(load.answered) == MESSAGES and not load.running()

    wanted = set(load.answered)
    assert wait_until(lambda: sink.stats("m")["distinct"] >= len(wanted), 120)
    counts = sink.counts(tmp_path / "sink.txt", "m")
    lost = sorted(wanted - set(counts))
    assert lost == [], f"{len(lost)} answered messages never reached the SMSC: {lost[:10]}"
    # Only what was in flight at the kill may go out again: the window of
    # submits awaiting their answers and the one answer being settled.
    twice = [t for t, n in counts.items() if n > 1]
    assert len(twice) <= WINDOW + 1, twice
    assert all(n <= 2 for n in counts.values())
