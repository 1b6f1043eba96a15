"""Picture files that lie about their size, as the input and as the Target Face: orvanel-render
refuses them as unusable input (status 4, with the file's name) before it allocates their frames.
Memory is read from the finished process (its peak resident size), never timed."""

from __future__ import annotations

import os
import resource
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from conftest import RENDER

# orvanel-render itself, its module and the stb decoder of a small picture: the refusals below
# must cost no more. Before they were refused, these files took 0.3 to 7 GB.
REFUSAL_PEAK_MIB = 64


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width: int, height: int, colour: int, idat: bytes) -> bytes:
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def grey_bomb(side: int) -> bytes:
    """A valid PNG of side x side black grey pixels: a few hundred kilobytes that decode into
    side^2 x 4 bytes."""
    packer = zlib.compressobj(9)
    row = b"\0" * (side + 1)
    return png(side, side, 0, b"".join(packer.compress(row) for _ in range(side)) + packer.flush())


def tga_header(width: int, height: int) -> bytes:
    """An uncompressed 32-bit TGA header, and nothing after it (18 bytes)."""
    return struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8)


@pytest.fixture(scope="module")
def hostile(tmp_path_factory):
    folder = tmp_path_factory.mktemp("hostile")
    bomb = grey_bomb(16384)
    files = {
        "claims30000.tga": tga_header(30000, 30000),
        "claims65535.tga": tga_header(65535, 65535),
        "claims65535.png": png(65535, 65535, 6, zlib.compress(b"\0" * 1000)),
        "truncated16384.png": bomb[:1100],
        "bomb16384.png": bomb,
        # Within the limits: refused by decoding before any frame is allocated.
        "truncated8192.png": grey_bomb(8192)[:1100],
        "claims8000.tga": tga_header(8000, 8000),
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    small = folder / "small.png"
    small.write_bytes(png(8, 8, 0, zlib.compress(b"\0\x80\x80\x80\x80\x80\x80\x80\x80" * 8)))
    return folder


# Runs a command from a small interpreter of its own and prints the command's peak resident
# size: a process started straight from the test's interpreter (which holds OpenCV) would count
# that interpreter's pages as its own until it execs.
MEASURE = """
import os, sys
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,
                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
_pid, status, usage = os.wait4(pid, 0)
print(os.waitstatus_to_exitcode(status), usage.ru_maxrss)
"""


def render_measured(environment, *args) -> tuple[int, str, float]:
    """Status, standard error and peak resident MiB of one orvanel-render run."""
    run = subprocess.run(["/usr/bin/python3", "-I", "-S", "-c", MEASURE, str(RENDER), "--quiet",
                          *map(str, args)], env=environment.env, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    status, peak_kib = map(int, run.stdout.split())
    return status, run.stderr, peak_kib / 1024


LARGER = ": larger than orvanel-render takes (at most 134217728 pixels, 65535 a side)"
CASES = [
    ("claims30000.tga", "{} is 30000x30000" + LARGER),
    ("claims65535.tga", "{} is 65535x65535" + LARGER),
    ("claims65535.png", "{} is 65535x65535" + LARGER),
    ("truncated16384.png", "{} is 16384x16384" + LARGER),
    ("bomb16384.png", "{} is 16384x16384" + LARGER),
    ("truncated8192.png", "cannot read {}: Corrupt PNG"),
    ("claims8000.tga", "cannot read {}: it ends after 18 bytes; its 8000x8000 picture needs 256000018"),
]


@pytest.mark.parametrize("role", ["input", "target"])
@pytest.mark.parametrize("name,message", CASES, ids=[c[0] for c in CASES])
def test_lying_headers_are_refused_before_their_frames_exist(environment, hostile, tmp_path, role,
                                                            name, message):
    file = hostile / name
    args = ["--target", file, hostile / "small.png"] if role == "target" else [file]
    status, stderr, peak = render_measured(environment, *args, tmp_path / "out.png")
    assert status == 4, stderr
    assert stderr == f"orvanel-render: {message.format(file)}\n"
    assert peak < REFUSAL_PEAK_MIB, f"{peak:.0f} MiB before the refusal"
    assert not (tmp_path / "out.png").exists()
    assert environment.engine_pid() is None


def test_frames_beyond_the_machines_memory_are_refused_before_they_exist(environment, tmp_path):
    """8192 x 8192 pictures at 32 bits with 64 frames in flight: about 200 GiB of worlds."""
    folder = tmp_path / "frames"
    folder.mkdir()
    bomb = grey_bomb(8192)
    for number in range(200):
        (folder / f"frame_{number:03d}.png").write_bytes(bomb)
    needed_gib = 8192 * 8192 * (16 * (66 + 132) + 8) / 2**30
    physical_gib = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") / 2**30
    if physical_gib >= needed_gib:
        pytest.skip(f"this machine has {physical_gib:.0f} GiB, enough for the frames")

    status, stderr, peak = render_measured(environment, "--depth", "32", "--threads", "64", folder,
                                           tmp_path / "out/")
    assert status == 4, stderr
    assert stderr.startswith(f"orvanel-render: {folder}: its 8192x8192 frames need at least "
                             f"{needed_gib:.1f} GiB of memory, more than the ")
    assert stderr.endswith(" of this machine; try fewer --threads or a lower --depth\n")
    assert peak < REFUSAL_PEAK_MIB


def test_an_allocation_that_fails_is_the_inputs_fault(environment, tmp_path):
    """With 1.5 GiB of address space a 32-bit world of 8192 x 8192 (1 GiB) cannot be had beside
    the decoded picture: the run ends as unusable input, naming the file."""
    picture = tmp_path / "big.png"
    picture.write_bytes(grey_bomb(8192))

    def limit_address_space():
        resource.setrlimit(resource.RLIMIT_AS, (3 << 29, 3 << 29))

    process = subprocess.run([str(RENDER), "--quiet", "--threads", "1", "--depth", "32", picture,
                              tmp_path / "out.png"], env=environment.env, capture_output=True,
                             text=True, preexec_fn=limit_address_space, timeout=300)
    assert process.returncode == 4, process.stderr
    assert process.stderr == f"orvanel-render: not enough memory for the frames of {picture}\n"
    assert not Path(tmp_path / "out.png").exists()
