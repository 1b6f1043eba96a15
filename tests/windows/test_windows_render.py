"""orvanel-render.exe renders through Orvanel.aex under Wine, against the reference engine."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import time

import cv2
import numpy as np
import pytest

from conftest import (MEGAMIND, MODULE, RENDER_EXE, Wine, install_engine, port_open,
                      processes_mentioning, read_rgb, windows_path)

PIPL_VERSION = (0x00011001).to_bytes(4, "little")


def masks_and_swap(wine: Wine, material, tmp_path) -> None:
    """Renders the mask, then the swapped frames, and checks that only the faces changed."""
    masks_out, out = tmp_path / "masks", tmp_path / "out"
    run = wine.render("--show", "mask", "--target", material["target"], material["frames"],
                      f"{masks_out}/")
    assert run.returncode == 0, run.stderr
    assert "message panel" not in run.stderr, run.stderr
    masks = [cv2.imread(str(p), cv2.IMREAD_GRAYSCALE) > 128 for p in sorted(masks_out.glob("*.png"))]
    assert len(masks) == len(material["files"])
    assert all(mask.sum() > 2000 for mask in masks), "every input frame holds a face"

    run = wine.render("--depth", "16", "--target", material["target"], material["frames"], f"{out}/")
    assert run.returncode == 0, run.stderr
    assert "message panel" not in run.stderr, run.stderr
    written = sorted(out.glob("*.png"))
    assert len(written) == len(material["files"])
    kernel = np.ones((31, 31), np.uint8)
    for path, source, mask in zip(written, material["files"], masks):
        before, after = read_rgb(source), read_rgb(path)
        assert after.shape == before.shape
        difference = np.abs(after - before).max(axis=2)
        near_face = cv2.dilate(mask.astype(np.uint8), kernel) > 0
        assert difference[mask].mean() > 15, "the face region changed"
        assert np.percentile(difference[~near_face], 99.9) <= 2.0
        assert difference[~near_face].max() <= 4.0


def test_image_sequence_through_the_module_against_a_running_engine(wine, engine, material,
                                                                    tmp_path):
    masks_and_swap(wine, material, tmp_path)
    assert engine.poll() is None


@pytest.mark.skip(reason="Wine hands a Linux ffmpeg none of the pipes it is given; "
                         "video through ffmpeg is covered by the Linux end-to-end tests")
def test_video_in_and_out_through_ffmpeg(wine, engine, material, tmp_path):
    out = tmp_path / "out.mp4"
    run = wine.render("--target", material["target"], "--frames", "0:3", MEGAMIND, out)
    assert run.returncode == 0, run.stderr
    assert "3 frames written" in run.stderr
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "json", str(out)],
                           capture_output=True, text=True, check=True)
    assert json.loads(probe.stdout)["streams"][0]["nb_read_frames"] == "3"


def test_module_identity_comes_from_its_resource(wine, material, tmp_path):
    """--about needs only the module; a copy whose PIPL resource was altered is refused."""
    run = wine.render("--about")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == "Orvanel, v0.2.2"

    image = MODULE.read_bytes()
    pipl = (MODULE.parent / "Orvanel.pipl").read_bytes()
    assert image.count(pipl) == 1, "the PiPL's bytes lie in the module once"
    start = image.index(pipl)
    tampered = pipl.replace(PIPL_VERSION, (0x00011002).to_bytes(4, "little"))
    assert tampered != pipl
    folder = tmp_path / "tampered"
    folder.mkdir()
    (folder / "Orvanel.aex").write_bytes(image[:start] + tampered + image[start + len(pipl):])
    out = tmp_path / "e.png"
    run = wine.render("--plugin", folder / "Orvanel.aex", material["files"][0], out)
    assert run.returncode == 6, run.stderr
    assert "does not match the module" in run.stderr
    assert not out.exists()


def test_the_module_starts_the_engine_from_the_registry_install_root(wine, material, tmp_path):
    """The registry value names an install root whose interpreter is Linux's Python: the
    plug-in's launcher starts it with CreateProcess, detached, and the frames render."""
    assert not port_open(), "another engine holds the port"
    root = tmp_path / "Install Root"
    server = install_engine(root, wine.env)
    # The launcher hands the interpreter the server folder in its Windows form
    # ("Z:/.../VANTIR/Server"), which Linux's Python takes as relative to its
    # current folder, the server folder: a "Z:" there leads back to the root,
    # as Wine's own drive Z: does.
    os.symlink("/", server / "Z:")
    wine.set_install_path(windows_path(root))
    started = []
    try:
        out = tmp_path / "out"
        run = wine.run(RENDER_EXE, "--target", material["target"], "--frames", "0:2",
                       material["frames"], f"{out}/")
        started = processes_mentioning(str(root))
        assert run.returncode == 0, run.stdout + run.stderr
        assert "message panel" not in run.stderr, run.stderr
        assert len(list(out.glob("*.png"))) == 2
        command_line = (f'[VTR] Launching Server: "{windows_path(root)}\\\\RenderEngine/VANTIR '
                        f'Server.exe" -I -u -c "import sys;sys.path.append('
                        f"'{windows_path(root).replace(chr(92), '/')}//VANTIR/Server');"
                        f'from launcher import launcher;launcher()"')
        assert command_line in run.stdout.splitlines(), run.stdout
        # The engine outlives the program that started it. Its launcher.log is
        # made in the Windows temporary folder (Wine's is the user's "Temp"
        # folder); Wine gives a Linux engine no
        # handle to write into it.
        assert started, "no engine process runs from the install root"
        log = wine.user_folder("Temp") / "DRVO" / "Logs" / "launcher.log"
        assert log.is_file()
        assert port_open()
    finally:
        wine.set_install_path(None)
        for pid in started or processes_mentioning(str(root)):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while port_open() and time.monotonic() < deadline:
            time.sleep(0.1)
