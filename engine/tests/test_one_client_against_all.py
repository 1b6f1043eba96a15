"""One local client against all the others: a body that stops half-way, heads that never end or
never stop, more connections than the engine has descriptors, texts of many megabytes, frames
whose render takes many times their size. Each is cut
short or refused with a reason, the engine's memory stays bounded (measured, never timed), and
other clients are served meanwhile. The engines here run with short time limits."""

from __future__ import annotations

import errno
import logging
import socket
import time
from pathlib import Path

import numpy as np
import pytest

from conftest import Api, LogLines, envelope, render_args, wait_for
from test_hostile_clients import padded, post_head, read_answer
from vantir.dispatcher import quoted
from vantir.http_server import Limits, connection_cap, raise_file_limit
from vantir.jobs import JobManager
from vantir.log import log
from vantir.unpack import MAX_TEXT_BYTES
from vantir.wire import decode_body, encode_body
from vantir_plugins.orvanel.render import working_bytes

MIB = 1 << 20
FAST = Limits(head_seconds=1.0, body_window_seconds=0.5)


class PeakGrowth:
    """How far this process's peak resident memory rises above where it stood at the start
    (the engines of these tests run in it). The kernel's peak is reset first."""

    def __init__(self) -> None:
        Path("/proc/self/clear_refs").write_text("5")
        self._start = self._peak()

    @staticmethod
    def _peak() -> int:
        for line in Path("/proc/self/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
        raise AssertionError("no VmHWM in /proc status")

    def mib(self) -> float:
        return (self._peak() - self._start) / MIB


@pytest.fixture
def log_lines():
    lines = LogLines(logging.WARNING)
    log.addHandler(lines)
    yield lines.lines
    log.removeHandler(lines)


def served(port: int) -> bool:
    api = Api(port)
    try:
        return api.call(envelope("function_exists", function_name="render")) == {"result": True}
    finally:
        api.close()


def answer_or_close(sock: socket.socket) -> tuple[int, bytes] | None:
    """The status and body the engine sent before it closed, None when it sent nothing."""
    data = b""
    try:
        while piece := sock.recv(65536):
            data += piece
    except ConnectionResetError:
        pass
    if not data:
        return None
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


def test_a_body_that_stops_half_way_keeps_small_requests_in_and_large_ones_out_only_briefly(
        start_engine, log_lines):
    """The bodies being received may hold 32 MiB; one client announces all of it, sends all but a
    mebibyte and stops. Small requests are answered at once from the room kept for them; a large
    body is refused only until the stopped one is cut off, two seconds after its last byte."""
    engine = start_engine(receiving_bytes=32 * MIB, limits=Limits(body_window_seconds=2.0))
    budget = engine.server.httpd.receiving
    peak = PeakGrowth()
    hostile = socket.create_connection(("127.0.0.1", engine.port))
    try:
        post_head(hostile, 32 * MIB)
        hostile.sendall(bytes(31 * MIB))
        # Charged a piece ahead: all it announced.
        wait_for(lambda: budget.used() == 32 * MIB)

        assert served(engine.port), "a 100-byte request is kept out by a body that stopped"
        large = padded("function_exists", 2 * MIB, function_name="render")
        api = engine.api()
        status, _headers, _text = api.raw("POST", "/api", large)
        assert status == 503
        api.close()

        status, text = answer_or_close(hostile)
        assert status == 408
        assert text.decode() == (f"a body came slower than {MIB} bytes a second "
                                 f"({31 * MIB} of {32 * MIB} bytes)\n")
        wait_for(lambda: budget.used() == 0)
        api = engine.api()
        status, _headers, _text = api.raw("POST", "/api", large)
        assert status == 200
        api.close()
    finally:
        hostile.close()
    assert f"a body came slower than {MIB} bytes a second ({31 * MIB} of {32 * MIB} bytes); closing" \
        in log_lines
    grown = peak.mib()
    assert grown < 32 + 48, f"peak memory grew by {grown:.0f} MiB for a 32 MiB budget"


def test_a_body_that_drips_is_cut_at_the_rate_floor(start_engine):
    engine = start_engine(limits=FAST)
    with socket.create_connection(("127.0.0.1", engine.port)) as sock:
        post_head(sock, 4 * MIB)
        started = time.monotonic()
        sock.settimeout(0.1)
        answer = None
        while answer is None and time.monotonic() - started < 10:
            try:
                sock.sendall(b"\0" * 1000)
            except OSError:
                break
            try:
                answer = sock.recv(65536)
            except TimeoutError:
                continue
        assert answer is not None and answer.startswith(b"HTTP/1.1 408 ")
    assert served(engine.port)


@pytest.mark.parametrize("pattern, status", [
    pytest.param(b"X-Pad: " + b"a" * 1000 + b"\r\n", 431, id="64 KiB of header lines"),
    pytest.param(b"X-Pad: " + b"a" * 70000, 431, id="a header line that never ends"),
])
def test_heads_are_capped_and_charged(start_engine, pattern, status):
    """40 clients each try to send 64 KiB of headers: each is refused once its head passes
    16 KiB, what they sent costs the engine little, and another client is served meanwhile."""
    engine = start_engine(limits=FAST)
    peak = PeakGrowth()
    clients = [socket.create_connection(("127.0.0.1", engine.port)) for _ in range(40)]
    try:
        for sock in clients:
            sock.sendall(b"POST /api HTTP/1.1\r\nHost: engine\r\n")
            try:
                sock.sendall(pattern * (64 * 1024 // len(pattern) + 1))
            except OSError:
                pass  # refused while it was sending
        assert served(engine.port)
        for sock in clients:
            answer = answer_or_close(sock)
            assert answer is not None and answer[0] == status
            assert answer[1] == b"the request line and headers may take 16384 bytes\n"
    finally:
        for sock in clients:
            sock.close()
    wait_for(lambda: engine.server.httpd.receiving.used() == 0)
    grown = peak.mib()
    assert grown < 16, f"peak memory grew by {grown:.0f} MiB for 40 heads"


def test_a_head_that_drips_ends_at_its_deadline(start_engine, log_lines):
    engine = start_engine(limits=FAST)
    with socket.create_connection(("127.0.0.1", engine.port)) as sock:
        sock.sendall(b"POST /api HTTP/1.1\r\n")
        sock.settimeout(0.2)
        answer = b""
        for _ in range(50):
            try:
                sock.sendall(b"X-Drip: 1\r\n")
                answer = sock.recv(65536)
                break
            except TimeoutError:
                continue
            except OSError:
                break
        assert answer.startswith(b"HTTP/1.1 408 "), answer
        assert served(engine.port)
    assert any(line.startswith("a request head was not whole within 1 s (") for line in log_lines)


def test_connections_beyond_the_cap_are_turned_away_and_the_rest_cut_at_the_head_deadline(
        start_engine, log_lines):
    """20 connections may be served at once; 40 clients send half a head and wait. The 20
    beyond the cap get a 503 at once; the 20 served are closed at the head deadline, and a
    client that comes next is served."""
    engine = start_engine(limits=Limits(head_seconds=1.0, body_window_seconds=0.5, max_connections=20))
    peak = PeakGrowth()
    clients = [socket.create_connection(("127.0.0.1", engine.port)) for _ in range(40)]
    try:
        for sock in clients:
            sock.sendall(b"POST /api HTTP/1.1\r\nHost: en")
        statuses = [(answer_or_close(sock) or (None,))[0] for sock in clients]
    finally:
        for sock in clients:
            sock.close()
    # A refused client may see a reset instead of the 503, when its own bytes reach the
    # engine after the close.
    assert statuses.count(408) == 20
    assert set(statuses) - {408} <= {503, None} and 503 in statuses
    assert served(engine.port)
    assert any(line.startswith("refused a connection: 20 are open, as many as the engine serves")
               for line in log_lines)
    wait_for(lambda: engine.server.httpd.connections() == 0)
    grown = peak.mib()
    assert grown < 16, f"peak memory grew by {grown:.0f} MiB for 40 idle connections"


def test_accept_failures_are_logged_and_do_not_spin(start_engine, log_lines):
    engine = start_engine(limits=FAST)
    httpd = engine.server.httpd
    listening = httpd.socket
    failures = {"left": 20}

    class FailingAccept:
        """The listening socket, whose accept fails as it does without free descriptors."""

        def __getattr__(self, name):
            return getattr(listening, name)

        def accept(self):
            if failures["left"] > 0:
                failures["left"] -= 1
                raise OSError(errno.EMFILE, "Too many open files")
            return listening.accept()

    httpd.socket = FailingAccept()
    try:
        assert served(engine.port)
    finally:
        httpd.socket = listening
    assert failures["left"] == 0
    logged = [line for line in log_lines if line.startswith("cannot accept a connection: ")]
    # The first is logged; the others within a second are counted into the next line.
    assert logged[0] == "cannot accept a connection: [Errno 24] Too many open files"
    assert len(logged) <= 2


def test_the_soft_file_limit_is_raised_and_the_connections_fit_under_it():
    resource = pytest.importorskip("resource")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    limits = raise_file_limit()
    try:
        if hard != resource.RLIM_INFINITY:
            assert limits == (soft, hard)
            assert resource.getrlimit(resource.RLIMIT_NOFILE)[0] == hard
        assert connection_cap(1024) == 256
        assert connection_cap(100) == 36
        assert connection_cap(None) == 256
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))


@pytest.mark.parametrize("key", ["method_version", "function_name", "plugin_id"])
def test_a_text_past_the_bound_is_refused_with_413(shared_engine, key):
    """A 32 MiB text used to multiply twentyfold on its way to an error text; now it is refused
    while the body is decoded."""
    request = envelope("function_exists", function_name="render")
    request[key] = "\u00e9" * (16 * MIB)  # 32 MiB of UTF-8
    body = encode_body(request)
    del request
    peak = PeakGrowth()
    api = shared_engine.api()
    status, _headers, text = api.raw("POST", "/api", body)
    assert (status, text.decode()) == (
        413, f"a text of {32 * MIB} bytes; at most {MAX_TEXT_BYTES} in a request\n")
    assert api.call(envelope("function_exists", function_name="render")) == {"result": True}
    api.close()
    grown = peak.mib()
    assert grown < 32 * 2, f"peak memory grew by {grown:.0f} MiB for a 32 MiB text"


def test_a_long_text_is_cut_before_it_is_escaped():
    text = "\u00e9" * (MAX_TEXT_BYTES // 2)
    import tracemalloc

    tracemalloc.start()
    try:
        shown = quoted(text)
        _current, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert shown == "'" + "\\xe9" * 20 + "...'"
    assert peak < 4096, f"quoting took {peak} bytes"


def test_a_text_within_the_bound_still_reads(shared_engine):
    api = shared_engine.api()
    answer = api.call(envelope("call_plugin", method_version=1, function_name="x" * 1000, args={}))
    assert answer == {"error": "Unknown function '" + "x" * 80 + "...' in plugin 'Orvanel'"}
    api.close()


def test_a_render_s_working_memory_is_charged_and_its_mask_built_narrow(start_engine, target_photo):
    """A grey 8-bit frame with mask output took 41 times its size to render (a float mask,
    widened to three channels, then scaled); the job table counted only the request. Now the
    mask is built one byte a pixel and the render's working memory is charged: a second such
    frame is refused where two requests alone would fit, and small requests are served
    meanwhile."""
    frame = np.full((2048, 2048, 1), 128, np.uint8)  # 4 MiB
    calls = [envelope("call_plugin", method_version=1, function_name="render",
                      args=render_args(frame, target_photo, output=2)) for _ in range(2)]
    bodies = [encode_body(call) for call in calls]
    working = working_bytes(decode_body(bodies[0])["args"])
    assert working > 12 * frame.nbytes
    engine = start_engine(jobs=JobManager(workers=1, max_job_bytes=4 * len(bodies[0])))
    api = engine.api()
    # The first render of a thread loads its cascades and finds the target's face.
    warm = envelope("call_plugin", method_version=1, function_name="render",
                    args=render_args(frame[:64, :64], target_photo, output=2))
    assert api.call(warm) == {"status": "queued"}
    assert api.wait_result(warm["request_id"])["result"]["error"] == ""
    peak = PeakGrowth()
    status, _headers, answer = api.raw("POST", "/api", bodies[0])
    assert (status, decode_body(answer)) == (200, {"status": "queued"})
    status, _headers, text = api.raw("POST", "/api", bodies[1])
    assert status == 503
    assert text.decode().startswith("the engine's jobs hold ")
    assert served(engine.port)
    result = api.wait_result(calls[0]["request_id"])["result"]
    assert result["error"] == ""
    grown = peak.mib() * MIB
    api.close()
    # About 22 times now (the answer and both requests included), 50 before.
    assert grown < 30 * frame.nbytes, f"rendering took {grown / frame.nbytes:.0f} times the frame"
