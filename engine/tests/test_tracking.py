"""Consistency across frames: one face track per instance, smoothed."""

import uuid
from pathlib import Path

import cv2
import numpy as np
import pytest

from conftest import render_args
from vantir_plugins.orvanel.faces import FaceDetector
from vantir_plugins.orvanel.render import FaceSwapper
from vantir.jobs import JobContext
from vantir.wire import decode_body, encode_body


@pytest.fixture(scope="module")
def swapper():
    return FaceSwapper()


def moving_sequence(astronaut, frames=12):
    """The astronaut drifting right and down while the camera slowly zooms in."""
    for i in range(frames):
        scale = 1.0 + 0.01 * i
        shift = np.float32([[scale, 0, 4 * i - (scale - 1) * 256], [0, scale, 2 * i - (scale - 1) * 256]])
        yield cv2.warpAffine(astronaut, shift, (640, 512), borderMode=cv2.BORDER_REFLECT)


def mask_box(swapper, frame, target, instance_id):
    args = render_args(frame, target, instance_id=instance_id, model=2, output=2)
    answer = decode_body(encode_body(swapper.render(decode_body(encode_body(args)), JobContext())))
    assert answer["error"] == ""
    mask = answer["result"]["image"].to_array()[..., 0]
    xs = np.nonzero(mask)[1]
    # Centre and size from the whole mask, not its outline: both then move
    # by fractions of a pixel as the face does.
    return xs.mean(), np.sqrt(xs.size)


def test_the_replaced_region_follows_a_moving_face_smoothly(swapper, astronaut, target_photo):
    frames = list(moving_sequence(astronaut))
    instance = str(uuid.uuid4())
    swapped = np.array([mask_box(swapper, f, target_photo, instance) for f in frames])
    detector = FaceDetector()
    raw = np.array([[b.x + b.w / 2, b.w] for b in (detector.detect(f)[0] for f in frames)])

    # The fixture really jitters: the detector's box shrinks by a pixel or
    # more now and then while the face grows steadily.
    assert (np.diff(raw[:, 1]) <= -1).any()
    # The replaced region does not shrink while the face grows ...
    assert (np.diff(swapped[:, 1]) > -0.25).all(), swapped[:, 1]
    # ... and moves with steadier steps than the raw boxes (the first frames
    # are the filter's warm-up).
    raw_steps, swapped_steps = np.diff(raw[3:, 0]), np.diff(swapped[3:, 0])
    assert swapped_steps.std() < 0.75 * raw_steps.std(), (swapped_steps, raw_steps)
    assert (swapped_steps > 0).all()
    # It keeps up with the face: no lag builds up.
    assert abs(swapped[-1, 0] - raw[-1, 0]) <= 3


def test_instances_keep_their_own_tracks_and_param_changes_reset_them(swapper, astronaut, target_photo):
    still, jumped = astronaut, np.roll(astronaut, 12, axis=1)
    fresh = mask_box(swapper, jumped, target_photo, str(uuid.uuid4()))

    tracked = str(uuid.uuid4())
    mask_box(swapper, still, target_photo, tracked)
    smoothed = mask_box(swapper, jumped, target_photo, tracked)
    assert smoothed[0] < fresh[0] - 2, "a tracked face should not jump all the way at once"

    reset = str(uuid.uuid4())
    mask_box(swapper, still, target_photo, reset)
    answer = swapper.user_changed_param({"instance_id": reset, "param_id": 5}, JobContext())
    assert answer == {"error": "", "result": {"instance_id": reset, "tracks_reset": True}}
    assert mask_box(swapper, jumped, target_photo, reset) == fresh


def test_user_changed_param_for_an_unknown_instance(swapper):
    assert swapper.user_changed_param({"instance_id": "new", "param_id": 5}, JobContext()) == {
        "error": "", "result": {"instance_id": "new", "tracks_reset": False},
    }
    assert swapper.user_changed_param({"instance_id": 5}, JobContext()) == {
        "error": 'user_changed_param needs an "instance_id" text'
    }


MEGAMIND = Path("/usr/share/doc/opencv-doc/examples/data/Megamind.avi")


class CountingDetector(FaceDetector):
    def __init__(self):
        super().__init__()
        self.searches = 0

    def detect(self, rgb8, min_face=None, gray=None):
        self.searches += 1
        return super().detect(rgb8, min_face, gray)


def clip(path: Path, count: int) -> list:
    assert path.is_file(), f"{path} is missing: run scripts/setup (package opencv-doc)"
    video = cv2.VideoCapture(str(path))
    frames = []
    while len(frames) < count:
        ok, bgr = video.read()
        assert ok, f"{path} has fewer than {count} frames"
        frames.append(np.ascontiguousarray(bgr[..., ::-1]))
    video.release()
    return frames


def test_a_clip_is_searched_every_few_frames_and_the_faces_stay_covered(target_photo):
    frames = clip(MEGAMIND, 30)
    detector = CountingDetector()
    swapper = FaceSwapper(detector)
    swapper.targets.face(target_photo)  # the target's own search happens once, before the clip
    detector.searches = 0
    instance = str(uuid.uuid4())
    masks = []
    for frame in frames:
        args = render_args(frame, target_photo, instance_id=instance, model=2, face_mode=3, output=2)
        answer = decode_body(encode_body(swapper.render(decode_body(encode_body(args)), JobContext())))
        assert answer["error"] == ""
        masks.append(answer["result"]["image"].to_array()[..., 0] > 0)
    assert detector.searches <= len(frames) // 3, detector.searches

    # Each frame searched on its own, in full, is where the faces really are.
    reference = FaceDetector()
    covered = 0
    seen = 0
    for index, (frame, mask) in enumerate(zip(frames, masks)):
        big = [box for box in reference.detect(frame) if box.w >= 120]
        if not big:
            continue
        seen += 1
        face = max(big, key=lambda box: box.area)
        if not mask.any():
            continue
        covered += 1
        ys, xs = np.nonzero(mask)
        cx, cy = face.center
        assert abs(xs.mean() - cx) <= 0.2 * face.w and abs(ys.mean() - cy) <= 0.2 * face.h, index
        # The mask is the ellipse inscribed in the tracked box, about 0.66 of its area.
        width = np.sqrt(xs.size / (np.pi * 0.42 * 0.5))
        assert 0.75 * face.w <= width <= 1.25 * face.w, (index, width, face.w)
    assert seen >= 20 and covered >= 0.9 * seen, (seen, covered)
