"""Local clients that try to exhaust the engine: bodies announced and never sent, bodies of
countless tiny values, more jobs than it can hold. Each is refused with a reason, memory stays
bounded (measured, never timed), and other clients are served meanwhile."""

from __future__ import annotations

import os
import socket
import struct
import subprocess
import tracemalloc
from pathlib import Path

import pytest

from conftest import PYTHON, SERVER_FOLDER, Api, envelope, free_port, wait_for
from probe_plugin import Steppers
from test_protocol import probe, probe_registry
from vantir.jobs import EngineBusy, JobManager
from vantir.unpack import MAX_VALUES
from vantir.wire import TooManyValues, decode_body, encode_body

GIB = 1 << 30
MIB = 1 << 20


def peak_rss_mib(pid: int) -> float:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM in /proc status")


def post_head(sock: socket.socket, length: int) -> None:
    sock.sendall(b"POST /api HTTP/1.1\r\nHost: engine\r\nContent-Length: %d\r\n\r\n" % length)


def read_answer(sock: socket.socket) -> tuple[int, dict, bytes]:
    """Status, headers and body of one answer read from a raw socket."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        assert piece, f"the engine closed the connection without an answer: {data!r}"
        data += piece
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = dict(line.split(": ", 1) for line in lines[1:])
    while len(body) < int(headers["Content-Length"]):
        piece = sock.recv(65536)
        assert piece
        body += piece
    return int(lines[0].split()[1]), headers, body


def padded(method: str, size: int, **entries) -> bytes:
    """A request of exactly `size` bytes, the rest carried in a bin value."""
    request = envelope(method, **entries)
    request["padding"] = b""
    overhead = len(encode_body(request)) + 3  # a bin 32 header instead of an empty bin 8
    request["padding"] = b"\0" * (size - overhead)
    body = encode_body(request)
    assert len(body) == size
    return body


# ------------------------------------------------------------ bodies announced, not sent


@pytest.fixture
def engine_process(tmp_path):
    """The engine as the plug-in runs it, on a free port, with its log in a file."""
    port = free_port()
    log = tmp_path / "engine.log"
    env = dict(os.environ, TMPDIR=str(tmp_path))
    env.pop("VANTIR_PORT", None)
    with log.open("w") as output:
        process = subprocess.Popen([PYTHON, "-u", str(SERVER_FOLDER / "launcher.py"), "--port", str(port)],
                                   env=env, stdout=output, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: "listening on" in log.read_text(), timeout=60)
        yield process, port, log
    finally:
        process.kill()
        process.wait()


def test_announced_bodies_cost_memory_only_as_they_arrive(engine_process):
    """Three connections announce 1 GiB each and send 60 bytes: the engine's peak memory does
    not move by more than a few pages, and another client is answered meanwhile."""
    process, port, log = engine_process
    baseline = peak_rss_mib(process.pid)
    hostile = [socket.create_connection(("127.0.0.1", port)) for _ in range(3)]
    try:
        for sock in hostile:
            post_head(sock, GIB)
            sock.sendall(b"\x81" + b"\xa1x" * 29 + b"\xc0")  # 60 bytes of a map that never ends

        api = Api(port)
        assert api.call(envelope("function_exists", function_name="render")) == {"result": True}
        api.close()
    finally:
        for sock in hostile:
            sock.close()
    # Done once the engine has seen all three leave, or once its memory has grown past the
    # bound (the assertion below then says by how much).
    wait_for(lambda: log.read_text().count(f"a client left after 60 of the {GIB} bytes") == 3
             or peak_rss_mib(process.pid) - baseline > 64, timeout=60)
    grown = peak_rss_mib(process.pid) - baseline
    assert grown < 64, f"peak memory grew by {grown:.0f} MiB for 180 bytes received"


def test_the_body_of_a_refused_method_goes_by_unkept(engine_process):
    """A GET carrying 256 MiB is answered 405 after its body has been read and dropped, a piece
    at a time."""
    process, port, _log = engine_process
    baseline = peak_rss_mib(process.pid)
    length = 256 * MIB
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"GET /api HTTP/1.1\r\nHost: engine\r\nContent-Length: %d\r\n\r\n" % length)
        zeros = bytes(MIB)
        for _ in range(length // MIB):
            sock.sendall(zeros)
        status, headers, _text = read_answer(sock)
    assert (status, headers["Allow"]) == (405, "POST")
    grown = peak_rss_mib(process.pid) - baseline
    assert grown < 64, f"peak memory grew by {grown:.0f} MiB for a body nobody keeps"


def test_bodies_being_received_at_once_are_capped(start_engine):
    """With 4 MiB for bodies in reception: a body that would pass it is refused with 503 and
    the reason while it arrives; a small request is served meanwhile; the refused body goes
    through once the first is answered."""
    engine = start_engine(receiving_bytes=4 * MIB)
    budget = engine.server.httpd.receiving
    first_body = padded("function_exists", 3 * MIB - 100, function_name="render")
    second_body = padded("function_exists", 2 * MIB, function_name="render")

    first = socket.create_connection(("127.0.0.1", engine.port))
    second = socket.create_connection(("127.0.0.1", engine.port))
    try:
        post_head(first, len(first_body))
        first.sendall(first_body[:-1])
        # Bodies are charged a piece (1 MiB at most) at a time, before it is read.
        wait_for(lambda: budget.used() == len(first_body))

        post_head(second, len(second_body))
        second.sendall(second_body)
        status, headers, text = read_answer(second)
        assert status == 503
        assert headers["Retry-After"] == "1" and headers["Connection"] == "close"
        held = len(first_body) + MIB  # the second body's first piece
        assert text.decode() == (f"the engine holds {held} bytes of requests being received or "
                                 f"answered (at most {4 * MIB}); try again shortly\n")

        api = engine.api()
        assert api.call(envelope("function_exists", function_name="render")) == {"result": True}

        first.sendall(first_body[-1:])
        status, _headers, answer = read_answer(first)
        assert (status, decode_body(answer)) == (200, {"result": True})
        wait_for(lambda: budget.used() == 0)
        status, _headers, answer = api.raw("POST", "/api", second_body)
        assert (status, decode_body(answer)) == (200, {"result": True})
        api.close()
    finally:
        first.close()
        second.close()


# ------------------------------------------------------------ countless tiny values


def array_of(count: int, item: bytes) -> bytes:
    return b"\xdd" + struct.pack(">I", count) + item * count


@pytest.mark.parametrize("body", [
    pytest.param(array_of(4 * MIB, b"\x80"), id="one array of 4 Mi empty maps"),
    pytest.param(b"\xdf" + struct.pack(">I", 2 * MIB) + b"\x01\x80" * (2 * MIB), id="one map of 2 Mi entries"),
    pytest.param(array_of(64, array_of(65535, b"\x90")), id="64 arrays of 64 Ki empty arrays"),
    pytest.param(array_of(MAX_VALUES, b"\xc0"), id="one value too many"),
])
def test_a_body_of_countless_values_is_refused_within_bounded_memory(body):
    tracemalloc.start()
    try:
        with pytest.raises(TooManyValues) as refused:
            decode_body(body)
        _current, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert str(refused.value) == (f"more than {MAX_VALUES} values in one request; "
                                  "frames travel as one bin value each")
    # What MAX_VALUES values take as Python objects, and no more.
    assert peak < 48 * MIB, f"decoding took {peak / MIB:.0f} MiB before the refusal"


def test_the_refusal_of_countless_values_goes_back_as_413(shared_engine):
    api = shared_engine.api()
    status, _headers, text = api.raw("POST", "/api", array_of(MAX_VALUES + 1, b"\x80"))
    assert status == 413
    assert text.decode() == f"more than {MAX_VALUES} values in one request; frames travel as one bin value each\n"
    assert api.call(envelope("function_exists", function_name="render")) == {"result": True}
    api.close()


def test_decoded_values_count_against_the_bytes_of_requests_at_once(start_engine):
    """A small body of many values holds far more once decoded: the values are charged as
    they are built, and a body that would pass the limit is refused before it is whole."""
    engine = start_engine(receiving_bytes=4 * MIB)
    api = engine.api()
    request = envelope("function_exists", function_name="render", values=[None] * 100_000)
    status, headers, text = api.raw("POST", "/api", encode_body(request))
    assert status == 503 and headers["Retry-After"] == "1"
    assert text.decode().startswith("the engine holds ")
    request["values"] = [None] * 1000
    assert api.call(request) == {"result": True}
    wait_for(lambda: engine.server.httpd.receiving.used() == 0)
    api.close()


# ------------------------------------------------------------ jobs in flight


def test_jobs_beyond_the_table_s_capacity_are_refused_with_503_and_a_reason(start_engine):
    steppers = Steppers()
    engine = start_engine(probe_registry(steppers), jobs=JobManager(workers=1, max_jobs=3))
    api, other = engine.api(), engine.api()
    calls = [probe("call_plugin", method_version=1, function_name="step", args={"stepper": name})
             for name in "abcd"]
    for call in calls[:3]:
        assert api.call(call) == {"status": "queued"}

    status, headers, text = api.raw("POST", "/api", encode_body(calls[3]))
    assert status == 503 and headers["Retry-After"] == "1"
    assert text.decode() == ("the engine holds 3 jobs (queued, running or not yet collected), "
                             "as many as it takes; try again once results are collected\n")
    # The connection goes on, and so do other clients.
    assert other.call(envelope("function_exists", function_name="render")) == {"result": True}
    assert api.call(probe("get_progress", for_request_id=calls[0]["request_id"])) == {
        "result": {"progress": 0}}

    for _ in range(4):
        steppers["a"].advance()
    answer = api.wait_result(calls[0]["request_id"])
    assert answer["result"]["echo"] == {"stepper": "a"}
    assert api.call(calls[3]) == {"status": "queued"}
    for call in calls[1:]:
        api.call(probe("abort_request", request_id=call["request_id"]))
    api.close()
    other.close()


def test_the_bytes_jobs_hold_are_capped_but_one_job_is_always_taken():
    jobs = JobManager(workers=1, max_job_bytes=1000)
    steppers = Steppers()
    try:
        jobs.submit("big", "probe", steppers, {"stepper": "big"}, held_bytes=5000)
        with pytest.raises(EngineBusy) as refused:
            jobs.submit("small", "probe", steppers, {"stepper": "small"}, held_bytes=1)
        assert str(refused.value) == ("the engine's jobs hold 5000 bytes of requests; this one of 1 "
                                      "would pass 1000; try again once results are collected")
        assert jobs.abort("big")
        jobs.submit("small", "probe", steppers, {"stepper": "small"}, held_bytes=600)
        with pytest.raises(EngineBusy):
            jobs.submit("more", "probe", steppers, {"stepper": "more"}, held_bytes=600)
        jobs.submit("fits", "probe", steppers, {"stepper": "fits"}, held_bytes=400)
        assert jobs.job_count() == 2
    finally:
        jobs.shutdown()
