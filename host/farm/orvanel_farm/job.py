"""The command line of orvanel-farm and what it makes of it: the frames, the chunks, and
where each frame's file goes."""

from __future__ import annotations

import argparse
import os
import re
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

# Exit statuses, as orvanel-render's.
OK, RENDER_FAILED, USAGE, PANELS, BAD_INPUT, NO_MODULE, PIPL_MISMATCH, BAD_OUTPUT = range(8)
INTERRUPTED = 130

IMAGE_EXTENSIONS = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp", ".ppm", ".exr",
                    ".tga"}
# The effect's and the host's options, handed to every chunk.
PASSED_WITH_VALUE = ("--target", "--model", "--faces", "--show", "--depth", "--host",
                     "--threads", "--plugin")
PASSED_FLAGS = ("--classic",)
PATH_VALUES = ("--target", "--plugin")
PATTERN = re.compile(r"%(0(\d+))?d|#+")


class FarmError(Exception):
    """Ends the run with `status` and the message."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


@dataclass
class Job:
    input: Path
    output: Path
    kind: str  # "folder", "sequence" or "video"
    render: str
    render_args: list[str]
    start: int = 0
    end: int | None = None
    chunk: int = 50
    retries: int = 2
    scheduler: str | None = None
    workers: int = 1
    start_number: int = 1
    audio: bool = True
    fail_on_panel: bool = False
    quiet: bool = False
    media: dict = field(default_factory=dict)

    @property
    def chunks(self) -> list[tuple[int, int]]:
        return [(first, min(first + self.chunk, self.end))
                for first in range(self.start, self.end, self.chunk)]

    @property
    def frames_target(self) -> str:
        """What every chunk's orvanel-render writes to: the output itself, or the work folder
        of a video's frames."""
        if self.kind == "folder":
            return str(self.output) + "/"
        if self.kind == "sequence":
            return str(self.output)
        return str(self.work_folder) + "/"

    @property
    def work_folder(self) -> Path:
        return self.output.parent / f".{self.output.name}.orvanel-farm"

    def frame_path(self, frame: int) -> Path:
        """The file of the source's frame `frame`, as orvanel-render names it."""
        if self.kind == "sequence":
            return self.output.parent / frame_name(self.output.name, self.start_number + frame)
        folder = self.output if self.kind == "folder" else self.work_folder
        number = (self.start_number if self.kind == "folder" else 1) + frame
        return folder / f"frame_{number:06d}.png"


def frame_name(pattern: str, number: int) -> str:
    match = PATTERN.search(pattern)
    digits = len(match.group(0)) if match.group(0).startswith("#") else int(match.group(2) or 1)
    return pattern[:match.start()] + f"{number:0{digits}d}" + pattern[match.end():]


def output_kind(output: str) -> str:
    path = Path(output)
    if output.endswith("/") or path.is_dir():
        return "folder"
    if path.suffix.lower() not in IMAGE_EXTENSIONS:
        return "video"
    if PATTERN.search(path.name):
        return "sequence"
    raise FarmError(USAGE, f"{output} is a single image; a farm renders into a folder, an image "
                           "sequence (e.g. shot_%04d.png) or a video")


def default_render(program_dir: Path) -> str:
    """The orvanel-render installed or built beside orvanel-farm, else the one on PATH."""
    candidate = program_dir / "orvanel-render"
    if candidate.is_file() and os.access(candidate, os.X_OK):
        return str(candidate.resolve())
    return "orvanel-render"


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise FarmError(USAGE, f"{message}\nTry 'orvanel-farm --help'.")


