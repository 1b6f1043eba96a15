"""orvanel-render against engines that misbehave: every frame is written, panels are drawn
exactly where frames failed, nothing crashes and the exit status follows the README; a stalled
engine neither freezes the render nor holds a Ctrl-C."""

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

from conftest import Environment, read_rgb

sys.path.insert(0, str(Path(__file__).resolve().parent))
import scripted_engine  # noqa: E402

ENGINE = Path(scripted_engine.__file__).resolve()
FRAMES = 6
PANEL_EXIT = 3  # with --fail-on-panel
# How long the test builds let a silent engine hold an exchange (the build's own limit is 60 s).
STALL_LIMIT_MS = 1500
SEAMS = os.environ.get("ORVANEL_TEST_SEAMS") == "1"


def write_clip(path: Path, frames: list[np.ndarray]) -> None:
    """A lossless video of the frames: one decoder feeds the whole run."""
    height, width = frames[0].shape[:2]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                    f"{width}x{height}", "-r", "25", "-i", "pipe:0", "-c:v", "ffv1", str(path)],
                   input=b"".join(f.tobytes() for f in frames), check=True)


@pytest.fixture(scope="module")
def clip(tmp_path_factory) -> tuple[Path, list[np.ndarray]]:
    """Small frames that differ from each other, as a lossless video and as pixels."""
    folder = tmp_path_factory.mktemp("clip")
    rng = np.random.default_rng(3)
    base = cv2.resize(rng.integers(0, 256, (12, 16, 3), dtype=np.uint8), (160, 120))
    frames = [np.roll(base, 9 * index, axis=1) for index in range(FRAMES)]
    write_clip(folder / "clip.mkv", frames)
    return folder / "clip.mkv", frames


class ScriptedRun:
    """An environment, a scripted engine and the way to start it."""

    def __init__(self, base: Path):
        self.env = Environment(base)
        self.state = base / "engine-state"
        self.state.mkdir()
        self.scenario_file = base / "scenario.json"
        self.env.env["SCRIPTED_ENGINE"] = str(self.scenario_file)
        self.env.env.pop("ORVANEL_TEST_STALL_LIMIT_MS", None)
        self.process: subprocess.Popen | None = None

    def scenario(self, **settings) -> None:
        self.scenario_file.write_text(json.dumps({"state": str(self.state), **settings}))

    def start_engine(self) -> None:
        self.process = subprocess.Popen(["/usr/bin/python3", str(ENGINE), str(self.scenario_file)])
        for _ in range(200):
            if any(e["event"] == "started" for e in self.events()):
                return
            assert self.process.poll() is None, "the scripted engine did not start"
            time.sleep(0.025)
        raise AssertionError("the scripted engine did not start")

    def events(self) -> list[dict]:
        try:
            text = (self.state / "events.jsonl").read_text()
        except FileNotFoundError:
            return []
        return [json.loads(line) for line in text.splitlines() if line.endswith("}")]

    def engine_pid(self) -> int | None:
        try:
            return int((self.state / "engine.pid").read_text())
        except (OSError, ValueError):
            return None

    def kill_engine(self) -> None:
        pid = self.engine_pid()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process is not None:
            self.process.kill()
            self.process.wait()
            self.process = None
        for event in self.events():
            if event["event"] == "started" and event["pid"] != pid:
                try:
                    os.kill(event["pid"], signal.SIGKILL)
                except ProcessLookupError:
                    pass


@pytest.fixture
def scripted(tmp_path):
    run = ScriptedRun(tmp_path / "home")
    # Where the plug-in would start the engine from: a root without an interpreter, so that a
    # start fails and a dead engine stays dead.
    empty_root = tmp_path / "no-engine"
    (empty_root / "RenderEngine").mkdir(parents=True)
    run.env.point_setting_at(empty_root)
    yield run
    run.kill_engine()


def panels_of(stderr: str) -> dict[int, str]:
    panels = {}
    for line in stderr.splitlines():
        if line.startswith("  frame "):
            number, reason = line[len("  frame "):].split(": ", 1)
            panels[int(number)] = reason
    return panels


def check_frames(outputs: list[Path], inputs: list[np.ndarray], panelled: set[int]) -> None:
    """Frames without a panel are the engine's echo of the input; the others carry a panel
    drawn over the input."""
    assert len(outputs) == len(inputs)
    for index, (out, source) in enumerate(zip(outputs, inputs)):
        before, after = source.astype(np.float64), read_rgb(out)
        changed = np.abs(after - before).max(axis=2) > 8
        if index in panelled:
            assert 0.05 < changed.mean() < 0.9, f"frame {index}: no panel over the input"
        else:
            assert np.abs(after - before).max() <= 1.0, f"frame {index}: not the engine's echo"


# fault, the render calls that get it, the frames expected with a panel, what the panel says
MATRIX = [
    pytest.param("random", {2, 4}, {1, 3}, "VTR Error in UniversalRender", id="random"),
    pytest.param("bin4g", {2, 4}, {1, 3}, "VTR Error in UniversalRender", id="bin4g"),
    pytest.param("nesting", {2, 4}, {1, 3}, "VTR Error in UniversalRender", id="nesting"),
    pytest.param("oversized", {2, 4}, {1, 3}, "Answer larger than", id="oversized"),
    pytest.param("bigger", {2, 4}, {1, 3}, "Result image cannot be written", id="bigger"),
    pytest.param("short", {2, 4}, {1, 3}, "Result image cannot be written", id="short"),
    pytest.param("http503", None, set(range(FRAMES)), "", id="http503"),
    pytest.param("exit", {2}, {2, 3, 4, 5}, "", id="exit"),
    pytest.param("stall", {2}, {1}, "Server stopped answering.", id="stall"),
]


