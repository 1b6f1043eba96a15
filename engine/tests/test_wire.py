"""MessagePack bodies and image maps, byte for byte."""

import msgpack
import numpy as np
import pytest

from vantir.wire import (
    ImageError, MalformedBody, WireImage, decode_body, encode_body, encode_pieces, image_map,
)


def test_image_map_bytes_for_an_8bit_pixel():
    body = encode_body(image_map(np.array([[[1, 2, 3]]], np.uint8), 8, 2.0, 0.5))
    expected = (
        b"\x89"
        b"\xadVTR_Dict_Type\xa5Image"
        b"\xa5width\x01\xa6height\x01\xa8channels\x03\xa9bit_depth\x08"
        b"\xb0pix_aspect_ratio\xcb\x40\x00\x00\x00\x00\x00\x00\x00"
        b"\xa8rowbytes\x03"
        b"\xaadownsample\xcb\x3f\xe0\x00\x00\x00\x00\x00\x00"
        b"\xa6pixels\xc4\x03\x01\x02\x03"
    )
    assert body == expected


@pytest.mark.parametrize("bit_depth", [16, 32, 0])
def test_float_images_travel_as_little_endian_float32_bin(bit_depth):
    pixels = np.array([[[0.0, 0.5, 1.0], [-1.0, 2.5, 0.25]]], np.float32)
    answer = msgpack.unpackb(encode_body(image_map(pixels, bit_depth)), raw=False)
    assert answer["bit_depth"] == bit_depth
    assert answer["rowbytes"] == 2 * 3 * 4
    assert answer["pixels"] == pixels.astype("<f4").tobytes()
    assert answer["pixels"][4:8] == b"\x00\x00\x00\x3f"  # 0.5, lowest byte first
    back = decode_body(encode_body(image_map(pixels, bit_depth))).to_array()
    assert back.dtype == np.float32 and np.array_equal(back, pixels)


def test_rowbytes_keeps_its_low_16_bits():
    wide = np.zeros((1, 5462, 3), np.float32)  # 65544 bytes a row
    assert image_map(wide, 32)["rowbytes"] == 65544 - 65536


def pack(value) -> bytes:
    return msgpack.packb(value, use_bin_type=True)


@pytest.mark.parametrize(
    "body, expected",
    [
        (pack({"a": 1.5, "b": [1, None, True]}), {"a": 1.5, "b": [1, None, True]}),
        (b"\x82\x01\x02\xa1x\x03", {"x": 3}),  # non-text keys are dropped
        (b"\x82\x91\x01\x02\xa1x\x03", {"x": 3}),  # even unhashable ones
        (b"\x82\xa1x\x01\xa1x\x02", {"x": 2}),  # a repeated key keeps the last value
        (b"\x81\xa1e\xd4\x01\x02", {"e": None}),  # ext becomes None
        (pack({"a": 1}) + b"\xc1\xc1", {"a": 1}),  # bytes after the first value are ignored
        (pack({"VTR_Dict_Type": "Other", "w": 1}), {"VTR_Dict_Type": "Other", "w": 1}),
        (pack({"p": b"\x00\x01"}), {"p": b"\x00\x01"}),
    ],
)
def test_decode_plain_values(body, expected):
    assert decode_body(body) == expected


@pytest.mark.parametrize(
    "entries, expected",
    [
        # tagged: missing fields take the defaults
        ({"VTR_Dict_Type": "Image", "width": 4}, WireImage(width=4)),
        # untagged but shaped like an image; extra keys are dropped
        (
            {"width": 1, "height": 1, "channels": 3, "bit_depth": 8, "pixels": b"abc", "name": "x"},
            WireImage(1, 1, 3, 8, b"abc"),
        ),
        # another tag does not hide the image shape
        (
            {"VTR_Dict_Type": "Other", "width": 0, "height": 0, "channels": 3, "bit_depth": 8,
             "pixels": b""},
            WireImage(0, 0, 3, 8, b""),
        ),
    ],
)
def test_decode_image_maps(entries, expected):
    assert decode_body(pack(entries)) == expected


def test_image_maps_are_found_at_any_depth():
    body = pack({"args": {"list": [{"VTR_Dict_Type": "Image", "height": 2}]}})
    assert decode_body(body) == {"args": {"list": [WireImage(height=2)]}}


@pytest.mark.parametrize(
    "body, message",
    [
        (b"", "not a complete MessagePack value (the body ends inside a value)"),
        (b"\x92\x01", "not a complete MessagePack value (an array of 2 entries with 1 bytes left)"),
        (b"\x92\xcd\x01\x02", "not a complete MessagePack value (the body ends inside a value)"),
        (b"\xcd\x01", "not a complete MessagePack value (the body ends inside a value)"),
        (b"\x82\xa1a", "not a complete MessagePack value (a map of 2 entries with 2 bytes left)"),
        (b"\xdf\xff\xff\xff\xff", "not a complete MessagePack value (a map of 4294967295 entries with 0 bytes left)"),
        (b"\xdd\x00\x01\x00\x00\xc0", "not a complete MessagePack value (an array of 65536 entries with 1 bytes left)"),
        (b"\xc6\x00\x00\x10\x00" + b"x" * 10, "not a complete MessagePack value (a value of 4096 bytes with 10 left)"),
        (b"\xc9\xff\xff\xff\xff\x01", "not a complete MessagePack value (a value of 4294967295 bytes with 0 left)"),
        (b"\xc1", "not valid MessagePack: reserved byte 0xc1"),
        (b"\xa2\xff\xfe", "not valid MessagePack: str is not valid UTF-8"),
        (b"\x91" * 65 + b"\xc0", "not valid MessagePack: nested too deeply"),
        (b"\x81\xa1k" * 65 + b"\xc0", "not valid MessagePack: nested too deeply"),
    ],
)
def test_malformed_bodies(body, message):
    with pytest.raises(MalformedBody) as raised:
        decode_body(body)
    assert str(raised.value) == message


