"""The "render" function: replace the chosen faces of a frame with the target face."""

from __future__ import annotations

import hashlib
import threading
import time
from collections import OrderedDict
from dataclasses import dataclass
from typing import Any

import numpy as np

from vantir.jobs import JobContext
from vantir.log import log
from vantir.shorten import short_repr
from vantir.wire import ImageError, WireImage, image_map

from .blending import MODEL_COLOUR_POISSON, MODEL_FEATHERED, MODEL_POISSON, place_face
from .faces import FACE_MODE_ALL, FACE_MODE_BIGGEST, FACE_MODE_FIRST, Box, FaceDetector
from .follow import cut_template, follow
from .frames import to_8bit, to_rgb
from .tracking import FaceTracker, InstanceStates, Plan, Track

OUTPUT_RESULT = 1
OUTPUT_MASK = 2

NO_TARGET_LAYER = (
    "No Target Face layer: set the Target Face layer to a layer that shows the face to swap in."
)
NO_TARGET_FACE = (
    "No face found in the Target Face layer: use a layer that shows one face looking at the camera."
)
TARGET_CACHE_SIZE = 8


# What a render works in beyond its request, in bytes a frame pixel, by
# (8-bit samples, output): measured on 4-megapixel frames of three channels
# with no face (the peak resident memory's growth), with a quarter on top.
# A frame of one or four channels is widened to three first: its size in
# three-channel samples more.
WORKING_BYTES_PER_PIXEL = {
    (True, OUTPUT_RESULT): 4.5,
    (True, OUTPUT_MASK): 12.0,
    (False, OUTPUT_RESULT): 25.0,
    (False, OUTPUT_MASK): 30.0,
}


def working_bytes(args: Any) -> int:
    """What rendering args will take beyond the request; 0 when args are not
    a frame the render accepts (it refuses them at once)."""
    image = args.get("image") if isinstance(args, dict) else None
    if not isinstance(image, WireImage):
        return 0
    params = args.get("params")
    output = params.get("output", OUTPUT_RESULT) if isinstance(params, dict) else OUTPUT_RESULT
    shape = (image.width, image.height, image.channels)
    if not all(isinstance(n, int) and not isinstance(n, bool) and n > 0 for n in shape):
        return 0
    eight_bit = image.bit_depth == 8
    # An output the render does not know is refused when it runs; till then it
    # counts as the dearer one.
    per_pixel = WORKING_BYTES_PER_PIXEL.get((eight_bit, output),
                                            WORKING_BYTES_PER_PIXEL[(eight_bit, OUTPUT_MASK)])
    if image.channels != 3:
        per_pixel += 3 * (1 if eight_bit else 4) * 1.25
    return int(image.width * image.height * per_pixel)


class RenderError(Exception):
    """A frame that cannot be rendered; the text is shown to the user."""


@dataclass(frozen=True)
class RenderSettings:
    model: int = MODEL_FEATHERED
    face_mode: int = FACE_MODE_FIRST
    output: int = OUTPUT_RESULT


def _choice(params: dict, key: str, default: int, allowed: tuple[int, ...]) -> int:
    value = params.get(key, default)
    if isinstance(value, bool) or not isinstance(value, int) or value not in allowed:
        names = ", ".join(str(v) for v in allowed[:-1]) + f" or {allowed[-1]}"
        raise RenderError(f"params.{key} must be {names}, not {short_repr(value, 40):.40}")
    return value


def parse_settings(params: Any) -> RenderSettings:
    if params is None:
        params = {}
    if not isinstance(params, dict):
        raise RenderError("render \"params\" must be a map")
    return RenderSettings(
        model=_choice(params, "model", MODEL_FEATHERED,
                      (MODEL_FEATHERED, MODEL_POISSON, MODEL_COLOUR_POISSON)),
        face_mode=_choice(params, "face_mode", FACE_MODE_FIRST,
                          (FACE_MODE_ALL, FACE_MODE_FIRST, FACE_MODE_BIGGEST)),
        output=_choice(params, "output", OUTPUT_RESULT, (OUTPUT_RESULT, OUTPUT_MASK)),
    )


class TargetFaces:
    """The face found in each recent target picture, by content.

    The Target Face layer is usually the same picture on every frame, so its
    detection runs once.
    """

    def __init__(self, detector: FaceDetector) -> None:
        self._detector = detector
        self._faces: OrderedDict[bytes, np.ndarray | None] = OrderedDict()
        self._lock = threading.Lock()

    def face(self, target: np.ndarray) -> np.ndarray | None:
        digest = hashlib.blake2b(np.ascontiguousarray(target), digest_size=16)
        digest.update(repr((target.shape, target.dtype.str)).encode())
        key = digest.digest()
        with self._lock:
            if key in self._faces:
                self._faces.move_to_end(key)
                return self._faces[key]
        face = self._find(target)
        with self._lock:
            self._faces[key] = face
            while len(self._faces) > TARGET_CACHE_SIZE:
                self._faces.popitem(last=False)
        return face

    def _find(self, target: np.ndarray) -> np.ndarray | None:
        rgb8 = to_8bit(to_rgb(target))
        boxes = self._detector.detect(rgb8)
        if not boxes:
            return None
        box = max(boxes, key=lambda b: b.area)
        x0, y0 = int(round(box.x)), int(round(box.y))
        x1, y1 = int(round(box.x + box.w)), int(round(box.y + box.h))
        return np.ascontiguousarray(rgb8[y0:y1, x0:x1])


