"""A MessagePack reader that lends large binary values instead of copying them.

A request body holds a frame's pixels as one large bin value. msgpack's own
unpacker copies every bin into a new bytes object: for a 1080p frame that is
6 MB of fresh memory per request, and on a virtual machine the first touch of
fresh pages costs more than the copy itself. Here a bin of `LENT_BIN_BYTES` or
more comes back as a memoryview slice of the body, so the pixels stay where
they were received; smaller ones are copied into bytes. The rest of a request
is a few dozen small values, which a plain Python reader handles in tens of
microseconds.

Maps come back through `pairs_hook` (a list of (key, value) pairs), ext values
as None. Any body that is not one complete value raises `UnpackError`.

A value takes at least one byte of the body but becomes a Python object of
tens of bytes (an empty map: about 80), so the values of one body are
counted: beyond `MAX_VALUES` the body is refused (`TooManyValues`), before
the container that would pass the limit is built, and `on_values` hears of
every `VALUES_PER_REPORT` of them, so that a caller can count what the values
hold while they are built and stop (by raising) when that is too much.
"""

from __future__ import annotations

import struct
from typing import Any, Callable

# A real request nests five levels deep; a hostile one gets no deeper than this.
MAX_DEPTH = 64
LENT_BIN_BYTES = 64 * 1024
# A request holds a few dozen values: frames travel as one bin value each.
# This many take at most a few tens of megabytes as Python objects.
MAX_VALUES = 1 << 18
VALUES_PER_REPORT = 4096
# The longest text a request may hold: names and ids take a few dozen bytes,
# and a text is copied (escaped, quoted) several times over on its way to
# an error or a log line.
MAX_TEXT_BYTES = 1 << 20

_U8, _U16, _U32, _U64 = (struct.Struct(f">{c}") for c in "BHIQ")
_I8, _I16, _I32, _I64 = (struct.Struct(f">{c}") for c in "bhiq")
_F32, _F64 = struct.Struct(">f"), struct.Struct(">d")


class UnpackError(ValueError):
    """The body is not one complete MessagePack value."""


class Truncated(UnpackError):
    pass


class TooManyValues(UnpackError):
    """The body holds more values than one request may."""


class TextTooLong(UnpackError):
    """The body holds a text longer than a request may."""


def unpack(
    body: Any,
    pairs_hook: Callable[[list], Any],
    max_values: int = MAX_VALUES,
    on_values: Callable[[int], None] | None = None,
) -> Any:
    """The first value of body (bytes-like); trailing bytes are ignored."""
    data = memoryview(body)
    if data.format != "B" or data.ndim != 1:
        data = data.cast("B")
    try:
        value, _end = _Reader(data, pairs_hook, max_values, on_values).value(0, 0)
    except (IndexError, struct.error):
        raise Truncated("the body ends inside a value") from None
    return value


