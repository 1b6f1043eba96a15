"""Frontal-face detection with OpenCV's Haar cascade, and which faces to pick."""

from __future__ import annotations

import threading
from dataclasses import dataclass
from pathlib import Path

import cv2
import numpy as np

CASCADE_FILE = "haarcascade_frontalface_default.xml"
# A second, differently trained cascade confirms each find; together they
# drop the clothing and background patterns that one cascade alone takes for
# faces at some scales.
CONFIRM_CASCADE_FILE = "haarcascade_frontalface_alt2.xml"
CONFIRM_MARGIN = 0.25
CONFIRM_MIN_NEIGHBOURS = 3
CASCADE_FOLDERS = (
    Path("/usr/share/opencv4/haarcascades"),
    Path(cv2.data.haarcascades) if hasattr(cv2, "data") else None,
)
# Frames are searched at most this wide/tall; boxes are scaled back afterwards.
DETECTION_MAX_SIDE = 800
MIN_FACE_PIXELS = 24
# When the smallest face wanted is known, the frame is shrunk until that face
# is this many pixels wide: the cascade finds faces of that size reliably, and
# the search costs a fraction of a search at full size.
WANTED_FACE_PIXELS = 40
SCALE_FACTOR = 1.1
MIN_NEIGHBOURS = 5

FACE_MODE_ALL = 1
FACE_MODE_FIRST = 2
FACE_MODE_BIGGEST = 3


@dataclass(frozen=True)
class Box:
    x: float
    y: float
    w: float
    h: float

    @property
    def area(self) -> float:
        return self.w * self.h

    @property
    def center(self) -> tuple[float, float]:
        return self.x + self.w / 2, self.y + self.h / 2


def find_cascade(name: str) -> Path:
    for folder in CASCADE_FOLDERS:
        if folder is not None and (folder / name).is_file():
            return folder / name
    raise FileNotFoundError(f"{name} not found in /usr/share/opencv4/haarcascades (install opencv-data)")


class FaceDetector:
    """Cascades are per thread: a CascadeClassifier must not be shared."""

    def __init__(self) -> None:
        self._paths = {name: str(find_cascade(name)) for name in (CASCADE_FILE, CONFIRM_CASCADE_FILE)}
        self._local = threading.local()
        self._classifier(CASCADE_FILE)  # fail at start, not on the first frame
        self._classifier(CONFIRM_CASCADE_FILE)

    def _classifier(self, name: str) -> cv2.CascadeClassifier:
        classifiers = self._local.__dict__.setdefault("classifiers", {})
        classifier = classifiers.get(name)
        if classifier is None:
            classifier = cv2.CascadeClassifier(self._paths[name])
            if classifier.empty():
                raise RuntimeError(f"cannot load the face cascade {self._paths[name]}")
            classifiers[name] = classifier
        return classifier

    def _confirmed(self, gray: np.ndarray, x: int, y: int, w: int, h: int) -> bool:
        pad = int(CONFIRM_MARGIN * w)
        region = gray[max(0, y - pad) : y + h + pad, max(0, x - pad) : x + w + pad]
        size = max(MIN_FACE_PIXELS, w * 2 // 3)
        found = self._classifier(CONFIRM_CASCADE_FILE).detectMultiScale(
            region, scaleFactor=SCALE_FACTOR, minNeighbors=CONFIRM_MIN_NEIGHBOURS, minSize=(size, size)
        )
        return len(found) > 0

    def _scratch(self, name: str, shape: tuple[int, ...]) -> np.ndarray:
        """A per-thread work array kept from frame to frame: fresh pages are slow to touch."""
        scratch = self._local.__dict__.setdefault("scratch", {})
        array = scratch.get(name)
        if array is None or array.shape != shape:
            array = scratch[name] = np.empty(shape, np.uint8)
        return array

    def gray(self, rgb8: np.ndarray) -> np.ndarray:
        """The picture in grey, in this thread's work array (valid until its next call)."""
        return cv2.cvtColor(rgb8, cv2.COLOR_RGB2GRAY, dst=self._scratch("gray", rgb8.shape[:2]))

    def detect(
        self, rgb8: np.ndarray, min_face: float | None = None, gray: np.ndarray | None = None
    ) -> list[Box]:
        """Faces in an 8-bit RGB picture, in reading order.

        With min_face (pixels), faces narrower than that may be missed, and the
        search is cheaper the bigger it is. gray, when given, is the picture's
        grey version.
        """
        height, width = rgb8.shape[:2]
        if gray is None:
            gray = self.gray(rgb8)
        scale = min(1.0, DETECTION_MAX_SIDE / max(height, width))
        min_size = MIN_FACE_PIXELS
        if min_face:
            scale = min(scale, WANTED_FACE_PIXELS / min_face)
            min_size = max(MIN_FACE_PIXELS, int(min_face * scale))
        if scale < 1.0:
            size = (max(1, round(width * scale)), max(1, round(height * scale)))
            gray = cv2.resize(gray, size, dst=self._scratch("small", size[::-1]),
                              interpolation=cv2.INTER_AREA)
        gray = cv2.equalizeHist(gray, dst=self._scratch("equalised", gray.shape))
        found = self._classifier(CASCADE_FILE).detectMultiScale(
            gray,
            scaleFactor=SCALE_FACTOR,
            minNeighbors=MIN_NEIGHBOURS,
            minSize=(min_size, min_size),
        )
        boxes = [
            Box(x / scale, y / scale, w / scale, h / scale)
            for x, y, w, h in found
            if self._confirmed(gray, x, y, w, h)
        ]
        return reading_order(boxes)


def reading_order(boxes: list[Box]) -> list[Box]:
    """Line by line from the top, left to right within a line.

    A face belongs to the current line when its centre lies within the
    vertical span of the faces already on that line.
    """
    lines: list[list[Box]] = []
    for box in sorted(boxes, key=lambda b: b.center[1]):
        if lines:
            top = min(b.y for b in lines[-1])
            bottom = max(b.y + b.h for b in lines[-1])
            if top <= box.center[1] <= bottom:
                lines[-1].append(box)
                continue
        lines.append([box])
    return [box for line in lines for box in sorted(line, key=lambda b: b.x)]
