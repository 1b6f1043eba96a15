"""Shared helpers: an in-process engine on a free port, a small HTTP client and pictures."""

from __future__ import annotations

import http.client
import logging
import socket
import sys
import threading
import uuid
from pathlib import Path

import numpy as np
import pytest

ENGINE_DIR = Path(__file__).resolve().parents[1]
SERVER_FOLDER = ENGINE_DIR / "server"
REPO_ROOT = ENGINE_DIR.parent
PYTHON = "/usr/bin/python3"
sys.path.insert(0, str(SERVER_FOLDER))

from vantir.dispatcher import Dispatcher  # noqa: E402
from vantir.http_server import EngineServer  # noqa: E402
from vantir.jobs import JobManager  # noqa: E402
from vantir.plugins import PluginRegistry, load_builtin_plugins  # noqa: E402
from vantir.wire import decode_body, encode_body, image_map  # noqa: E402

OPENCV_DOC_HTML = Path("/usr/share/doc/opencv-doc/opencv4/html")
# A man looking at the camera, alone in the picture (from opencv-doc).
TARGET_PHOTO = OPENCV_DOC_HTML / "face_swapped.jpg"


def pytest_configure(config):
    config.addinivalue_line("markers", "default_port: binds the engine's default port 7007")


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def envelope(method: str, **entries) -> dict:
    request = {
        "method": method,
        "request_id": str(uuid.uuid4()),
        "plugin_id": "Orvanel",
        "plugin_version": "0.2.2",
        "vtr_lib_version": "4.6",
    }
    request.update(entries)
    return request


class Api:
    """One kept-alive connection to an engine."""

    def __init__(self, port: int) -> None:
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)

    def raw(self, method: str, path: str, body: bytes = b"", headers: dict | None = None):
        self.conn.request(method, path, body=body, headers=headers or {})
        answer = self.conn.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()

    def call(self, request) -> dict:
        status, headers, body = self.raw(
            "POST", "/api", encode_body(request), {"Content-Type": "application/x-msgpack"}
        )
        assert status == 200, body
        assert headers["Content-Type"] == "application/x-msgpack"
        return decode_body(body)

    def wait_result(self, request_id: str, polls: int = 2000):
        for _ in range(polls):
            answer = self.call(envelope("get_result", for_request_id=request_id))
            if answer.get("result") != {"result": "no_result_found"}:
                return answer
        raise AssertionError(f"no result for {request_id} after {polls} polls")

    def close(self) -> None:
        self.conn.close()


class RunningEngine:
    def __init__(self, registry: PluginRegistry, jobs: JobManager, **server_options) -> None:
        self.jobs = jobs
        self.server = EngineServer("127.0.0.1", 0, jobs, **server_options)
        self.server.attach(Dispatcher(registry, jobs))
        self.port = self.server.port
        self._stop = threading.Event()
        self._thread = threading.Thread(
            target=self.server.run_until_stopped, args=(self._stop, 0), daemon=True
        )
        self._thread.start()

    def api(self) -> Api:
        return Api(self.port)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(timeout=30)
        assert not self._thread.is_alive(), "engine did not stop"


def _engine_starter(engines: list):
    def start(registry: PluginRegistry | None = None, workers: int = 2, jobs: JobManager | None = None,
              **server_options) -> RunningEngine:
        engine = RunningEngine(registry or builtin_registry(), jobs or JobManager(workers=workers),
                               **server_options)
        engines.append(engine)
        return engine

    return start


@pytest.fixture
def start_engine():
    """Starts in-process engines; all are stopped after the test."""
    engines: list[RunningEngine] = []
    yield _engine_starter(engines)
    for engine in engines:
        engine.stop()


@pytest.fixture(scope="module")
def shared_engine():
    """One engine with the built-in plug-ins for a whole module's table tests."""
    engines: list[RunningEngine] = []
    yield _engine_starter(engines)()
    for engine in engines:
        engine.stop()


_builtin: PluginRegistry | None = None


def builtin_registry() -> PluginRegistry:
    global _builtin
    if _builtin is None:
        _builtin = load_builtin_plugins()
    return _builtin


def read_rgb(path: Path) -> np.ndarray:
    import cv2

    assert path.is_file(), f"{path} is missing: run scripts/setup (package opencv-doc)"
    return np.ascontiguousarray(cv2.imread(str(path))[..., ::-1])


@pytest.fixture(scope="session")
def astronaut() -> np.ndarray:
    import skimage.data

    return skimage.data.astronaut()


@pytest.fixture(scope="session")
def target_photo() -> np.ndarray:
    return read_rgb(TARGET_PHOTO)


# What the plug-in sends when no Target Face layer is set.
EMPTY_IMAGE_MAP = {
    "VTR_Dict_Type": "Image", "width": 0, "height": 0, "channels": 0, "bit_depth": 0,
    "pix_aspect_ratio": 1.0, "rowbytes": 0, "downsample": 1.0, "pixels": b"",
}


def render_args(frame: np.ndarray, target: np.ndarray | None, bit_depth: int = 8,
                instance_id: str | None = None, **params) -> dict:
    settings = {"model": 1, "face_mode": 1, "output": 1}
    settings.update(params)
    settings["target_image"] = EMPTY_IMAGE_MAP if target is None else image_map(target, 8)
    return {
        "image": image_map(frame, bit_depth),
        "params": settings,
        "instance_id": instance_id or str(uuid.uuid4()),
    }


class LogLines(logging.Handler):
    """Collects the messages of the records at `level` and above."""

    def __init__(self, level: int = logging.INFO):
        super().__init__(level)
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


def wait_for(condition, timeout: float = 10.0, interval: float = 0.005):
    """Polls condition until it returns something true; fails after timeout."""
    import time

    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"condition not met within {timeout} s")
        time.sleep(interval)
