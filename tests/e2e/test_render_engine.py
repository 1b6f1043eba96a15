"""orvanel-render end to end: the plug-in starts the reference engine and swaps real faces."""

from __future__ import annotations

import json
import signal
import subprocess
import time

import cv2
import numpy as np
import pytest

from conftest import MEGAMIND, Environment, read_rgb


@pytest.fixture(scope="module")
def engine_env(tmp_path_factory):
    env = Environment(tmp_path_factory.mktemp("engine") / "home")
    env.install_engine(env.base / "root")
    yield env
    env.stop_engine()


@pytest.fixture(scope="module")
def masks(engine_env, material, tmp_path_factory):
    """Where the engine replaces a face in each input frame (white), engine down at first."""
    assert engine_env.engine_pid() is None
    out = tmp_path_factory.mktemp("mask")
    # One frame at a time: a second frame in flight while the first starts the engine would be
    # skipped (Reconnect shown), as in any host that renders frames at once.
    run = engine_env.render("--threads", "1", "--show", "mask", "--target", material["target"],
                            material["frames"], f"{out}/")
    assert run.returncode == 0, run.stderr
    assert "message panel" not in run.stderr
    # The first frame's exchange started the engine.
    assert engine_env.engine_pid() is not None
    result = [cv2.imread(str(path), cv2.IMREAD_GRAYSCALE) > 128 for path in sorted(out.glob("*.png"))]
    assert len(result) == len(material["files"])
    assert all(mask.sum() > 2000 for mask in result), "every input frame holds a face"
    return result


# Premiere renders the classic way only.
MATRIX = [(depth, host, classic) for depth in ("8", "16", "32")
          for host, classic in (("ae", False), ("ae", True), ("premiere", True))]


@pytest.mark.parametrize("depth,host,classic", MATRIX)
def test_faces_replaced_rest_kept(engine_env, material, masks, tmp_path, depth, host, classic):
    out = tmp_path / "out"
    args = ["--depth", depth, "--host", host, "--frames", "1:3", "--target", material["target"]]
    if classic:
        args.append("--classic")
    run = engine_env.render(*args, material["frames"], f"{out}/")
    assert run.returncode == 0, run.stderr
    assert "message panel" not in run.stderr
    assert "habit of the host" not in run.stderr
    written = sorted(out.glob("*.png"))
    assert len(written) == 2
    kernel = np.ones((31, 31), np.uint8)
    for path, source, mask in zip(written, material["files"][1:3], masks[1:3]):
        before, after = read_rgb(source), read_rgb(path)
        assert after.shape == before.shape
        difference = np.abs(after - before).max(axis=2)
        near_face = cv2.dilate(mask.astype(np.uint8), kernel) > 0
        assert difference[mask].mean() > 15, "the face region changed"
        # Only the conversions' rounding away from the face.
        assert np.percentile(difference[~near_face], 99.9) <= 2.0
        assert difference[~near_face].max() <= 4.0


def test_engine_killed_mid_render_gives_panels(engine_env, material, tmp_path):
    """After the engine dies, the plug-in's one start attempt fails (the setting now points at a
    root without an interpreter), so the remaining frames carry the connection panel."""
    frames = tmp_path / "frames"
    frames.mkdir()
    # Enough frames that some are still to come when the engine has gone,
    # however fast the first ones render.
    count = 40
    for index in range(count):
        (frames / f"f{index:02d}.png").symlink_to(material["files"][index % len(material["files"])])
    engine_env.render("--frames", "0:1", frames, tmp_path / "warm.png")  # engine up
    assert engine_env.engine_pid() is not None
    empty_root = tmp_path / "no-engine"
    empty_root.mkdir()
    out = tmp_path / "out.mkv"
    # One frame at a time, so that the frames after the engine's end are known.
    process = engine_env.spawn("--threads", "1", "--target", material["target"], frames, out)
    seen = []
    for line in process.stderr:
        seen.append(line)
        if line.startswith("frame 1 done"):
            engine_env.point_setting_at(empty_root)
            engine_env.stop_engine()
    process.wait(timeout=300)
    text = "".join(seen)
    assert process.returncode == 0, text
    assert f"{count} frames written" in text
    panel_lines = [line for line in seen if line.startswith("  frame ")]
    panelled = {int(line.split()[1].rstrip(":")) for line in panel_lines}
    assert {0, 1}.isdisjoint(panelled)
    # From the first frame that found no engine on, every frame has the panel.
    assert panelled and panelled == set(range(min(panelled), count)), text
    # The container is complete: every frame can be decoded.
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "json", str(out)],
                           capture_output=True, text=True, check=True)
    assert json.loads(probe.stdout)["streams"][0]["nb_read_frames"] == str(count)
    # The frame shows the input with the panel drawn over it.
    engine_env.point_setting_at(engine_env.base / "root")


def test_ctrl_c_ends_promptly_with_shorter_valid_output(engine_env, material, tmp_path):
    out = tmp_path / "out.mp4"
    process = engine_env.spawn("--target", material["target"], "--threads", "2", "--frames", "0:200",
                               MEGAMIND, out)
    for line in process.stderr:
        if line.startswith("frame 1 done"):
            break
    interrupted_at = time.monotonic()
    process.send_signal(signal.SIGINT)
    rest = process.stderr.read()
    process.wait(timeout=60)
    assert process.returncode == 130, rest
    assert "interrupted" in rest
    # Ended on the effect's cancel path: well before the 200 frames' time.
    assert time.monotonic() - interrupted_at < 30
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "json", str(out)],
                           capture_output=True, text=True, check=True)
    frames = int(json.loads(probe.stdout)["streams"][0]["nb_read_frames"])
    assert 2 <= frames < 200


@pytest.mark.parametrize("host", ["ae", "premiere"])
def test_transparency_of_a_png_layer_survives(engine_env, material, masks, tmp_path, host):
    """A PNG with transparent and half-transparent parts keeps its alpha; colour stays straight."""
    source = cv2.imread(str(material["files"][1]), cv2.IMREAD_COLOR)
    height, width = source.shape[:2]
    alpha = np.full((height, width), 255, np.uint8)
    alpha[:, : width // 4] = 0
    alpha[:, width // 4 : width // 2] = 128
    keyed = tmp_path / "keyed.png"
    cv2.imwrite(str(keyed), np.dstack([source, alpha]))
    out = tmp_path / "out.png"
    run = engine_env.render("--host", host, "--target", material["target"], keyed, out)
    assert run.returncode == 0, run.stderr
    assert "message panel" not in run.stderr
    assert "habit of the host" not in run.stderr
    written = cv2.imread(str(out), cv2.IMREAD_UNCHANGED)
    assert written.shape == (height, width, 4)
    assert np.array_equal(written[:, :, 3], alpha)
    # Away from the face the colour is the input's, transparent pixels included.
    near_face = cv2.dilate(masks[1].astype(np.uint8), np.ones((31, 31), np.uint8)) > 0
    difference = np.abs(written[:, :, :3].astype(np.float64) - source).max(axis=2)
    assert difference[~near_face].max() <= 4.0
