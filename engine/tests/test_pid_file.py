"""The pid file in the shared temporary folder, against folders and links that another user
planted there, and stopping only this user's engine."""

from __future__ import annotations

import os
import signal
import stat
import subprocess
from pathlib import Path

import pytest

from conftest import PYTHON, SERVER_FOLDER, free_port, wait_for
from vantir.pid_file import PROCESS_NAME, StopRefused, stop_engine, write_pid_file
from vantir.private_folder import PrivateFolder, RefusedFolder
from vantir.settings import temp_folder

IS_ROOT = os.geteuid() == 0
# Who plays the other user: nobody, when the tests may hand files over to it.
OTHER_UID = 65534


@pytest.fixture
def tmp(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    return tmp_path


def victim_file(tmp: Path) -> Path:
    victim = tmp / "victim" / "precious.txt"
    victim.parent.mkdir()
    victim.write_text("the victim's own words\n")
    return victim


def plant_links_to(victim: Path, logs: Path) -> None:
    """Links where the engine writes: the pid file and the name it is written through."""
    logs.mkdir(parents=True)
    (logs / "vantir-server.pid").symlink_to(victim)
    (logs / f".vantir-server.pid.{os.getpid()}").symlink_to(victim)


def test_links_in_the_folder_are_replaced_never_written_through(tmp):
    victim = victim_file(tmp)
    logs = tmp / "DRVO" / "Logs"
    plant_links_to(victim, logs)

    assert write_pid_file(7007) == logs / "vantir-server.pid"

    assert victim.read_text() == "the victim's own words\n"
    pid_file = logs / "vantir-server.pid"
    assert not pid_file.is_symlink()
    assert pid_file.read_text() == f"{os.getpid()}\n"
    assert stat.S_IMODE(pid_file.stat().st_mode) == 0o600
    assert not (logs / f".vantir-server.pid.{os.getpid()}").exists()


def make_drvo_a_link(tmp, elsewhere):
    (elsewhere / "Logs").mkdir()
    (tmp / "DRVO").symlink_to(elsewhere)


def make_logs_a_link(tmp, elsewhere):
    (tmp / "DRVO").mkdir()
    (tmp / "DRVO" / "Logs").symlink_to(elsewhere)


def make_drvo_a_file(tmp, _elsewhere):
    (tmp / "DRVO").write_text("")


def make_drvo_another_users(tmp, _elsewhere):
    (tmp / "DRVO" / "Logs").mkdir(parents=True)
    os.chown(tmp / "DRVO", OTHER_UID, OTHER_UID)


def make_logs_another_users(tmp, _elsewhere):
    (tmp / "DRVO" / "Logs").mkdir(parents=True)
    os.chown(tmp / "DRVO" / "Logs", OTHER_UID, OTHER_UID)


@pytest.mark.parametrize("plant,reason", [
    (make_drvo_a_link, "a link, not a folder"),
    (make_logs_a_link, "a link, not a folder"),
    (make_drvo_a_file, "not a folder"),
    pytest.param(make_drvo_another_users, "another user's folder",
                 marks=pytest.mark.skipif(not IS_ROOT, reason="needs root to hand a folder over")),
    pytest.param(make_logs_another_users, "another user's folder",
                 marks=pytest.mark.skipif(not IS_ROOT, reason="needs root to hand a folder over")),
])
def test_a_planted_level_is_refused_and_nothing_is_written(tmp, plant, reason):
    elsewhere = tmp / "attacker"
    elsewhere.mkdir()
    plant(tmp, elsewhere)
    before = sorted(p.relative_to(tmp) for p in tmp.rglob("*"))

    with pytest.raises(RefusedFolder) as refused:
        PrivateFolder(tmp, ("DRVO", "Logs")).close()
    assert reason in str(refused.value)
    assert write_pid_file(7007) is None

    assert sorted(p.relative_to(tmp) for p in tmp.rglob("*")) == before


def test_missing_levels_are_made_for_this_user_alone(tmp):
    with PrivateFolder(tmp, ("DRVO", "Logs")) as folder:
        folder.replace_file("x", b"1\n")
    for level in (tmp / "DRVO", tmp / "DRVO" / "Logs"):
        assert stat.S_IMODE(level.stat().st_mode) == 0o700, level
        assert level.stat().st_uid == os.geteuid()


@pytest.mark.parametrize("system,environ,expected", [
    ("posix", {"TMPDIR": "/var/t"}, "/var/t"),
    ("posix", {"TMPDIR": ""}, "/tmp"),
    ("posix", {}, "/tmp"),
    # Windows: the per-user folder, in GetTempPath's order; never a shared "/tmp".
    ("nt", {"TMP": r"C:\Users\u\AppData\Local\Temp", "TEMP": r"D:\t"}, r"C:\Users\u\AppData\Local\Temp"),
    ("nt", {"TEMP": r"D:\t", "USERPROFILE": r"C:\Users\u"}, r"D:\t"),
    ("nt", {"TMP": "", "USERPROFILE": r"C:\Users\u"}, r"C:\Users\u"),
    ("nt", {"TMPDIR": "/tmp", "SystemRoot": r"C:\Windows"}, r"C:\Windows"),
])
def test_the_temporary_folder(system, environ, expected):
    assert str(temp_folder(system, environ)) == expected


# ---------------------------------------------------------------- stopping


def write_pid(tmp: Path, port: int, text: str) -> Path:
    logs = tmp / "DRVO" / "Logs"
    logs.mkdir(parents=True, exist_ok=True)
    pid_file = logs / f"vantir-server-{port}.pid"
    pid_file.write_text(text)
    return pid_file


@pytest.fixture
def bystander():
    """A process of this user that is not the engine."""
    process = subprocess.Popen(["sleep", "300"])
    yield process
    process.kill()
    process.wait()


@pytest.fixture
def strangers_process():
    """A process of another user: nobody's when the tests may start one, else init."""
    if not IS_ROOT:
        yield 1
        return
    process = subprocess.Popen(["sleep", "300"], user=OTHER_UID)
    yield process.pid
    process.kill()
    process.wait()


def test_stop_signals_nothing_that_is_not_this_users_engine(tmp, bystander, strangers_process):
    port = free_port()
    cases = [
        (str(bystander.pid), f"process {bystander.pid} is not the engine (it is 'sleep')"),
        (str(strangers_process), f"process {strangers_process} belongs to another user"),
        ("-1\n", "the pid file holds '-1', not a process id"),
        ("0\n", "the pid file holds '0', not a process id"),
        ("1 2\n", "the pid file holds '1 2', not a process id"),
    ]
    for text, reason in cases:
        write_pid(tmp, port, text)
        with pytest.raises(StopRefused) as refused:
            stop_engine(port, wait=1)
        assert str(refused.value).startswith(reason), text
    assert bystander.poll() is None, "the bystander was signalled"


def test_stop_refuses_a_pid_file_that_is_a_link(tmp, bystander):
    port = free_port()
    planted = tmp / "planted"
    planted.write_text(f"{bystander.pid}\n")
    write_pid(tmp, port, "").unlink()
    (tmp / "DRVO" / "Logs" / f"vantir-server-{port}.pid").symlink_to(planted)
    with pytest.raises(StopRefused) as refused:
        stop_engine(port, wait=1)
    assert "a link, not a file" in str(refused.value)
    assert bystander.poll() is None


def test_stop_without_an_engine_says_so(tmp):
    with pytest.raises(StopRefused) as refused:
        stop_engine(free_port(), wait=1)
    assert str(refused.value).startswith("no engine's pid file for port ")


def test_the_launcher_stops_its_engine_by_the_pid_file(tmp):
    port = free_port()
    env = dict(os.environ, TMPDIR=str(tmp))
    env.pop("VANTIR_PORT", None)
    engine = subprocess.Popen([PYTHON, "-u", str(SERVER_FOLDER / "launcher.py"), "--port", str(port)],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        pid_file = tmp / "DRVO" / "Logs" / f"vantir-server-{port}.pid"
        wait_for(pid_file.exists, timeout=30)
        assert Path(f"/proc/{engine.pid}/comm").read_text().strip() == PROCESS_NAME
        stopper = subprocess.run([PYTHON, str(SERVER_FOLDER / "launcher.py"), "--stop", "--port", str(port)],
                                 env=env, capture_output=True, text=True, timeout=60)
        assert stopper.returncode == 0, stopper.stdout + stopper.stderr
        assert f"stopped the engine on port {port} (pid {engine.pid})" in stopper.stdout
        output, _ = engine.communicate(timeout=30)
    finally:
        if engine.poll() is None:
            engine.send_signal(signal.SIGKILL)
            engine.wait()
    assert engine.returncode == 0
    assert "server stopped (stopped)" in output
    assert not pid_file.exists()

    again = subprocess.run([PYTHON, str(SERVER_FOLDER / "launcher.py"), "--stop", "--port", str(port)],
                           env=env, capture_output=True, text=True, timeout=60)
    assert again.returncode == 1
    assert f"the engine on port {port} was not stopped: no engine's pid file" in again.stdout