class _Reader:
    __slots__ = ("data", "size", "pairs_hook", "max_values", "values_left", "on_values", "next_report")

    def __init__(
        self,
        data: memoryview,
        pairs_hook: Callable[[list], Any],
        max_values: int,
        on_values: Callable[[int], None] | None,
    ) -> None:
        self.data = data
        self.size = len(data)
        self.pairs_hook = pairs_hook
        self.max_values = max_values
        self.values_left = max_values
        self.on_values = on_values
        self.next_report = max_values - VALUES_PER_REPORT if on_values else -1

    def _span(self, pos: int, length: int) -> int:
        end = pos + length
        if end > self.size:
            raise Truncated(f"a value of {length} bytes with {self.size - pos} left")
        return end

    def _count(self, pos: int, count: int, kind: str, per_entry: int) -> None:
        # Every entry takes at least one byte, so a count the body cannot hold
        # is refused before anything is read; so is one that would pass the
        # values a body may hold.
        if count * per_entry > self.size - pos:
            raise Truncated(f"{kind} of {count} entries with {self.size - pos} bytes left")
        if count * per_entry > self.values_left:
            self._too_many()

    def _too_many(self) -> None:
        raise TooManyValues(f"more than {self.max_values} values in one request")

    def value(self, pos: int, depth: int) -> tuple[Any, int]:
        self.values_left -= 1
        if self.values_left <= self.next_report:
            if self.values_left < 0:
                self._too_many()
            self.next_report = max(self.next_report - VALUES_PER_REPORT, -1)
            self.on_values(VALUES_PER_REPORT)
        data = self.data
        first = data[pos]
        pos += 1
        if first <= 0x7F:
            return first, pos
        if first >= 0xE0:
            return first - 0x100, pos
        if first >= 0xA0:
            if first <= 0xBF:
                return self._str(pos, first & 0x1F)
        elif first >= 0x90:
            return self._array(pos, first & 0x0F, depth)
        elif first >= 0x80:
            return self._map(pos, first & 0x0F, depth)
        if first == 0xC0:
            return None, pos
        if first == 0xC2:
            return False, pos
        if first == 0xC3:
            return True, pos
        if first == 0xC1:
            raise UnpackError("reserved byte 0xc1")
        if 0xC4 <= first <= 0xC6:
            length_struct = (_U8, _U16, _U32)[first - 0xC4]
            length = length_struct.unpack_from(data, pos)[0]
            return self._bin(pos + length_struct.size, length)
        if 0xC7 <= first <= 0xC9:
            length_struct = (_U8, _U16, _U32)[first - 0xC7]
            length = length_struct.unpack_from(data, pos)[0]
            # the type byte, then the data; ext values carry nothing we read
            return None, self._span(pos + length_struct.size + 1, length)
        if first == 0xCA:
            return _F32.unpack_from(data, pos)[0], pos + 4
        if first == 0xCB:
            return _F64.unpack_from(data, pos)[0], pos + 8
        if 0xCC <= first <= 0xD3:
            number = (_U8, _U16, _U32, _U64, _I8, _I16, _I32, _I64)[first - 0xCC]
            return number.unpack_from(data, pos)[0], pos + number.size
        if 0xD4 <= first <= 0xD8:
            return None, self._span(pos + 1, 1 << (first - 0xD4))
        if 0xD9 <= first <= 0xDB:
            length_struct = (_U8, _U16, _U32)[first - 0xD9]
            return self._str(pos + length_struct.size, length_struct.unpack_from(data, pos)[0])
        if first == 0xDC or first == 0xDD:
            length_struct = _U16 if first == 0xDC else _U32
            count = length_struct.unpack_from(data, pos)[0]
            return self._array(pos + length_struct.size, count, depth)
        # 0xDE, 0xDF: the last two codes
        length_struct = _U16 if first == 0xDE else _U32
        count = length_struct.unpack_from(data, pos)[0]
        return self._map(pos + length_struct.size, count, depth)

    def _str(self, pos: int, length: int) -> tuple[str, int]:
        end = self._span(pos, length)
        if length > MAX_TEXT_BYTES:
            raise TextTooLong(f"a text of {length} bytes; at most {MAX_TEXT_BYTES} in a request")
        try:
            return str(self.data[pos:end], "utf-8"), end
        except UnicodeDecodeError:
            raise UnpackError("str is not valid UTF-8") from None

    def _bin(self, pos: int, length: int) -> tuple[Any, int]:
        end = self._span(pos, length)
        piece = self.data[pos:end]
        return (piece if length >= LENT_BIN_BYTES else piece.tobytes()), end

    def _array(self, pos: int, count: int, depth: int) -> tuple[list, int]:
        if depth >= MAX_DEPTH:
            raise UnpackError("nested too deeply")
        self._count(pos, count, "an array", 1)
        items = []
        for _ in range(count):
            item, pos = self.value(pos, depth + 1)
            items.append(item)
        return items, pos

    def _map(self, pos: int, count: int, depth: int) -> tuple[Any, int]:
        if depth >= MAX_DEPTH:
            raise UnpackError("nested too deeply")
        self._count(pos, count, "a map", 2)
        pairs = []
        for _ in range(count):
            key, pos = self.value(pos, depth + 1)
            entry, pos = self.value(pos, depth + 1)
            pairs.append((key, entry))
        return self.pairs_hook(pairs), pos