class FaceSwapper:
    def __init__(self, detector: FaceDetector | None = None) -> None:
        self.detector = detector or FaceDetector()
        self.targets = TargetFaces(self.detector)
        self.instances = InstanceStates()

    def render(self, args: Any, ctx: JobContext) -> dict:
        try:
            return {"error": "", "result": {"image": self._render(args, ctx)}}
        except (RenderError, ImageError) as error:
            log.warning("render: %s", error)
            return {"error": str(error)}

    def user_changed_param(self, args: Any, _ctx: JobContext) -> dict:
        instance_id = args.get("instance_id", "") if isinstance(args, dict) else ""
        if not isinstance(instance_id, str):
            return {"error": "user_changed_param needs an \"instance_id\" text"}
        reset = self.instances.reset(instance_id)
        log.info("user_changed_param %s param %s: tracks %s", instance_id,
                 args.get("param_id") if isinstance(args, dict) else None,
                 "reset" if reset else "none yet")
        return {"error": "", "result": {"instance_id": instance_id, "tracks_reset": reset}}

    def _render(self, args: Any, ctx: JobContext) -> dict:
        started = time.perf_counter()
        if not isinstance(args, dict):
            raise RenderError("render needs a map of arguments")
        image = args.get("image")
        if not isinstance(image, WireImage):
            raise RenderError("render needs the frame as an image map under \"image\"")
        params = args.get("params")
        settings = parse_settings(params)
        target = params.get("target_image") if isinstance(params, dict) else None
        if not isinstance(target, WireImage) or target.is_empty:
            raise RenderError(NO_TARGET_LAYER)
        instance_id = args.get("instance_id", "")
        if not isinstance(instance_id, str):
            instance_id = ""

        # 8-bit result frames are drawn in place, in the received pixels.
        in_place = settings.output == OUTPUT_RESULT and image.bit_depth == 8
        frame = to_rgb(image.to_array("image", writable=in_place))
        if frame.shape[0] == 0 or frame.shape[1] == 0:
            raise RenderError(f"The frame is empty ({frame.shape[1]}x{frame.shape[0]})")
        target_face = self.targets.face(target.to_array("target_image"))
        if target_face is None:
            raise RenderError(NO_TARGET_FACE)
        ctx.progress(10)

        frame8 = to_8bit(frame)
        frame_size = frame.shape[:2]
        plan = self.instances.run(instance_id, lambda tracker: tracker.plan(frame_size))
        found = self._find_faces(frame8, plan)
        ctx.progress(50)

        def choose(tracker: FaceTracker) -> list[Track]:
            if isinstance(found, dict):
                tracks = tracker.follow(found, frame_size)
            else:
                tracks = tracker.update(found[0], frame_size, found[1])
            return tracker.select(tracks, settings.face_mode)

        chosen = self.instances.run(instance_id, choose)
        detections = found if isinstance(found, tuple) else None

        is_bytes = frame.dtype == np.uint8
        work8 = frame8 if in_place and frame8.flags.writeable else frame8.copy()
        composed = frame.copy() if settings.output == OUTPUT_RESULT and not is_bytes else None
        # The mask is built one sample a pixel, in the output's own sample
        # type, and widened to three channels only at the end.
        mask = (np.zeros(frame_size, np.uint8 if is_bytes else np.float32)
                if settings.output == OUTPUT_MASK else None)
        for index, track in enumerate(chosen):
            placed = place_face(work8, target_face, track.box, settings.model)
            if placed is not None:
                work8[placed.rows, placed.cols] = placed.pixels
                if mask is not None:
                    region = mask[placed.rows, placed.cols]
                    weight = (placed.weight * 255.0 + 0.5).astype(np.uint8) if is_bytes else placed.weight
                    np.maximum(region, weight, out=region)
                if composed is not None:
                    _compose(composed, placed)
            ctx.progress(50 + 45 * (index + 1) / len(chosen))

        if settings.output == OUTPUT_MASK:
            output = np.repeat(mask[..., None], 3, axis=2)
            del mask
        else:
            output = work8 if is_bytes else composed
        log.info(
            "render %s %dx%d bit_depth %s: %s, %d replaced "
            "(model %d, face_mode %d, output %d) in %.0f ms",
            instance_id or "-", frame.shape[1], frame.shape[0], image.bit_depth,
            f"{len(detections[0])} face(s) found" if detections else f"{len(found)} face(s) followed",
            len(chosen), settings.model, settings.face_mode,
            settings.output, (time.perf_counter() - started) * 1000,
        )
        return image_map(output, image.bit_depth, image.aspect(), image.downsample_factor())


    def _find_faces(self, frame8: np.ndarray, plan: Plan):
        """The faces of a frame as the plan says: {track id: centre} when every
        track was followed, else (detections, their templates) of a search."""
        gray = self.detector.gray(frame8)
        if not plan.detect:
            centres = {}
            for track_id, predicted, template in plan.follow:
                centre = follow(gray, template, predicted)
                if centre is not None:
                    centres[track_id] = centre
                elif plan.search_if_lost:
                    break  # lost (a cut, a turn): search this frame instead
            else:
                return centres
        boxes: list[Box] = self.detector.detect(frame8, plan.min_face, gray=gray)
        return boxes, [cut_template(gray, box) for box in boxes]


def _compose(output: np.ndarray, placed) -> None:
    """Writes a placed face into a float frame; untouched pixels keep their values."""
    region = output[placed.rows, placed.cols]
    weight = placed.weight[..., None]
    face = placed.pixels.astype(np.float32) / 255.0
    region[...] = np.where(weight > 0, region * (1.0 - weight) + face * weight, region)
