#!/usr/bin/python3
"""Per-frame cost of the reference engine's render, stage by stage, and served.

    /usr/bin/python3 bench/engine/bench_engine.py [--repeat N] [--frames N] [--repo DIR]
        [--throughput N]

Stages: for 1280x720 and 1920x1080 8-bit frames holding one face it prints the
median time of: decoding the request body (MessagePack + pixel view), face
detection, blending (each model), encoding the answer, and the whole render
call. Encoding is what the server does: the answer as pieces for one scatter-gather
send. Decode and encode are also given as a ratio to a numpy copy of the same
pixel bytes.

Served: the engine of --repo (default: this checkout) is installed into a
temporary root with one worker and started as its own process; a client that
behaves like the plug-in (one kept-alive connection, "call_plugin" then
"get_progress" and "get_result" back to back, the second poll 10 ms after the
first) sends it N frames of Megamind.avi scaled to each size, with the default
parameters (model 1, the first face). Per frame it reads from the engine's own
log the render function's time ("took") and, where the engine logs it, the
time outside the function ("delivered": receiving and decoding the call,
queueing, collecting the result, encoding and sending it), and on the client
the round trip from the first byte of the call to the last byte of the
result. It prints medians and the ratios outside / function and
(round trip - function) / function over the run.

Throughput: the engine alone with one worker and one frame in flight, then
with two workers and two frames in flight (a client connection each), on N
frames per size: frames per second, the render function's mean and the
engine process's CPU time per frame. On a machine with few cores this is the
ceiling for any client, the plug-in included.
"""

from __future__ import annotations

import argparse
import contextlib
import http.client
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import cv2
import numpy as np
import skimage.data

SERVER_FOLDER = Path(__file__).resolve().parents[2] / "engine" / "server"
sys.path.insert(0, str(SERVER_FOLDER))

from vantir_plugins.orvanel.blending import place_face  # noqa: E402
from vantir_plugins.orvanel.faces import FaceDetector  # noqa: E402
from vantir_plugins.orvanel.frames import to_8bit  # noqa: E402
from vantir_plugins.orvanel.render import FaceSwapper  # noqa: E402
from vantir.jobs import JobContext  # noqa: E402
from vantir.wire import decode_body, encode_body, encode_pieces, image_map  # noqa: E402

TARGET_PHOTO = Path("/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg")
MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")
SIZES = ((1280, 720), (1920, 1080))
REPO = Path(__file__).resolve().parents[2]
TOOK = re.compile(r"\.render (\S+) took ([\d.]+) ms")
DELIVERED = re.compile(r"\.render (\S+) delivered: ([\d.]+) ms in the function, ([\d.]+) ms outside it "
                       r"\(receive ([\d.]+), decode ([\d.]+), queue ([\d.]+), collect ([\d.]+), "
                       r"encode ([\d.]+), send ([\d.]+)\)")
PARTS = ("receive", "decode", "queue", "collect", "encode", "send")


def median_seconds(work, repeat: int) -> float:
    work()  # warm caches and lazy initialisation
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def frame_with_one_face(width: int, height: int) -> np.ndarray:
    """The astronaut photograph filling the frame's height, mirrored sideways to its width."""
    portrait = cv2.resize(skimage.data.astronaut(), (height, height), interpolation=cv2.INTER_AREA)
    side = (width - height) // 2
    return cv2.copyMakeBorder(portrait, 0, 0, side, width - height - side, cv2.BORDER_REFLECT)


def request_body(frame: np.ndarray, target: np.ndarray) -> bytes:
    return encode_body({
        "method": "call_plugin",
        "function_name": "render",
        "args": {
            "image": image_map(frame, 8),
            "params": {"model": 2, "face_mode": 1, "output": 1, "target_image": image_map(target, 8)},
            "instance_id": "bench",
        },
    })


