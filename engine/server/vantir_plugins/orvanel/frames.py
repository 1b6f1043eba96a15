"""Frame samples in the shapes the face code works with."""

from __future__ import annotations

import numpy as np


def to_rgb(pixels: np.ndarray) -> np.ndarray:
    """Three channels: grey is repeated, alpha is dropped."""
    channels = pixels.shape[2]
    if channels == 3:
        return pixels
    if channels == 1:
        return np.repeat(pixels, 3, axis=2)
    return pixels[..., :3]


# Float frames are converted this many rows at a time, so that the float
# work arrays stay small whatever the frame's size.
ROWS_AT_ONCE = 64


def to_8bit(pixels: np.ndarray) -> np.ndarray:
    """8-bit samples; float samples are read as 0..1, out-of-range and NaN clipped."""
    if pixels.dtype == np.uint8:
        return pixels
    out = np.empty(pixels.shape, np.uint8)
    for top in range(0, pixels.shape[0], ROWS_AT_ONCE):
        rows = slice(top, top + ROWS_AT_ONCE)
        scaled = np.nan_to_num(pixels[rows], nan=0.0, posinf=1.0, neginf=0.0) * 255.0
        np.clip(scaled, 0.0, 255.0, out=scaled)
        scaled += 0.5
        out[rows] = scaled
    return out
