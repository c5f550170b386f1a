"""Socket.IO signalling server at "/server": room logic and the media
requests of the meeting client, backed by the media router."""

import asyncio
import contextlib
import inspect
import json
import logging
import urllib.parse
from typing import Any, Dict, Optional

import socketio

from ..media.layout import LAYOUT_TYPES
from ..media.rtp import RtpError
from . import seats
from .rooms import Participant, Room

logger = logging.getLogger(__name__)

OK = 200
NICK_MAX = 64  # as the REST join allows
RECONNECT_GRACE = 30.0
MAX_RECORDED = 10000  # per room, for the admin request log
ROOM_ENDED = 2  # room status of an ended room in the store

MSG_NO_RIGHT = "您没有权限进行此操作"
MSG_BAD_REQUEST = "请求参数错误"
MSG_NO_MEMBER = "该成员不在房间中"
MSG_UNKNOWN = "不支持的请求"
MSG_MEDIA = "媒体服务异常"
MSG_SHARE_BUSY = "当前已有成员在共享屏幕"
MSG_KICKED = "您已被主持人移出房间"
MSG_SHUTDOWN = "当前房间已关闭"
MSG_ELSEWHERE = "您已在其他地方加入房间"
MSG_NO_TRANSPORT = "媒体通道不存在"

HOST_ONLY = {
    "startLive",
    "stopLive",
    "roomShutdown",
    "changeAllAudioEnable",
    "changeAllVideoEnable",
    "kickoff",
    "changeUserToFirst",
    "changeLayout",
    "lockLayout",
}


def ok(data: Any = None, message: str = "success") -> Dict[str, Any]:
    reply: Dict[str, Any] = {"code": OK, "message": message}
    if data is not None:
        reply["data"] = data
    return reply


def fail(code: int, message: str) -> Dict[str, Any]:
    return {"code": code, "message": message}


def _bool(v) -> Optional[bool]:
    if isinstance(v, bool):
        return v
    if isinstance(v, (int, float)) and not isinstance(v, bool):
        return v != 0
    return None


def _ended(room_info: Dict[str, Any]) -> bool:
    return room_info.get("status") == ROOM_ENDED or room_info.get("ended") is True


async def _maybe_await(v):
    if inspect.isawaitable(v):
        return await v
    return v


