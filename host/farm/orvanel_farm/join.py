"""Joining a video's chunks: the frame sequence the chunks wrote is encoded once, with the
source's audio cut to the frames rendered, as orvanel-render encodes a video."""

from __future__ import annotations

import os
import secrets
import shutil
import subprocess
from fractions import Fraction

from .job import BAD_OUTPUT, FarmError, Job


def join_video(job: Job) -> None:
    rate = job.media.get("rate", "25")
    seconds_per_frame = 1 / Fraction(rate)
    count = job.end - job.start
    command = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-framerate", rate,
               "-start_number", str(1 + job.start), "-i",
               str(job.work_folder / "frame_%06d.png")]
    audio = job.audio and int(job.media.get("audio", "0")) > 0
    if audio:
        start = float(job.media.get("offset", "0")) + float(job.start * seconds_per_frame)
        if job.start > 0:
            command += ["-ss", f"{start:.6f}"]
        command += ["-t", f"{float(count * seconds_per_frame):.6f}", "-i", str(job.input)]
    if audio:
        command += ["-map", "0:v", "-map", "1:a"]
    width, height = int(job.media.get("width", "0")), int(job.media.get("height", "0"))
    # Players expect 4:2:0 in these containers; it needs even sizes.
    if job.output.suffix.lower() in (".mp4", ".mov", ".m4v") and width % 2 == 0 and height % 2 == 0:
        command += ["-pix_fmt", "yuv420p"]
    # Written under a partial name: a join that is stopped leaves no video that looks whole.
    partial = job.output.parent / f".{job.output.stem}.partial-{secrets.token_hex(4)}{job.output.suffix}"
    run = subprocess.run(command + [str(partial)], capture_output=True, text=True)
    if run.returncode != 0:
        partial.unlink(missing_ok=True)
        reason = run.stderr.strip().splitlines()[-1] if run.stderr.strip() else "no message"
        raise FarmError(BAD_OUTPUT, f"ffmpeg could not write {job.output}: {reason}")
    os.replace(partial, job.output)
    shutil.rmtree(job.work_folder, ignore_errors=True)
