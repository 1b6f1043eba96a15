"""Fixtures for driving the built orvanel-render against the reference engine.

Every test runs with its own TMPDIR, XDG_CONFIG_HOME and XDG_STATE_HOME, so
nothing of the user's is touched, and stops the engine that the plug-in
started (through the engine's pid file) when it ends.
"""

from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path

import cv2
import numpy as np
import pytest
import skimage.data

RENDER = Path(os.environ.get("ORVANEL_RENDER", "build/host/orvanel-render"))
SOURCE_DIR = Path(os.environ.get("ORVANEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")


class Environment:
    def __init__(self, base: Path):
        self.base = base
        self.tmp = base / "tmp"
        self.config = base / "config"
        self.state = base / "state"
        for folder in (self.tmp, self.config, self.state):
            folder.mkdir(parents=True)
        self.env = dict(os.environ)
        self.env.update(TMPDIR=str(self.tmp), XDG_CONFIG_HOME=str(self.config),
                        XDG_STATE_HOME=str(self.state))
        self.env.pop("LOCALAPPDATA", None)

    @property
    def pid_file(self) -> Path:
        return self.tmp / "DRVO" / "Logs" / "vantir-server.pid"

    def install_engine(self, root: Path) -> None:
        subprocess.run([str(SOURCE_DIR / "scripts" / "install-engine"), str(root)], env=self.env,
                       check=True, stdout=subprocess.DEVNULL)

    def point_setting_at(self, root: Path) -> None:
        setting = self.config / "DRVO" / "InstallPath"
        setting.parent.mkdir(parents=True, exist_ok=True)
        setting.write_text(f"{root}\n")

    def engine_pid(self) -> int | None:
        try:
            return int(self.pid_file.read_text().strip())
        except (OSError, ValueError):
            return None

    def stop_engine(self) -> None:
        pid = self.engine_pid()
        if pid is None:
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)

    def render(self, *args: str, timeout: float = 300) -> subprocess.CompletedProcess:
        return subprocess.run([str(RENDER), "--quiet", *map(str, args)], env=self.env,
                              capture_output=True, text=True, timeout=timeout)

    def spawn(self, *args: str) -> subprocess.Popen:
        return subprocess.Popen([str(RENDER), *map(str, args)], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


@pytest.fixture
def environment(tmp_path):
    env = Environment(tmp_path / "home")
    yield env
    env.stop_engine()


@pytest.fixture(scope="session")
def material(tmp_path_factory):
    """The astronaut as the Target Face, and frames 2 to 5 of Megamind.avi (faces in all)."""
    folder = tmp_path_factory.mktemp("material")
    target = folder / "astronaut.png"
    cv2.imwrite(str(target), cv2.cvtColor(skimage.data.astronaut(), cv2.COLOR_RGB2BGR))
    frames = folder / "frames"
    frames.mkdir()
    subprocess.run(["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf", "select=between(n\\,2\\,5)",
                    "-fps_mode", "passthrough", "-start_number", "2", str(frames / "in_%03d.png")],
                   check=True)
    return {"target": target, "frames": frames, "files": sorted(frames.glob("*.png"))}


def read_rgb(path: Path) -> np.ndarray:
    image = cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    assert image is not None, path
    if image.ndim == 3 and image.shape[2] == 4:
        image = image[:, :, :3]
    if image.dtype == np.uint16:
        image = (image.astype(np.float64) / 257.0)
    return image.astype(np.float64)
