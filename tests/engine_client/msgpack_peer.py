"""The other side of the MessagePack peer test, written with python3-msgpack.

  msgpack_peer.py decode DIR   prints "NAME<TAB>repr(value)" for every DIR/*.bin
  msgpack_peer.py encode DIR   writes one DIR/NAME.bin for every body below
"""
import os
import struct
import sys

import msgpack


def decode(folder):
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".bin"):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        # Exactly one object per file: trailing bytes would be an encoder fault.
        value = msgpack.unpackb(data, raw=False, strict_map_key=False)
        print(f"{name[:-4]}\t{value!r}")


def repeated_key_map():
    packer = msgpack.Packer()
    return (packer.pack_map_header(3) + packer.pack("k") + packer.pack(1)
            + packer.pack("j") + packer.pack(0) + packer.pack("k") + packer.pack("last"))


def bodies():
    floats = struct.pack("<3f", 1.0, -2.0, 0.5)
    tagged = {"VTR_Dict_Type": "Image", "width": 3, "height": 1, "channels": 1,
              "bit_depth": 32, "pix_aspect_ratio": 1.0, "rowbytes": 12, "downsample": 0.5,
              "pixels": floats}
    # Untagged, keys in another order, an extra key, and 8-bit samples.
    untagged = {"pixels": bytes([1, 2, 3, 4, 5, 6]), "name": "frame", "bit_depth": 8,
                "channels": 3, "height": 1, "width": 2}
    return {
        "float32": msgpack.packb(1.5, use_single_float=True),
        "float64_whole": msgpack.packb(2.0),
        "ext": msgpack.packb(msgpack.ExtType(5, b"xy")),
        "uint64_max": msgpack.packb(2**64 - 1),
        "uint64_above_int64": msgpack.packb(2**63),
        "int64_min": msgpack.packb(-2**63),
        "integer_keys": msgpack.packb({1: "one", "x": 2, 2.5: "float key", None: 0}),
        "repeated_keys": repeated_key_map(),
        "nested_images": msgpack.packb({"error": "", "result": {
            "image": tagged, "frames": [untagged, {"list": [tagged]}]}}),
        "str8_bin16": msgpack.packb({"s": "é" * 20, "b": bytes(300)}, use_bin_type=True),
        "array16_map16": msgpack.packb({"l": list(range(20)),
                                        "m": {f"k{i:02d}": i for i in range(16)}}),
        "two_objects": msgpack.packb(7) + msgpack.packb(8),
    }


def encode(folder):
    for name, body in bodies().items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    {"decode": decode, "encode": encode}[sys.argv[1]](sys.argv[2])
