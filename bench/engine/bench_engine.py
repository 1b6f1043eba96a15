#!/usr/bin/python3
"""Per-frame cost of the reference engine's render, stage by stage.

    /usr/bin/python3 bench/engine/bench_engine.py [--repeat N]

For 1280x720 and 1920x1080 8-bit frames holding one face it prints the median
time of: decoding the request body (MessagePack + pixel view), face detection,
blending (each model), encoding the answer, and the whole render call. Decode
and encode are also given as a ratio to a numpy copy of the same pixel bytes.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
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
from vantir.wire import decode_body, encode_body, image_map  # noqa: E402

TARGET_PHOTO = Path("/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg")
SIZES = ((1280, 720), (1920, 1080))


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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[1])
    parser.add_argument("--repeat", type=int, default=10)
    repeat = parser.parse_args().repeat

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
        encode_time = median_seconds(lambda: encode_body(answer), repeat)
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
