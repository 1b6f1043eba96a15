"""orvanel-farm on a local cluster: the chunks rendered on two workers and joined equal one
orvanel-render run of the same frames, a chunk whose process dies is run again, and a run
stopped with Ctrl-C is finished by the next one, which renders only the frames that are
missing.

The engine is the scripted one, giving every frame back: the reference engine follows a face
from frame to frame, so a chunk, which starts a fresh track, differs from a run through the
same frames wherever the track had smoothed the face's place."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import cv2
import numpy as np
import pytest

from conftest import MEGAMIND, RENDER, Environment

ENGINE = Path(__file__).resolve().parent / "scripted_engine.py"

FARM = Path(os.environ.get("ORVANEL_FARM", RENDER.parent / "orvanel-farm"))
# Eight frames of Megamind.avi (and its sound), from frame 100: two chunks of four.
FIRST, END = 100, 108
FRAMES = ["--frames", f"{FIRST}:{END}"]
CHUNKS = ["--chunk", "4"]

# Runs orvanel-render, except that the first run of the chunk 104:108 is killed, with the
# render it started, once the chunk's first frame is written.
KILLING_RENDER = r'''#!/usr/bin/python3
import os, signal, subprocess, sys, time
from pathlib import Path
real, marker = os.environ["REAL_RENDER"], Path(os.environ["KILL_MARKER"])
args = sys.argv[1:]
if "104:108" in args and not marker.exists():
    out = Path(args[-1])
    render = subprocess.Popen([real, *args])
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (out / "frame_000105.png").exists():
        time.sleep(0.02)
    render.kill()
    render.wait()
    marker.write_text(" ".join(sorted(p.name for p in out.glob("frame_*.png"))))
    os.kill(os.getpid(), signal.SIGKILL)
os.execv(real, [real, *args])
'''


@pytest.fixture(scope="module")
def farm_env(tmp_path_factory):
    base = tmp_path_factory.mktemp("farm")
    env = Environment(base / "home")
    state = base / "engine-state"
    state.mkdir()
    scenario = base / "scenario.json"
    scenario.write_text(json.dumps({"state": str(state)}))
    # No engine to start from the setting's root: the scripted one stays the only one.
    (base / "no-engine" / "RenderEngine").mkdir(parents=True)
    env.point_setting_at(base / "no-engine")
    engine = subprocess.Popen(["/usr/bin/python3", str(ENGINE), str(scenario)])
    try:
        deadline = time.monotonic() + 10
        while not (state / "engine.pid").exists():
            assert engine.poll() is None and time.monotonic() < deadline, "engine not started"
            time.sleep(0.025)
        yield env
    finally:
        engine.kill()
        engine.wait()


def farm(env: Environment, *args, **popen) -> subprocess.CompletedProcess | subprocess.Popen:
    command = [sys.executable if FARM.suffix == ".py" else str(FARM), *map(str, args)]
    if popen:
        return subprocess.Popen(command, env=env.env, stderr=subprocess.PIPE, text=True, **popen)
    return subprocess.run(command, env=env.env, capture_output=True, text=True, timeout=300)


@pytest.fixture(scope="module")
def single(farm_env, material, tmp_path_factory):
    """One orvanel-render run of the frames, into a folder and into a video."""
    folder = tmp_path_factory.mktemp("single")
    for output in (f"{folder}/frames/", folder / "clip.mkv"):
        run = farm_env.render("--threads", "2", "--target", material["target"], *FRAMES, MEGAMIND,
                              output)
        assert run.returncode == 0, run.stderr
        assert "message panel" not in run.stderr
    return {"frames": folder / "frames", "video": folder / "clip.mkv"}


def assert_same_frames(folder: Path, reference: Path, name: str = "frame_{:06d}.png",
                       first_number: int = 1) -> None:
    """The frames, named from `first_number`, and nothing else, equal the reference's."""
    names = sorted(p.name for p in folder.iterdir())
    assert names == [name.format(first_number + f) for f in range(FIRST, END)]
    for f in range(FIRST, END):
        ours = folder / name.format(first_number + f)
        theirs = reference / f"frame_{f + 1:06d}.png"
        assert np.array_equal(cv2.imread(str(ours), cv2.IMREAD_UNCHANGED),
                              cv2.imread(str(theirs), cv2.IMREAD_UNCHANGED)), ours.name


