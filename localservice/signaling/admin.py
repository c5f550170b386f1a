"""Test controls of the signalling side, under "/admin/sio/", present only
when the service runs with its admin flag."""

import json

from aiohttp import web

ANSWER_MODES = ("code", "nocode", "json", "json-array", "number", "noack", "delay")
DELAY_HOLDS = ("ack", "handle")
MAX_DELAY_S = 120


def _reply(data=None, code=200, message="success", status=200):
    body = {"code": code, "message": message}
    if data is not None:
        body["data"] = data
    return web.json_response(body, status=status, dumps=lambda o: json.dumps(o, ensure_ascii=False))


def _bad(message, status=400):
    return _reply(code=status, message=message, status=status)


async def _body(request):
    try:
        body = await request.json()
    except Exception:
        return None
    return body if isinstance(body, dict) else None


def add_routes(app, server) -> None:
    async def drop(request):
        body = await _body(request)
        if body is None:
            return _bad("JSON object expected")
        room, p = server.find(body.get("room", ""), body.get("user", ""))
        if p is None or not p.sid:
            return _bad("no such connected participant", 404)
        sid = p.sid
        mode = body.get("mode", "abort")
        if mode not in ("abort", "close", "namespace"):
            return _bad("mode must be abort, close or namespace")
        eio_sid = server.sio.manager.eio_sid_from_sid(sid, "/")
        if mode == "namespace":
            await server.sio.disconnect(sid)
        elif mode == "close":
            await server.sio.eio.disconnect(eio_sid)
        else:
            # the connection just ends, with no closing packet or frame: a lost network
            request = server.sio.environ.get(eio_sid, {}).get("aiohttp.request")
            transport = request.transport if request is not None else None
            if transport is None:
                return _bad("connection already gone", 404)
            transport.abort()
        return _reply({"sid": sid, "mode": mode})

    async def stall(request):
        body = await _body(request)
        if body is None:
            return _bad("JSON object expected")
        room, p = server.find(body.get("room", ""), body.get("user", ""))
        if p is None:
            return _bad("no such participant", 404)
        kind = body.get("kind", "video")
        if kind not in ("video", "audio", "both"):
            return _bad("kind must be video, audio or both")
        stalled = bool(body.get("stalled", True))
        room.media.set_stall(p.user_id, kind, stalled)
        return _reply({"stalled": stalled, "kind": kind})

    async def loss(request):
        body = await _body(request)
        if body is None:
            return _bad("JSON object expected")
        room, p = server.find(body.get("room", ""), body.get("user", ""))
        if p is None:
            return _bad("no such participant", 404)
        kind, every = body.get("kind", "audio"), body.get("every", 0)
        if kind not in ("video", "audio"):
            return _bad("kind must be video or audio")
        if isinstance(every, bool) or not isinstance(every, int) or not 0 <= every <= 1000:
            return _bad("every must be an integer from 0 to 1000")
        try:
            room.media.set_loss(p.user_id, kind, every)
        except ValueError as e:
            return _bad(str(e), 404)
        return _reply({"kind": kind, "every": every})

    async def composite(request):
        body = await _body(request)
        if body is None:
            return _bad("JSON object expected")
        room = server.rooms.get(str(body.get("room", "")))
        if room is None:
            return _bad("no such room", 404)
        width, height = body.get("width"), body.get("height")
        if not all(isinstance(v, int) and not isinstance(v, bool) for v in (width, height)):
            return _bad("width and height must be integers")
        try:
            room.media.compositor.resize(width, height)
        except ValueError as e:
            return _bad(str(e))
        # the tiles of the new picture, and the lists that tell the clients
        await server.broadcast_locations(room)
        return _reply({"width": width, "height": height})

    async def answer(request):
        body = await _body(request)
        if body is None:
            return _bad("JSON object expected")
        rtype = body.get("type")
        if not isinstance(rtype, str) or not rtype:
            return _bad("type missing")
        if body.get("mode") not in ANSWER_MODES:
            return _bad("mode must be one of " + ", ".join(ANSWER_MODES))
        if body["mode"] == "delay":
            seconds = body.get("seconds")
            if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not 0 <= seconds <= MAX_DELAY_S:
                return _bad("seconds must be a number from 0 to %d" % MAX_DELAY_S)
            body.setdefault("hold", "ack")
            if body["hold"] not in DELAY_HOLDS:
                return _bad("hold must be one of " + ", ".join(DELAY_HOLDS))
        server.overrides.setdefault(rtype, []).append(dict(body))
        return _reply({"pending": len(server.overrides[rtype])})

    async def clear_answers(request):
        server.overrides.clear()
        server.delays["done"].clear()
        return _reply()

    async def delays(request):
        return _reply({"waiting": server.delays["waiting"], "done": list(server.delays["done"])})

    async def push(request):
        body = await _body(request)
        if body is None:
            return _bad("JSON object expected")
        event = body.get("event")
        if not isinstance(event, str) or not event:
            return _bad("event missing")
        room = server.rooms.get(str(body.get("room", "")))
        if room is None:
            return _bad("no such room", 404)
        targets = list(room.participants.values())
        if body.get("user") not in (None, ""):
            targets = [p for p in targets if p.user_id == str(body["user"])]
            if not targets:
                return _bad("no such participant", 404)
        args = body["args"] if isinstance(body.get("args"), list) else [body.get("data")]
        sent = 0
        for p in targets:
            if p.sid:
                await server.sio.emit(event, tuple(args) if len(args) != 1 else args[0], to=p.sid)
                sent += 1
        return _reply({"sent": sent})

    async def requests(request):
        room = server.rooms.get(request.query.get("room", ""))
        items = list(room.requests) if room else []
        rtype = request.query.get("type")
        if rtype:
            items = [r for r in items if r["type"] == rtype]
        return _reply(items)

    async def media(request):
        room = server.rooms.get(request.query.get("room", ""))
        if room is None:
            return _bad("no such room", 404)
        return _reply(room.media.stats())

    async def rooms(request):
        out = {}
        for rid, room in server.rooms.items():
            out[rid] = {
                "layout": room.layout,
                "isLayoutLock": room.layout_locked,
                "live": room.live,
                "screenSharer": room.screen_sharer,
                "participants": [
                    {
                        "userId": p.user_id,
                        "nickName": p.nick_name,
                        "role": p.role,
                        "connected": bool(p.sid),
                        "audioEnable": p.audio_enable,
                        "videoEnable": p.video_enable,
                    }
                    for p in room.participants.values()
                ],
            }
        return _reply(out)

    app.router.add_post("/admin/sio/drop", drop)
    app.router.add_post("/admin/sio/stall", stall)
    app.router.add_post("/admin/sio/loss", loss)
    app.router.add_post("/admin/sio/composite", composite)
    app.router.add_post("/admin/sio/answer", answer)
    app.router.add_post("/admin/sio/answer/clear", clear_answers)
    app.router.add_get("/admin/sio/delays", delays)
    app.router.add_post("/admin/sio/push", push)
    app.router.add_get("/admin/sio/requests", requests)
    app.router.add_get("/admin/sio/media", media)
    app.router.add_get("/admin/sio/rooms", rooms)
