"""Receive buffers for request bodies, reused once nothing refers to them.

A frame's pixels stay in the buffer its body was read into (the decoder lends
large bin values, and the render function may draw into them and answer with
them), so a buffer is busy for as long as any view of it lives: from the read
through the job to the answer's send. Fresh frame-sized memory is expensive
on a virtual machine (every first touch of a page faults), so large buffers
are kept and handed out again once they are free.

"Free" is read from the buffer's reference count: every memoryview or numpy
array over a buffer holds a reference to it, and the pool's own references
are known (measured once by the same code path, below). This is specific to
CPython, like the interpreter the engine runs on.

A buffer is not filled before the body arrives: large ones are anonymous
mappings, whose pages the system provides as the bytes are written, so a
client that announces a gigabyte and sends a few bytes costs a few pages.
What the bodies being received hold at once is capped (`ReceiveBudget`),
counted as the bytes arrive.
"""

from __future__ import annotations

import mmap
import os
import sys
import threading

# Bodies below this are fresh each time: they are cheap, and the decoder
# copies every value out of them.
POOLED_BYTES = 64 * 1024
KEPT_BUFFERS = 8
KEPT_BYTES = 1 << 29


def _references(buffer: object) -> int:
    return sys.getrefcount(buffer)


def _reference_counts(kept: list) -> list[int]:
    return [_references(buffer) for buffer in kept]


def _fresh(length: int) -> mmap.mmap:
    if os.name == "posix":
        return mmap.mmap(-1, length, flags=mmap.MAP_PRIVATE)
    return mmap.mmap(-1, length)


# What `_reference_counts` reports for a buffer that only the pool holds.
_FREE = _reference_counts([bytearray(1)])[0]


class BodyBuffers:
    def __init__(self, kept_buffers: int = KEPT_BUFFERS, kept_bytes: int = KEPT_BYTES) -> None:
        self._kept: list[bytearray | mmap.mmap] = []
        self._lock = threading.Lock()
        self._kept_buffers = kept_buffers
        self._kept_bytes = kept_bytes

    def take(self, length: int) -> bytearray | mmap.mmap:
        """A buffer of at least length bytes that nothing else refers to.

        Large ones are mappings whose pages come as they are written.
        """
        if length < POOLED_BYTES:
            return bytearray(length)
        with self._lock:
            counts = _reference_counts(self._kept)
            free = [i for i, count in enumerate(counts) if count == _FREE]
            fitting = [i for i in free if len(self._kept[i]) >= length]
            if fitting:
                return self._kept[min(fitting, key=lambda i: len(self._kept[i]))]
            # Nothing free is big enough: a free smaller one makes room.
            if free and len(self._kept) >= self._kept_buffers:
                del self._kept[max(free, key=lambda i: len(self._kept[i]))]
            buffer = _fresh(length)
            if (len(self._kept) < self._kept_buffers
                    and sum(map(len, self._kept)) + length <= self._kept_bytes):
                self._kept.append(buffer)
            return buffer

    def kept(self) -> int:
        with self._lock:
            return len(self._kept)


class ReceiveBudget:
    """The bytes that the bodies being received and answered hold at once.

    Charged as the bytes arrive, not as they are announced: an announcement
    costs nothing, and a client that announces much and sends little cannot
    keep the others' bodies out. `small_room` bytes beyond the limit are
    kept for small requests, which large bodies never take.
    """

    def __init__(self, limit: int, small_room: int = 0) -> None:
        self.limit = limit
        self.small_room = small_room
        self._used = 0
        self._lock = threading.Lock()

    def charge(self, count: int, small: bool = False) -> bool:
        """Takes count bytes; False, taking nothing, when they would pass the
        limit (for a small request, the limit and the room kept for them)."""
        with self._lock:
            if self._used + count > self.limit + (self.small_room if small else 0):
                return False
            self._used += count
            return True

    def release(self, count: int) -> None:
        with self._lock:
            self._used -= count

    def used(self) -> int:
        with self._lock:
            return self._used
