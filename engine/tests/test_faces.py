"""The Orvanel plug-in's "render" on real photographs."""

import cv2
import numpy as np
import pytest
import skimage.data

from conftest import OPENCV_DOC_HTML, read_rgb, render_args
from vantir_plugins.orvanel.render import NO_TARGET_FACE, NO_TARGET_LAYER, FaceSwapper
from vantir.jobs import JobContext
from vantir.wire import decode_body, encode_body, image_map

# The astronaut's face as the cascade finds it: x, y, width, height.
ASTRONAUT_FACE = (177, 67, 93, 93)


@pytest.fixture(scope="module")
def swapper():
    return FaceSwapper()


def render(swapper, args) -> dict:
    """One call as it travels: request and answer both go through MessagePack."""
    answer = swapper.render(decode_body(encode_body(args)), JobContext())
    return decode_body(encode_body(answer))


def rendered(swapper, args) -> np.ndarray:
    answer = render(swapper, args)
    assert answer["error"] == ""
    return answer["result"]["image"].to_array()


def grow(box, fraction):
    x, y, w, h = box
    pad = int(fraction * max(w, h)) + 2
    return slice(y - pad, y + h + pad), slice(x - pad, x + w + pad)


def centre(box, fraction=0.25):
    x, y, w, h = box
    return slice(int(y + fraction * h), int(y + (1 - fraction) * h)), slice(
        int(x + fraction * w), int(x + (1 - fraction) * w))


def outside(array, box, fraction=0.2):
    keep = np.ones(array.shape[:2], bool)
    keep[grow(box, fraction)] = False
    return array[keep]


def mean_change(a, b, region):
    return float(np.abs(a[region].astype(np.float32) - b[region].astype(np.float32)).mean())


@pytest.mark.parametrize("model", [1, 2, 3])
def test_the_face_is_replaced_and_the_rest_is_kept(swapper, astronaut, target_photo, model):
    out = rendered(swapper, render_args(astronaut, target_photo, model=model))
    assert out.shape == astronaut.shape and out.dtype == np.uint8
    assert mean_change(out, astronaut, centre(ASTRONAUT_FACE)) > 20
    assert np.array_equal(outside(out, ASTRONAUT_FACE), outside(astronaut, ASTRONAUT_FACE))


def test_the_three_models_differ_visibly(swapper, astronaut, target_photo):
    outs = [rendered(swapper, render_args(astronaut, target_photo, model=m)) for m in (1, 2, 3)]
    face = centre(ASTRONAUT_FACE, 0.15)
    for i in range(3):
        for j in range(i + 1, 3):
            assert mean_change(outs[i], outs[j], face) > 5, (i + 1, j + 1)


@pytest.mark.parametrize("model", [1, 2])
def test_mask_output_marks_the_replaced_face(swapper, astronaut, target_photo, model):
    mask = rendered(swapper, render_args(astronaut, target_photo, model=model, output=2))
    assert mask.shape == astronaut.shape and mask.dtype == np.uint8
    assert np.array_equal(mask[..., 0], mask[..., 1]) and np.array_equal(mask[..., 0], mask[..., 2])
    assert (mask[centre(ASTRONAUT_FACE, 0.3)] == 255).all()
    assert (outside(mask, ASTRONAUT_FACE) == 0).all()
    x, y, w, h = ASTRONAUT_FACE
    covered = (mask[y:y + h, x:x + w, 0] > 127).mean()
    assert 0.45 < covered < 0.8  # an ellipse inside the face box
    if model == 2:
        assert set(np.unique(mask)) == {0, 255}


@pytest.fixture(scope="module")
def two_faces(astronaut, target_photo):
    """The astronaut at the top left and, lower on the right, a bigger face."""
    frame = np.full((512, 900, 3), 128, np.uint8)
    frame[:, :512] = astronaut
    frame[150:450, 560:860] = cv2.resize(target_photo, (300, 300), interpolation=cv2.INTER_AREA)
    return frame, {"first": ASTRONAUT_FACE, "second": (639, 210, 133, 133)}


