"""Fixtures for orvanel-render.exe and Orvanel.aex under Wine.

The Windows programs run through scripts/wine-run in a Wine prefix of the
tests' own (ORVANEL_WINE_PREFIX). Paths handed to the Windows programs are
Unix paths without a drive, which Windows reads on the current drive (Z:,
the Unix root).

Wine 8 starts a Linux program that CreateProcess is given, but without the
standard handles it was handed (standard input and output become /dev/null,
standard error stays Wine's own) and without a process handle. So a Linux
ffmpeg cannot feed orvanel-render.exe through pipes here, and a Linux engine
started by the plug-in writes nothing into launcher.log and holds Wine's
standard error open: the programs' output is collected in files, not pipes,
so that such a child cannot keep a test waiting.
"""

from __future__ import annotations

import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support" / "python"))
from orvanel_media import (MEGAMIND, SOURCE_DIR, cut_material, install_engine,  # noqa: E402,F401
                           read_rgb)

RENDER_EXE = Path(os.environ["ORVANEL_RENDER_EXE"])
MODULE = RENDER_EXE.parent.parent / "shell" / "Orvanel.aex"
PREFIX = Path(os.environ["ORVANEL_WINE_PREFIX"])
WINE_RUN = SOURCE_DIR / "scripts" / "wine-run"
PYTHON = "/usr/bin/python3"
PORT = 7007


def windows_path(path: Path) -> str:
    """The Windows name of a Unix path: Wine's drive Z: is the Unix root."""
    return "Z:" + str(path).replace("/", "\\")


class Wine:
    def __init__(self, base: Path):
        self.base = base
        self.tmp = base / "tmp"
        self.tmp.mkdir(parents=True)
        self.env = dict(os.environ)
        self.env.update(WINEPATH="Z:\\usr\\bin", TMPDIR=str(self.tmp),
                        XDG_CONFIG_HOME=str(base / "config"))
        self.env.pop("LOCALAPPDATA", None)

    def run(self, *args, timeout: float = 600) -> subprocess.CompletedProcess:
        command = [str(WINE_RUN), "--prefix", str(PREFIX), *map(str, args)]
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run(command, env=self.env, stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(command, done.returncode,
                                               out.read().decode("utf-8", "replace"),
                                               err.read().decode("utf-8", "replace"))

    def render(self, *args, timeout: float = 600) -> subprocess.CompletedProcess:
        return self.run(RENDER_EXE, "--quiet", *args, timeout=timeout)

    def set_install_path(self, value: str | None) -> None:
        if value is None:
            self.run("reg", "delete", "HKCU\\Software\\DRVO", "/f")
            return
        run = self.run("reg", "add", "HKCU\\Software\\DRVO", "/v", "InstallPath", "/t", "REG_SZ",
                       "/d", value, "/f")
        assert run.returncode == 0, run.stderr

    def user_folder(self, name: str) -> Path:
        """A folder of the prefix's user, e.g. AppData/Local."""
        users = PREFIX / "drive_c" / "users"
        owners = [p for p in users.iterdir() if p.is_dir() and p.name != "Public"]
        assert len(owners) == 1, owners
        return owners[0] / name


def port_open() -> bool:
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", PORT)) == 0


def processes_mentioning(text: str) -> list[int]:
    """Processes whose command line holds `text` (a path unique to one test)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in command:
            found.append(int(entry.name))
    return found


@pytest.fixture
def wine(tmp_path):
    return Wine(tmp_path / "home")


@pytest.fixture
def engine(tmp_path, wine):
    """The reference engine on 127.0.0.1:7007, started here (not by the plug-in)."""
    assert not port_open(), "another engine holds the port"
    server = install_engine(tmp_path / "engine-root", wine.env)
    statement = f"import sys;sys.path.append({str(server)!r});from launcher import launcher;launcher()"
    process = subprocess.Popen([PYTHON, "-I", "-u", "-c", statement], cwd=server, env=wine.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not port_open():
        assert process.poll() is None, "the engine ended at its start"
        assert time.monotonic() < deadline, "the engine did not listen within 60 s"
        time.sleep(0.1)
    yield process
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


@pytest.fixture(scope="session")
def material(tmp_path_factory):
    """The astronaut as the Target Face, and frames 2 to 4 of Megamind.avi (faces in all)."""
    return cut_material(tmp_path_factory.mktemp("material"), 2, 4)