def test_every_kind_of_value_reads_as_msgpack_reads_it():
    values = [None, True, False, 0, 127, 128, 255, 256, 65535, 65536, 2**32, 2**64 - 1, -1, -32, -33,
              -128, -129, -2**15 - 1, -2**31 - 1, -2**63, 1.5, -0.0, "", "x" * 31, "y" * 32, "é" * 200,
              "z" * 70000, b"", b"\x00" * 300, b"\x01" * 70000, [], list(range(16)), list(range(70000))]
    for value in values:
        assert decode_body(pack(value)) == value, repr(value)[:60]
    assert decode_body(b"\xca\x3f\xc0\x00\x00") == 1.5  # float32
    nested = decode_body(b"\x91" * 64 + b"\xc0")
    for _ in range(63):
        nested = nested[0]
    assert nested == [None]
    big_map = {f"k{i}": i for i in range(70000)}
    assert decode_body(pack(big_map)) == big_map
    for ext in (b"\xd4\x01\x02", b"\xd8\x01" + b"\x00" * 16, b"\xc7\x02\x05ab", b"\xc8\x00\x01\x05a",
                b"\xc9\x00\x00\x00\x01\x05a", b"\xd6\xff\x00\x00\x00\x01"):
        assert decode_body(b"\x92" + ext + b"\x07") == [None, 7], ext


def test_large_bins_are_lent_from_the_body_and_small_ones_copied():
    pixels = bytes(range(256)) * 1024
    body = bytearray(pack({"image": {"VTR_Dict_Type": "Image", "pixels": pixels}, "small": b"abc"}))
    decoded = decode_body(body)
    lent = decoded["image"].pixels
    assert isinstance(lent, memoryview) and lent == pixels and lent.obj is body
    assert type(decoded["small"]) is bytes
    body[body.index(pixels) + 5] ^= 0xFF  # the lent view follows its body
    assert lent[5] == pixels[5] ^ 0xFF


def test_pixels_are_a_read_only_view_over_the_received_bytes():
    payload = bytes(range(12))
    array = WireImage(2, 2, 3, 8, payload).to_array()
    assert array.shape == (2, 2, 3) and array.dtype == np.uint8
    assert array[1, 0].tolist() == [6, 7, 8]
    assert not array.flags.owndata and not array.flags.writeable


def test_float_pixels_may_come_as_a_list_of_numbers():
    array = WireImage(2, 1, 1, 32, [0.5, 2]).to_array()
    assert array.dtype == np.float32 and array.ravel().tolist() == [0.5, 2.0]


@pytest.mark.parametrize(
    "image, message",
    [
        (WireImage("4", 1, 3, 8, b""), "image.width must be an integer"),
        (WireImage(1, True, 3, 8, b""), "image.height must be an integer"),
        (WireImage(70000, 1, 3, 8, b""), "image.width is 70000; expected 0 to 65535"),
        (WireImage(1, 1, 2, 8, b"ab"), "image.channels is 2; expected 1, 3 or 4"),
        (WireImage(1, 2, 3, 8, b"12345"), "image.pixels holds 5 bytes; 1x2x3 at bit depth 8 needs 6"),
        (WireImage(1, 1, 3, 8, b"1234"), "image.pixels holds 4 bytes; 1x1x3 at bit depth 8 needs 3"),
        (WireImage(1, 1, 3, 8, [1, 2, 3]), "image.pixels must be binary for an 8-bit image"),
        (WireImage(1, 1, 3, 32, b"0123456789"),
         "image.pixels holds 10 bytes, not a whole number of 32-bit floats"),
        (WireImage(1, 1, 3, 16, b"01234567"),
         "image.pixels holds 8 bytes; 1x1x3 at bit depth 16 needs 12"),
        (WireImage(1, 1, 1, 32, ["a"]), "image.pixels list must hold only numbers"),
        (WireImage(1, 1, 3, 32, None), "image.pixels must be binary or a list of numbers"),
    ],
)
def test_image_maps_that_cannot_be_read(image, message):
    with pytest.raises(ImageError) as raised:
        image.to_array()
    assert str(raised.value) == message


def test_pieces_are_the_body_and_large_bins_are_not_copied():
    frame = np.arange(300 * 200 * 3, dtype=np.uint32).astype(np.uint8).reshape(300, 200, 3)
    image = image_map(frame, 8)
    values = [
        {"result": {"error": "", "result": {"image": image}}},
        [b"x" * 70000, bytearray(b"y" * 65536), memoryview(b"z" * 65535), (1, "two", None)],
        {"a": {"b": [1.5, True, {"c": b"small"}]}, 7: "non-text key"},
        WireImage(1, 1, 3, 8, b"abc"),
        np.float32(0.5),
        {},
    ]
    for value in values:
        assert b"".join(bytes(p) for p in encode_pieces(value)) == encode_body(value)
    pieces = encode_pieces(values[0])
    assert any(isinstance(p, memoryview) and np.shares_memory(np.frombuffer(p, np.uint8), frame)
               for p in pieces)
    with pytest.raises(TypeError):
        encode_pieces({"x": object()})
