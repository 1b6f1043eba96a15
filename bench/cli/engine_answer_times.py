"""How long the reference engine takes to answer the requests a waiting call
sends: a poll that is not ready yet, a progress query, and (for scale) a
function_exists. The engine runs in a process of its own with a plug-in whose
queued job sleeps and costs no CPU; the client times round trips on one
kept-alive connection, with a pause of 3 ms after every poll as the client
takes. Prints medians and quartiles in milliseconds; cli_wait_bench's slow
stand-in answers with the figure this finds.

    /usr/bin/python3 bench/cli/engine_answer_times.py

It binds a free port of its own on 127.0.0.1."""
from __future__ import annotations

import http.client
import multiprocessing
import statistics
import sys
import threading
import time
import uuid
from pathlib import Path

SERVER = Path(__file__).resolve().parents[2] / "engine" / "server"
sys.path.insert(0, str(SERVER))

from vantir.dispatcher import Dispatcher  # noqa: E402
from vantir.http_server import EngineServer  # noqa: E402
from vantir.jobs import JobManager  # noqa: E402
from vantir.plugins import EnginePlugin, PluginFunction, PluginRegistry  # noqa: E402
from vantir.wire import decode_body, encode_body  # noqa: E402


def sleeper(args, ctx):
    end = time.monotonic() + args["seconds"]
    while time.monotonic() < end:
        ctx.check_cancel()
        time.sleep(0.005)
    return {"done": True}


def serve(port_out, result_wait):
    registry = PluginRegistry(
        [EnginePlugin("Orvanel", "1", {"sleep": PluginFunction(sleeper, queued=True)})]
    )
    jobs = JobManager(workers=2)
    server = EngineServer("127.0.0.1", 0, jobs)
    server.attach(Dispatcher(registry, jobs, result_wait=result_wait))
    port_out.put(server.port)
    server.run_until_stopped(threading.Event(), 0)


def envelope(method, **entries):
    request = {"method": method, "request_id": str(uuid.uuid4()), "plugin_id": "Orvanel",
               "plugin_version": "0.2.2", "vtr_lib_version": "4.6"}
    request.update(entries)
    return request


def exchange(conn, request):
    body = encode_body(request)
    t = time.perf_counter()
    conn.request("POST", "/api", body=body, headers={"Content-Type": "application/x-msgpack"})
    answer = conn.getresponse()
    data = answer.read()
    return (time.perf_counter() - t) * 1000, decode_body(data)


def main():
    ctx = multiprocessing.get_context("spawn")
    ports = ctx.Queue()
    engine = ctx.Process(target=serve, args=(ports, 0.0), daemon=True)
    engine.start()
    port = ports.get(timeout=30)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    times = {"call_plugin (queued)": [], "get_result, not ready": [], "get_progress": [],
             "function_exists": []}
    for _ in range(30):
        call = envelope("call_plugin", method_version=1, function_name="sleep",
                        args={"seconds": 0.2})
        ms, answer = exchange(conn, call)
        assert answer.get("status") == "queued", answer
        times["call_plugin (queued)"].append(ms)
        while True:
            ms, answer = exchange(conn, envelope("get_progress", for_request_id=call["request_id"]))
            times["get_progress"].append(ms)
            ms, answer = exchange(conn, envelope("get_result", for_request_id=call["request_id"]))
            if answer.get("result") != {"result": "no_result_found"}:
                break
            times["get_result, not ready"].append(ms)
            time.sleep(0.003)
        ms, _ = exchange(conn, envelope("function_exists", method_version=1, function_name="sleep"))
        times["function_exists"].append(ms)
    for name, values in times.items():
        q = statistics.quantiles(values, n=4)
        print(f"{name:24s} n={len(values):5d} median {statistics.median(values):.3f} ms, "
              f"quartiles {q[0]:.3f}..{q[2]:.3f} ms")
    conn.close()
    engine.terminate()


if __name__ == "__main__":
    main()
