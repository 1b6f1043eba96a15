"""The server's pid file, and stopping the server it names.

Whoever stops the engine signals the number in this file, so the number must
come from the engine itself and name the engine: the file lives in a folder
of this user's own (see private_folder.py), and `stop_engine` signals only a
process of this user that carries the engine's process name, through a
process descriptor where the system has them, so that a number reused by
another process meanwhile is never signalled.
"""

from __future__ import annotations

import ctypes
import errno
import os
import select
import signal
import threading
import time
from pathlib import Path

from .log import log
from .settings import log_folder, pid_file_name

# What the engine calls its process (Linux's "comm", as `ps` shows it).
PROCESS_NAME = "vantir-server"
STOP_WAIT_SECONDS = 10.0
_PR_SET_NAME = 15


class StopRefused(Exception):
    """The engine was not stopped; the text says why."""


def name_this_process() -> None:
    """Gives the process the engine's name, which `stop_engine` checks."""
    if not Path("/proc/self/comm").exists() or threading.current_thread() is not threading.main_thread():
        return
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(_PR_SET_NAME, PROCESS_NAME.encode("ascii"), 0, 0, 0)
    except (OSError, AttributeError):
        pass  # a process without the name is refused by stop_engine, never mistaken


def write_pid_file(port: int) -> Path | None:
    """Writes this process's id for `port`; None, with a warning, when it cannot."""
    name = pid_file_name(port)
    try:
        with log_folder() as folder:
            folder.replace_file(name, f"{os.getpid()}\n".encode("ascii"))
            return folder.path / name
    except OSError as error:
        log.warning("no pid file: %s", _reason(error))
        return None


def remove_pid_file(port: int) -> None:
    # Another server may have taken over the file since; leave its file alone.
    name = pid_file_name(port)
    try:
        with log_folder() as folder:
            if _parse_pid(folder.read_file(name)) == os.getpid():
                folder.remove_file(name)
    except (OSError, StopRefused):
        pass


def stop_engine(port: int, wait: float = STOP_WAIT_SECONDS) -> int:
    """Stops the engine whose pid file is for `port`; its process id.

    StopRefused when there is no such file, the file is not ours, or the
    process it names is not this user's engine.
    """
    try:
        with log_folder() as folder:
            pid = _parse_pid(folder.read_file(pid_file_name(port)))
    except FileNotFoundError:
        raise StopRefused(f"no engine's pid file for port {port}") from None
    except OSError as error:
        raise StopRefused(f"cannot read the pid file: {_reason(error)}") from None
    handle = _process_handle(pid)
    try:
        problem = engine_process_problem(pid)
        if problem:
            raise StopRefused(f"process {pid} {problem}; nothing was stopped")
        _signal(pid, handle, signal.SIGTERM)
        _wait_for_exit(pid, handle, wait)
    finally:
        if handle is not None:
            os.close(handle)
    return pid


def engine_process_problem(pid: int) -> str:
    """Why `pid` is not an engine of this user; empty when it is."""
    if not Path("/proc/self").is_dir():
        return "cannot be checked on this system"
    proc = Path(f"/proc/{pid}")
    try:
        owner = proc.stat().st_uid
        name = (proc / "comm").read_text(encoding="utf-8", errors="replace").strip()
    except FileNotFoundError:
        return "is not running"
    except OSError as error:
        return f"cannot be checked ({error.strerror})"
    if owner != os.geteuid():
        return "belongs to another user"
    if name != PROCESS_NAME:
        return f"is not the engine (it is {name!r})"
    return ""


def _parse_pid(data: bytes) -> int:
    text = data.decode("ascii", errors="replace").strip()
    # Only a plain number: "-1" or "0" would signal a whole group of processes.
    if not text.isdigit() or int(text) <= 1:
        raise StopRefused(f"the pid file holds {text[:40]!r}, not a process id")
    return int(text)


def _process_handle(pid: int) -> int | None:
    """A descriptor that stays with this process even if its number is reused."""
    if not hasattr(os, "pidfd_open"):
        return None
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        raise StopRefused(f"process {pid} is not running") from None
    except OSError as error:
        if error.errno == errno.ENOSYS:
            return None
        raise


def _signal(pid: int, handle: int | None, number: int) -> None:
    try:
        if handle is not None:
            signal.pidfd_send_signal(handle, number)
        else:
            os.kill(pid, number)
    except ProcessLookupError:
        raise StopRefused(f"process {pid} is not running") from None


def _wait_for_exit(pid: int, handle: int | None, wait: float) -> None:
    if handle is not None:
        # A process descriptor becomes readable when the process has ended.
        if not select.select([handle], [], [], wait)[0]:
            raise StopRefused(f"process {pid} did not end within {wait:g} s")
        return
    deadline = time.monotonic() + wait
    while Path(f"/proc/{pid}").exists():
        if time.monotonic() > deadline:
            raise StopRefused(f"process {pid} did not end within {wait:g} s")
        time.sleep(0.05)


def _reason(error: OSError) -> str:
    where = f" ({error.filename})" if error.filename else ""
    return f"{error.strerror or error}{where}"

