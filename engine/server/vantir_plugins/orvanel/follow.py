"""Following a detected face into the next frames by its look, near where it is expected.

A cascade search over the whole frame costs tens of milliseconds at 1080p;
matching the face's own small grey picture (cut where it was last detected)
inside a window around the predicted box costs a fraction of one.
"""

from __future__ import annotations

import math
from dataclasses import dataclass

import cv2
import numpy as np

from .faces import Box

# The face is matched at this width: enough detail to place it within a
# pixel or so of a 1080p frame, little enough to stay cheap.
TEMPLATE_WIDTH = 40
# The search reaches this fraction of the face's size beyond the predicted box.
SEARCH_MARGIN = 0.5
# Normalised correlation below this is not the same face any more (a cut, a
# turn, an occlusion): the caller searches the frame instead.
MIN_MATCH_SCORE = 0.6
MIN_FACE_SIDE = 8


@dataclass(frozen=True)
class Template:
    pixels: np.ndarray  # grey, the detected box at `scale`
    scale: float  # template pixels per frame pixel
    box: Box  # where it was cut


def cut_template(gray: np.ndarray, box: Box) -> Template | None:
    """The face's look, from a grey frame and its detected box."""
    x0, y0 = max(0, int(round(box.x))), max(0, int(round(box.y)))
    x1 = min(gray.shape[1], int(round(box.x + box.w)))
    y1 = min(gray.shape[0], int(round(box.y + box.h)))
    if x1 - x0 < MIN_FACE_SIDE or y1 - y0 < MIN_FACE_SIDE:
        return None
    scale = TEMPLATE_WIDTH / (x1 - x0)
    size = (TEMPLATE_WIDTH, max(MIN_FACE_SIDE, int(round((y1 - y0) * scale))))
    pixels = cv2.resize(gray[y0:y1, x0:x1], size, interpolation=cv2.INTER_AREA)
    if float(pixels.std()) < 1.0:  # a flat patch matches anything
        return None
    return Template(pixels, scale, Box(x0, y0, x1 - x0, y1 - y0))


def follow(gray: np.ndarray, template: Template, predicted: Box) -> tuple[float, float] | None:
    """The face's centre in this frame, or None when it is not found near predicted."""
    height, width = gray.shape[:2]
    th, tw = template.pixels.shape
    face_w, face_h = tw / template.scale, th / template.scale
    cx, cy = predicted.center
    reach_x = face_w / 2 + SEARCH_MARGIN * face_w
    reach_y = face_h / 2 + SEARCH_MARGIN * face_h
    x0, x1 = max(0, math.floor(cx - reach_x)), min(width, math.ceil(cx + reach_x))
    y0, y1 = max(0, math.floor(cy - reach_y)), min(height, math.ceil(cy + reach_y))
    size = (int(round((x1 - x0) * template.scale)), int(round((y1 - y0) * template.scale)))
    if size[0] <= tw or size[1] <= th:
        return None
    window = cv2.resize(gray[y0:y1, x0:x1], size, interpolation=cv2.INTER_AREA)
    scores = cv2.matchTemplate(window, template.pixels, cv2.TM_CCOEFF_NORMED)
    _, best, _, (bx, by) = cv2.minMaxLoc(scores)
    if not best >= MIN_MATCH_SCORE:
        return None
    fx = bx + _peak_offset(scores[by, max(0, bx - 1) : bx + 2]) if bx > 0 else float(bx)
    fy = by + _peak_offset(scores[max(0, by - 1) : by + 2, bx]) if by > 0 else float(by)
    # Window pixels back to frame pixels, with the window's own rounding.
    sx, sy = size[0] / (x1 - x0), size[1] / (y1 - y0)
    return x0 + (fx + tw / 2) / sx, y0 + (fy + th / 2) / sy


def _peak_offset(around: np.ndarray) -> float:
    """Sub-pixel position of a maximum from its neighbours (a parabola through three)."""
    if len(around) != 3:
        return 0.0
    left, centre, right = (float(v) for v in around)
    curve = left - 2.0 * centre + right
    if curve >= 0.0:
        return 0.0
    return max(-0.5, min(0.5, 0.5 * (left - right) / curve))
