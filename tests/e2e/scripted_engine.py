"""A scripted VANTIR engine for end-to-end tests: it speaks the engine's HTTP protocol on
127.0.0.1:7007, echoes every frame back as the result, and misbehaves in the ways a scenario
asks for on chosen render calls.

Run as `python3 scripted_engine.py SCENARIO.json`, or through `launcher()` when the plug-in
starts it from an install root (see `install`), with the scenario's path in SCRIPTED_ENGINE.

The scenario (JSON):
    state       folder for the engine's pid file and its event log (events.jsonl)
    faults      {"N": fault}: how to answer the N-th render call (1-based) of this process
    every       a fault for every request, whatever it is (for "http503")
    exit_after  exit as soon as the result of this render call has been sent
    queued      answer render calls with "queued" and deliver the frame through polling

Faults of a render call: "random" (random bytes), "bin4g" (a bin that declares 4 GiB),
"nesting" (100,000 nested arrays), "bigger" (an image twice the frame's size), "short" (an
image with a tenth of its pixels), "oversized" (an answer of 8 MiB more than the frame),
"stall" (read the call, never answer it), "wedge" (like stall, and answer nothing any more).
"""

from __future__ import annotations

import json
import os
import random
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import msgpack

PORT = 7007
NOT_READY = {"result": {"result": "no_result_found"}}


class Engine:
    def __init__(self, scenario: dict):
        self.state = Path(scenario["state"])
        self.faults = {int(k): v for k, v in scenario.get("faults", {}).items()}
        self.every = scenario.get("every")
        self.exit_after = scenario.get("exit_after")
        self.queued = scenario.get("queued", False)
        self.lock = threading.Lock()
        self.render_calls = 0
        # request id -> (call number, polls so far, result)
        self.jobs: dict[str, tuple[int, int, object]] = {}
        self.wedged = threading.Event()
        self.never = threading.Event()
        self.exit_once_sent = threading.Event()

    def log(self, **event) -> None:
        event["pid"] = os.getpid()
        event["time"] = time.monotonic()
        with self.lock, open(self.state / "events.jsonl", "a", encoding="utf-8") as out:
            out.write(json.dumps(event) + "\n")

    def answer(self, request) -> tuple[int, bytes]:
        """The status and body for one request; may block for ever."""
        if self.wedged.is_set():
            self.never.wait()
        if self.every == "http503":
            return 503, b""
        if not isinstance(request, dict):
            return 400, b""
        method = request.get("method")
        self.log(event="request", method=method, request_id=request.get("request_id"),
                 for_request_id=request.get("for_request_id"),
                 function=request.get("function_name"))
        if method == "call_plugin" and request.get("function_name") == "render":
            return self.render(request)
        if method == "call_plugin":
            return 200, pack({"result": None})
        if method == "get_result":
            return 200, pack(self.poll(str(request.get("for_request_id"))))
        if method == "get_progress":
            return 200, pack({"result": {"progress": 50}})
        if method == "function_exists":
            return 200, pack({"result": True})
        if method == "abort_request":
            return 200, pack({})
        return 200, pack({"error": f"unknown method {method!r}"})

    def render(self, request) -> tuple[int, bytes]:
        with self.lock:
            self.render_calls += 1
            number = self.render_calls
        fault = self.faults.get(number)
        image = request.get("args", {}).get("image", {})
        if fault in ("stall", "wedge"):
            self.log(event="stalled", call=number, request_id=request.get("request_id"))
            if fault == "wedge":
                self.wedged.set()
            self.never.wait()
        if fault is not None:
            status, body = 200, faulty_body(fault, image)
        else:
            result = {"error": "", "result": {"image": image}}
            if self.queued:
                with self.lock:
                    self.jobs[str(request.get("request_id"))] = (number, 0, result)
                status, body = 200, pack({"status": "queued"})
            else:
                status, body = 200, pack({"result": result})
        if not self.queued:
            self.delivered(number)
        return status, body

    def delivered(self, number: int) -> None:
        """The result of render call `number` has been handed out."""
        if self.exit_after is not None and number >= self.exit_after:
            self.log(event="exiting", call=number)
            self.exit_once_sent.set()

    def poll(self, call_id: str):
        with self.lock:
            if call_id not in self.jobs:
                return {"error": f"no job {call_id}"}
            number, polls, result = self.jobs[call_id]
            if polls == 0:
                self.jobs[call_id] = (number, 1, result)
                return NOT_READY
            del self.jobs[call_id]
        self.delivered(number)
        return {"result": result}


def pack(value) -> bytes:
    return msgpack.packb(value, use_bin_type=True)


def faulty_body(fault: str, image: dict) -> bytes:
    width, height = image.get("width", 0), image.get("height", 0)
    channels, depth = image.get("channels", 3), image.get("bit_depth", 8)
    sample = 1 if depth == 8 else 4
    if fault == "random":
        return random.Random(7).randbytes(4096)
    if fault == "bin4g":
        return b"\x81\xa6result\xc6\xff\xff\xff\xff" + bytes(64)
    if fault == "nesting":
        return b"\x91" * 100_000 + b"\xc0"
    if fault == "oversized":
        filler = bytes(width * height * 16 + (8 << 20))
        return pack({"result": {"error": "", "result": {"filler": filler}}})
    if fault in ("bigger", "short"):
        changed = dict(image)
        if fault == "bigger":
            changed.update(width=2 * width, height=2 * height, rowbytes=0,
                           pixels=bytes(4 * width * height * channels * sample))
        else:
            changed["pixels"] = bytes(width * height * channels * sample // 10)
        return pack({"result": {"error": "", "result": {"image": changed}}})
    raise ValueError(f"unknown fault {fault!r}")


def serve(scenario_path: str) -> None:
    scenario = json.loads(Path(scenario_path).read_text())
    engine = Engine(scenario)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            super().setup()
            # Headers and body leave in separate writes: without this each answer would wait
            # for the client's delayed acknowledgement.
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def do_POST(self):  # noqa: N802 (the library's name)
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            try:
                request = msgpack.unpackb(body, raw=False, strict_map_key=False)
            except Exception:  # noqa: BLE001 (any malformed body)
                request = None
            status, answer = engine.answer(request)
            self.send_response(status)
            self.send_header("Content-Type", "application/x-msgpack")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            self.wfile.flush()
            if engine.exit_once_sent.is_set():
                os._exit(0)

        def log_message(self, *args):
            pass

    ThreadingHTTPServer.allow_reuse_address = True
    ThreadingHTTPServer.daemon_threads = True
    try:
        server = ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
    except OSError:
        engine.log(event="port taken")
        raise SystemExit(2) from None
    (engine.state / "engine.pid").write_text(f"{os.getpid()}\n")
    engine.log(event="started")
    server.serve_forever()


def launcher() -> None:
    """The entry the plug-in's start command calls."""
    serve(os.environ["SCRIPTED_ENGINE"])


def install(root: Path) -> None:
    """An install root whose server is this engine."""
    server = root / "VANTIR" / "Server"
    server.mkdir(parents=True, exist_ok=True)
    (server / "launcher.py").write_text(
        f"import sys\nsys.path.insert(0, {str(Path(__file__).resolve().parent)!r})\n"
        "from scripted_engine import launcher\n")
    (root / "RenderEngine").mkdir(parents=True, exist_ok=True)
    interpreter = root / "RenderEngine" / "VANTIR Server.exe"
    if not interpreter.exists():
        interpreter.symlink_to("/usr/bin/python3")


if __name__ == "__main__":
    serve(sys.argv[1])
