"""Fixtures for driving the built orvanel-render against the reference engine.

Every test runs with its own TMPDIR, XDG_CONFIG_HOME and XDG_STATE_HOME, so
nothing of the user's is touched, and stops the engine that the plug-in
started (through the engine's pid file) when it ends.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support" / "python"))
from orvanel_media import MEGAMIND, cut_material, install_engine, read_rgb  # noqa: E402,F401

RENDER = Path(os.environ.get("ORVANEL_RENDER", "build/host/orvanel-render"))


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
        install_engine(root, self.env)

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
    return cut_material(tmp_path_factory.mktemp("material"), 2, 5)
