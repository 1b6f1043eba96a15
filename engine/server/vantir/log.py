"""The engine's own log: one line per event on standard output.

When the plug-in starts the engine, standard output is launcher.log, so these
lines are what a user reads there.
"""

from __future__ import annotations

import logging
import sys

log = logging.getLogger("vantir")


def configure_logging(level: int = logging.INFO) -> None:
    if any(getattr(h, "_vantir", False) for h in log.handlers):
        return
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(
        logging.Formatter("[VANTIR] %(asctime)s %(levelname)s [%(threadName)s] %(message)s")
    )
    handler._vantir = True  # type: ignore[attr-defined]
    log.addHandler(handler)
    log.setLevel(level)
    log.propagate = False
