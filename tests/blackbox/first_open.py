"""Calls a function on each file of a directory as it is first opened, before
the opener gets it (fanotify permission events).

A watch on renames (inotify) learns a file's name after the fact: a program
that takes the file at once (quib's inbound mail router) may have consumed it
before a busy test process looks. Here the opener waits until the function
returned, so a hard link made by it always catches the file whole. (The
kernel's file of the event cannot be linked: it is not on the opener's mount.)

Needs root and a kernel with fanotify permission events; FirstOpen.start()
returns None where they cannot be had, and the caller keeps to its rename
watch alone.
"""

import ctypes
import os
import select
import struct
import threading

_FAN_CLOEXEC = 0x1
_FAN_CLASS_CONTENT = 0x4
_FAN_MARK_ADD = 0x1
_FAN_OPEN_PERM = 0x00010000
_FAN_EVENT_ON_CHILD = 0x08000000
_FAN_ALLOW = 0x1
_AT_FDCWD = -100
_EVENT = struct.Struct("<IBBHQii")  # fanotify_event_metadata
_RESPONSE = struct.Struct("<iI")    # fanotify_response


class FirstOpen:
    def __init__(self, fan, directory, on_open):
        self._fan = fan
        self._directory = str(directory)
        self._on_open = on_open
        self._stop_r, self._stop_w = os.pipe()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @classmethod
    def start(cls, directory, on_open):
        """on_open(path) for each file opened in directory, while the opener
        waits (so the file is still there under its name); None when the
        kernel or our rights give no permission events."""
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64,
                                           ctypes.c_int, ctypes.c_char_p]
            fan = libc.fanotify_init(_FAN_CLOEXEC | _FAN_CLASS_CONTENT, os.O_RDONLY | os.O_CLOEXEC)
        except (OSError, AttributeError):
            return None
        if fan < 0:
            return None
        if libc.fanotify_mark(fan, _FAN_MARK_ADD, _FAN_OPEN_PERM | _FAN_EVENT_ON_CHILD,
                              _AT_FDCWD, os.fsencode(directory)) != 0:
            os.close(fan)
            return None
        return cls(fan, directory, on_open)

    def _serve(self):
        while True:
            ready, _, _ = select.select([self._fan, self._stop_r], [], [])
            if self._stop_r in ready:
                return
            data = os.read(self._fan, 64 * _EVENT.size)
            at = 0
            while at + _EVENT.size <= len(data):
                length, _, _, _, mask, fd, _ = _EVENT.unpack_from(data, at)
                at += max(length, _EVENT.size)
                if fd < 0:
                    continue
                try:
                    path = os.readlink(f"/proc/self/fd/{fd}")
                    if os.path.dirname(path) == self._directory:
                        self._on_open(path)
                except OSError:
                    pass
                finally:
                    # Whatever happened above, the opener goes on.
                    if mask & _FAN_OPEN_PERM:
                        os.write(self._fan, _RESPONSE.pack(fd, _FAN_ALLOW))
                    os.close(fd)

    def stop(self):
        os.write(self._stop_w, b"x")
        self._thread.join(10)
        # Closing the group lets any open still waiting go on.
        os.close(self._fan)
        os.close(self._stop_r)
        os.close(self._stop_w)
