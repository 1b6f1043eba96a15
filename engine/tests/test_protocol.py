"""The engine's HTTP API, spoken the way the plug-in speaks it."""

import logging
import re
import time
import socket

import msgpack
import numpy as np
import pytest
import skimage.data

from conftest import Api, LogLines, builtin_registry, envelope, render_args, wait_for
from probe_plugin import Steppers, create_probe
from vantir.plugins import PluginRegistry
from vantir.wire import WireImage, encode_body


def probe_registry(steppers: Steppers) -> PluginRegistry:
    return PluginRegistry([builtin_registry().get("Orvanel"), create_probe(steppers)])


def probe(method: str, **entries) -> dict:
    request = envelope(method, **entries)
    request["plugin_id"] = "Probe"
    return request


def test_every_method_over_one_kept_alive_connection(start_engine):
    steppers = Steppers()
    api = start_engine(probe_registry(steppers)).api()

    assert api.call(envelope("function_exists", method_version=1, function_name="render")) == {"result": True}
    assert api.call(envelope("function_exists", method_version=1, function_name="user_changed_param")) == {
        "result": True
    }
    assert api.call(envelope("function_exists", method_version=1, function_name="nope")) == {"result": False}
    socket_in_use = api.conn.sock
    assert api.call(probe("call_plugin", method_version=1, function_name="echo", args={"a": [1, 2]})) == {
        "result": {"a": [1, 2]}
    }
    changed = envelope("call_plugin", method_version=1, function_name="user_changed_param",
                       args={"instance_id": "inst-1", "param_id": 5})
    assert api.call(changed) == {
        "result": {"error": "", "result": {"instance_id": "inst-1", "tracks_reset": False}}
    }

    call = probe("call_plugin", method_version=1, function_name="step", args={"stepper": "a"})
    stepper = steppers["a"]
    assert api.call(call) == {"status": "queued"}
    progress = [api.call(probe("get_progress", for_request_id=call["request_id"]))]
    for _ in range(3):
        stepper.advance()
        stepper.wait_step()
        assert api.call(probe("get_result", for_request_id=call["request_id"])) == {
            "result": {"result": "no_result_found"}
        }
        progress.append(api.call(probe("get_progress", for_request_id=call["request_id"])))
    assert [p["result"]["progress"] for p in progress] == [0, 25, 50, 75]
    stepper.advance()
    assert api.wait_result(call["request_id"]) == {"result": {"echo": {"stepper": "a"}}}

    doomed = probe("call_plugin", method_version=1, function_name="step", args={"stepper": "b"})
    assert api.call(doomed) == {"status": "queued"}
    assert steppers["b"].started.wait(10)
    assert api.call(probe("abort_request", request_id=doomed["request_id"])) == {"result": {"aborted": True}}
    assert steppers["b"].finished.wait(10), "the aborted job kept running"
    assert api.call(probe("get_result", for_request_id=doomed["request_id"])) == {
        "error": f"No queued request with id '{doomed['request_id']}'"
    }
    assert api.conn.sock is socket_in_use, "the connection was not kept alive"


@pytest.mark.parametrize(
    "request_entries, error",
    [
        ({"method": "call_plugin", "plugin_id": "Nope", "function_name": "render"}, "Plugin 'Nope' not found"),
        ({"method": "function_exists", "plugin_id": "Nope", "function_name": "render"},
         "Plugin 'Nope' not found"),
        ({"method": "call_plugin", "plugin_id": 5}, "Plugin '5' not found"),
        ({"method": "render"}, "Unknown method 'render'"),
        ({"method": 3}, "Unknown method '3'"),
        ({"function_name": "render"}, 'Request has no "method"'),
        ({"method": "call_plugin", "function_name": "swap"}, "Unknown function 'swap' in plugin 'Orvanel'"),
        ({"method": "call_plugin", "function_name": "render\nX"},
         "Unknown function 'render\\nX' in plugin 'Orvanel'"),
        ({"method": "call_plugin"}, 'call_plugin needs a "function_name" text'),
        ({"method": "call_plugin", "method_version": 2, "function_name": "render"},
         "call_plugin method_version 2 is not supported (expected 1)"),
        ({"method": "call_plugin", "function_name": "render", "request_id": ""},
         'call_plugin needs a "request_id" text'),
        ({"method": "get_result", "for_request_id": "zzz"}, "No queued request with id 'zzz'"),
        ({"method": "get_progress", "for_request_id": "zzz"}, "No queued request with id 'zzz'"),
        ({"method": "get_result"}, 'get_result needs a "for_request_id" text'),
        ({"method": "abort_request", "request_id": 4}, 'abort_request needs a "request_id" text'),
    ],
)
def test_requests_the_engine_cannot_serve_get_an_error_text(shared_engine, request_entries, error):
    api = shared_engine.api()
    request = envelope("x")
    del request["method"]
    request.update(request_entries)
    assert api.call(request) == {"error": error}


