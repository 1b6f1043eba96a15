"""Where the server keeps its files and how long it stays up when idle."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Mapping

from .log import log
from .private_folder import PrivateFolder

DEFAULT_PORT = 7007
DEFAULT_IDLE_TIMEOUT_SECONDS = 30 * 60
DEFAULT_WORKERS = 2
SETTINGS_FILE_NAME = "settings.json"
PID_FILE_NAME = "vantir-server.pid"


@dataclass
class ServerSettings:
    # 0 keeps the server up until it is stopped.
    idle_timeout_seconds: float = DEFAULT_IDLE_TIMEOUT_SECONDS
    workers: int = DEFAULT_WORKERS


# The engine's folder in the temporary folder, which the plug-in's launcher
# writes launcher.log into: the plug-in and the engine guard it alike.
LOG_FOLDER_CHAIN = ("DRVO", "Logs")


def temp_folder(system: str = os.name, environ: Mapping[str, str] = os.environ) -> Path:
    """The temporary folder the plug-in uses too.

    POSIX: TMPDIR, else /tmp. Windows: the per-user folder GetTempPath
    reports (TMP, TEMP, USERPROFILE, in that order); "/tmp" there would name
    C:\\tmp, which other users may write to.
    """
    if system == "nt":
        for name in ("TMP", "TEMP", "USERPROFILE"):
            if environ.get(name):
                return Path(environ[name])
        return Path(environ.get("SystemRoot") or "C:\\Windows")
    return Path(environ.get("TMPDIR") or "/tmp")


def log_folder() -> PrivateFolder:
    """The launcher's log folder, where the pid file goes too.

    RefusedFolder when a level of it is a link, not a folder, or another
    user's.
    """
    return PrivateFolder(temp_folder(), LOG_FOLDER_CHAIN)


def pid_file_name(port: int) -> str:
    if port == DEFAULT_PORT:
        return PID_FILE_NAME
    return f"vantir-server-{port}.pid"


def install_root(server_folder: Path) -> Path:
    """The install root for a server folder laid out as ROOT/VANTIR/Server."""
    return server_folder.resolve().parent.parent


def settings_path(server_folder: Path) -> Path:
    return install_root(server_folder) / "VANTIR" / SETTINGS_FILE_NAME


def read_settings(path: Path) -> ServerSettings:
    """Settings from a JSON file; a missing or broken file gives the defaults."""
    settings = ServerSettings()
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        log.info("no settings file at %s; using the defaults", path)
        return settings
    except (OSError, ValueError) as error:
        log.warning("cannot read the settings file %s (%s); using the defaults", path, error)
        return settings
    if not isinstance(data, dict):
        log.warning("settings file %s does not hold a JSON object; using the defaults", path)
        return settings
    idle = data.get("idle_timeout_seconds", settings.idle_timeout_seconds)
    if isinstance(idle, (int, float)) and not isinstance(idle, bool) and idle >= 0:
        settings.idle_timeout_seconds = float(idle)
    else:
        log.warning("settings: idle_timeout_seconds must be a number >= 0; using %s",
                    settings.idle_timeout_seconds)
    workers = data.get("workers", settings.workers)
    if isinstance(workers, int) and not isinstance(workers, bool) and 1 <= workers <= 16:
        settings.workers = workers
    else:
        log.warning("settings: workers must be an integer from 1 to 16; using %s", settings.workers)
    return settings
