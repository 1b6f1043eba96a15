"""Face tracks per effect instance, so the replaced region moves smoothly.

Haar boxes of one face jump by a few pixels and by whole scale steps (10 %)
from frame to frame. Each track runs an alpha-beta filter on the box centre
and size: it follows steady motion without lag and damps the jumps. A face
that the detector misses once or twice keeps its track (coasting), so the
swap does not blink; a big jump (a cut) resets the track to the new box.

The whole frame is searched only every few frames. In between, each track
is followed by the look of its face near where it is expected (follow.py),
which gives its centre; its size goes on as predicted. Without tracks every
frame is searched. Searches look only for faces about as big as the ones
seen last, except once in a while and before any face has been seen.
"""

from __future__ import annotations

import itertools
import threading
from collections import OrderedDict
from dataclasses import dataclass, field

from .faces import Box, FACE_MODE_ALL, FACE_MODE_BIGGEST, FACE_MODE_FIRST, reading_order
from .follow import Template

CENTRE_GAINS = (0.5, 0.15)  # alpha, beta of the centre filter
SIZE_GAINS = (0.3, 0.05)  # alpha, beta of the size filter
MIN_MATCH_IOU = 0.2
# A detection this far from its prediction (in face widths) restarts the track.
JUMP_FRACTION = 0.6
# Searches that may miss a track's face before the track is dropped.
HOLD_MISSED_FRAMES = 2
# One frame in this many is searched in full; the others follow their tracks.
DETECT_EVERY = 5
# A search for faces of any size comes at most once in this many frames.
FULL_SEARCH_FRAMES = 15
# Other searches look for faces down to this fraction of the smallest track.
MIN_FACE_FRACTION = 0.5
# "Biggest" stays on its face until another one is this much bigger.
BIGGEST_HYSTERESIS = 1.1
MAX_INSTANCES = 64


@dataclass
class Track:
    track_id: int
    state: list[float]  # cx, cy, w, h
    velocity: list[float] = field(default_factory=lambda: [0.0, 0.0, 0.0, 0.0])
    missed: int = 0
    template: Template | None = None

    @property
    def box(self) -> Box:
        cx, cy, w, h = self.state
        return Box(cx - w / 2, cy - h / 2, w, h)

    def predicted(self) -> list[float]:
        return [s + v for s, v in zip(self.state, self.velocity)]

    def correct(self, measured: list[float], found: bool = True) -> None:
        prediction = self.predicted()
        if abs(measured[0] - prediction[0]) + abs(measured[1] - prediction[1]) > JUMP_FRACTION * prediction[2]:
            self.state, self.velocity = list(measured), [0.0] * 4
        else:
            for i in range(4):
                alpha, beta = CENTRE_GAINS if i < 2 else SIZE_GAINS
                residual = measured[i] - prediction[i]
                self.state[i] = prediction[i] + alpha * residual
                self.velocity[i] += beta * residual
        if found:
            self.missed = 0

    def coast(self) -> None:
        self.state = self.predicted()
        self.velocity = [v * 0.5 for v in self.velocity]
        self.missed += 1


def _measure(box: Box) -> list[float]:
    cx, cy = box.center
    return [cx, cy, box.w, box.h]


def iou(a: Box, b: Box) -> float:
    ix = max(0.0, min(a.x + a.w, b.x + b.w) - max(a.x, b.x))
    iy = max(0.0, min(a.y + a.h, b.y + b.h) - max(a.y, b.y))
    inter = ix * iy
    union = a.area + b.area - inter
    return inter / union if union > 0 else 0.0


@dataclass(frozen=True)
class Plan:
    """What one frame needs: a search for faces down to min_face pixels (None:
    any size); or following the listed tracks (id, predicted box, template),
    with a search of the same frame if one is lost and `search_if_lost`."""

    detect: bool
    min_face: float | None = None
    follow: tuple[tuple[int, Box, Template], ...] = ()
    search_if_lost: bool = False