class SignalingServer:
    def __init__(self, app) -> None:
        self.app = app
        self.sio = socketio.AsyncServer(
            async_mode="aiohttp",
            transports=["websocket"],
            logger=False,
            engineio_logger=False,
        )
        self.sio.attach(app, socketio_path="server")
        # clients that ask for "/server" without the trailing slash
        app.router.add_get("/server", self.sio.eio.handle_request)
        self.rooms: Dict[str, Room] = {}
        self.sessions: Dict[str, tuple] = {}  # sid -> (room_id, user_id)
        self.record = False  # the admin request log; on with the test controls
        self.overrides: Dict[str, list] = {}  # request type -> pending answers
        self.delays: Dict[str, Any] = {"waiting": 0, "done": []}  # delayed requests, for the tests
        self._gone: Dict[str, asyncio.Event] = {}
        self._locks: Dict[str, asyncio.Lock] = {}
        self._closing = False
        self.sio.on("connect", self._on_connect)
        self.sio.on("disconnect", self._on_disconnect)
        self.sio.on("request", self._on_request)
        app.on_startup.append(self._restore)
        app.on_shutdown.append(self._shutdown)

    # --- store ------------------------------------------------------------
    @property
    def store(self):
        return self.app.get("store")

    async def _store(self, name: str, room_id: str, *args):
        store = self.store
        fn = getattr(store, name, None) if store is not None else None
        if fn is None:
            return None
        return await _maybe_await(fn(room_id, *args))

    def _keep(self, name: str, *args) -> None:
        """A change the store keeps (seats, room state) when it keeps them at all."""
        fn = getattr(self.store, name, None) if self.store is not None else None
        if fn is None or self._closing:
            return
        result = fn(*args)
        if inspect.isawaitable(result):
            asyncio.ensure_future(result)

    def _keep_room(self, room: Room) -> None:
        self._keep("save_seats", room.room_id, seats.seat_rows(room))
        self._keep("save_room_state", room.room_id, seats.room_state(room))

    async def _restore(self, app) -> None:
        """The seats a previous run held, for what is left of their grace."""
        store = self.store
        if store is None or not hasattr(store, "seats"):
            return
        now = store.clock()
        alive = store.previous_alive or now
        for room_id, user_id, state, lost_at in store.seats():
            lost = lost_at if lost_at is not None else alive
            left = RECONNECT_GRACE - (now - lost) / 1000.0
            info = store.participant(room_id, user_id)
            rinfo = store.room(room_id)
            if left <= 0 or not isinstance(info, dict) or not isinstance(rinfo, dict) or _ended(rinfo):
                store.drop_seat(room_id, user_id)
                continue
            room = await self._room(room_id)
            p = seats.restore_seat(room, user_id, info, state, lost)
            p.grace_task = asyncio.ensure_future(self._expire(room, p, left))
        store.drop_unseated_room_state()
        for room in self.rooms.values():
            self._keep_room(room)

    # --- connection ---------------------------------------------------------
    async def _on_connect(self, sid, environ, auth=None):
        query = urllib.parse.parse_qs(environ.get("QUERY_STRING", ""))
        room_id = (query.get("roomid") or [""])[0]
        user_id = (query.get("userid") or [""])[0]
        if not room_id or not user_id:
            raise socketio.exceptions.ConnectionRefusedError("missing roomid or userid")
        info = await self._store("participant", room_id, user_id)
        if not isinstance(info, dict):
            raise socketio.exceptions.ConnectionRefusedError("unknown participant")
        room = self.rooms.get(room_id)
        rinfo = await self._store("room", room_id)
        if not isinstance(rinfo, dict):
            raise socketio.exceptions.ConnectionRefusedError("unknown room")
        if (room is not None and room.ended) or _ended(rinfo):
            # a known participant of an ended room learns why from the join answer
            asyncio.ensure_future(self._refuse_join(sid, fail(403, MSG_SHUTDOWN)))
            return True
        self.sessions[sid] = (room_id, user_id)
        self._gone[sid] = asyncio.Event()
        self._locks[sid] = asyncio.Lock()
        # the join answer goes out after the CONNECT packet
        asyncio.ensure_future(self._join(sid, room_id, user_id, info))
        return True

    async def _refuse_join(self, sid: str, reply: Dict[str, Any]) -> None:
        await asyncio.sleep(0)
        await self.sio.emit("onJoinRoom", reply, to=sid)

    async def _room(self, room_id: str) -> Room:
        room = self.rooms.get(room_id)
        if room is None:
            room = Room(room_id)
            info = await self._store("room", room_id)
            if isinstance(info, dict):
                room.live = info.get("liveStatus") == 1
            state = await self._store("room_state", room_id)
            if isinstance(state, dict):
                seats.apply_room_state(room, state)
            room.media.on_producer_score = lambda uid, s, room=room: self._score(room, uid, "onProducerScoreChange", s)
            room.media.on_consumer_score = lambda uid, s, room=room: self._score(room, uid, "onConsumerScoreChange", s)
            room.media.start()
            self.rooms[room_id] = room
        return room

    async def _join(self, sid: str, room_id: str, user_id: str, info: Dict[str, Any]) -> None:
        await asyncio.sleep(0)
        lock = self._locks.get(sid)
        if lock is None or sid not in self.sessions:
            return
        async with lock:
            await self._join_locked(sid, room_id, user_id, info)

    async def _join_locked(self, sid: str, room_id: str, user_id: str, info: Dict[str, Any]) -> None:
        if sid not in self.sessions:
            return
        room = await self._room(room_id)
        if user_id in room.kicked:
            await self.sio.emit("onJoinRoom", fail(403, MSG_KICKED), to=sid)
            return
        p = room.participants.get(user_id)
        reconnect = p is not None
        if p is None:
            p = room.add(user_id, info)
        else:
            if isinstance(info.get("nickName"), str) and info["nickName"]:
                p.nick_name = info["nickName"]
            if p.grace_task is not None:
                p.grace_task.cancel()
                p.grace_task = None
        try:
            send = await room.media.new_transport(user_id, "send")
            recv = await room.media.new_transport(user_id, "recv")
        except Exception:
            logger.exception("transport set-up failed")
            await self.sio.emit("onJoinRoom", fail(500, MSG_MEDIA), to=sid)
            self._keep_seat(room, p)
            return
        if sid not in self.sessions:
            # the socket went away while the transports were made
            self._keep_seat(room, p)
            return
        # events reach the socket only from its join answer on
        old_sid = p.sid
        p.sid = sid
        p.lost_at = None
        if old_sid and old_sid != sid:
            self.sessions.pop(old_sid, None)
            await self.sio.emit("onLogout", fail(401, MSG_ELSEWHERE), to=old_sid)
            await self.sio.disconnect(old_sid)
        data = {
            "state": 1 if room.live else 0,
            "sessionId": p.session_id,
            "nickName": p.nick_name,
            "layouts": room.layouts(),
            "currentLayout": room.layout,
            "isLayoutLock": room.layout_locked,
            "reconnect": reconnect,
            "routerRtpCapabilities": room.media.rtp_capabilities(),
            "sendTransportInfo": send.info(),
            "recvTransportInfo": recv.info(),
        }
        await self.sio.emit("onJoinRoom", ok(data), to=sid)
        await self.broadcast_locations(room)

    async def _on_disconnect(self, sid):
        self._locks.pop(sid, None)
        gone = self._gone.pop(sid, None)
        if gone:
            gone.set()
        entry = self.sessions.pop(sid, None)
        if entry is None:
            return
        room = self.rooms.get(entry[0])
        if room is None:
            return
        p = room.participants.get(entry[1])
        if p is None or p.sid != sid:
            return
        p.sid = None
        # keep the seat for a while so that a returning client can restart ICE
        self._keep_seat(room, p)

    def _keep_seat(self, room: Room, p: Participant) -> None:
        if p.sid is None and p.grace_task is None:
            if p.lost_at is None and self.store is not None and hasattr(self.store, "clock"):
                p.lost_at = self.store.clock()
            self._keep_room(room)
            p.grace_task = asyncio.ensure_future(self._expire(room, p))

    async def _expire(self, room: Room, p: Participant, delay: Optional[float] = None) -> None:
        try:
            await asyncio.sleep(RECONNECT_GRACE if delay is None else delay)
        except asyncio.CancelledError:
            return
        if p.sid is None and room.participants.get(p.user_id) is p:
            await self._remove(room, p)

    async def _remove(self, room: Room, p: Participant) -> None:
        room.participants.pop(p.user_id, None)
        self._keep("drop_seat", room.room_id, p.user_id)
        if p.grace_task is not None and p.grace_task is not asyncio.current_task():
            p.grace_task.cancel()
        if room.screen_sharer == p.user_id:
            room.screen_sharer = ""
        if room.first_user == p.user_id:
            room.first_user = ""
        await room.media.remove_peer(p.user_id)
        if not room.participants:
            await self._close_room(room)
        else:
            await self.broadcast_locations(room)

    async def _close_room(self, room: Room) -> None:
        if self.rooms.get(room.room_id) is room and not room.participants and not room.ended:
            # the state goes with the last participant; a new join starts afresh
            self.rooms.pop(room.room_id, None)
            self._keep("drop_room_state", room.room_id)
        await room.media.close()

    async def _shutdown(self, app) -> None:
        # What is kept stays as it is: the next run takes the seats up again.
        self._closing = True
        for room in list(self.rooms.values()):
            for p in list(room.participants.values()):
                if p.grace_task:
                    p.grace_task.cancel()
            await room.media.close()
        self.rooms.clear()

    # --- events ------------------------------------------------------------
    async def emit_to(self, p: Participant, event: str, data: Any) -> None:
        if p.sid:
            await self.sio.emit(event, data, to=p.sid)

    async def emit_room(self, room: Room, event: str, data: Any, skip: Optional[Participant] = None) -> None:
        for p in list(room.participants.values()):
            if p is not skip:
                await self.emit_to(p, event, data)

    async def broadcast_locations(self, room: Room) -> None:
        # one list at a time per room, worked out under the lock, so that the
        # last list everyone gets is the one the composite is drawn by
        async with room.locations_lock:
            tiles = room.tiles()
            room.media.set_tiles(tiles)
            for p in room.participants.values():
                room.media.set_muted(p.user_id, not p.audio_enable)
            self._keep_room(room)
            for p in list(room.participants.values()):
                if p.sid:
                    await self.sio.emit("onLocations", ok(room.locations_for(p, tiles)), to=p.sid)

    async def _score(self, room: Room, user_id: str, event: str, score: int) -> None:
        p = room.participants.get(user_id)
        if p is not None:
            await self.emit_to(p, event, ok({"score": score}))

    # --- requests ------------------------------------------------------------
    async def _on_request(self, sid, data=None, *rest):
        # one client's requests are handled in the order they were sent
        lock = self._locks.get(sid)
        if lock is None:
            return fail(401, "未加入房间")
        entry = self.sessions.get(sid)
        rtype = data.get("type") if isinstance(data, dict) else None
        room = self.rooms.get(entry[0]) if entry else None
        if room is not None and self.record and isinstance(data, dict):
            room.requests.append({"type": rtype, "userId": entry[1], "request": data})
            del room.requests[:-MAX_RECORDED]
        delay = self._take_override(rtype, entry[0] if entry else "", modes=("delay",))
        if delay is not None and delay.get("hold") == "handle":
            # a busy service: this one is acted on late, the client's others go on meanwhile
            if not await self._hold(sid, delay):
                return fail(401, "未加入房间")
        async with lock:
            override, reply = await self._process(sid, data)
        if delay is not None and delay.get("hold") != "handle":
            await self._hold(sid, delay)
        if override is not None:
            return await self._answer(sid, override, reply)
        return reply

    async def _hold(self, sid: str, delay: Dict[str, Any]) -> bool:
        """Waits the delay's seconds; False when the client went away first."""
        gone = self._gone.get(sid)
        self.delays["waiting"] += 1
        try:
            if gone is None:
                return False
            with contextlib.suppress(asyncio.TimeoutError):
                await asyncio.wait_for(gone.wait(), delay.get("seconds", 0))
            return not gone.is_set()
        finally:
            self.delays["waiting"] -= 1
            self.delays["done"].append({k: delay.get(k) for k in ("type", "room", "hold", "seconds")})
            del self.delays["done"][:-MAX_RECORDED]

    async def _process(self, sid, data):
        entry = self.sessions.get(sid)
        room = self.rooms.get(entry[0]) if entry else None
        p = room.participants.get(entry[1]) if room else None
        if not isinstance(data, dict):
            return None, fail(400, MSG_BAD_REQUEST)
        rtype = data.get("type")
        override = self._take_override(rtype, entry[0] if entry else "")
        if override is not None and not override.get("process", override.get("mode") not in ("code", "nocode")):
            return override, None
        if room is None or p is None or p.sid != sid:
            return override, fail(401, "未加入房间")
        try:
            reply = await self.handle(room, p, rtype, data)
        except RtpError as exc:
            reply = fail(400, str(exc))
        except Exception:
            logger.exception("request %s failed", rtype)
            reply = fail(500, MSG_MEDIA)
        return override, reply

    def _take_override(self, rtype, room_id: str, modes=None):
        """The first pending answer of that type for the room; with modes, only when it
        is one of those (a delay is taken before the request is handled, the others after)."""
        queue = self.overrides.get(rtype) if isinstance(rtype, str) else None
        if not queue:
            return None
        for i, o in enumerate(queue):
            if not o.get("room") or str(o.get("room")) == room_id:
                if modes is not None and o.get("mode") not in modes:
                    return None
                if modes is None and o.get("mode") == "delay":
                    return None
                return queue.pop(i)
        return None

    async def _answer(self, sid: str, o: Dict[str, Any], reply: Optional[Dict[str, Any]]):
        mode = o.get("mode")
        if mode == "code":
            return {"code": o.get("code", 500), "message": o.get("message", "")}
        if mode == "nocode":
            return {"message": o.get("message", ""), "data": o.get("data", {})}
        if mode == "json":
            return json.dumps(o.get("body", reply), ensure_ascii=False)
        if mode == "json-array":
            return json.dumps(o.get("body", [reply]), ensure_ascii=False)
        if mode == "number":
            return o.get("body", 1)
        if mode == "noack":
            gone = self._gone.get(sid)
            if gone is not None:
                await gone.wait()
            return None
        return reply

    async def handle(self, room: Room, p: Participant, rtype: Any, req: Dict[str, Any]) -> Any:
        if rtype in HOST_ONLY and not p.is_host:
            return fail(403, MSG_NO_RIGHT)
        handler = getattr(self, "_r_" + rtype, None) if isinstance(rtype, str) else None
        if handler is None:
            return fail(404, MSG_UNKNOWN)
        return await handler(room, p, req)

    # room requests
    async def _r_startLive(self, room, p, req):
        room.live = True
        await self._store("set_live", room.room_id, True)
        await self.emit_room(room, "onStartLive", ok())
        return ok()

    async def _r_stopLive(self, room, p, req):
        room.live = False
        await self._store("set_live", room.room_id, False)
        await self.emit_room(room, "onStopLive", ok())
        return ok()

    async def _r_roomShutdown(self, room, p, req):
        room.ended = True
        await self._store("end_room", room.room_id)
        others = [o for o in room.participants.values() if o is not p]
        for o in others:
            await self.emit_to(o, "onRoomShutdown", ok(message=MSG_SHUTDOWN))
        asyncio.ensure_future(self._finish_shutdown(room, p))
        return ok()

    async def _finish_shutdown(self, room: Room, requester: Participant) -> None:
        await asyncio.sleep(0)
        for o in list(room.participants.values()):
            if o.grace_task:
                o.grace_task.cancel()
            if o.sid and o is not requester:
                self.sessions.pop(o.sid, None)
                await self.sio.disconnect(o.sid)
        room.participants.clear()
        if self.rooms.get(room.room_id) is room:
            self.rooms.pop(room.room_id, None)
        self._keep("drop_room_state", room.room_id)
        await room.media.close()

    def _target(self, room: Room, p: Participant, req) -> Optional[Participant]:
        if "sessionId" not in req:
            return p
        return room.by_session(req.get("sessionId"))

    async def _switch(self, room, p, req, attr: str, event: str):
        enable = _bool(req.get("enable"))
        if enable is None:
            return fail(400, MSG_BAD_REQUEST)
        target = self._target(room, p, req)
        if target is None:
            return fail(404, MSG_NO_MEMBER)
        is_self = target is p
        if not is_self and not p.is_host:
            return fail(403, MSG_NO_RIGHT)
        setattr(target, attr, enable)
        data = {"enable": enable, "self": is_self, "sessionId": target.session_id}
        if event == "onChangeVideoEnable":
            data["message"] = ""
        await self.emit_to(target, event, ok(data))
        await self.broadcast_locations(room)
        return ok({"enable": enable, "sessionId": target.session_id})

    async def _r_changeAudioEnable(self, room, p, req):
        return await self._switch(room, p, req, "audio_enable", "onChangeAudioEnable")

    async def _r_changeVideoEnable(self, room, p, req):
        return await self._switch(room, p, req, "video_enable", "onChangeVideoEnable")

    async def _switch_all(self, room, p, req, attr: str, event: str):
        enable = _bool(req.get("enable"))
        if enable is None:
            return fail(400, MSG_BAD_REQUEST)
        for o in list(room.participants.values()):
            if o is p or o.is_host or not o.on_camera:
                continue
            setattr(o, attr, enable)
            data = {"enable": enable, "self": False, "sessionId": o.session_id}
            if event == "onChangeVideoEnable":
                data["message"] = ""
            await self.emit_to(o, event, ok(data))
        await self.broadcast_locations(room)
        return ok({"enable": enable})

    async def _r_changeAllAudioEnable(self, room, p, req):
        return await self._switch_all(room, p, req, "audio_enable", "onChangeAudioEnable")

    async def _r_changeAllVideoEnable(self, room, p, req):
        return await self._switch_all(room, p, req, "video_enable", "onChangeVideoEnable")

    async def _r_kickoff(self, room, p, req):
        target = room.by_session(req.get("sessionId"))
        if target is None:
            return fail(404, MSG_NO_MEMBER)
        if target is p:
            return fail(400, MSG_BAD_REQUEST)
        room.kicked.add(target.user_id)
        old_sid = target.sid
        if old_sid:
            await self.sio.emit("onKick", ok(message=MSG_KICKED), to=old_sid)
            self.sessions.pop(old_sid, None)
        await self._remove(room, target)
        if old_sid:
            asyncio.ensure_future(self.sio.disconnect(old_sid))
        return ok({"sessionId": target.session_id})

    async def _r_changeUserToFirst(self, room, p, req):
        target = room.by_session(req.get("sessionId"))
        if target is None:
            return fail(404, MSG_NO_MEMBER)
        room.first_user = target.user_id
        await self.broadcast_locations(room)
        return ok({"sessionId": target.session_id})

    async def _r_changeLayout(self, room, p, req):
        layout = req.get("layoutType")
        if isinstance(layout, bool) or not isinstance(layout, int) or layout not in LAYOUT_TYPES:
            return fail(400, MSG_BAD_REQUEST)
        room.layout = layout
        await self.emit_room(room, "onChangeLayout", ok({"currentLayout": layout}), skip=p)
        await self.broadcast_locations(room)
        return ok({"currentLayout": layout})

    async def _r_changeName(self, room, p, req):
        name = req.get("newName")
        if not isinstance(name, str) or not name.strip():
            return fail(400, MSG_BAD_REQUEST)
        name = name.strip()
        if len(name) > NICK_MAX:
            return fail(400, "昵称不能超过%d个字" % NICK_MAX)
        target = self._target(room, p, req)
        if target is None:
            return fail(404, MSG_NO_MEMBER)
        if target is not p and not p.is_host:
            return fail(403, MSG_NO_RIGHT)
        target.nick_name = name
        await self._store("rename", room.room_id, target.user_id, name)
        await self.emit_to(target, "onChangeName", ok({"newName": name, "sessionId": target.session_id}))
        await self.broadcast_locations(room)
        return ok({"newName": name})

    async def _r_lockLayout(self, room, p, req):
        lock = _bool(req.get("isLock"))
        if lock is None:
            return fail(400, MSG_BAD_REQUEST)
        room.layout_locked = lock
        await self.emit_room(room, "onLockLayout", ok({"isLock": lock}), skip=p)
        await self.broadcast_locations(room)
        return ok({"isLock": lock})

    async def _r_checkStartScreenShare(self, room, p, req):
        if not p.on_camera:
            return fail(403, MSG_NO_RIGHT)
        if room.screen_sharer and room.screen_sharer != p.user_id and room.screen_sharer in room.participants:
            return fail(409, MSG_SHARE_BUSY)
        return ok(message="可以共享屏幕")

    async def _r_stopScreenShare(self, room, p, req):
        was = room.screen_sharer == p.user_id
        if was:
            room.screen_sharer = ""
        await room.media.stop_screen(p.user_id)
        if was:
            await self.broadcast_locations(room)
        return ok({"message": "屏幕共享已结束"})

    async def _r_leaveRoom(self, room, p, req):
        if p.sid:
            self.sessions.pop(p.sid, None)
        await self._remove(room, p)
        return ok()

    # media requests
    async def _connect(self, room, p, req, purpose):
        await room.media.connect(p.user_id, purpose, req.get("dtlsParameters"))
        return ok()

    async def _r_WEBRTC_SEND_CONNECT(self, room, p, req):
        return await self._connect(room, p, req, "send")

    async def _r_WEBRTC_RECV_CONNECT(self, room, p, req):
        return await self._connect(room, p, req, "recv")

    async def _r_WEBRTC_SCRN_CONNECT(self, room, p, req):
        return await self._connect(room, p, req, "screen")

    async def _produce(self, room, p, req, purpose):
        params = req.get("produceParameters")
        if not isinstance(params, dict) or params.get("kind") not in ("audio", "video"):
            return fail(400, MSG_BAD_REQUEST)
        if not p.on_camera and purpose == "screen":
            return fail(403, MSG_NO_RIGHT)
        producer = await room.media.produce(
            p.user_id, purpose, params["kind"], params.get("rtpParameters"), params.get("appData")
        )
        if purpose == "screen":
            room.screen_sharer = p.user_id
            await self.broadcast_locations(room)
        return ok({"id": producer.id})

    async def _r_WEBRTC_SEND_PRODUCE(self, room, p, req):
        return await self._produce(room, p, req, "send")

    async def _r_WEBRTC_SCRN_PRODUCE(self, room, p, req):
        return await self._produce(room, p, req, "screen")

    async def _r_WEBRTC_SEND_START(self, room, p, req):
        audio = _bool(req.get("enableAudio"))
        video = _bool(req.get("enableVideo"))
        if audio is None or video is None:
            return fail(400, MSG_BAD_REQUEST)
        p.audio_enable = audio and p.on_camera
        p.video_enable = video and p.on_camera
        p.started = True
        asyncio.ensure_future(self._after_start(room, p))
        return ok({"enableAudio": p.audio_enable, "enableVideo": p.video_enable})

    async def _after_start(self, room: Room, p: Participant) -> None:
        await asyncio.sleep(0)
        await self.emit_to(p, "RecvProducerCreated", ok({"producerId": room.media.mixed_producer_id, "kind": "audio"}))
        await self.broadcast_locations(room)

    async def _restart(self, room, p, purpose):
        # A router answers for the transports it has: a client whose transports it lost
        # builds its media anew at once.
        ice = room.media.restart_ice(p.user_id, purpose)
        if ice is None:
            return fail(404, MSG_NO_TRANSPORT)
        return ok({"iceParameters": ice})

    async def _r_WEBRTC_SEND_RECONNECT(self, room, p, req):
        return await self._restart(room, p, "send")

    async def _r_WEBRTC_RECV_RECONNECT(self, room, p, req):
        return await self._restart(room, p, "recv")

    async def _r_WEBRTC_RECV_SCR_RECONNECT(self, room, p, req):
        return await self._restart(room, p, "screen")

    async def _r_WEBRTC_SCRN_START(self, room, p, req):
        if not p.on_camera:
            return fail(403, MSG_NO_RIGHT)
        if room.screen_sharer and room.screen_sharer != p.user_id and room.screen_sharer in room.participants:
            return fail(409, MSG_SHARE_BUSY)
        await room.media.stop_screen(p.user_id)
        t = await room.media.new_transport(p.user_id, "screen")
        return ok(t.info(), message="开始共享屏幕")

    async def _consume(self, room, p, req, kind):
        caps = req.get("rtpCapabilities")
        if not isinstance(caps, dict):
            return fail(400, MSG_BAD_REQUEST)
        consumer = await room.media.consume(p.user_id, kind, caps)
        return ok(consumer.info())

    async def _r_WEBRTC_RECV_VIDEO(self, room, p, req):
        return await self._consume(room, p, req, "video")

    async def _r_WEBRTC_RECV_AUDIO(self, room, p, req):
        return await self._consume(room, p, req, "audio")

    # --- test controls ------------------------------------------------------
    def abort_all(self) -> int:
        """Ends every signalling connection as a lost network does (no closing packet); the
        seats stay. Answers how many were cut."""
        cut = 0
        for sid in list(self.sessions):
            eio_sid = self.sio.manager.eio_sid_from_sid(sid, "/")
            if eio_sid is None:
                continue
            request = self.sio.environ.get(eio_sid, {}).get("aiohttp.request")
            transport = request.transport if request is not None else None
            if transport is not None:
                transport.abort()
                cut += 1
        return cut

    def find(self, room_id: str, user_id: str):
        room = self.rooms.get(str(room_id))
        p = room.participants.get(str(user_id)) if room else None
        return room, p
