"""A disk that forgets what was not flushed, for power-cut tests.

tools/powercut/powercut_fs serves one image file over FUSE and keeps every
write in memory until the image is flushed; SIGUSR1 drops the unflushed
writes and fails everything after (the cut). A loop device on that image
carries an ext4 file system with its journal, so every flush the programs
make (fdatasync, fsync, syncfs) and ext4's own journal commits reach the
layer as a flush of the image. After a cut, PowerCutDisk.remount() brings
the same image up again as a restarted machine would (ext4 replays its
journal). Needs root, /dev/fuse and /dev/loop-control (scripts/isolated
passes both in); everything is mounted in the caller's mount namespace.
"""

import contextlib
import fcntl
import os
import pathlib
import signal
import subprocess
import time

from benchlib import BIN, fail, note

LOOP_CTL_GET_FREE = 0x4C82
LOOP_MAJOR = 7


def available():
    """Why a power-cut run cannot be made here, or None when it can."""
    if os.geteuid() != 0:
        return "needs root"
    for device in ("/dev/fuse", "/dev/loop-control"):
        if not os.path.exists(device):
            return f"no {device}"
    if not (BIN / "powercut_fs").exists():
        return "powercut_fs was not built (libfuse3-dev missing)"
    return None


def free_loop_device():
    """The path of a free loop device; its node is made when the isolated
    /dev lacks it."""
    with open("/dev/loop-control", "rb") as control:
        number = fcntl.ioctl(control, LOOP_CTL_GET_FREE)
    path = f"/dev/loop{number}"
    if not os.path.exists(path):
        os.mknod(path, 0o660 | 0o060000, os.makedev(LOOP_MAJOR, number))
    return path


class PowerCutDisk:
    """An ext4 file system on the power-cut layer under base; mount() makes
    it (the first time with mkfs) and yields its mount point (base/fs, or
    the existing directory mount_point)."""

    def __init__(self, base, size="1G", mount_point=None):
        self.base = pathlib.Path(base)
        self.backing = self.base / "backing"
        self.layer_mount = self.base / "layer"
        self.mount_point = pathlib.Path(mount_point) if mount_point else self.base / "fs"
        for path in (self.backing, self.layer_mount, self.mount_point):
            path.mkdir(parents=True, exist_ok=True)
        self.image = self.backing / "disk.img"
        subprocess.run(["truncate", "-s", size, str(self.image)], check=True)
        self.layer = None
        self.loop = None
        self.formatted = False
        self.layer_log = open(self.base / "layer.log", "ab")

    def mount(self):
        self.layer = subprocess.Popen([str(BIN / "powercut_fs"), str(self.backing),
                                       str(self.layer_mount)],
                                      stdout=self.layer_log, stderr=self.layer_log)
        deadline = time.monotonic() + 10
        while not (self.layer_mount / "disk.img").exists():
            if time.monotonic() > deadline or self.layer.poll() is not None:
                fail("powercut_fs did not mount")
            time.sleep(0.02)
        for attempt in range(20):
            self.loop = free_loop_device()
            done = subprocess.run(["losetup", self.loop, str(self.layer_mount / "disk.img")],
                                  capture_output=True, text=True)
            if done.returncode == 0:
                break
            time.sleep(0.05)  # taken meanwhile by another run: the next free one
        else:
            fail(f"no loop device: {done.stderr}")
        if not self.formatted:
            subprocess.run(["mkfs.ext4", "-q", "-F", "-O", "has_journal", self.loop], check=True)
            self.formatted = True
        subprocess.run(["mount", "-t", "ext4", self.loop, str(self.mount_point)], check=True)
        return self.mount_point

    def cut(self):
        """The power cut: what was not flushed is gone from this moment."""
        self.layer.send_signal(signal.SIGUSR1)
        time.sleep(0.05)

    def unmount(self):
        """After a cut (or at the end): unmounts everything; the layer ends."""
        if self.loop:
            subprocess.run(["umount", str(self.mount_point)], capture_output=True)
            subprocess.run(["losetup", "-d", self.loop], capture_output=True)
            self.loop = None
        if self.layer:
            subprocess.run(["fusermount3", "-u", str(self.layer_mount)], capture_output=True)
            try:
                self.layer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.layer.kill()
                self.layer.wait()
            self.layer = None

    def remount(self):
        self.unmount()
        return self.mount()

    def close(self):
        with contextlib.suppress(Exception):
            self.unmount()
        self.layer_log.close()
