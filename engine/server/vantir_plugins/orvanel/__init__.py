"""The engine-side plug-in of the Orvanel effect: face replacement."""

from __future__ import annotations

from vantir.plugins import EnginePlugin, PluginFunction

from .render import FaceSwapper, working_bytes

PLUGIN_ID = "Orvanel"
PLUGIN_VERSION = "0.2.2"


def create_plugin(swapper: FaceSwapper | None = None) -> EnginePlugin:
    swapper = swapper or FaceSwapper()
    return EnginePlugin(
        plugin_id=PLUGIN_ID,
        version=PLUGIN_VERSION,
        functions={
            "render": PluginFunction(swapper.render, queued=True, working_bytes=working_bytes),
            "user_changed_param": PluginFunction(swapper.user_changed_param, queued=False),
        },
    )
