#!/usr/bin/python3
"""Frames per second of orvanel-render against the engine's own work on the same frames.

    /usr/bin/python3 bench/e2e/bench_render.py [--render build/host/orvanel-render] [--frames N]
        [--sizes WxH,...] [--engine-repo DIR]

Megamind.avi (frames with a face) is scaled to 1280x720 and 1920x1080 and stored uncompressed,
so that decoding the input costs next to nothing; the output is an uncompressed stream (raw RGBA).
For each size the program renders the clip with --threads 1 and --threads 2 (the plug-in starts
the reference engine, installed into a temporary root) and --timing, and reads in the same run:

  render   the time orvanel-render spent inside the effect's render commands, per frame;
  engine   the time the engine spent in its render function for those frames, from its log
           lines "<plugin>.render <request id> took N ms" (without the engine's MessagePack
           decoding and encoding, its HTTP handling and its queue);
  share    (render - engine) / engine: what the plug-in and the way to the engine and back add
           (pixel conversion, encoding, transport, polling, the engine's body handling);
  outside  the engine's own time around its render function, from its log lines
           "<plugin>.render <request id> delivered: ... N ms outside it (...)" (receiving and
           decoding the call, queueing, collecting the result, encoding and sending it), and
  eng%     outside / engine over the run (blank when the engine does not log it).

With --threads 2 two frames are in the render commands at once, so the sums overlap in time;
the share is still the plug-in's time against the engine's, but both run on the same two cores.
fps is frames over orvanel-render's whole wall time (process start, reading and writing
included). As context, the engine plug-in's render function is also timed directly on the same
decoded frames in this process ("alone").
"""

from __future__ import annotations

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import cv2
import numpy as np
import skimage.data

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "engine" / "server"))
sys.path.insert(0, str(REPO / "tests" / "support" / "python"))

from vantir.jobs import JobContext  # noqa: E402
from vantir.wire import decode_body, encode_body, image_map  # noqa: E402
from vantir_plugins.orvanel.faces import FaceDetector  # noqa: E402
from vantir_plugins.orvanel.render import FaceSwapper  # noqa: E402
from orvanel_media import MEGAMIND  # noqa: E402

SIZES = ((1280, 720), (1920, 1080))


def decoded_frames(clip: Path, width: int, height: int) -> list[np.ndarray]:
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(clip), "-f", "rawvideo", "-pix_fmt",
                          "rgb24", "pipe:1"], capture_output=True, check=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)
    return [np.ascontiguousarray(frame) for frame in frames]


def engine_seconds_per_frame(frames: list[np.ndarray], target: np.ndarray) -> float:
    swapper = FaceSwapper(FaceDetector())
    target_map = image_map(target, 8)

    def args_for(frame):
        body = encode_body({"args": {"image": image_map(frame, 8), "instance_id": "bench",
                                     "params": {"model": 1, "face_mode": 2, "output": 1,
                                                "target_image": target_map}}})
        return decode_body(body)["args"]

    swapper.render(args_for(frames[0]), JobContext())  # warm up
    prepared = [args_for(frame) for frame in frames]
    start = time.perf_counter()
    for args in prepared:
        swapper.render(args, JobContext())
    return (time.perf_counter() - start) / len(frames)


TIMING_FRAME = re.compile(r"orvanel-render: timing: frame (\d+): ([\d.]+) ms in render")
TIMING_SUMMARY = re.compile(r"orvanel-render: timing: \d+ frames?: .*, ([\d.]+) ms reading input, "
                            r"([\d.]+) ms writing output, ([\d.]+) ms in all")
ENGINE_TOOK = re.compile(r"\.render (\S+) took ([\d.]+) ms")
ENGINE_OUTSIDE = re.compile(r"\.render (\S+) delivered: [\d.]+ ms in the function, ([\d.]+) ms outside it")


