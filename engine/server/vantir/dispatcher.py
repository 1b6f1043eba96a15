"""Turns one decoded request map into its answer map."""

from __future__ import annotations

import time
from dataclasses import dataclass
from typing import Any, Callable

from .jobs import DONE, PENDING, DuplicateRequest, JobContext, JobManager, Timeline, UnknownRequest
from .log import log
from .shorten import short_repr
from .plugins import EnginePlugin, PluginRegistry

NO_RESULT = {"result": "no_result_found"}
SUPPORTED_METHOD_VERSION = 1
# The longest "get_result" holds its answer while the job runs; it answers
# the moment the job ends, or when any other job ends, and does not hold
# while the client probably has another request to send (see jobs.py).
# Without a hold, clients poll back to back and take the cores from the job;
# with a long one, a client that sends one request at a time keeps its other
# requests (the next frame's upload) waiting behind the hold, invisible to
# the engine.
RESULT_WAIT_SECONDS = 0.01
MS = 1000.0


@dataclass
class Exchange:
    """One request's way through the engine, as far as the HTTP layer saw it.

    Seconds: `receive` from the request line to the whole body, `decode` for
    the body's MessagePack. When the request delivers a job's result,
    `delivered` holds that job's timeline until the answer is sent.
    `held_bytes`: what the request holds, its body and its decoded values,
    which a queued job keeps.
    """

    receive: float = 0.0
    decode: float = 0.0
    label: str = ""
    request_id: str = ""
    delivered: Timeline | None = None
    handled: float = 0.0
    held_bytes: int = 0

    def sent(self, encode: float, send: float) -> None:
        """Logs where a delivered job's time went once its answer has left."""
        job = self.delivered
        if job is None:
            return
        collect = max(0.0, self.handled - job.ended)
        queue = max(0.0, job.started - job.submitted)
        outside = job.receive + job.decode + queue + collect + encode + send
        function = job.ended - job.started
        log.info(
            "%s %s delivered: %.1f ms in the function, %.1f ms outside it (receive %.1f, "
            "decode %.1f, queue %.1f, collect %.1f, encode %.1f, send %.1f)",
            self.label, self.request_id, function * MS, outside * MS, job.receive * MS,
            job.decode * MS, queue * MS, collect * MS, encode * MS, send * MS,
        )


class RequestError(Exception):
    """A request the engine cannot serve; its text goes back as "error"."""


def quoted(value: Any, limit: int = 80) -> str:
    """A name from a request, safe to put on one line of an error text.
    Cut before it is escaped, so a long text costs no copy of its size."""
    text = value[:limit + 1] if isinstance(value, str) else short_repr(value, limit + 1)
    text = text.encode("unicode_escape").decode("ascii")
    if len(text) > limit:
        text = text[:limit] + "..."
    return f"'{text}'"


class Dispatcher:
    def __init__(
        self, registry: PluginRegistry, jobs: JobManager, result_wait: float = RESULT_WAIT_SECONDS
    ) -> None:
        self._registry = registry
        self._jobs = jobs
        self._result_wait = result_wait
        self._methods: dict[str, Callable[[dict, Exchange], dict]] = {
            "call_plugin": self._call_plugin,
            "get_result": self._get_result,
            "get_progress": self._get_progress,
            "abort_request": self._abort_request,
            "function_exists": self._function_exists,
        }

    def handle(self, request: Any, exchange: Exchange | None = None) -> dict:
        exchange = exchange or Exchange()
        if not isinstance(request, dict):
            return {"error": "Request must be a MessagePack map"}
        method = request.get("method")
        handler = self._methods.get(method) if isinstance(method, str) else None
        if handler is None:
            if "method" not in request:
                return {"error": "Request has no \"method\""}
            return {"error": f"Unknown method {quoted(method)}"}
        try:
            return handler(request, exchange)
        except RequestError as error:
            log.warning("%s: %s", method, error)
            return {"error": str(error)}

    def _plugin(self, request: dict) -> EnginePlugin:
        plugin_id = request.get("plugin_id", "")
        plugin = self._registry.get(plugin_id) if isinstance(plugin_id, str) else None
        if plugin is None:
            raise RequestError(f"Plugin {quoted(plugin_id)} not found")
        return plugin

    @staticmethod
    def _check_method_version(request: dict) -> None:
        version = request.get("method_version", SUPPORTED_METHOD_VERSION)
        if version != SUPPORTED_METHOD_VERSION or isinstance(version, bool):
            raise RequestError(
                f"{request['method']} method_version {short_repr(version, 40):.40} is not supported "
                f"(expected {SUPPORTED_METHOD_VERSION})"
            )

    @staticmethod
    def _request_id(request: dict, key: str) -> str:
        value = request.get(key)
        if not isinstance(value, str) or not value:
            raise RequestError(f"{request['method']} needs a \"{key}\" text")
        return value

    def _call_plugin(self, request: dict, exchange: Exchange) -> dict:
        plugin = self._plugin(request)
        self._check_method_version(request)
        name = request.get("function_name")
        if not isinstance(name, str):
            raise RequestError("call_plugin needs a \"function_name\" text")
        function = plugin.functions.get(name)
        if function is None:
            raise RequestError(f"Unknown function {quoted(name)} in plugin {quoted(plugin.plugin_id)}")
        args = request.get("args")
        label = f"{plugin.plugin_id}.{name}"
        if function.queued:
            request_id = self._request_id(request, "request_id")
            working = function.working_bytes(args) if function.working_bytes else 0
            try:
                self._jobs.submit(request_id, label, function.call, args,
                                  Timeline(receive=exchange.receive, decode=exchange.decode),
                                  held_bytes=exchange.held_bytes + working)
            except DuplicateRequest as error:
                raise RequestError(str(error)) from None
            log.info("%s %s queued", label, request_id)
            return {"status": "queued"}
        try:
            result = function.call(args, JobContext())
        except Exception as error:  # a plug-in fault becomes an error answer
            log.exception("%s failed", label)
            raise RequestError(f"{label} failed: {type(error).__name__}: {error}") from None
        return {"result": result}

    def _get_result(self, request: dict, exchange: Exchange) -> dict:
        request_id = self._request_id(request, "for_request_id")
        try:
            state, value, timeline = self._jobs.collect(request_id, wait=self._result_wait)
        except UnknownRequest as error:
            raise RequestError(str(error)) from None
        if state == PENDING:
            return {"result": dict(NO_RESULT)}
        exchange.handled = time.perf_counter()
        exchange.delivered, exchange.request_id = timeline, request_id
        exchange.label = timeline.label
        if state == DONE:
            return {"result": value}
        raise RequestError(value)

    def _get_progress(self, request: dict, _exchange: Exchange) -> dict:
        request_id = self._request_id(request, "for_request_id")
        try:
            return {"result": {"progress": self._jobs.progress(request_id)}}
        except UnknownRequest as error:
            raise RequestError(str(error)) from None

    def _abort_request(self, request: dict, _exchange: Exchange) -> dict:
        request_id = self._request_id(request, "request_id")
        return {"result": {"aborted": self._jobs.abort(request_id)}}

    def _function_exists(self, request: dict, _exchange: Exchange) -> dict:
        plugin = self._plugin(request)
        self._check_method_version(request)
        name = request.get("function_name")
        return {"result": isinstance(name, str) and name in plugin.functions}
