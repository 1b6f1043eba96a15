"""MessagePack bodies and the image map that carries frames.

Bodies are decoded into plain Python values (dict, list, str, bytes, int, float,
bool, None); a large bin value is a memoryview over the body instead of bytes.
Maps with str keys become dicts (other keys are dropped, a repeated key keeps
its last value); ext values become None. A map tagged
"VTR_Dict_Type": "Image", or one holding the five image keys, becomes a
`WireImage`, whose pixels are turned into a numpy view only when asked for.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Callable

import msgpack
import numpy as np

from .unpack import TextTooLong as _TextTooLong
from .unpack import TooManyValues as _TooManyValues
from .unpack import Truncated, UnpackError, unpack

TAG_KEY = "VTR_Dict_Type"
IMAGE_TAG = "Image"
SHAPE_KEYS = ("width", "height", "channels", "bit_depth", "pixels")
SUPPORTED_CHANNELS = (1, 3, 4)


class MalformedBody(ValueError):
    """The body is not one complete MessagePack value."""


class TooManyValues(MalformedBody):
    """The body holds more values than a request may (see unpack.MAX_VALUES)."""


class TextTooLong(MalformedBody):
    """The body holds a text longer than a request may (see unpack.MAX_TEXT_BYTES)."""


class ImageError(ValueError):
    """An image map that cannot be read as a picture."""


@dataclass
class WireImage:
    """An image map as it arrived; `to_array` validates it."""

    width: Any = 0
    height: Any = 0
    channels: Any = 0
    bit_depth: Any = 0
    pixels: Any = b""
    pix_aspect_ratio: Any = 1.0
    rowbytes: Any = 0
    downsample: Any = 1.0

    @property
    def is_empty(self) -> bool:
        return self.width == 0 or self.height == 0

    def aspect(self) -> float:
        return _as_float(self.pix_aspect_ratio, 1.0)

    def downsample_factor(self) -> float:
        return _as_float(self.downsample, 1.0)

    def to_array(self, name: str = "image", writable: bool = False) -> np.ndarray:
        """The samples as an (height, width, channels) array.

        Byte samples come back as a uint8 view over the received bytes and
        float samples as a float32 view (little-endian on the wire); nothing
        is copied on those paths. The view is read-only unless writable is
        set; then it is writable where the received buffer is, and a copy
        where it is not.
        """
        width = _dimension(self.width, f"{name}.width")
        height = _dimension(self.height, f"{name}.height")
        channels = _dimension(self.channels, f"{name}.channels")
        bit_depth = _dimension(self.bit_depth, f"{name}.bit_depth")
        if channels not in SUPPORTED_CHANNELS:
            raise ImageError(f"{name}.channels is {channels}; expected 1, 3 or 4")
        count = width * height * channels
        pixels = self.pixels
        if bit_depth == 8:
            if not isinstance(pixels, (bytes, bytearray, memoryview)):
                raise ImageError(f"{name}.pixels must be binary for an 8-bit image")
            data = np.frombuffer(pixels, dtype=np.uint8)
            expected_bytes = count
        elif isinstance(pixels, (bytes, bytearray, memoryview)):
            if len(pixels) % 4:
                raise ImageError(
                    f"{name}.pixels holds {len(pixels)} bytes, not a whole number of 32-bit floats"
                )
            data = np.frombuffer(pixels, dtype="<f4")
            expected_bytes = count * 4
        elif isinstance(pixels, list):
            if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in pixels):
                raise ImageError(f"{name}.pixels list must hold only numbers")
            data = np.asarray(pixels, dtype=np.float32)
            expected_bytes = count * 4
        else:
            raise ImageError(f"{name}.pixels must be binary or a list of numbers")
        if data.size != count:
            got = data.size * data.itemsize
            raise ImageError(
                f"{name}.pixels holds {got} bytes; {width}x{height}x{channels} "
                f"at bit depth {bit_depth} needs {expected_bytes}"
            )
        array = data.reshape(height, width, channels)
        if not writable:
            array.flags.writeable = False
        elif not array.flags.writeable:
            array = array.copy()
        return array


def _dimension(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise ImageError(f"{name} must be an integer")
    if not 0 <= value <= 0xFFFF:
        raise ImageError(f"{name} is {value}; expected 0 to 65535")
    return value


def _as_float(value: Any, default: float) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return default
    return float(value)


def _pairs_to_value(pairs: list) -> Any:
    tagged = False
    for key, value in pairs:
        if key == TAG_KEY and isinstance(value, str):
            tagged = value == IMAGE_TAG
            break
    entries = {key: value for key, value in pairs if isinstance(key, str)}
    if tagged or all(key in entries for key in SHAPE_KEYS):
        return WireImage(
            **{field: entries[field] for field in WireImage.__dataclass_fields__ if field in entries}
        )
    return entries


def decode_body(body: Any, on_values: Callable[[int], None] | None = None) -> Any:
    """The first MessagePack value of body (bytes-like); trailing bytes are ignored.

    Large bin values (pixels) are memoryviews over body itself, so body must
    not be changed while the value is in use. `on_values` hears of the values
    as they are built (see unpack.py); what it raises stops the decoding.
    """
    try:
        return unpack(body, _pairs_to_value, on_values=on_values)
    except Truncated as error:
        raise MalformedBody(f"not a complete MessagePack value ({error})") from None
    except _TooManyValues as error:
        raise TooManyValues(f"{error}; frames travel as one bin value each") from None
    except _TextTooLong as error:
        raise TextTooLong(str(error)) from None
    except UnpackError as error:
        raise MalformedBody(f"not valid MessagePack: {error}") from None


def image_map(
    pixels: np.ndarray,
    bit_depth: int,
    pix_aspect_ratio: float = 1.0,
    downsample: float = 1.0,
) -> dict:
    """The image map for an (height, width, channels) array.

    bit_depth 8 sends bytes; any other depth sends little-endian float32.
    The pixel payload is a view over a contiguous array, so packing copies the
    samples exactly once, straight into the body.
    """
    height, width, channels = pixels.shape
    dtype = np.uint8 if bit_depth == 8 else np.dtype("<f4")
    samples = np.ascontiguousarray(pixels, dtype=dtype)
    return {
        TAG_KEY: IMAGE_TAG,
        "width": width,
        "height": height,
        "channels": channels,
        "bit_depth": bit_depth,
        "pix_aspect_ratio": float(pix_aspect_ratio),
        "rowbytes": (width * channels * samples.itemsize) & 0xFFFF,
        "downsample": float(downsample),
        "pixels": memoryview(samples).cast("B"),
    }


def _pack_default(value: Any) -> Any:
    if isinstance(value, WireImage):
        return {TAG_KEY: IMAGE_TAG, **{k: getattr(value, k) for k in WireImage.__dataclass_fields__}}
    if isinstance(value, np.generic):
        return value.item()
    raise TypeError(f"cannot encode {type(value).__name__}")


def encode_body(value: Any) -> bytes:
    return msgpack.packb(value, use_bin_type=True, default=_pack_default)


# Binary values at least this long are not copied into the encoded body.
SEPARATE_BIN_BYTES = 64 * 1024


def encode_pieces(value: Any) -> list:
    """The encoding of value as a list of buffers, for a scatter-gather send.

    The pieces joined are exactly `encode_body(value)`. Large binary values
    (frames' pixels) are pieces of their own, the caller's buffers themselves,
    so the samples go from the answer to the socket without a copy.
    """
    packer = msgpack.Packer(use_bin_type=True, default=_pack_default, autoreset=False)
    pieces: list = []
    _encode_into(value, packer, pieces)
    pieces.append(packer.bytes())
    return [piece for piece in pieces if len(piece)]


def _encode_into(item: Any, packer: msgpack.Packer, pieces: list) -> None:
    # A plain function, not a closure over pieces: a recursive closure is a
    # reference cycle, and it would keep the frame's buffer busy until the
    # garbage collector ran.
    if isinstance(item, WireImage):
        item = _pack_default(item)
    if type(item) is dict:
        packer.pack_map_header(len(item))
        for key, entry in item.items():
            packer.pack(key)
            _encode_into(entry, packer, pieces)
    elif type(item) in (list, tuple):
        packer.pack_array_header(len(item))
        for entry in item:
            _encode_into(entry, packer, pieces)
    elif isinstance(item, (bytes, bytearray, memoryview)) and _byte_length(item) >= SEPARATE_BIN_BYTES:
        view = memoryview(item).cast("B")
        pieces.append(packer.bytes() + _bin_header(len(view)))
        packer.reset()
        pieces.append(view)
    else:
        packer.pack(item)


def _byte_length(buffer: Any) -> int:
    return buffer.nbytes if isinstance(buffer, memoryview) else len(buffer)


def _bin_header(length: int) -> bytes:
    if length < 1 << 8:
        return b"\xc4" + length.to_bytes(1, "big")
    if length < 1 << 16:
        return b"\xc5" + length.to_bytes(2, "big")
    if length < 1 << 32:
        return b"\xc6" + length.to_bytes(4, "big")
    raise ValueError(f"a binary value of {length} bytes is too long for MessagePack")
