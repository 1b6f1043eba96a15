#!/usr/bin/python3
"""Frames per second of orvanel-render against the engine's own work on the same frames.

    /usr/bin/python3 bench/e2e/bench_render.py [--render build/host/orvanel-render] [--frames N]

Megamind.avi (frames with a face) is scaled to 1280x720 and 1920x1080. For each size the
program renders the clip with --threads 1 and --threads 2 (the plug-in starts the reference
engine, installed into a temporary root), and the engine plug-in's render function is timed
directly on the same decoded frames in this process. The plug-in's share is the rest of the
per-frame wall time at --threads 1 (ffmpeg pipes, pixel conversion, encoding, transport,
polling, the server's queue) relative to the engine's own per-frame time.
"""

from __future__ import annotations

import argparse
import os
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

from vantir.jobs import JobContext  # noqa: E402
from vantir.wire import decode_body, encode_body, image_map  # noqa: E402
from vantir_plugins.orvanel.faces import FaceDetector  # noqa: E402
from vantir_plugins.orvanel.render import FaceSwapper  # noqa: E402

MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")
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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--render", default=str(REPO / "build" / "host" / "orvanel-render"))
    parser.add_argument("--frames", type=int, default=24)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        base = Path(folder)
        env = dict(os.environ, TMPDIR=str(base / "tmp"), XDG_CONFIG_HOME=str(base / "config"),
                   XDG_STATE_HOME=str(base / "state"))
        (base / "tmp").mkdir()
        subprocess.run([str(REPO / "scripts" / "install-engine"), str(base / "root")], env=env,
                       check=True, stdout=subprocess.DEVNULL)
        target_rgb = skimage.data.astronaut()
        target = base / "astronaut.png"
        cv2.imwrite(str(target), cv2.cvtColor(target_rgb, cv2.COLOR_RGB2BGR))
        pid_file = base / "tmp" / "DRVO" / "Logs" / "vantir-server.pid"
        try:
            # Start the engine once, so that its start-up is not in the figures.
            subprocess.run([options.render, "--quiet", "--frames", "0:1", str(MEGAMIND),
                            str(base / "warm.png")], env=env, check=True, capture_output=True)
            print(f"{options.frames} frames of Megamind.avi; seconds per frame and frames per second")
            print(f"{'size':>10} {'engine':>14} {'cli -t1':>14} {'cli -t2':>14} {'plug-in share':>14}")
            for width, height in SIZES:
                clip = base / f"clip_{width}.mp4"
                subprocess.run(["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf",
                                f"select=between(n\\,2\\,{options.frames + 1}),scale={width}:{height}",
                                "-fps_mode", "passthrough", "-c:v", "libx264", "-crf", "12",
                                str(clip)], check=True)
                engine = engine_seconds_per_frame(decoded_frames(clip, width, height), target_rgb)
                walls = []
                for threads in (1, 2):
                    start = time.perf_counter()
                    subprocess.run([options.render, "--quiet", "--threads", str(threads), "--target",
                                    str(target), str(clip), str(base / f"out_{width}_{threads}.mkv")],
                                   env=env, check=True, capture_output=True)
                    walls.append((time.perf_counter() - start) / options.frames)
                share = (walls[0] - engine) / engine
                print(f"{width}x{height:<5} {engine:6.3f} ({1 / engine:5.2f})"
                      f" {walls[0]:6.3f} ({1 / walls[0]:5.2f}) {walls[1]:6.3f} ({1 / walls[1]:5.2f})"
                      f" {share * 100:13.1f}%")
        finally:
            try:
                os.kill(int(pid_file.read_text()), signal.SIGTERM)
            except (OSError, ValueError):
                pass
    print("engine: the engine plug-in's render function alone, in this process, one frame at a "
          "time; cli: orvanel-render's wall time per frame (process start included)")


if __name__ == "__main__":
    main()
