"""Engine-side plug-ins shipped with the server."""
