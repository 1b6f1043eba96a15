"""Frontal-face detection with OpenCV's Haar cascade, and which faces to pick."""

from __future__ import annotations

import threading
from dataclasses import dataclass
from pathlib import Path

import cv2
import numpy as np

CASCADE_FILE = "haarcascade_frontalface_default.xml"
CASCADE_FOLDERS = (
    Path("/usr/share/opencv4/haarcascades"),
    Path(cv2.data.haarcascades) if hasattr(cv2, "data") else None,
)
# Frames are searched at most this wide/tall; boxes are scaled back afterwards.
DETECTION_MAX_SIDE = 960
MIN_FACE_PIXELS = 24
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


def find_cascade() -> Path:
    for folder in CASCADE_FOLDERS:
        if folder is not None and (folder / CASCADE_FILE).is_file():
            return folder / CASCADE_FILE
    raise FileNotFoundError(
        f"{CASCADE_FILE} not found in /usr/share/opencv4/haarcascades (install opencv-data)"
    )


class FaceDetector:
    """One cascade per thread: a CascadeClassifier must not be shared."""

    def __init__(self, cascade_path: Path | None = None) -> None:
        self._path = str(cascade_path or find_cascade())
        self._local = threading.local()
        self._classifier()  # fail at start, not on the first frame

    def _classifier(self) -> cv2.CascadeClassifier:
        classifier = getattr(self._local, "classifier", None)
        if classifier is None:
            classifier = cv2.CascadeClassifier(self._path)
            if classifier.empty():
                raise RuntimeError(f"cannot load the face cascade {self._path}")
            self._local.classifier = classifier
        return classifier

    def detect(self, rgb8: np.ndarray) -> list[Box]:
        """Faces in an 8-bit RGB picture, in reading order."""
        height, width = rgb8.shape[:2]
        gray = cv2.cvtColor(rgb8, cv2.COLOR_RGB2GRAY)
        scale = min(1.0, DETECTION_MAX_SIDE / max(height, width))
        if scale < 1.0:
            size = (max(1, round(width * scale)), max(1, round(height * scale)))
            gray = cv2.resize(gray, size, interpolation=cv2.INTER_AREA)
        gray = cv2.equalizeHist(gray)
        found = self._classifier().detectMultiScale(
            gray,
            scaleFactor=SCALE_FACTOR,
            minNeighbors=MIN_NEIGHBOURS,
            minSize=(MIN_FACE_PIXELS, MIN_FACE_PIXELS),
        )
        boxes = [Box(x / scale, y / scale, w / scale, h / scale) for x, y, w, h in found]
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