@pytest.mark.parametrize("fault,calls,panelled,reason", MATRIX)
def test_fault_matrix(scripted, clip, tmp_path, fault, calls, panelled, reason):
    if fault == "stall":
        if not SEAMS:
            pytest.skip("the stall limit can be shortened only in a build with test seams")
        scripted.env.env["ORVANEL_TEST_STALL_LIMIT_MS"] = str(STALL_LIMIT_MS)
    if fault == "http503":
        scripted.scenario(every="http503")
    elif fault == "exit":
        scripted.scenario(exit_after=2, queued=True)
    else:
        scripted.scenario(faults={str(c): fault for c in calls}, queued=True)
    scripted.start_engine()
    out = tmp_path / "out"
    started = time.monotonic()
    run = scripted.env.render("--threads", "1", "--fail-on-panel", clip[0], f"{out}/", timeout=120)
    elapsed = time.monotonic() - started

    assert run.returncode == PANEL_EXIT, run.stderr
    assert f"{FRAMES} frames written" in run.stderr
    panels = panels_of(run.stderr)
    assert set(panels) == panelled, run.stderr
    for frame in panelled:
        assert reason in panels[frame], run.stderr
    check_frames(sorted(out.glob("*.png")), clip[1], panelled)
    if fault == "stall":
        assert (f"[VTR] No byte from the server for {STALL_LIMIT_MS} ms, giving up"
                in run.stdout.splitlines()), run.stdout
        assert elapsed < 30


@pytest.mark.parametrize("wedged", [False, True], ids=["stalled", "wedged"])
def test_ctrl_c_ends_a_stalled_exchange(scripted, clip, tmp_path, wedged):
    """The engine takes frame 1's call and never answers it (wedged: nor anything after it).
    Ctrl-C ends the run within 2 s with the frames done so far in a finished file; a working
    engine hears the abort."""
    scripted.scenario(faults={"2": "wedge" if wedged else "stall"}, queued=True)
    scripted.start_engine()
    out = tmp_path / "out.mkv"
    process = scripted.env.spawn("--threads", "1", "--quiet", clip[0], out)
    deadline = time.monotonic() + 30
    while not any(e["event"] == "stalled" for e in scripted.events()):
        assert time.monotonic() < deadline and process.poll() is None, "no stall reached"
        time.sleep(0.02)
    time.sleep(0.3)  # the exchange is waiting for the answer
    interrupted = time.monotonic()
    process.send_signal(signal.SIGINT)
    try:
        process.wait(timeout=10)
    finally:
        if process.poll() is None:
            process.kill()
    took = time.monotonic() - interrupted
    rest = process.stderr.read()

    assert process.returncode == 130, rest
    assert took < 2.0, f"took {took:.2f} s after Ctrl-C"
    assert "orvanel-render: interrupted" in rest
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "json", str(out)],
                           capture_output=True, text=True, check=True)
    assert json.loads(probe.stdout)["streams"][0]["nb_read_frames"] == "1"
    call_id = next(e["request_id"] for e in scripted.events() if e["event"] == "stalled")
    aborts = [e for e in scripted.events() if e.get("method") == "abort_request"]
    if wedged:
        assert aborts == []
    else:
        # A frame started after the interrupt may also be abandoned before its call is sent;
        # what matters is that the stalled call's engine hears its abort.
        assert call_id in [e["request_id"] for e in aborts], json.dumps(scripted.events())


def test_soak_with_reconnect_presses_and_engine_restarts(scripted, tmp_path):
    """Two render threads through 400 frames (200 each) while Reconnect is pressed and the engine
    is killed twice; the plug-in starts it again each time from its install root."""
    rng = np.random.default_rng(5)
    clip = tmp_path / "clip.mkv"
    write_clip(clip, [rng.integers(0, 256, (24, 32, 3), dtype=np.uint8) for _ in range(400)])
    root = tmp_path / "scripted-root"
    scripted_engine.install(root)
    scripted.env.point_setting_at(root)
    scripted.scenario(queued=True)
    out = tmp_path / "out"
    process = scripted.env.spawn("--threads", "2", "--press", "reconnect@100", "--press",
                                 "reconnect@250", "--press", "reconnect@320", clip, f"{out}/")
    kills = [120, 280]
    seen = []
    for line in process.stderr:
        seen.append(line)
        if line.startswith("frame ") and int(line.split()[1]) in kills:
            scripted.kill_engine()
    process.wait(timeout=600)
    text = "".join(seen)

    assert process.returncode == 0, text
    assert "400 frames written" in text
    assert len(list(out.glob("*.png"))) == 400
    starts = [e for e in scripted.events() if e["event"] == "started"]
    assert len(starts) == 3, starts  # the first frame's start and one after each kill
    # Only frames in flight while the engine was down may carry a panel: the one whose job died
    # with it (or that waited for the start) and the one rendering meanwhile, which skips the
    # engine while a start is pending.
    may_fail = {0, 1} | {frame + step for frame in kills for step in range(1, 5)}
    assert set(panels_of(text)) <= may_fail, text