def clip_frames(width: int, height: int, count: int) -> list[np.ndarray]:
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf",
                          f"select=between(n\\,2\\,{count + 1}),scale={width}:{height}",
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
                         capture_output=True, check=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)
    return [np.ascontiguousarray(frame) for frame in frames]


class PluginLikeClient:
    """Speaks to the engine the way the plug-in's client does, on one connection."""

    def __init__(self, port: int) -> None:
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        # Answers are read into one kept buffer, as the plug-in reads them:
        # a slow reader would hold the engine's send back and count against it.
        self.buffer = bytearray(64 << 20)

    def exchange(self, body: bytes) -> memoryview:
        self.conn.request("POST", "/api", body=body, headers={"Content-Type": "application/x-msgpack"})
        answer = self.conn.getresponse()
        length = int(answer.getheader("Content-Length"))
        view = memoryview(self.buffer)[:length]
        filled = 0
        while filled < length:
            count = answer.readinto(view[filled:])
            if not count:
                raise SystemExit("the engine closed the connection mid-answer")
            filled += count
        if answer.status != 200:
            raise SystemExit(f"engine answered {answer.status}: {bytes(view[:200])!r}")
        return view

    def request(self, method: str, **entries) -> bytes:
        entries.update(method=method, request_id=str(uuid.uuid4()), plugin_id="Orvanel",
                       plugin_version="0.2.2", vtr_lib_version="4.6")
        return encode_body(entries)

    def render(self, args: dict) -> tuple[str, float]:
        """Request id and round trip of one render call, polled to its result."""
        call = self.request("call_plugin", method_version=1, function_name="render", args=args)
        request_id = decode_body(call)["request_id"]
        poll = self.request("get_result", for_request_id=request_id)
        started = time.perf_counter()
        answer = decode_body(self.exchange(call))
        if answer.get("status") != "queued":
            raise SystemExit(f"render was not queued: {answer!r:.200}")
        polls = 0
        while True:
            if polls == 1:
                time.sleep(max(0.0, 0.010 - (time.perf_counter() - started)))
            if time.perf_counter() - started >= 0.021:
                self.exchange(self.request("get_progress", for_request_id=request_id))
            data = self.exchange(poll)
            polls += 1
            if b"no_result_found" not in bytes(data[:64]):
                ended = time.perf_counter()
                result = decode_body(data)
                if "error" in result or result["result"].get("error"):
                    raise SystemExit(f"render failed: {result!r:.300}")
                return request_id, ended - started


