#!/usr/bin/python3
"""Writes a before/after picture of the engine's face replacement.

    /usr/bin/python3 engine/tools/before_after.py [OUTPUT.png]

Two rows, each side by side around the face: the frame, the results of
models 1, 2 and 3, and the mask output. Top: skimage's astronaut photograph
with the portrait from opencv-doc as the Target Face. Bottom: the demo's pair,
frame 12 of Megamind.avi (opencv-doc) with the astronaut as the Target Face.
Every result comes from the plug-in's "render" with request and answer passed
through MessagePack, as they travel between the effect and the engine.
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import cv2
import numpy as np
import skimage.data

ENGINE_DIR = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ENGINE_DIR / "server"))

from vantir_plugins.orvanel.render import FaceSwapper  # noqa: E402
from vantir.jobs import JobContext  # noqa: E402
from vantir.wire import decode_body, encode_body, image_map  # noqa: E402

TARGET_PHOTO = Path("/usr/share/doc/opencv-doc/opencv4/html/face_swapped.jpg")
CROP = (slice(20, 240), slice(115, 335))
MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")
DEMO_FRAME = 12
DEMO_CROP = (slice(100, 430), slice(185, 515))


def render(swapper: FaceSwapper, frame: np.ndarray, target: np.ndarray, model: int, output: int) -> np.ndarray:
    args = {
        "image": image_map(frame, 8),
        "params": {"model": model, "face_mode": 2, "output": output, "target_image": image_map(target, 8)},
        "instance_id": f"before-after-{model}-{output}",
    }
    answer = decode_body(encode_body(swapper.render(decode_body(encode_body(args)), JobContext())))
    if answer["error"]:
        raise SystemExit(answer["error"])
    return answer["result"]["image"].to_array()


def strip(swapper: FaceSwapper, frame: np.ndarray, target: np.ndarray, crop, side: int) -> np.ndarray:
    panels = [frame] + [render(swapper, frame, target, model, 1) for model in (1, 2, 3)]
    panels.append(render(swapper, frame, target, 2, 2))
    return np.hstack([cv2.resize(panel[crop], (side, side), interpolation=cv2.INTER_AREA)
                      for panel in panels])


def demo_frame() -> np.ndarray:
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(MEGAMIND), "-vf",
                          f"select=eq(n\\,{DEMO_FRAME})", "-fps_mode", "passthrough", "-frames:v", "1",
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(528, 720, 3).copy()


def main() -> None:
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("out/engine/before_after.png")
    astronaut = skimage.data.astronaut()
    portrait = np.ascontiguousarray(cv2.imread(str(TARGET_PHOTO))[..., ::-1])
    swapper = FaceSwapper()
    side = CROP[0].stop - CROP[0].start
    picture = np.vstack([strip(swapper, astronaut, portrait, CROP, side),
                         strip(swapper, demo_frame(), astronaut, DEMO_CROP, side)])
    output.parent.mkdir(parents=True, exist_ok=True)
    cv2.imwrite(str(output), np.ascontiguousarray(picture[..., ::-1]), [cv2.IMWRITE_PNG_COMPRESSION, 9])
    print(f"wrote {output}: frame | model 1 | model 2 | model 3 | mask, two rows")


if __name__ == "__main__":
    main()