def parser() -> argparse.ArgumentParser:
    p = _Parser(
        prog="orvanel-farm",
        usage="orvanel-farm [options] INPUT OUTPUT",
        description="Renders INPUT through the Orvanel effect in chunks of frames, each chunk an "
                    "orvanel-render run on a worker of a Dask cluster (a local one on this "
                    "machine by default), and joins them into OUTPUT: a folder, an image "
                    "sequence (shot_%%04d.png, shot_####.png) or a video. Stopped and started "
                    "again, it renders only the frames that are missing.",
        epilog="Exit status: 0 every frame rendered, 1 a chunk failed after its retries, 2 bad "
               "command line, 3 a message panel with --fail-on-panel, 4 unusable input, 5 "
               "module missing, 6 PiPL mismatch, 7 output cannot be written, 130 interrupted.")
    p.add_argument("input", metavar="INPUT")
    p.add_argument("output", metavar="OUTPUT")
    p.add_argument("--frames", metavar="START:END", help="frames START to END-1 (default: all)")
    p.add_argument("--chunk", type=int, default=50, metavar="N",
                   help="frames per chunk (default 50)")
    p.add_argument("--retries", type=int, default=2, metavar="N",
                   help="times a failed chunk is run again (default 2)")
    p.add_argument("--scheduler", metavar="tcp://HOST:8786",
                   help="a running Dask scheduler whose workers offer the resource engine=1 "
                        "(default: a local cluster)")
    p.add_argument("--workers", type=int, default=1, metavar="N",
                   help="workers of the local cluster (default 1: one engine per machine)")
    p.add_argument("--render", metavar="PATH", default=None,
                   help="the orvanel-render every worker runs (default: the one beside "
                        "orvanel-farm; the same path on every node)")
    p.add_argument("--start-number", type=int, default=1, metavar="N",
                   help="file number of the source's first frame in a folder or sequence")
    p.add_argument("--no-audio", action="store_true", help="leave a video's audio out")
    p.add_argument("--fail-on-panel", action="store_true",
                   help="exit with status 3 when a frame carries a message panel")
    p.add_argument("--quiet", action="store_true", help="no progress display")
    effect = p.add_argument_group("passed to every orvanel-render (see orvanel-render --help)")
    for name in PASSED_WITH_VALUE:
        effect.add_argument(name, metavar="VALUE")
    for name in PASSED_FLAGS:
        effect.add_argument(name, action="store_true")
    return p


def parse(argv: list[str], program_dir: Path) -> Job:
    a = parser().parse_args(argv)
    for name, value, least in (("--chunk", a.chunk, 1), ("--retries", a.retries, 0),
                               ("--workers", a.workers, 1), ("--start-number", a.start_number, 0)):
        if value < least:
            raise FarmError(USAGE, f"{name}: {value} is less than {least}")
    render_args = []
    for name in PASSED_WITH_VALUE:
        value = getattr(a, name[2:].replace("-", "_"))
        if value is not None:
            render_args += [name, str(Path(value).resolve()) if name in PATH_VALUES else value]
    render_args += [name for name in PASSED_FLAGS if getattr(a, name[2:])]
    job = Job(input=Path(a.input).resolve(), output=Path(a.output).resolve(),
              kind=output_kind(a.output), render=a.render or default_render(program_dir),
              render_args=render_args, chunk=a.chunk, retries=a.retries,
              scheduler=a.scheduler, workers=a.workers, start_number=a.start_number,
              audio=not a.no_audio, fail_on_panel=a.fail_on_panel, quiet=a.quiet)
    if job.kind == "video" and a.start_number != 1:
        raise FarmError(USAGE, "--start-number needs a folder or an image sequence as OUTPUT")
    if a.frames:
        first, _, last = a.frames.partition(":")
        try:
            job.start = int(first) if first else 0
            job.end = int(last) if last else None
        except ValueError:
            raise FarmError(USAGE, f"--frames: '{a.frames}' is not START:END") from None
        if job.start < 0 or (job.end is not None and job.end <= job.start):
            raise FarmError(USAGE, f"--frames: '{a.frames}' holds no frame")
    return job


def probe(job: Job) -> None:
    """Fills job.media with what orvanel-render reads of the input, and settles the range."""
    try:
        run = subprocess.run([job.render, "--probe", str(job.input)], capture_output=True,
                             text=True)
    except OSError as e:
        raise FarmError(NO_MODULE, f"cannot run {job.render}: {e.strerror}") from None
    if run.returncode != 0:
        message = run.stderr.strip().removeprefix("orvanel-render: ")
        raise FarmError(run.returncode if run.returncode in (BAD_INPUT,) else RENDER_FAILED,
                        message or f"{job.render} --probe ended with status {run.returncode}")
    media = dict(line.split("=", 1) for line in run.stdout.splitlines() if "=" in line)
    if media.get("frames", "unknown") == "unknown":
        media["frames"] = str(count_frames(job.input))
    job.media = media
    frames = int(media["frames"])
    job.end = frames if job.end is None else min(job.end, frames)
    if job.start >= job.end:
        raise FarmError(BAD_INPUT, f"the input has only {frames} frames")


def count_frames(path: Path) -> int:
    """A container that does not say how many frames it holds is decoded to count them."""
    run = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(path)],
                         capture_output=True, text=True)
    try:
        return int(run.stdout.strip())
    except ValueError:
        raise FarmError(BAD_INPUT, f"cannot count the frames of {path}") from None
