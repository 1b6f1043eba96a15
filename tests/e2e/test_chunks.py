"""orvanel-render on parts of a clip, as a render manager's chunks run it: the first frame of a
chunk is exactly the source frame asked for, frames keep their source numbers, frames already
written are not rendered again, and a video keeps the clip's sound cut to the frames rendered.

The clip is ffmpeg's test pattern (a frame counter in it, no face: the reference engine gives
each frame back as it came)."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import cv2
import numpy as np
import pytest

from conftest import Environment

FRAMES, RATE = 40, 25


@pytest.fixture(scope="module")
def engine_env(tmp_path_factory):
    env = Environment(tmp_path_factory.mktemp("chunks") / "home")
    env.install_engine(env.base / "root")
    env.point_setting_at(env.base / "root")
    yield env
    env.stop_engine()


@pytest.fixture(scope="module")
def clips(tmp_path_factory, engine_env):
    """The same 40 frames with a 440 Hz tone as H.264 with B-frames and a key frame every 12
    (frames between key frames are decoded from others), the same in Matroska, as MPEG-TS
    (whose pictures start later than its sound, and where ffmpeg's seeking may land past the
    time asked for), as MPEG-4 Part 2 with B-frames in AVI (timed by decoding order), and as
    a folder of PNG images."""
    folder = tmp_path_factory.mktemp("clips")
    mp4 = folder / "tone.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    f"testsrc=size=160x120:rate={RATE}:duration={FRAMES / RATE}", "-f", "lavfi",
                    "-i", f"sine=frequency=440:duration={FRAMES / RATE}", "-c:v", "libx264",
                    "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", str(mp4)],
                   check=True)
    ts = folder / "tone.ts"
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(mp4), "-c", "copy", str(ts)], check=True)
    mkv = folder / "tone.mkv"
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(mp4), "-c", "copy", str(mkv)], check=True)
    avi = folder / "tone.avi"
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(mp4), "-c:v", "mpeg4", "-g", "12", "-bf",
                    "2", "-c:a", "mp3", str(avi)], check=True)
    images = folder / "images"
    images.mkdir()
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(mp4), str(images / "in_%03d.png")],
                   check=True)
    # The engine up before the renders, so that no frame finds it starting.
    run = engine_env.render("--threads", "1", "--frames", "0:1", images, folder / "warm.png")
    assert run.returncode == 0, run.stderr
    return {"mp4": mp4, "mkv": mkv, "ts": ts, "avi": avi, "images": images}


def pixels(path: Path) -> np.ndarray:
    image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    assert image is not None, path
    return image


def probe_streams(path: Path) -> list[dict]:
    run = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,duration,nb_read_frames", "-of", "json", str(path)],
                         capture_output=True, text=True, check=True)
    return json.loads(run.stdout)["streams"]


@pytest.mark.parametrize("kind", ["mp4", "mkv", "ts", "avi", "images"])
def test_a_chunk_starts_at_its_frame_and_keeps_the_source_numbers(engine_env, clips, tmp_path,
                                                                  kind):
    whole, chunks = tmp_path / "whole", tmp_path / "chunks"
    run = engine_env.render(clips[kind], f"{whole}/")
    assert run.returncode == 0, run.stderr
    # Two chunks, the second starting between key frames, written into one folder.
    for frames in ("23:37", "37:"):
        run = engine_env.render("--frames", frames, clips[kind], f"{chunks}/")
        assert run.returncode == 0, run.stderr
    written = sorted(path.name for path in chunks.iterdir())
    # (the AVI encoder may add a frame at the end)
    count = len(list(whole.iterdir()))
    assert count >= FRAMES
    assert written == [f"frame_{number:06d}.png" for number in range(24, count + 1)]
    for name in written:
        assert np.array_equal(pixels(chunks / name), pixels(whole / name)), name


def test_skip_existing_renders_only_missing_frames(engine_env, clips, tmp_path):
    pattern = tmp_path / "seq" / "shot_####.png"
    args = ["--start-number", "1001", "--frames", "5:15", clips["mp4"], pattern]
    run = engine_env.render(*args)
    assert run.returncode == 0, run.stderr
    files = sorted(pattern.parent.iterdir())
    assert [f.name for f in files] == [f"shot_{1001 + frame}.png" for frame in range(5, 15)]
    first = {f.name: pixels(f) for f in files}
    # What a killed chunk leaves: frames missing, one half written under its partial name.
    for name in ("shot_1006.png", "shot_1010.png", "shot_1015.png"):
        (pattern.parent / name).unlink()
    (pattern.parent / ".shot_1010.partial-0123abcd.png").write_bytes(b"\x89PNG\r\n")
    kept = {f.name: f.stat().st_mtime_ns for f in pattern.parent.glob("shot_*.png")}
    run = engine_env.render("--skip-existing", *args)
    assert run.returncode == 0, run.stderr
    assert "3 frames written" in run.stderr
    assert "7 frames there already" in run.stderr
    for name, mtime in kept.items():
        assert (pattern.parent / name).stat().st_mtime_ns == mtime, name
    for name, image in first.items():
        assert np.array_equal(pixels(pattern.parent / name), image), name


@pytest.mark.parametrize("container,audio", [("mp4", True), ("mkv", True), ("mp4", False)])
def test_a_video_keeps_the_sound_of_its_frames(engine_env, clips, tmp_path, container, audio):
    out = tmp_path / f"out.{container}"
    run = engine_env.render("--frames", "10:35", *([] if audio else ["--no-audio"]),
                            clips["mp4"], out)
    assert run.returncode == 0, run.stderr
    streams = {s["codec_type"]: s for s in probe_streams(out)}
    assert int(streams["video"]["nb_read_frames"]) == 25
    if not audio:
        assert "audio" not in streams
        return
    assert "audio" in streams
    # 25 frames at 25 fps; the encoder may pad its last packet.
    duration = streams["audio"].get("duration")
    if duration in (None, "N/A"):  # Matroska keeps it in the container
        duration = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", str(out)],
            capture_output=True, text=True, check=True).stdout)["format"]["duration"]
    assert abs(float(duration) - 1.0) < 0.05


def test_a_video_from_images_has_no_sound_and_works(engine_env, clips, tmp_path):
    out = tmp_path / "out.mp4"
    run = engine_env.render("--frames", "0:5", clips["images"], out)
    assert run.returncode == 0, run.stderr
    assert [s["codec_type"] for s in probe_streams(out)] == ["video"]


@pytest.mark.parametrize("args,status,message", [
    (["--skip-existing"], 2, "--skip-existing needs a folder or an image sequence"),
    (["--start-number", "0"], 2, "--start-number needs a folder or an image sequence"),
    (["--frames", "40:50"], 4, "the input has only 40 frames"),
])
def test_refusals(engine_env, clips, tmp_path, args, status, message):
    run = engine_env.render(*args, clips["mp4"], tmp_path / "out.mp4")
    assert run.returncode == status, run.stderr
    assert message in run.stderr
