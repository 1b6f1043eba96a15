"""The frames done across the cluster, on standard error: a bar on a terminal, lines
otherwise (at most one a second)."""

from __future__ import annotations

import sys
import time


class Progress:
    def __init__(self, total: int, done: int, enabled: bool):
        self.total, self.done, self.enabled = total, done, enabled
        self.started, self.first_done = time.monotonic(), done
        self.terminal = sys.stderr.isatty()
        self.last_line = 0.0

    def update(self, done: int, running: int) -> None:
        changed = done != self.done
        self.done = done
        if not self.enabled:
            return
        elapsed = time.monotonic() - self.started
        rate = (done - self.first_done) / elapsed if elapsed > 0 else 0.0
        text = f"{done}/{self.total} frames, {running} chunk{'s' if running != 1 else ''} to go, {rate:.2f} fps"
        if self.terminal:
            width = 30
            filled = width * done // self.total if self.total else width
            sys.stderr.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {text}\x1b[K")
            sys.stderr.flush()
        elif changed and time.monotonic() - self.last_line >= 1.0:
            self.last_line = time.monotonic()
            print(text, file=sys.stderr, flush=True)

    def frames_per_second(self) -> float:
        elapsed = time.monotonic() - self.started
        return (self.done - self.first_done) / elapsed if elapsed > 0 else 0.0

    def finish(self) -> None:
        if self.enabled and self.terminal:
            sys.stderr.write("\n")
            sys.stderr.flush()
