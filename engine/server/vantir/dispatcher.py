"""Turns one decoded request map into its answer map."""

from __future__ import annotations

from typing import Any, Callable

from .jobs import DONE, PENDING, DuplicateRequest, JobContext, JobManager, UnknownRequest
from .log import log
from .plugins import EnginePlugin, PluginRegistry

NO_RESULT = {"result": "no_result_found"}
SUPPORTED_METHOD_VERSION = 1
# How long "get_result" holds the answer for a job that is still running.
RESULT_WAIT_SECONDS = 0.05


class RequestError(Exception):
    """A request the engine cannot serve; its text goes back as "error"."""


def quoted(value: Any, limit: int = 80) -> str:
    """A name from a request, safe to put on one line of an error text."""
    text = value if isinstance(value, str) else repr(value)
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
        self._methods: dict[str, Callable[[dict], dict]] = {
            "call_plugin": self._call_plugin,
            "get_result": self._get_result,
            "get_progress": self._get_progress,
            "abort_request": self._abort_request,
            "function_exists": self._function_exists,
        }

    def handle(self, request: Any) -> dict:
        if not isinstance(request, dict):
            return {"error": "Request must be a MessagePack map"}
        method = request.get("method")
        handler = self._methods.get(method) if isinstance(method, str) else None
        if handler is None:
            if "method" not in request:
                return {"error": "Request has no \"method\""}
            return {"error": f"Unknown method {quoted(method)}"}
        try:
            return handler(request)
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
                f"{request['method']} method_version {version!r:.40} is not supported "
                f"(expected {SUPPORTED_METHOD_VERSION})"
            )

    @staticmethod
    def _request_id(request: dict, key: str) -> str:
        value = request.get(key)
        if not isinstance(value, str) or not value:
            raise RequestError(f"{request['method']} needs a \"{key}\" text")
        return value

    def _call_plugin(self, request: dict) -> dict:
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
            try:
                self._jobs.submit(request_id, label, function.call, args)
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

    def _get_result(self, request: dict) -> dict:
        request_id = self._request_id(request, "for_request_id")
        try:
            state, value = self._jobs.poll(request_id, wait=self._result_wait)
        except UnknownRequest as error:
            raise RequestError(str(error)) from None
        if state == PENDING:
            return {"result": dict(NO_RESULT)}
        if state == DONE:
            return {"result": value}
        raise RequestError(value)

    def _get_progress(self, request: dict) -> dict:
        request_id = self._request_id(request, "for_request_id")
        try:
            return {"result": {"progress": self._jobs.progress(request_id)}}
        except UnknownRequest as error:
            raise RequestError(str(error)) from None

    def _abort_request(self, request: dict) -> dict:
        request_id = self._request_id(request, "request_id")
        return {"result": {"aborted": self._jobs.abort(request_id)}}

    def _function_exists(self, request: dict) -> dict:
        plugin = self._plugin(request)
        self._check_method_version(request)
        name = request.get("function_name")
        return {"result": isinstance(name, str) and name in plugin.functions}
