"""An in-process signalling server with a stand-in store, for the service's
own tests (the REST side and the real store are not needed for them)."""

import contextlib
import types
from typing import Any, Dict, Optional

from aiohttp import web

from . import attach


class FakeStore:
    def __init__(self) -> None:
        self.rooms: Dict[str, Dict[str, Any]] = {}
        self.people: Dict[tuple, Dict[str, Any]] = {}
        self.calls = []

    def add(self, room_id: str, user_id: str, nick: str, role: str = "attendee") -> Dict[str, Any]:
        self.rooms.setdefault(room_id, {"roomId": room_id, "liveStatus": 0, "status": 1})
        info = {
            "userId": user_id,
            "roomId": room_id,
            "nickName": nick,
            "role": role,
            "isAnchor": role == "anchor",
            "isAdmin": role == "admin",
        }
        self.people[(room_id, user_id)] = info
        return info

    def participant(self, room_id, user_id) -> Optional[Dict[str, Any]]:
        room = self.rooms.get(str(room_id))
        if room is None:
            return None
        return self.people.get((str(room_id), str(user_id)))

    def room(self, room_id):
        return self.rooms.get(str(room_id))

    def set_live(self, room_id, live):
        self.calls.append(("set_live", str(room_id), live))
        self.rooms[str(room_id)]["liveStatus"] = 1 if live else 0

    def rename(self, room_id, user_id, name):
        self.calls.append(("rename", str(room_id), str(user_id), name))
        self.people[(str(room_id), str(user_id))]["nickName"] = name

    def end_room(self, room_id):
        self.calls.append(("end_room", str(room_id)))
        self.rooms[str(room_id)]["status"] = 2


@contextlib.asynccontextmanager
async def serve(store: FakeStore, admin: bool = True):
    app = web.Application()
    app["store"] = store
    app["config"] = types.SimpleNamespace(admin=admin)
    server = attach(app)
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    try:
        yield types.SimpleNamespace(app=app, server=server, port=port, url=f"http://127.0.0.1:{port}")
    finally:
        await runner.cleanup()
