"""Putting the target face into a face box of the frame, three ways.

1 feathered alpha: the target face faded in over a soft elliptical mask;
2 Poisson clone: OpenCV's seamless clone, which takes the frame's light at
  the seam and keeps the target's detail inside;
3 colour transfer + Poisson clone: the target face first takes the mean and
  contrast of the frame's face (Lab statistics), then is cloned, so skin tone
  and shading follow the frame inside the face too.
"""

from __future__ import annotations

from dataclasses import dataclass

import cv2
import numpy as np

from .faces import Box

MODEL_FEATHERED = 1
MODEL_POISSON = 2
MODEL_COLOUR_POISSON = 3

# Room around the face box for the feather and the clone's boundary.
MARGIN_FRACTION = 0.15
# Half-axes of the face ellipse relative to the box.
ELLIPSE_AXES = (0.42, 0.50)
MIN_FACE_SIDE = 8
SUBPIXEL_BITS = 4
# Width of the feathered edge relative to the face box.
FEATHER_FRACTION = 0.15


@dataclass
class Placement:
    """A face put into the frame: the touched region, its pixels and weights."""

    rows: slice
    cols: slice
    pixels: np.ndarray  # uint8 RGB, the region after blending
    weight: np.ndarray  # float32 0..1, how much of each pixel was replaced


def place_face(frame8: np.ndarray, face8: np.ndarray, box: Box, model: int) -> Placement | None:
    """Blends face8 into box of frame8; None when the box is too small or off-frame."""
    height, width = frame8.shape[:2]
    bx, by = int(round(box.x)), int(round(box.y))
    bw, bh = int(round(box.w)), int(round(box.h))
    if bw < MIN_FACE_SIDE or bh < MIN_FACE_SIDE:
        return None
    margin = int(MARGIN_FRACTION * max(bw, bh)) + 2
    x0, y0 = max(0, bx - margin), max(0, by - margin)
    x1, y1 = min(width, bx + bw + margin), min(height, by + bh + margin)
    if x1 - x0 < MIN_FACE_SIDE or y1 - y0 < MIN_FACE_SIDE:
        return None
    rows, cols = slice(y0, y1), slice(x0, x1)
    region = frame8[rows, cols]

    source = region.copy()
    _paste(source, cv2.resize(face8, (bw, bh), interpolation=cv2.INTER_AREA), bx - x0, by - y0)
    mask = np.zeros(region.shape[:2], np.uint8)
    # Drawn with sub-pixel precision from the unrounded box, so a face that
    # moves a fraction of a pixel moves its mask as much.
    unit = 1 << SUBPIXEL_BITS
    cx, cy = box.center
    centre = (int(round((cx - x0) * unit)), int(round((cy - y0) * unit)))
    axes = (max(unit, int(box.w * ELLIPSE_AXES[0] * unit)), max(unit, int(box.h * ELLIPSE_AXES[1] * unit)))
    cv2.ellipse(mask, centre, axes, 0, 0, 360, 255, thickness=-1, shift=SUBPIXEL_BITS)
    # The clone needs untouched pixels around the mask.
    mask[:2, :] = 0
    mask[-2:, :] = 0
    mask[:, :2] = 0
    mask[:, -2:] = 0
    if not mask.any():
        return None

    if model == MODEL_FEATHERED:
        pixels, weight = _feathered(source, region, mask, bw)
    else:
        if model == MODEL_COLOUR_POISSON:
            source = transfer_colour(source, region, mask)
        pixels = _poisson(source, region, mask)
        weight = (mask > 0).astype(np.float32)
    return Placement(rows, cols, pixels, weight)


def _paste(canvas: np.ndarray, patch: np.ndarray, x: int, y: int) -> None:
    height, width = canvas.shape[:2]
    ph, pw = patch.shape[:2]
    cx0, cy0 = max(0, x), max(0, y)
    cx1, cy1 = min(width, x + pw), min(height, y + ph)
    if cx1 > cx0 and cy1 > cy0:
        canvas[cy0:cy1, cx0:cx1] = patch[cy0 - y : cy1 - y, cx0 - x : cx1 - x]


def _feathered(source: np.ndarray, region: np.ndarray, mask: np.ndarray, face_width: int):
    # Weight rises smoothly from 0 at the ellipse's edge to 1 one feather width
    # inside it, so the middle of the face is entirely the target's.
    feather = max(2.0, FEATHER_FRACTION * face_width)
    distance = cv2.distanceTransform(mask, cv2.DIST_L2, 3)
    ramp = np.minimum(distance, feather, out=distance)
    ramp *= 1.0 / feather
    weight = ramp * ramp
    weight *= 3.0 - 2.0 * ramp
    pixels = cv2.blendLinear(np.ascontiguousarray(source), np.ascontiguousarray(region), weight, 1.0 - weight)
    return pixels, weight


def _poisson(source: np.ndarray, region: np.ndarray, mask: np.ndarray) -> np.ndarray:
    x, y, w, h = cv2.boundingRect(mask)
    # Where the clone puts the centre of the mask's bounding box; this lands the
    # source exactly on the same pixels of the destination.
    centre = (x + w // 2, y + h // 2)
    pixels = cv2.seamlessClone(source, np.ascontiguousarray(region), mask, centre, cv2.NORMAL_CLONE)
    # Only the masked pixels belong to the face; keep the rest bit-exact.
    return np.where(mask[..., None] > 0, pixels, region)


def transfer_colour(source: np.ndarray, reference: np.ndarray, mask: np.ndarray) -> np.ndarray:
    """source with the Lab mean and spread of reference inside mask."""
    inside = mask > 0
    src = cv2.cvtColor(source, cv2.COLOR_RGB2LAB).astype(np.float32)
    ref = cv2.cvtColor(np.ascontiguousarray(reference), cv2.COLOR_RGB2LAB).astype(np.float32)
    src_mean, src_std = src[inside].mean(axis=0), src[inside].std(axis=0)
    ref_mean, ref_std = ref[inside].mean(axis=0), ref[inside].std(axis=0)
    gain = np.clip(ref_std / np.maximum(src_std, 1e-3), 0.5, 2.0)
    moved = (src - src_mean) * gain + ref_mean
    return cv2.cvtColor(np.clip(moved + 0.5, 0, 255).astype(np.uint8), cv2.COLOR_LAB2RGB)
