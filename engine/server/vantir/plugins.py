"""Engine-side plug-ins, addressed by the "plugin_id" of every request."""

from __future__ import annotations

import importlib
from dataclasses import dataclass, field
from typing import Any, Callable

from .jobs import JobContext
from .log import log

PluginCall = Callable[[Any, JobContext], Any]

# Packages under vantir_plugins/ that the server loads at start. The name is
# distinct because the server folder comes last on sys.path.
BUILTIN_PLUGINS = ("vantir_plugins.orvanel",)


@dataclass(frozen=True)
class PluginFunction:
    call: PluginCall
    # Queued functions answer {"status": "queued"} and deliver through polling;
    # the others answer {"result": ...} at once.
    queued: bool
    # The memory a queued call works in beyond its request, from its
    # arguments: charged to the job table with the request.
    working_bytes: Callable[[Any], int] | None = None


@dataclass
class EnginePlugin:
    plugin_id: str
    version: str
    functions: dict[str, PluginFunction] = field(default_factory=dict)


class PluginRegistry:
    def __init__(self, plugins: list[EnginePlugin] | None = None) -> None:
        self._plugins: dict[str, EnginePlugin] = {}
        for plugin in plugins or []:
            self.register(plugin)

    def register(self, plugin: EnginePlugin) -> None:
        self._plugins[plugin.plugin_id] = plugin

    def get(self, plugin_id: str) -> EnginePlugin | None:
        return self._plugins.get(plugin_id)

    def ids(self) -> list[str]:
        return sorted(self._plugins)


def load_builtin_plugins() -> PluginRegistry:
    registry = PluginRegistry()
    for module_name in BUILTIN_PLUGINS:
        try:
            plugin = importlib.import_module(module_name).create_plugin()
        except Exception:  # the server still answers; calls get "Plugin ... not found"
            log.exception("cannot load the plugin package %s", module_name)
            continue
        registry.register(plugin)
        log.info("loaded plugin '%s' %s (%s)", plugin.plugin_id, plugin.version,
                 ", ".join(sorted(plugin.functions)))
    return registry