def video_frames(path: Path) -> list[str]:
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-map", "0:v", "-f",
                          "framemd5", "-"], capture_output=True, text=True, check=True)
    return [line.split(",")[-1].strip() for line in run.stdout.splitlines()
            if line and not line.startswith("#")]


def audio_seconds(path: Path) -> float:
    run = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "packet=pts_time,duration_time", "-of", "json", str(path)],
                         capture_output=True, text=True, check=True)
    packets = json.loads(run.stdout)["packets"]
    assert packets, "the video has sound"
    return sum(float(p["duration_time"]) for p in packets)


def test_two_workers_give_what_one_run_gives_in_a_video(farm_env, material, single, tmp_path):
    out = tmp_path / "clip.mkv"
    run = farm(farm_env, "--workers", "2", *CHUNKS, *FRAMES, "--threads", "1",
               "--target", material["target"], MEGAMIND, out)
    assert run.returncode == 0, run.stderr
    assert f"{END - FIRST} frames written" in run.stderr
    assert "message panel" not in run.stderr
    assert video_frames(out) == video_frames(single["video"])
    # The sound of the frames (23.976 fps), as the single run keeps it.
    assert abs(audio_seconds(out) - (END - FIRST) * 125 / 2997) < 0.05
    assert abs(audio_seconds(out) - audio_seconds(single["video"])) < 0.03
    assert not any(p.name.startswith(".") for p in tmp_path.iterdir()), "work folder removed"


def test_a_chunk_whose_process_dies_is_run_again(farm_env, material, single, tmp_path):
    """Into a folder, on two workers: the frames are those of one run all the same."""
    wrapper = tmp_path / "killing-render"
    wrapper.write_text(KILLING_RENDER)
    wrapper.chmod(0o755)
    marker = tmp_path / "killed"
    farm_env.env.update(REAL_RENDER=str(RENDER.resolve()), KILL_MARKER=str(marker))
    out = tmp_path / "frames"
    run = farm(farm_env, "--workers", "2", *CHUNKS, *FRAMES, "--render", wrapper, "--retries", "1",
               "--threads", "1", "--target", material["target"], MEGAMIND, f"{out}/")
    assert run.returncode == 0, run.stderr
    assert f"{END - FIRST} frames written" in run.stderr
    assert "frame_000105.png" in marker.read_text(), "the chunk was killed halfway"
    assert_same_frames(out, single["frames"])


def test_a_chunk_that_keeps_dying_fails_the_run(farm_env, material, tmp_path):
    always = tmp_path / "dying-render"
    # (the input's probe goes to the real program)
    always.write_text(f'#!/bin/sh\ncase "$1" in --probe) exec {RENDER.resolve()} "$@";; esac\n'
                      "kill -KILL $$\n")
    always.chmod(0o755)
    run = farm(farm_env, *CHUNKS, *FRAMES, "--render", always, "--retries", "1",
               "--target", material["target"], MEGAMIND, f"{tmp_path}/out/")
    assert run.returncode == 1, run.stderr
    assert "killed by signal 9" in run.stderr
    assert "tried 2 times" in run.stderr


def test_a_stopped_run_is_finished_by_the_next(farm_env, material, single, tmp_path):
    """Into an image sequence numbered from 0."""
    out = tmp_path / "seq"
    args = ["--workers", "1", *CHUNKS, *FRAMES, "--threads", "1", "--start-number", "0",
            "--target", material["target"], MEGAMIND, out / "shot_####.png"]
    process = farm(farm_env, *args, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and len(list(out.glob("shot_*.png"))) < 2:
        time.sleep(0.05)
    process.send_signal(signal.SIGINT)
    stderr = process.communicate(timeout=120)[1]
    assert process.returncode == 130, stderr
    assert "the same command renders the rest" in stderr
    done = {p.name: p.stat().st_mtime_ns for p in out.glob("shot_*.png")}
    assert 2 <= len(done) < END - FIRST, stderr
    run = farm(farm_env, *args)
    assert run.returncode == 0, run.stderr
    assert f"{len(done)} frames there already" in run.stderr
    for name, mtime in done.items():
        assert (out / name).stat().st_mtime_ns == mtime, f"{name} rendered again"
    assert_same_frames(out, single["frames"], "shot_{:04d}.png", first_number=0)