@pytest.mark.parametrize(
    "face_mode, changed",
    [(1, {"first", "second"}), (2, {"first"}), (3, {"second"})],
)
def test_face_selection_all_first_biggest(swapper, two_faces, face_mode, changed):
    frame, faces = two_faces
    glasses_man = read_rgb(OPENCV_DOC_HTML / "example.jpg")[:, :387]
    out = rendered(swapper, render_args(frame, glasses_man, model=2, face_mode=face_mode))
    for name, box in faces.items():
        moved = mean_change(out, frame, centre(box))
        if name in changed:
            assert moved > 15, name
        else:
            assert moved == 0, name


@pytest.mark.parametrize("bit_depth", [16, 32])
def test_float_frames_come_back_as_floats_at_their_depth(swapper, astronaut, target_photo, bit_depth):
    frame = astronaut.astype(np.float32) / 255.0
    frame[500:, :] = 4.0  # over-range light far from the face stays untouched
    out = rendered(swapper, render_args(frame, target_photo, bit_depth=bit_depth, model=2))
    answer = render(swapper, render_args(frame, target_photo, bit_depth=bit_depth, model=2))
    assert answer["result"]["image"].bit_depth == bit_depth
    assert out.dtype == np.float32 and out.shape == frame.shape
    assert np.array_equal(outside(out, ASTRONAUT_FACE), outside(frame, ASTRONAUT_FACE))
    frame8 = (np.clip(frame, 0, 1) * 255 + 0.5).astype(np.uint8)
    as_bytes = rendered(swapper, render_args(frame8, target_photo, model=2))
    face = centre(ASTRONAUT_FACE)
    assert np.abs(out[face] * 255.0 - as_bytes[face]).max() <= 1.0
    assert mean_change(out * 255.0, frame * 255.0, face) > 20


@pytest.mark.parametrize("channels", [1, 4])
def test_grey_and_rgba_frames_come_back_with_three_channels(swapper, astronaut, target_photo, channels):
    frame = (cv2.cvtColor(astronaut, cv2.COLOR_RGB2GRAY)[..., None] if channels == 1
             else np.dstack([astronaut, np.full(astronaut.shape[:2], 9, np.uint8)]))
    out = rendered(swapper, render_args(frame, target_photo))
    assert out.shape == (512, 512, 3)
    assert np.array_equal(outside(out, ASTRONAUT_FACE)[:, 0], outside(frame, ASTRONAUT_FACE)[:, 0])


def test_a_frame_without_faces_comes_back_unchanged(swapper, target_photo):
    coffee = skimage.data.coffee()
    out = rendered(swapper, render_args(coffee, target_photo, model=3))
    assert np.array_equal(out, coffee)
    mask = rendered(swapper, render_args(coffee, target_photo, output=2))
    assert not mask.any()


@pytest.mark.parametrize(
    "change, error",
    [
        (lambda a: a["params"].update(target_image=None), NO_TARGET_LAYER),
        ("no target", NO_TARGET_LAYER),
        ("coffee target", NO_TARGET_FACE),
        (lambda a: a["params"].update(model=4), "params.model must be 1, 2 or 3, not 4"),
        (lambda a: a["params"].update(face_mode="2"), "params.face_mode must be 1, 2 or 3, not '2'"),
        (lambda a: a["params"].update(output=0), "params.output must be 1 or 2, not 0"),
        (lambda a: a.update(params=[1]), 'render "params" must be a map'),
        (lambda a: a.pop("image"), 'render needs the frame as an image map under "image"'),
        (lambda a: a["image"].update(pixels=b"\x00" * 10),
         "image.pixels holds 10 bytes; 512x512x3 at bit depth 8 needs 786432"),
        (lambda a: a["image"].update(width=0, height=0, pixels=b""), "The frame is empty (0x0)"),
    ],
)
def test_frames_that_cannot_be_rendered_answer_an_error_text(swapper, astronaut, target_photo, change, error):
    target = None if change == "no target" else skimage.data.coffee() if change == "coffee target" else target_photo
    args = render_args(astronaut, target)
    if callable(change):
        change(args)
    assert render(swapper, args) == {"error": error}


def test_render_arguments_must_be_a_map(swapper):
    assert render(swapper, [image_map(np.zeros((2, 2, 3), np.uint8), 8)]) == {
        "error": "render needs a map of arguments"
    }
