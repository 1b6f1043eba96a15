"""Randomly damaged requests: each gets a clear answer and the server keeps serving.

The seeds are the requests the plug-in sends; each case damages one of them a
few times over (bit flips, bytes set to MessagePack's type and length codes,
lengths made huge, cuts, insertions, repeats). The random generator is seeded,
so a failure names a case that can be replayed.
"""

import logging
import random

import numpy as np
import pytest

from conftest import Api, LogLines, envelope, render_args, wait_for
from vantir.wire import MalformedBody, decode_body, encode_body

SEED = 20261213
HTTP_CASES = 1500
DECODER_CASES = 20000
# Type and length codes where damage is most telling.
TELLING_BYTES = (0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC7,
                 0xC9, 0xCA, 0xCB, 0xCF, 0xD3, 0xD4, 0xD8, 0xD9, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0,
                 0xFF)


def seed_bodies() -> list[bytes]:
    rng = np.random.default_rng(SEED)
    frame = rng.integers(0, 256, (12, 16, 3), dtype=np.uint8)
    target = rng.integers(0, 256, (8, 8, 3), dtype=np.uint8)
    float_frame = rng.random((6, 5, 4), dtype=np.float32)
    requests = [
        envelope("call_plugin", method_version=1, function_name="render",
                 args=render_args(frame, target)),
        envelope("call_plugin", method_version=1, function_name="render",
                 args=render_args(float_frame, target, bit_depth=32, output=2)),
        envelope("call_plugin", method_version=1, function_name="user_changed_param",
                 args={"instance_id": "2f1c0b7e-0d3c-4c59-9a4e-1b1f5f0e9d11", "param_id": 5}),
        envelope("get_result", for_request_id="8a7d2c1e-5b4f-4e3a-9c2d-1f0e9d8c7b6a"),
        envelope("get_progress", for_request_id="8a7d2c1e-5b4f-4e3a-9c2d-1f0e9d8c7b6a"),
        envelope("abort_request"),
        envelope("function_exists", method_version=1, function_name="user_changed_param"),
    ]
    return [encode_body(request) for request in requests]


def damaged(rng: random.Random, body: bytes) -> bytes:
    data = bytearray(body)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(7)
        at = rng.randrange(len(data)) if data else 0
        if kind == 0 and data:
            data[at] ^= 1 << rng.randrange(8)
        elif kind == 1 and data:
            data[at] = rng.choice(TELLING_BYTES)
        elif kind == 2 and data:
            data[at:at + 4] = rng.choice((b"\xff\xff\xff\xff", b"\x7f\xff\xff\xff", b"\x00\x00\x00\x00",
                                          b"\x00\x01\x00\x00"))
        elif kind == 3:
            del data[rng.randrange(len(data) + 1):]
        elif kind == 4:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif kind == 5 and data:
            end = min(len(data), at + rng.randint(1, 64))
            del data[at:end]
        else:
            end = min(len(data), at + rng.randint(1, 32))
            data[at:at] = data[at:end] * rng.randint(1, 4)
    return bytes(data)


def test_the_decoder_reads_or_refuses_every_damaged_body():
    rng = random.Random(SEED)
    seeds = seed_bodies()
    refused = 0
    for case in range(DECODER_CASES):
        body = damaged(rng, rng.choice(seeds))
        try:
            decode_body(body)
        except MalformedBody:
            refused += 1
        except Exception as error:  # noqa: BLE001 - anything else is the finding
            pytest.fail(f"case {case}: {type(error).__name__}: {error} for {body[:80]!r}")
    # The damage is real: a good share of the cases is refused, a good share read.
    assert DECODER_CASES // 10 < refused < DECODER_CASES * 9 // 10, refused


def test_every_damaged_request_gets_a_400_or_an_answer_and_the_server_keeps_serving(start_engine):
    engine = start_engine()
    rng = random.Random(SEED + 1)
    seeds = seed_bodies()
    failures = LogLines(logging.ERROR)
    logger = logging.getLogger("vantir")
    logger.addHandler(failures)
    api = engine.api()
    statuses = {}
    try:
        for case in range(HTTP_CASES):
            body = damaged(rng, rng.choice(seeds))
            status, headers, answer = api.raw("POST", "/api", body, {"Content-Type": "application/x-msgpack"})
            statuses[status] = statuses.get(status, 0) + 1
            try:
                decode_body(body)
                readable = True
            except MalformedBody:
                readable = False
            where = f"case {case}: {body[:80]!r} -> {status} {answer[:120]!r}"
            if not readable:
                assert status == 400, where
                assert answer.startswith(b"malformed MessagePack body: "), where
                continue
            assert status == 200, where
            reply = decode_body(answer)
            assert isinstance(reply, dict), where
            error = reply.get("error")
            if error is not None:
                assert isinstance(error, str) and error, where
            else:
                assert "result" in reply or reply.get("status") == "queued", where
        wait_for(lambda: engine.jobs.active_count() == 0, timeout=120)  # the queued ones ran too
    finally:
        logger.removeHandler(failures)
    assert statuses.get(400, 0) > HTTP_CASES // 10 and statuses.get(200, 0) > HTTP_CASES // 10, statuses
    assert not failures.lines, failures.lines[:5]
    # Still serving, on the old connection and on a new one.
    assert api.call(envelope("function_exists", function_name="render")) == {"result": True}
    assert Api(engine.port).call(envelope("function_exists", function_name="render")) == {"result": True}