class FaceTracker:
    def __init__(self) -> None:
        self.tracks: list[Track] = []
        self._ids = itertools.count(1)
        self._frame_size: tuple[int, int] | None = None
        self._biggest: int | None = None
        self._since_search = 0
        self._since_full = 0
        # The smallest side of the faces tracked last, while there were any.
        self._last_face: float | None = None

    def reset(self) -> None:
        self.tracks.clear()
        self._frame_size = None
        self._biggest = None
        self._since_search = 0
        self._since_full = 0
        self._last_face = None

    def plan(self, frame_size: tuple[int, int]) -> Plan:
        """Decides, when a frame starts, whether it is searched or followed.

        Without tracks every frame is searched, so that a face is replaced
        from the frame it appears in. A track that the last search found and
        that is lost when followed (a cut, most likely) has its frame searched
        at once; one that the last search missed coasts instead.
        """
        if frame_size != self._frame_size:
            self.reset()
            self._frame_size = frame_size
        tracks = self.tracks
        self._since_full += 1
        followable = tracks and all(t.template is not None for t in tracks)
        if followable and self._since_search + 1 < DETECT_EVERY:
            self._since_search += 1
            return Plan(False, follow=tuple((t.track_id, track_box(t), t.template) for t in tracks),
                        search_if_lost=all(t.missed == 0 for t in tracks))
        self._since_search = 0
        if tracks:
            self._last_face = min(min(t.state[2], t.state[3]) for t in tracks)
        if self._last_face is None or self._since_full >= FULL_SEARCH_FRAMES:
            self._since_full = 0
            return Plan(True)
        return Plan(True, MIN_FACE_FRACTION * self._last_face)

    def follow(self, centres: dict[int, tuple[float, float]], frame_size: tuple[int, int]) -> list[Track]:
        """Feeds the centres of followed tracks; returns the tracks to draw this frame.

        A followed track keeps its predicted size and its count of missed
        searches; a track not followed coasts.
        """
        if frame_size != self._frame_size:
            self.reset()
            self._frame_size = frame_size
        for track in self.tracks:
            centre = centres.get(track.track_id)
            if centre is None:
                track.coast()
            else:
                predicted = track.predicted()
                track.correct([centre[0], centre[1], predicted[2], predicted[3]], found=False)
        self.tracks = [t for t in self.tracks if t.missed <= HOLD_MISSED_FRAMES]
        return list(self.tracks)

    def update(
        self,
        detections: list[Box],
        frame_size: tuple[int, int],
        templates: list[Template | None] | None = None,
    ) -> list[Track]:
        """Feeds one searched frame's detections (and their templates, if
        cut); returns the tracks to draw this frame."""
        if frame_size != self._frame_size:
            self.reset()
            self._frame_size = frame_size
        self._since_search = 0
        templates = templates or [None] * len(detections)
        pairs = sorted(
            ((iou(track_box(t), d), ti, di)
             for ti, t in enumerate(self.tracks) for di, d in enumerate(detections)),
            reverse=True,
        )
        used_tracks: set[int] = set()
        used_detections: set[int] = set()
        for overlap, ti, di in pairs:
            if overlap < MIN_MATCH_IOU:
                break
            if ti in used_tracks or di in used_detections:
                continue
            self.tracks[ti].correct(_measure(detections[di]))
            self.tracks[ti].template = templates[di]
            used_tracks.add(ti)
            used_detections.add(di)
        for ti, track in enumerate(self.tracks):
            if ti not in used_tracks:
                track.coast()
        self.tracks = [t for t in self.tracks if t.missed <= HOLD_MISSED_FRAMES]
        for di, detection in enumerate(detections):
            if di not in used_detections:
                self.tracks.append(Track(next(self._ids), _measure(detection), template=templates[di]))
        return list(self.tracks)

    def select(self, tracks: list[Track], face_mode: int) -> list[Track]:
        if not tracks or face_mode == FACE_MODE_ALL:
            return tracks
        if face_mode == FACE_MODE_FIRST:
            first = reading_order([t.box for t in tracks])[0]
            return [next(t for t in tracks if t.box == first)]
        if face_mode == FACE_MODE_BIGGEST:
            biggest = max(tracks, key=lambda t: t.box.area)
            kept = next((t for t in tracks if t.track_id == self._biggest), None)
            if kept is not None and kept.box.area * BIGGEST_HYSTERESIS >= biggest.box.area:
                biggest = kept
            self._biggest = biggest.track_id
            return [biggest]
        raise ValueError(f"unknown face mode {face_mode}")


def track_box(track: Track) -> Box:
    cx, cy, w, h = track.predicted()
    return Box(cx - w / 2, cy - h / 2, w, h)


class InstanceStates:
    """A tracker per effect instance; the least recently used ones are dropped."""

    def __init__(self, limit: int = MAX_INSTANCES) -> None:
        self._trackers: OrderedDict[str, FaceTracker] = OrderedDict()
        self._lock = threading.Lock()
        self._limit = limit

    def run(self, instance_id: str, work):
        """Runs work(tracker) with the instance's tracker, one frame at a time."""
        with self._lock:
            tracker = self._trackers.pop(instance_id, None) or FaceTracker()
            self._trackers[instance_id] = tracker
            while len(self._trackers) > self._limit:
                self._trackers.popitem(last=False)
            return work(tracker)

    def reset(self, instance_id: str) -> bool:
        with self._lock:
            tracker = self._trackers.get(instance_id)
            if tracker is None:
                return False
            tracker.reset()
            return True

    def count(self) -> int:
        with self._lock:
            return len(self._trackers)