def timed_run(render: str, args: list[str], env: dict, engine_log: Path) -> dict:
    """One orvanel-render run with --timing, and the engine's job lines written during it."""
    offset = engine_log.stat().st_size if engine_log.exists() else 0
    start = time.perf_counter()
    run = subprocess.run([render, "--quiet", "--timing", *args], env=env, capture_output=True,
                         text=True)
    wall = time.perf_counter() - start
    if run.returncode != 0 or "message panel" in run.stderr:
        raise SystemExit(f"orvanel-render failed ({run.returncode}):\n{run.stderr}")
    time.sleep(0.2)  # the engine logs a delivery just after its answer has left
    with open(engine_log, "rb") as log:
        log.seek(offset)
        text = log.read().decode(errors="replace")
    engine = [float(m.group(2)) for m in ENGINE_TOOK.finditer(text)]
    outside = [float(m.group(2)) for m in ENGINE_OUTSIDE.finditer(text)]
    frames = [float(m.group(2)) for m in TIMING_FRAME.finditer(run.stderr)]
    summary = TIMING_SUMMARY.search(run.stderr)
    if not frames or summary is None or len(engine) != len(frames):
        raise SystemExit(f"{len(frames)} frames timed but {len(engine)} engine jobs logged:\n"
                         f"{run.stderr}")
    return {"frames": len(frames), "render": sum(frames) / 1000, "engine": sum(engine) / 1000,
            "outside": sum(outside) / 1000 if len(outside) == len(engine) else None,
            "per_frame_share": [(r - e) / e for r, e in zip(frames, engine)],
            "input": float(summary.group(1)) / 1000, "output": float(summary.group(2)) / 1000,
            "wall": wall}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", default=str(REPO / "build" / "host" / "orvanel-render"))
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--sizes", default="1280x720,1920x1080")
    parser.add_argument("--engine-repo", type=Path, default=REPO,
                        help="checkout whose engine is installed (\"alone\" is always this one's)")
    options = parser.parse_args()
    sizes = [tuple(int(v) for v in size.split("x")) for size in options.sizes.split(",")]

    with tempfile.TemporaryDirectory() as folder:
        base = Path(folder)
        env = dict(os.environ, TMPDIR=str(base / "tmp"), XDG_CONFIG_HOME=str(base / "config"),
                   XDG_STATE_HOME=str(base / "state"))
        (base / "tmp").mkdir()
        subprocess.run([str(options.engine_repo / "scripts" / "install-engine"), str(base / "root")], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        target_rgb = skimage.data.astronaut()
        target = base / "astronaut.png"
        cv2.imwrite(str(target), cv2.cvtColor(target_rgb, cv2.COLOR_RGB2BGR))
        logs = base / "tmp" / "DRVO" / "Logs"
        pid_file = logs / "vantir-server.pid"
        try:
            # Start the engine once, so that its start-up is not in the figures.
            subprocess.run([options.render, "--quiet", "--frames", "0:1", str(MEGAMIND),
                            str(base / "warm.png")], env=env, check=True, capture_output=True)
            print(f"{options.frames} frames of Megamind.avi; milliseconds per frame")
            print(f"{'size':>9} {'alone':>6} {'thr':>3} {'fps':>6} {'render':>7} {'engine':>7}"
                  f" {'share':>7} {'median':>7} {'input':>6} {'output':>6} {'outside':>7} {'eng%':>6}")
            for width, height in sizes:
                clip = base / f"clip_{width}.nut"
                subprocess.run(["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf",
                                f"select=between(n\\,2\\,{options.frames + 1}),scale={width}:{height}",
                                "-fps_mode", "passthrough", "-an", "-c:v", "rawvideo", "-pix_fmt", "rgb24",
                                str(clip)], check=True)
                alone = engine_seconds_per_frame(decoded_frames(clip, width, height), target_rgb)
                for threads in (1, 2):
                    out = base / f"out_{width}_{threads}.rgb"
                    figures = timed_run(options.render, ["--threads", str(threads), "--target",
                                                         str(target), str(clip), str(out)],
                                        env, logs / "launcher.log")
                    out.unlink()
                    n = figures["frames"]
                    share = (figures["render"] - figures["engine"]) / figures["engine"]
                    median = sorted(figures["per_frame_share"])[n // 2]
                    print(f"{width}x{height:<4} {alone * 1000:6.1f} {threads:3d}"
                          f" {n / figures['wall']:6.2f} {figures['render'] / n * 1000:7.1f}"
                          f" {figures['engine'] / n * 1000:7.1f} {share * 100:6.1f}%"
                          f" {median * 100:6.1f}% {figures['input'] / n * 1000:6.1f}"
                          f" {figures['output'] / n * 1000:6.1f}"
                          + (f" {figures['outside'] / n * 1000:7.1f}"
                             f" {figures['outside'] / figures['engine'] * 100:5.1f}%"
                             if figures["outside"] is not None else ""))
        finally:
            try:
                os.kill(int(pid_file.read_text()), signal.SIGTERM)
            except (OSError, ValueError):
                pass
    print("alone: the engine's render function in this process; fps: orvanel-render's frames over "
          "its whole wall time; render: time in the effect's render commands; engine: the engine's "
          "render function in the same run; share: (render - engine) / engine over the run; "
          "median: the per-frame share's median (--threads 1 only pairs frames exactly); input / "
          "output: orvanel-render reading and writing frames; outside: the engine's own time around "
          "its render function (its log); eng%: outside / engine")


if __name__ == "__main__":
    main()