@contextlib.contextmanager
def served_engine(repo: Path, workers: int, keep_log: Path | None = None):
    """The engine of `repo`, installed into a temporary root and started as its own
    process with `workers` workers; yields its process, port and log path."""
    with tempfile.TemporaryDirectory() as folder:
        base = Path(folder)
        env = dict(os.environ, TMPDIR=str(base), XDG_CONFIG_HOME=str(base / "config"))
        subprocess.run([str(repo / "scripts" / "install-engine"), str(base / "root")], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        (base / "root" / "VANTIR" / "settings.json").write_text(
            json.dumps({"workers": workers, "idle_timeout_seconds": 0}))
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        log_path = base / "engine.log"
        with open(log_path, "w") as log_file:
            engine = subprocess.Popen(
                ["/usr/bin/python3", "-u", str(base / "root" / "VANTIR" / "Server" / "launcher.py"),
                 "--port", str(port)], env=env, stdout=log_file, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 60
            while "listening on" not in log_path.read_text():
                if engine.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit(f"the engine did not start:\n{log_path.read_text()}")
                time.sleep(0.05)
            yield engine, port, log_path
        finally:
            engine.send_signal(signal.SIGTERM)
            try:
                engine.wait(timeout=30)
            except subprocess.TimeoutExpired:
                engine.kill()
                engine.wait()
            if keep_log:
                keep_log.write_text(log_path.read_text())


def cpu_seconds(pid: int) -> float:
    """User and system time of a running process."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def render_args(frame: np.ndarray, target_map: dict, instance: str) -> dict:
    return {"image": image_map(frame, 8), "instance_id": instance,
            "params": {"model": 1, "face_mode": 2, "output": 1, "target_image": target_map}}


def throughput_figures(repo: Path, frames_per_size: int) -> None:
    """Frames per second of the engine alone with 1 worker and one frame in flight,
    and with 2 workers and two frames in flight (a connection each): what the
    engine's own CPU use allows on this machine, whatever the plug-in does."""
    target_map = image_map(np.ascontiguousarray(cv2.imread(str(TARGET_PHOTO))[..., ::-1]), 8)
    print(f"\nthe engine alone, {frames_per_size} frames of Megamind.avi per size, "
          f"{os.cpu_count()} cores")
    print(f"{'frame':>10} {'workers':>7} {'fps':>7} {'function':>8} {'engine cpu':>10}")
    for width, height in SIZES:
        frames = clip_frames(width, height, frames_per_size)
        for workers in (1, 2):
            with served_engine(repo, workers) as (engine, port, log_path):
                clients = [PluginLikeClient(port) for _ in range(workers)]
                instances = [str(uuid.uuid4()) for _ in range(workers)]
                for client, instance in zip(clients, instances):  # warm up
                    client.render(render_args(frames[0], target_map, instance))
                offset = log_path.stat().st_size
                cpu_before = cpu_seconds(engine.pid)
                started = time.perf_counter()
                with ThreadPoolExecutor(workers) as pool:
                    list(pool.map(
                        lambda k: [clients[k].render(render_args(frame, target_map, instances[k]))
                                   for frame in frames[k::workers]],
                        range(workers)))
                wall = time.perf_counter() - started
                cpu = cpu_seconds(engine.pid) - cpu_before
                with open(log_path) as log:
                    log.seek(offset)
                    took = [float(m.group(2)) for m in TOOK.finditer(log.read())]
            print(f"{width}x{height:<5} {workers:7d} {len(frames) / wall:7.2f} "
                  f"{statistics.mean(took):8.1f} {cpu / len(frames) * 1000.0:10.1f}")
    print("fps: frames over the wall time; function: the render function's mean (its log), ms; "
          "engine cpu: the engine process's CPU time per frame, ms")


def serve_figures(repo: Path, frames_per_size: int, keep_log: Path | None) -> None:
    target = np.ascontiguousarray(cv2.imread(str(TARGET_PHOTO))[..., ::-1])
    with served_engine(repo, 1, keep_log) as (_engine, port, log_path):
        client = PluginLikeClient(port)
        print(f"\nserved by {repo}: {frames_per_size} frames of Megamind.avi, one worker, "
              "milliseconds per frame (medians)")
        print(f"{'frame':>10} {'function':>8} {'outside':>8} {'ratio':>7} {'round':>7} {'ratio':>7}  "
              + " ".join(f"{part:>7}" for part in PARTS))
        for width, height in SIZES:
            frames = clip_frames(width, height, frames_per_size + 1)
            instance = str(uuid.uuid4())
            target_map = image_map(target, 8)
            # warm up: the target face, the cascades
            client.render(render_args(frames[0], target_map, instance))
            offset = log_path.stat().st_size
            rounds = dict(client.render(render_args(frame, target_map, instance))
                          for frame in frames[1:])
            time.sleep(0.2)  # the delivery line follows the answer
            with open(log_path) as log:
                log.seek(offset)
                text = log.read()
            took = {m.group(1): float(m.group(2)) for m in TOOK.finditer(text)}
            delivered = {m.group(1): [float(v) for v in m.groups()[1:]] for m in DELIVERED.finditer(text)}
            ids = list(rounds)
            function = [took[i] for i in ids]
            round_trip = [rounds[i] * 1000.0 for i in ids]
            line = (f"{width}x{height:<5} {statistics.median(function):8.1f}")
            if all(i in delivered for i in ids):
                outside = [delivered[i][1] for i in ids]
                parts = [statistics.median(delivered[i][2 + k] for i in ids) for k in range(len(PARTS))]
                line += f" {statistics.median(outside):8.2f} {sum(outside) / sum(function) * 100:6.1f}%"
            else:
                parts = None
                line += f" {'-':>8} {'-':>7}"
            line += (f" {statistics.median(round_trip):7.1f}"
                     f" {(sum(round_trip) - sum(function)) / sum(function) * 100:6.1f}%  ")
            line += " ".join(f"{p:7.2f}" for p in parts) if parts else "(no delivery lines in this engine's log)"
            print(line)
    print("function: the engine's render function (its log); outside: the engine's own time around it "
          "(its log); round: the client's round trip from the call's first byte to the result's last; "
          "ratios over the run: outside / function and (round - function) / function")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--repeat", type=int, default=10, help="runs per stage")
    parser.add_argument("--frames", type=int, default=30, help="served frames per size (0: skip)")
    parser.add_argument("--repo", type=Path, default=REPO, help="checkout whose engine is served")
    parser.add_argument("--stages", type=int, default=1, help="0: skip the stage table")
    parser.add_argument("--keep-log", type=Path, help="copy the served engine's log here")
    parser.add_argument("--throughput", type=int, default=24,
                        help="frames per size for the engine alone at 1 and 2 workers (0: skip)")
    options = parser.parse_args()
    if options.stages:
        stage_figures(options.repeat)
    if options.frames:
        serve_figures(options.repo.resolve(), options.frames, options.keep_log)
    if options.throughput:
        throughput_figures(options.repo.resolve(), options.throughput)


def stage_figures(repeat: int) -> None:
    target = np.ascontiguousarray(cv2.imread(str(TARGET_PHOTO))[..., ::-1])
    detector = FaceDetector()
    swapper = FaceSwapper(detector)
    target_face = swapper.targets.face(target)
    print(f"median of {repeat} runs, milliseconds per frame (ratios: stage time / numpy copy of the pixels)")
    print(f"{'frame':>10} {'decode':>14} {'detect':>8} {'blend 1':>8} {'blend 2':>8} {'blend 3':>8}"
          f" {'encode':>14} {'render':>8}")
    for width, height in SIZES:
        frame = frame_with_one_face(width, height)
        faces = detector.detect(frame)
        if len(faces) != 1:
            raise SystemExit(f"{width}x{height}: expected one face, found {len(faces)}")
        body = request_body(frame, target)
        pixel_bytes = frame.tobytes()
        copy = median_seconds(lambda: np.frombuffer(pixel_bytes, np.uint8).copy(), repeat)

        def decode():
            return decode_body(body)["args"]["image"].to_array()

        decode_time = median_seconds(decode, repeat)
        detect_time = median_seconds(lambda: detector.detect(to_8bit(frame)), repeat)
        blend_times = []
        for model in (1, 2, 3):
            def blend(model=model):
                work = frame.copy()
                placed = place_face(work, target_face, faces[0], model)
                work[placed.rows, placed.cols] = placed.pixels
            blend_times.append(median_seconds(blend, repeat))

        args = decode_body(body)["args"]
        answer = swapper.render(args, JobContext())
        encode_time = median_seconds(lambda: encode_pieces(answer), repeat)  # as the server sends it
        render_time = median_seconds(lambda: swapper.render(args, JobContext()), repeat)

        ms = 1000.0
        print(
            f"{width}x{height:<5} {decode_time * ms:6.2f} ({decode_time / copy:4.2f}x)"
            f" {detect_time * ms:8.1f} {blend_times[0] * ms:8.1f} {blend_times[1] * ms:8.1f}"
            f" {blend_times[2] * ms:8.1f} {encode_time * ms:6.2f} ({encode_time / copy:4.2f}x)"
            f" {render_time * ms:8.1f}"
        )
    print("numpy copy of one frame's pixels: the ratios' unit; render = the whole plug-in call "
          "(model 2) without the wire")


if __name__ == "__main__":
    main()
