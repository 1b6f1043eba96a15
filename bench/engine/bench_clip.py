#!/usr/bin/python3
"""The engine's render function frame by frame on a real clip, in steady state.

    /usr/bin/python3 bench/engine/bench_clip.py [--repo DIR] [--frames N] [--size WxH]

Megamind.avi (opencv-doc) from its frame 2, scaled to --size (default
1920x1080), is rendered by the "Orvanel" plug-in of --repo (default: this
checkout) with the effect's default parameters (model 1, the first face), one
instance, one frame at a time, as one engine worker renders them. Each frame's
request is decoded from MessagePack as it arrives from the plug-in. Printed:
the first frame (start-up: the target face, the first search) and, over the
frames after it, the mean and median wall time and the mean CPU time of the
process (every thread), in milliseconds, and how many frames had the whole
frame searched for faces rather than their faces followed. Use the CPU figures on a busy machine.
"""

from __future__ import annotations

import argparse
import logging
import statistics
import subprocess
import sys
import time
from pathlib import Path

MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")
REPO = Path(__file__).resolve().parents[2]


class Searches(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.INFO)
        self.searched = 0

    def emit(self, record: logging.LogRecord) -> None:
        if " face(s) found" in record.getMessage():
            self.searched += 1


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--repo", type=Path, default=REPO)
    parser.add_argument("--frames", type=int, default=31, help="frames rendered, the first included")
    parser.add_argument("--size", default="1920x1080")
    options = parser.parse_args()
    width, height = (int(v) for v in options.size.split("x"))
    sys.path.insert(0, str(options.repo.resolve() / "engine" / "server"))

    import cv2
    import numpy as np
    import skimage.data
    from vantir.jobs import JobContext
    from vantir.wire import decode_body, encode_body, image_map
    from vantir_plugins.orvanel.render import FaceSwapper

    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf",
         f"select=between(n\\,2\\,{options.frames + 1}),scale={width}:{height}", "-fps_mode",
         "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
        capture_output=True, check=True).stdout
    frames = np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)
    target = image_map(skimage.data.astronaut(), 8)
    bodies = [bytearray(encode_body({"image": image_map(np.ascontiguousarray(frame), 8),
                                     "instance_id": "bench-clip",
                                     "params": {"model": 1, "face_mode": 2, "output": 1,
                                                "target_image": target}}))
              for frame in frames]
    del raw, frames
    swapper = FaceSwapper()
    searches = Searches()
    logger = logging.getLogger("vantir")
    logger.addHandler(searches)
    logger.setLevel(logging.INFO)
    wall, cpu = [], []
    for body in bodies:
        args = decode_body(body)
        started, started_cpu = time.perf_counter(), time.process_time()
        answer = swapper.render(args, JobContext())
        wall.append(time.perf_counter() - started)
        cpu.append(time.process_time() - started_cpu)
        if answer.get("error"):
            raise SystemExit(answer["error"])
        del args, answer
    ms = 1000.0
    steady, steady_cpu = wall[1:], cpu[1:]
    print(f"{options.repo}: {len(bodies)} frames of Megamind.avi at {width}x{height}, model 1, first face")
    print(f"first frame {wall[0] * ms:.1f} ms; after it: mean {statistics.mean(steady) * ms:.1f} ms, "
          f"median {statistics.median(steady) * ms:.1f} ms, CPU mean {statistics.mean(steady_cpu) * ms:.1f} ms;"
          f" {searches.searched} of {len(bodies)} frames searched (the whole frame), the others followed")
    print("per frame (ms): " + " ".join(f"{w * ms:.0f}" for w in wall))


if __name__ == "__main__":
    main()
