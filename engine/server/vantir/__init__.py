"""The reference VANTIR engine server."""