def test_plugin_failures_are_error_texts(start_engine):
    api = start_engine(probe_registry(Steppers())).api()
    assert api.call([1, 2]) == {"error": "Request must be a MessagePack map"}
    assert api.call(probe("call_plugin", function_name="fail_now")) == {
        "error": "Probe.fail_now failed: ZeroDivisionError: division by zero"
    }
    call = probe("call_plugin", function_name="fail")
    assert api.call(call) == {"status": "queued"}
    assert api.wait_result(call["request_id"]) == {
        "error": "Probe.fail failed: ZeroDivisionError: division by zero"
    }
    assert api.call(probe("abort_request", request_id="gone")) == {"result": {"aborted": False}}


@pytest.mark.parametrize(
    "method, path, body, status, text",
    [
        ("POST", "/api", b"\xc1", 400, "malformed MessagePack body: not valid MessagePack: reserved byte 0xc1\n"),
        ("POST", "/api", b"\x82\xa1a", 400,
         "malformed MessagePack body: not a complete MessagePack value (a map of 2 entries with 2 bytes left)\n"),
        ("POST", "/api", b"", 400,
         "malformed MessagePack body: not a complete MessagePack value (the body ends inside a value)\n"),
        ("POST", "/", encode_body({"method": "get_result"}), 404, "no such endpoint '/'; POST to /api\n"),
        ("GET", "/api", b"", 405, "GET is not supported; POST MessagePack to /api\n"),
        ("PUT", "/api", b"xyz", 405, "PUT is not supported; POST MessagePack to /api\n"),
    ],
)
def test_malformed_and_foreign_requests_get_a_clear_non_200_answer(
    shared_engine, method, path, body, status, text
):
    api = shared_engine.api()
    got_status, headers, got = api.raw(method, path, body)
    assert (got_status, got.decode()) == (status, text)
    assert headers["Content-Type"] == "text/plain; charset=utf-8"
    # The connection and the server both live on.
    sock = api.conn.sock
    assert api.call(envelope("function_exists", function_name="render")) == {"result": True}
    assert api.conn.sock is sock


