"""orvanel-render's command line: refusals with their status and message, and the harness."""

from __future__ import annotations

import shutil
import subprocess

import numpy as np
import pytest

from conftest import RENDER, read_rgb

PIPL_VERSION = (0x00011001).to_bytes(4, "little")


def module_copy(folder, tamper: bool):
    folder.mkdir()
    module = RENDER.parent.parent / "shell" / "Orvanel.so"
    shutil.copy(module, folder / "Orvanel.so")
    pipl = module.with_suffix(".pipl").read_bytes()
    if tamper:
        assert pipl.count(PIPL_VERSION) >= 1
        pipl = pipl.replace(PIPL_VERSION, (0x00011002).to_bytes(4, "little"))
    (folder / "Orvanel.pipl").write_bytes(pipl)
    return folder / "Orvanel.so"


def test_refusals(environment, material, tmp_path):
    text_file = tmp_path / "notes.mp4"
    text_file.write_text("not a video\n")
    good = material["files"][0]
    cases = [
        (["--plugin", tmp_path / "missing.so", good, tmp_path / "a.png"], 5, "no effect module at"),
        ([text_file, tmp_path / "b.png"], 4, "cannot read"),
        ([tmp_path / "nothing.png", tmp_path / "c.png"], 4, "no such file"),
        (["--target", text_file, good, tmp_path / "d.png"], 4, "cannot read"),
        (["--plugin", module_copy(tmp_path / "tampered", True), good, tmp_path / "e.png"], 6,
         "does not match the module"),
        (["--model", "2", good, tmp_path / "f.png"], 2, "--model: '2' is not one of 1a|1b|1c"),
        (["--threads", "0", good, tmp_path / "g.png"], 2, "--threads"),
        ([good], 2, "expected INPUT and OUTPUT"),
    ]
    for args, status, message in cases:
        run = environment.render(*args)
        assert run.returncode == status, (args, run.stderr)
        assert message in run.stderr, (args, run.stderr)
    assert not (tmp_path / "e.png").exists()


def test_module_copy_with_its_pipl_loads(environment, tmp_path):
    run = environment.render("--plugin", module_copy(tmp_path / "copy", False), "--about")
    assert run.returncode == 0, run.stderr
    assert run.stdout == ("Orvanel, v0.2.2\n"
                          "Replaces some faces in a video with others while maintaining consistency\n")


def test_failed_start_panel_and_reconnect_press(environment, material, tmp_path):
    """No interpreter in the install root: the first frame's start fails and the frame carries
    the panel; the next frame is skipped until Reconnect is pressed, after which it tries again."""
    root = tmp_path / "root-without-interpreter"
    (root / "RenderEngine").mkdir(parents=True)
    environment.point_setting_at(root)
    out = tmp_path / "out"
    # One frame at a time: which frame starts the engine and which skips it is the point here.
    run = environment.render("--threads", "1", "--press", "reconnect@2", "--frames", "0:3",
                             material["frames"], f"{out}/", "--fail-on-panel")
    assert run.returncode == 3, run.stderr
    assert "pressed Reconnect before frame 2: Reconnect button hidden" in run.stdout
    assert "3 frames carry a message panel" in run.stderr
    assert "frame 0: VTR Error in UniversalRender" in run.stderr
    assert "frame 1: the engine was skipped" in run.stderr
    assert "frame 2: VTR Error in UniversalRender" in run.stderr
    assert environment.engine_pid() is None
    # The panel is drawn over the input: most of the frame is the input, not all of it.
    before = read_rgb(material["files"][0])
    after = read_rgb(sorted(out.glob("*.png"))[0])
    changed = np.abs(after - before).max(axis=2) > 8
    assert 0.002 < changed.mean() < 0.5


@pytest.mark.parametrize("depth", ["8", "16", "32"])
def test_round_trip_of_panel_free_pixels(environment, material, tmp_path, depth):
    """An image output at each depth keeps the input where no panel is drawn (top rows)."""
    root = tmp_path / "root"
    (root / "RenderEngine").mkdir(parents=True)
    environment.point_setting_at(root)
    out = tmp_path / "out.png"
    run = environment.render("--depth", depth, material["files"][0], out)
    assert run.returncode == 0, run.stderr
    before, after = read_rgb(material["files"][0]), read_rgb(out)
    assert np.abs(after[:40] - before[:40]).max() <= 1.0


@pytest.mark.parametrize("rotation", ["90", "270"])
def test_a_rotated_video_is_read_as_ffmpeg_shows_it(environment, tmp_path, rotation):
    """A 320x180 clip to be shown turned a quarter: ffmpeg decodes it 180x320, and every frame
    must be read at that size, not across its rows at the stored one."""
    root = tmp_path / "root"
    (root / "RenderEngine").mkdir(parents=True)
    environment.point_setting_at(root)
    stored, rotated = tmp_path / "stored.mp4", tmp_path / f"rotated{rotation}.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=25",
                    "-frames:v", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", stored], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-i", stored, "-c", "copy",
                    "-metadata:s:v:0", f"rotate={rotation}", rotated], check=True)
    shown = tmp_path / "shown.png"
    # Converted as orvanel-render has ffmpeg convert its frames.
    subprocess.run(["ffmpeg", "-v", "error", "-i", rotated, "-frames:v", "1", "-vf", "format=argb", shown],
                   check=True)

    out = tmp_path / "out.png"
    run = environment.render(rotated, out)
    assert run.returncode == 0, run.stderr
    before, after = read_rgb(shown), read_rgb(out)
    assert before.shape == (320, 180, 3)
    assert after.shape == before.shape
    # Above the panel the frame is the input as shown.
    assert np.abs(after[:40] - before[:40]).max() <= 1.0
