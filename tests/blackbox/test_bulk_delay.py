"""Bulk jobs and the delay queue, as the running gateway handles them.

A bulk job is a directory under BULKQ with bodies M<n>.REQ and recipient
lists R<n>.BLK; the gateway's bulk threads expand it into Q/####hhhh/ and
delete it. Delayed messages wait in Q/DELAYQ/<yyyymmdd>/<hhmm>/ until their
minute. No connection is configured, so released files stay in Q/ for the
test to read.
"""

import datetime
import fcntl
import os

from conftest import wait_until

BODY1 = b"[SMS]\r\nData=one\r\n"
BODY2 = b"[SMS]\r\nData=two"  # no line end: one is added before the recipient


def write(path, data=b""):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def publish(path, data):
    """Writes a file under a temporary name first, as the gateway's writers do."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(".tmp-" + path.name)
    temporary.write_bytes(data)
    os.rename(temporary, path)


def publish_job(job, body, recipients):
    """A bulk job whose recipient list appears last, complete."""
    write(job / "M1.REQ", body)
    publish(job / "R0000001.BLK", recipients)


def output_queues(data_dir):
    q = data_dir / "Q"
    return sorted(p for p in q.iterdir() if p.is_dir() and p.name.startswith("####")) \
        if q.exists() else []


def queued(data_dir):
    """{file name: bytes} of every file in the output queues."""
    return {f.name: f.read_bytes() for d in output_queues(data_dir) for f in d.iterdir()}


def minute_dir(data_dir, when, sub=""):
    path = data_dir / "Q" / "DELAYQ" / when.strftime("%Y%m%d") / when.strftime("%H%M")
    return path / sub if sub else path


def test_job_expands_into_queue_files_and_is_deleted(start_orviks, data_dir):
    job = data_dir / "BULKQ" / "JOB1"
    write(job / "M1.REQ", BODY1)
    write(job / "M2.REQ", BODY2)
    write(job / "M4.REQ", b"[SMS]\r\nData=four\r\n")  # after a gap: not a body
    write(job / "R0000001.BLK",
          b"SAR-4711-1f-2-@@CTR@@.req=4711;fast\r\nA@@CTR@@.REQ= 4712\r\n"
          b"../evil@@CTR@@.REQ=4713\r\n")
    start_orviks()

    assert wait_until(lambda: not job.exists(), timeout=20)
    files = queued(data_dir)
    assert sorted(files) == ["A1.REQ", "A2.REQ", "SAR-4711-1f-2-1.req", "SAR-4711-1f-2-2.req"]
    assert files["SAR-4711-1f-2-1.req"] == BODY1 + b"PhoneNumber=4711\r\nSMSCRoute=fast\r\n"
    assert files["SAR-4711-1f-2-2.req"] == BODY2 + b"\r\nPhoneNumber=4711\r\nSMSCRoute=fast\r\n"
    assert files["A2.REQ"] == BODY2 + b"\r\nPhoneNumber=4712\r\n"
    assert len(output_queues(data_dir)) == 1
    assert not list(data_dir.rglob("evil*"))


def test_job_waits_for_its_writer_and_its_start_time(start_orviks, data_dir):
    held = data_dir / "BULKQ" / "HELD"
    write(held / "M1.REQ", BODY1)
    write(held / "R0000001.BLK", b"H.REQ=1\r\n")
    later = data_dir / "BULKQ" / "LATER"
    write(later / "M1.REQ", BODY1)
    write(later / "R0000001.BLK", b"L.REQ=2\r\n")
    tomorrow = datetime.datetime.now() + datetime.timedelta(days=1)
    write(later / f"QDelay-{tomorrow:%Y%m%d%H%M}.FLG")
    due = data_dir / "BULKQ" / "DUE"
    write(due / "M1.REQ", BODY1)
    write(due / "R0000001.BLK", b"D.REQ=3\r\n")
    write(due / "QDelay-202001010000.FLG")

    build = open(held / "BUILD.LCK", "wb")
    fcntl.lockf(build, fcntl.LOCK_EX | fcntl.LOCK_NB)
    try:
        start_orviks()
        assert wait_until(lambda: not due.exists(), timeout=20)
        # Jobs published one after the other, each expanded: later scans of
        # the bulk threads, which pass the held and the later job every time.
        for name in ("NEXT", "LAST"):
            job = data_dir / "BULKQ" / name
            publish_job(job, BODY1, f"{name[0]}.REQ=4\r\n".encode())
            assert wait_until(lambda: not job.exists(), timeout=20)
        assert (held / "R0000001.BLK").exists()
        assert not (held / "LOCK.LCK").exists()
        assert (later / "R0000001.BLK").exists()
        assert not (later / "LOCK.LCK").exists()
        assert sorted(queued(data_dir)) == ["D.REQ", "L.REQ", "N.REQ"]
    finally:
        # The writer finishes: removes its lock file while holding it.
        os.unlink(held / "BUILD.LCK")
        build.close()
    assert wait_until(lambda: not held.exists(), timeout=20)
    assert sorted(queued(data_dir)) == ["D.REQ", "H.REQ", "L.REQ", "N.REQ"]


def test_lists_are_expanded_at_the_pace_of_the_queue(start_orviks, data_dir):
    job = data_dir / "BULKQ" / "PACED"
    write(job / "M1.REQ", BODY1)
    write(job / "R0000001.BLK", b"A.REQ=1\r\nB.REQ=2\r\nC.REQ=3\r\n")
    write(job / "R0000002.BLK", b"D.REQ=4\r\n")
    gateway = start_orviks(orvik={"ORVIK": {"MaxQDirEntries": "4"}})  # pace: fewer than 2 files

    assert wait_until(lambda: len(queued(data_dir)) == 3, timeout=20)
    gateway.wait_for("Waiting on q directory")  # the expansion waits for the queue
    assert sorted(queued(data_dir)) == ["A.REQ", "B.REQ", "C.REQ"]
    assert (job / "R0000002.BLK").exists()

    first = output_queues(data_dir)[0]
    (first / "A.REQ").unlink()
    (first / "B.REQ").unlink()
    assert wait_until(lambda: not job.exists(), timeout=20)
    assert sorted(queued(data_dir)) == ["C.REQ", "D.REQ"]
    assert len(output_queues(data_dir)) == 2


def test_delayed_files_are_released_into_their_sub_queues(start_orviks, data_dir):
    yesterday = datetime.datetime.now() - datetime.timedelta(days=1)
    tomorrow = datetime.datetime.now() + datetime.timedelta(days=1)
    write(minute_dir(data_dir, yesterday) / "a.REQ", b"a")
    write(minute_dir(data_dir, yesterday, "RT_-_fast_-_") / "b.REQ", b"b")
    write(minute_dir(data_dir, yesterday, "alice/###0002") / "c.REQ", b"c")
    write(minute_dir(data_dir, tomorrow) / "d.REQ", b"d")
    odd = data_dir / "Q" / "DELAYQ" / yesterday.strftime("%Y-%m-%d") / "1200" / "e.REQ"
    write(odd, b"e")
    # A delayed file whose name is already live stays where it is.
    write(data_dir / "Q" / "x.REQ", b"live")
    write(minute_dir(data_dir, yesterday) / "x.REQ", b"delayed")
    start_orviks()

    q = data_dir / "Q"
    assert wait_until(lambda: (q / "alice" / "###0002" / "c.REQ").exists(), timeout=20)
    assert wait_until(lambda: (q / "a.REQ").exists() and (q / "RT_-_fast_-_" / "b.REQ").exists())
    assert (q / "RT_-_fast_-_" / "b.REQ").read_bytes() == b"b"
    # The emptied folders go after their files.
    assert wait_until(lambda: not (minute_dir(data_dir, yesterday) / "RT_-_fast_-_").exists())
    assert wait_until(lambda: not (minute_dir(data_dir, yesterday) / "alice").exists())

    # A file delayed to the same minute, released: a later pass, which also
    # met x.REQ, tomorrow's d.REQ and the odd folder.
    publish(minute_dir(data_dir, yesterday) / "y.REQ", b"y")
    assert wait_until(lambda: (q / "y.REQ").exists())
    assert (q / "x.REQ").read_bytes() == b"live"
    assert (minute_dir(data_dir, yesterday) / "x.REQ").read_bytes() == b"delayed"
    assert (minute_dir(data_dir, tomorrow) / "d.REQ").exists()
    assert odd.exists()

    # Once the live one is gone the delayed one follows, and its directories go.
    (q / "x.REQ").unlink()
    assert wait_until(lambda: (q / "x.REQ").exists())
    assert (q / "x.REQ").read_bytes() == b"delayed"
    assert wait_until(lambda: not minute_dir(data_dir, yesterday).parent.exists())