def raw_exchange(port: int, data: bytes, answers: int = 1) -> bytes:
    """Sends raw bytes and reads until `answers` complete answers or the close."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as sock:
        sock.sendall(data)
        received = b""
        while received.count(b"HTTP/1.1 ") < answers or not _complete(received, answers):
            chunk = sock.recv(65536)
            if not chunk:
                break
            received += chunk
        return received


def _complete(received: bytes, answers: int) -> bool:
    parts = received.split(b"HTTP/1.1 ")[1:]
    parts = [p for p in parts if not p.startswith(b"100 ")]
    if len(parts) < answers:
        return False
    head, _, body = parts[-1].partition(b"\r\n\r\n")
    length = int(next(line.split(b":")[1] for line in head.split(b"\r\n") if line.lower().startswith(b"content-length")))
    return len(body) >= length


def post(body: bytes, *extra_headers: str) -> bytes:
    headers = ["POST /api HTTP/1.1", "Host: 127.0.0.1", f"Content-Length: {len(body)}", *extra_headers]
    return ("\r\n".join(headers) + "\r\n\r\n").encode() + body


def test_pipelined_requests_and_expect_continue(shared_engine):
    port = shared_engine.port
    body = encode_body(envelope("function_exists", function_name="render"))
    both = raw_exchange(port, post(body) + post(body), answers=2)
    assert both.count(b"HTTP/1.1 200 OK") == 2
    assert both.count(b"\x81\xa6result\xc3") == 2

    continued = raw_exchange(port, post(body, "Expect: 100-continue"))
    assert continued.startswith(b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")
    assert continued.endswith(b"\x81\xa6result\xc3")


@pytest.mark.parametrize(
    "head, status",
    [
        ("POST /api HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", b"411"),
        ("POST /api HTTP/1.1\r\nHost: x\r\n\r\n", b"411"),
        ("POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", b"400"),
        ("POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", b"413"),
    ],
)
def test_bodies_that_cannot_be_framed_close_the_connection(shared_engine, head, status):
    engine = shared_engine
    answer = raw_exchange(engine.port, head.encode())
    assert answer.startswith(b"HTTP/1.1 " + status)
    assert b"Connection: close" in answer
    assert Api(engine.port).call(envelope("function_exists", function_name="render")) == {"result": True}


def test_a_queued_render_is_polled_to_completion(start_engine, astronaut, target_photo):
    api = start_engine().api()
    call = envelope("call_plugin", method_version=1, function_name="render",
                    args=render_args(astronaut, target_photo))
    assert api.call(call) == {"status": "queued"}
    progress = []

    def finished():
        progress.append(api.call(envelope("get_progress", for_request_id=call["request_id"]))["result"]["progress"])
        answer = api.call(envelope("get_result", for_request_id=call["request_id"]))
        return answer if answer["result"] != {"result": "no_result_found"} else None

    answer = wait_for(finished, timeout=30)
    assert progress == sorted(progress) and all(0 <= p <= 100 for p in progress)
    assert answer["result"]["error"] == ""
    image = answer["result"]["result"]["image"]
    assert isinstance(image, WireImage)
    assert (image.width, image.height, image.channels, image.bit_depth) == (512, 512, 3, 8)
    pixels = image.to_array()
    assert not np.array_equal(pixels, astronaut)
    # The raw map is tagged, so the plug-in's decoder reads it as an image.
    raw = msgpack.unpackb(encode_body(answer), raw=False)
    assert raw["result"]["result"]["image"]["VTR_Dict_Type"] == "Image"


DELIVERED = re.compile(
    r"Orvanel\.render (\S+) delivered: ([\d.]+) ms in the function, ([\d.]+) ms outside it "
    r"\(receive ([\d.]+), decode ([\d.]+), queue ([\d.]+), collect ([\d.]+), encode ([\d.]+), send ([\d.]+)\)")


def test_frames_in_reused_buffers_come_back_as_their_own_and_log_where_time_went(
        start_engine, astronaut, target_photo):
    """Frames in flight at once get receive buffers of their own; later ones
    reuse them. A result drawn in place must still be its own frame's."""
    engine = start_engine(workers=1)
    api = engine.api()
    coffee = skimage.data.coffee()[:512, :512].copy()
    lines = LogLines()
    logger = logging.getLogger("vantir")
    logger.addHandler(lines)
    old_level = logger.level
    logger.setLevel(logging.INFO)
    try:
        results = []
        for _ in range(2):
            calls = [envelope("call_plugin", method_version=1, function_name="render",
                              args=render_args(frame, target_photo)) for frame in (astronaut, coffee)]
            for call in calls:  # both queued before either is collected
                assert api.call(call) == {"status": "queued"}
            for call in calls:
                answer = api.wait_result(call["request_id"])
                results.append((call["request_id"], answer["result"]["result"]["image"].to_array()))
        # The engine logs a delivery once the answer has left, which may be
        # just after the client has read it.
        wanted = {request_id for request_id, _ in results}
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            seen = {m.group(1) for m in map(DELIVERED.fullmatch, list(lines.lines)) if m}
            if seen >= wanted:
                break
            time.sleep(0.01)
    finally:
        logger.removeHandler(lines)
        logger.setLevel(old_level)
    assert np.array_equal(results[1][1], coffee) and np.array_equal(results[3][1], coffee)
    assert not np.array_equal(results[0][1], astronaut)
    assert np.array_equal(results[0][1], results[2][1])
    assert engine.server.httpd.buffers.kept() <= 2

    delivered = {m.group(1): [float(v) for v in m.groups()[1:]]
                 for m in map(DELIVERED.fullmatch, lines.lines) if m}
    assert set(delivered) == wanted
    for function, outside, *parts in delivered.values():
        assert function > 0 and abs(outside - sum(parts)) <= 0.35
