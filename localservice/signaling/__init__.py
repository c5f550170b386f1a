"""Signalling server of the local service (Socket.IO at "/server")."""

from .server import SignalingServer


def _admin_enabled(app) -> bool:
    config = app.get("config") if hasattr(app, "get") else None
    if config is None:
        return False
    if isinstance(config, dict):
        return bool(config.get("admin"))
    return bool(getattr(config, "admin", False))


def attach(app) -> SignalingServer:
    server = SignalingServer(app)
    app["signaling"] = server
    if _admin_enabled(app):
        from .admin import add_routes

        add_routes(app, server)
        server.record = True
    return server
