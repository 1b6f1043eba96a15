"""Starts the VANTIR engine server and blocks until it stops.

The plug-in runs, with this folder as current directory:
    python3 -I -u -c "import sys;sys.path.append('<this folder>');from launcher import launcher;launcher()"
By hand:
    python3 launcher.py [--port N] [--idle-timeout SECONDS]
    python3 launcher.py --stop [--port N]
The port may also come from the environment variable VANTIR_PORT.
"""

from __future__ import annotations

import argparse
import errno
import os
import signal
import sys
import threading
from pathlib import Path

SERVER_FOLDER = Path(__file__).resolve().parent
if str(SERVER_FOLDER) not in sys.path:
    sys.path.append(str(SERVER_FOLDER))

from vantir.dispatcher import Dispatcher  # noqa: E402
from vantir.http_server import EngineServer, Limits, connection_cap, raise_file_limit  # noqa: E402
from vantir.jobs import JobManager  # noqa: E402
from vantir.log import configure_logging, log  # noqa: E402
from vantir.pid_file import (  # noqa: E402
    StopRefused,
    name_this_process,
    remove_pid_file,
    stop_engine,
    write_pid_file,
)
from vantir.plugins import load_builtin_plugins  # noqa: E402
from vantir.settings import DEFAULT_PORT, read_settings, settings_path  # noqa: E402

HOST = "127.0.0.1"
EXIT_PORT_TAKEN = 2
EXIT_BAD_ARGUMENTS = 3
EXIT_NOT_STOPPED = 1


def _port(text: str) -> int:
    port = int(text)
    if not 0 <= port <= 65535:
        raise ValueError(text)
    return port


def _parse(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog="launcher.py", description="VANTIR engine server")
    parser.add_argument("--port", type=_port, help=f"TCP port on {HOST} (default {DEFAULT_PORT})")
    parser.add_argument(
        "--idle-timeout",
        type=float,
        metavar="SECONDS",
        help="exit after this long without requests (0: never); default from settings.json",
    )
    parser.add_argument(
        "--stop", action="store_true",
        help="stop the engine running for the port, after checking it is this user's engine",
    )
    return parser.parse_args(argv)


def _resolve_port(option: int | None) -> int:
    if option is not None:
        return option
    text = os.environ.get("VANTIR_PORT", "")
    if not text:
        return DEFAULT_PORT
    try:
        return _port(text)
    except ValueError:
        log.error("VANTIR_PORT=%r is not a port number", text)
        raise SystemExit(EXIT_BAD_ARGUMENTS) from None


def _stop(port: int) -> None:
    try:
        pid = stop_engine(port)
    except StopRefused as refusal:
        log.error("the engine on port %d was not stopped: %s", port, refusal)
        raise SystemExit(EXIT_NOT_STOPPED) from None
    log.info("stopped the engine on port %d (pid %d)", port, pid)


def launcher(argv: list[str] | None = None) -> None:
    configure_logging()
    options = _parse([] if argv is None else argv)
    port = _resolve_port(options.port)
    if options.stop:
        _stop(port)
        return
    settings = read_settings(settings_path(SERVER_FOLDER))
    idle_timeout = settings.idle_timeout_seconds if options.idle_timeout is None else options.idle_timeout

    # Every connection takes a descriptor: the usual soft limit of 1024 is
    # too few for the connections the engine serves and the ones it refuses.
    file_limits = raise_file_limit()
    if file_limits is not None and file_limits[0] != file_limits[1]:
        log.info("open-file limit raised from %d to %d", *file_limits)
    limits = Limits(max_connections=connection_cap(file_limits[1] if file_limits else None))
    try:
        server = EngineServer(HOST, port, JobManager(workers=settings.workers), limits=limits)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:
            log.error(
                "port %d on %s is already in use (is another VANTIR server running?); exiting",
                port, HOST,
            )
            raise SystemExit(EXIT_PORT_TAKEN) from None
        log.error("cannot listen on %s:%d: %s; exiting", HOST, port, error)
        raise SystemExit(EXIT_PORT_TAKEN) from None

    stop = threading.Event()

    def request_stop(number: int, _frame) -> None:
        log.info("signal %d; stopping", number)
        stop.set()

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, request_stop)
    name_this_process()
    try:
        pid_file = write_pid_file(server.port)
        server.attach(Dispatcher(load_builtin_plugins(), server.jobs))
        log.info(
            "listening on http://%s:%d/api (pid %d, pid file %s, idle timeout %s)",
            HOST, server.port, os.getpid(), pid_file or "none",
            f"{idle_timeout:g} s" if idle_timeout > 0 else "off",
        )
        reason = server.run_until_stopped(stop, idle_timeout)
        log.info("server stopped (%s)", reason)
    finally:
        remove_pid_file(server.port)


if __name__ == "__main__":
    launcher(sys.argv[1:])
