"""Values from requests, shortened for error texts and log lines."""

from __future__ import annotations

import reprlib
from typing import Any


def short_repr(value: Any, limit: int = 80) -> str:
    """repr of a value from a request, cut to about limit characters before
    it is built whole: a request may hold long texts and large lists."""
    shortener = reprlib.Repr()
    shortener.maxstring = shortener.maxother = shortener.maxlong = limit
    return shortener.repr(value)
