"""The IM endpoint: JSON messages over one WebSocket per client at /im.

Requests {"id", "op", ...} get exactly one reply {"id", "code", "desc", ...}; code 0 is
success. Pushed events carry "event" instead of "id". localservice/README.md lists the
operations, their keys and codes.
"""
import asyncio
import base64
import binascii
import json
import logging
import secrets
import time

from aiohttp import WSMsgType, web

from . import usersig
from .config import MAX_BODY
from .store import room_key

log = logging.getLogger("localservice.im")

OK = (0, "OK")
E_PARAM = 30001
E_NOT_LOGGED_IN = 6014
E_RELOGIN = 6026
E_SIG = 6215
E_SIG_EXPIRED = 20002
E_NO_PERMISSION = 10007
E_NO_GROUP = 10010
E_ALREADY_MEMBER = 10013
E_GROUP_ID_USED = 10021
E_NO_USER = 30003

GROUP_TYPE = "AVChatRoom"
MAX_ELEMS = 20
MAX_ID_CHARS = 128
OFFLINE_LIMIT = 200
CUSTOM_PREFIX = "Tag_Profile_Custom_"


class ImError(Exception):
    def __init__(self, code, desc):
        super().__init__(desc)
        self.code, self.desc = code, desc


def param_error(desc):
    return ImError(E_PARAM, "请求参数错误: " + desc)


def text_arg(req, key, required=True, limit=MAX_ID_CHARS):
    v = req.get(key)
    if v is None and not required:
        return ""
    if not isinstance(v, str) or (required and not v) or len(v) > limit:
        raise param_error(key)
    return v


class Session:
    def __init__(self, ws, transport=None):
        self.ws = ws
        self.transport = transport
        self.identifier = None
        self.half_open = False  # a test control: the connection is left open but silent

    async def send(self, obj):
        """False when the connection is gone (its close ends the session)."""
        if self.half_open:
            return True  # swallowed, as by a network that lost the path
        if self.ws.closed:
            return False
        try:
            await self.ws.send_str(json.dumps(obj, ensure_ascii=False))
        except (ConnectionError, RuntimeError):
            return False
        return True


class Hub:
    def __init__(self, store, config):
        self.store = store
        self.config = config
        self.sessions = {}   # identifier -> logged-in Session
        self.groups = {}     # group id -> {"groupId", "type", "owner", "name", "members": set}
        self.profiles = {}   # identifier -> profile
        self.tickets = {}    # identifier -> ticket for autoLogin
        self.offline = {}    # identifier -> one-to-one and system events waiting for the next login
        self.friends = {}    # identifier -> {friend: {"remark", "addWording"}}, one direction each
        self.pendencies = {} # identifier -> {requester: request} waiting for its answer
        self.pendency_read = {}  # identifier -> ms up to which its requests count as read
        self.connections = set()  # every open Session, logged in or not
        self.refuse = 0           # test control: WebSocket upgrades still to be refused
        self.attempts = []        # test control: time.time() of each upgrade attempt (the last 200)

    # ---- login ------------------------------------------------------------------------

    async def _log_in(self, session, identifier):
        other = self.sessions.get(identifier)
        if session.identifier and session.identifier != identifier:
            self._drop(session)
        session.identifier = identifier
        self.sessions[identifier] = session
        if other is not None and other is not session:
            # Forced offline: the newest login wins, the older connection is told so.
            other.identifier = None
            await other.send({"event": "kicked", "code": 6208, "desc": "该账号已在其他终端登录"})
        self.profiles.setdefault(identifier, {"nick": "", "faceUrl": "", "gender": 0, "allowType": 0, "custom": {}})
        ticket = self.tickets.get(identifier) or secrets.token_urlsafe(24)
        self.tickets[identifier] = ticket
        waiting = self.offline.pop(identifier, [])
        return ticket, waiting

    def _drop(self, session):
        if session.identifier and self.sessions.get(session.identifier) is session:
            del self.sessions[session.identifier]
        session.identifier = None

    async def op_login(self, session, req):
        identifier = text_arg(req, "identifier")
        try:
            usersig.verify(self.config.im_key, self.config.im_app_id, identifier, req.get("userSig"))
        except usersig.SigError as e:
            raise ImError(E_SIG_EXPIRED if e.expired else E_SIG,
                          ("UserSig 或 A2 失效" if e.expired else "签名错误") + ": " + str(e))
        ticket, waiting = await self._log_in(session, identifier)
        return {"identifier": identifier, "ticket": ticket}, waiting

    async def op_autoLogin(self, session, req):
        identifier = text_arg(req, "identifier")
        ticket = req.get("ticket")
        known = self.tickets.get(identifier)
        if not isinstance(ticket, str) or not known or not secrets.compare_digest(known, ticket):
            raise ImError(E_RELOGIN, "请重新登录")
        ticket, waiting = await self._log_in(session, identifier)
        return {"identifier": identifier, "ticket": ticket}, waiting

    async def op_logout(self, session, req):
        self._drop(session)
        return {}

    # ---- profiles ---------------------------------------------------------------------

    def _profile(self, identifier):
        p = self.profiles[identifier]
        return {"identifier": identifier, "nick": p["nick"], "faceUrl": p["faceUrl"], "gender": p["gender"],
                "allowType": p["allowType"], "custom": dict(p["custom"])}

    async def op_getSelfProfile(self, session, req):
        return {"profile": self._profile(session.identifier)}

    async def op_modifySelfProfile(self, session, req):
        change = req.get("profile")
        if not isinstance(change, dict) or not change:
            raise param_error("profile")
        update = {}
        for key, v in change.items():
            if key in ("nick", "faceUrl"):
                if not isinstance(v, str) or len(v) > 2048:
                    raise param_error(key)
            elif key in ("gender", "allowType"):
                if isinstance(v, bool) or not isinstance(v, int):
                    raise param_error(key)
            elif key == "custom":
                if not isinstance(v, dict) or not all(
                        isinstance(k, str) and k.startswith(CUSTOM_PREFIX) and len(k) <= 64
                        and isinstance(x, (str, int)) and not isinstance(x, bool) for k, x in v.items()):
                    raise param_error("custom")
            else:
                raise param_error(key)
            update[key] = v
        me = session.identifier
        p = self.profiles[me]
        custom = update.pop("custom", {})
        p.update(update)
        p["custom"].update(custom)
        for other, mine in list(self.friends.items()):
            if me in mine and other != me:
                await self._system(other, {"type": "profileSystem", "fromUser": me, "nickName": p["nick"]})
        return {"profile": self._profile(me)}

    async def op_getUsersProfile(self, session, req):
        ids = req.get("identifiers")
        if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids) or len(ids) > 100:
            raise param_error("identifiers")
        return {"profiles": [self._profile(i) for i in ids if i in self.profiles]}

    # ---- groups -----------------------------------------------------------------------

    def _group(self, req):
        gid = text_arg(req, "groupId")
        g = self.groups.get(gid)
        if g is None:
            raise ImError(E_NO_GROUP, "群组不存在")
        return g

    async def op_createGroup(self, session, req):
        gtype = req.get("type")
        if gtype != GROUP_TYPE:
            raise param_error("type (only %s)" % GROUP_TYPE)
        gid = text_arg(req, "groupId", required=False, limit=64)
        name = text_arg(req, "name", required=False, limit=64)
        if not gid:
            gid = "@TGS#" + secrets.token_hex(6)
        if gid in self.groups:
            raise ImError(E_GROUP_ID_USED, "群组 ID 已被使用")
        # The creator is not a member until it joins, as the room entry expects.
        self.groups[gid] = {"groupId": gid, "type": gtype, "owner": session.identifier, "name": name or gid,
                            "members": set()}
        return {"groupId": gid}

    async def op_joinGroup(self, session, req):
        g = self._group(req)
        if session.identifier in g["members"]:
            raise ImError(E_ALREADY_MEMBER, "被邀请加入的用户已经是群成员")
        g["members"].add(session.identifier)
        return {"groupId": g["groupId"]}

    async def op_quitGroup(self, session, req):
        g = self._group(req)
        if session.identifier not in g["members"]:
            raise ImError(E_NO_PERMISSION, "权限不足")
        g["members"].discard(session.identifier)
        return {"groupId": g["groupId"]}

    async def op_deleteGroup(self, session, req):
        g = self._group(req)
        if g["owner"] != session.identifier:
            raise ImError(E_NO_PERMISSION, "权限不足")
        del self.groups[g["groupId"]]
        return {"groupId": g["groupId"]}

    async def op_getGroupList(self, session, req):
        return {"groups": [{"groupId": g["groupId"], "type": g["type"], "name": g["name"]}
                           for g in self.groups.values() if session.identifier in g["members"]]}

    # ---- messages ---------------------------------------------------------------------

    def _elems(self, req, allowed):
        elems = req.get("elems")
        if not isinstance(elems, list) or not elems or len(elems) > MAX_ELEMS:
            raise param_error("elems")
        out = []
        for e in elems:
            if not isinstance(e, dict) or e.get("type") not in allowed:
                raise param_error("elems.type")
            kind = e["type"]
            if kind == "text":
                out.append({"type": "text", "text": text_arg(e, "text", limit=MAX_BODY)})
                continue
            if kind == "custom":
                c = {"type": "custom", "data": text_arg(e, "data", required=False, limit=MAX_BODY)}
                for k in ("desc", "ext"):
                    c[k] = text_arg(e, k, required=False, limit=MAX_BODY)
                out.append(c)
                continue
            name = text_arg(e, "fileName", limit=255)
            if "/" in name or "\\" in name or name in (".", ".."):
                raise param_error("fileName")
            try:
                size = len(base64.b64decode(text_arg(e, "data", limit=MAX_BODY), validate=True))
            except (binascii.Error, ValueError):
                raise param_error("data")
            m = {"type": kind, "data": e["data"], "fileName": name, "size": size, "uuid": secrets.token_hex(16)}
            for k in ("width", "height", "duration"):
                v = e.get(k)
                if v is not None:
                    if isinstance(v, bool) or not isinstance(v, int) or v < 0:
                        raise param_error(k)
                    m[k] = v
            out.append(m)
        return out

    def _message(self, session, conversation, elems):
        p = self.profiles.get(session.identifier, {})
        return {"event": "message", "msgId": secrets.token_hex(12), "time": int(time.time()),
                "sender": session.identifier, "senderNick": p.get("nick", ""),
                "senderFaceUrl": p.get("faceUrl", ""), "conversation": conversation, "elems": elems}

    def _record_room_chat(self, gid, msg):
        room = room_key(gid)
        if room is None or self.store.get_room(room) is None:
            return
        for e in msg["elems"]:
            if e["type"] != "text":
                continue
            try:
                chat = json.loads(e["text"])
            except ValueError:
                continue
            if isinstance(chat, dict) and str(chat.get("type")) == "1" and len(chat) > 1:
                entry = {k: chat[k] if isinstance(chat.get(k), str) else "" for k in
                         ("type", "avatar", "nickName", "content", "role", "userId")}
                entry["type"] = "1"
                entry["time"] = msg["time"] * 1000
                self.store.add_chat(room, entry)

    async def op_sendGroupMessage(self, session, req):
        g = self._group(req)
        if session.identifier not in g["members"]:
            raise ImError(E_NO_PERMISSION, "权限不足")
        msg = self._message(session, {"type": 2, "id": g["groupId"]}, self._elems(req, ("text", "custom")))
        self._record_room_chat(g["groupId"], msg)
        # Every online member but the sending connection: the client echoes its own lines.
        for member in list(g["members"]):
            peer = self.sessions.get(member)
            if peer is not None and peer is not session:
                await peer.send(msg)
        return {"msgId": msg["msgId"], "time": msg["time"]}

    async def op_sendC2CMessage(self, session, req):
        to = text_arg(req, "to")
        if to not in self.profiles:
            raise ImError(E_NO_USER, "请求的用户帐号不存在")
        msg = self._message(session, {"type": 1, "id": session.identifier},
                            self._elems(req, ("text", "custom", "image", "sound", "file")))
        if self.sessions.get(to) is not session:  # a note to oneself: the sender already has it
            await self._to(to, msg)
        return {"msgId": msg["msgId"], "time": msg["time"]}

    # ---- friends ----------------------------------------------------------------------

    def _known(self, identifier):
        return identifier in self.profiles

    def _ids(self, req, key="identifiers"):
        ids = req.get(key)
        if not isinstance(ids, list) or not ids or len(ids) > 100 or not all(
                isinstance(i, str) and 0 < len(i) <= MAX_ID_CHARS for i in ids):
            raise param_error(key)
        return ids

    def _int_arg(self, req, key, allowed):
        v = req.get(key)
        if isinstance(v, bool) or v not in allowed:
            raise param_error(key)
        return v

    async def _to(self, identifier, event):
        """Delivers to the identifier's connection, or keeps it for its next login."""
        peer = self.sessions.get(identifier)
        if peer is None or not await peer.send(event):
            queue = self.offline.setdefault(identifier, [])
            queue.append(event)
            del queue[:-OFFLINE_LIMIT]

    async def _system(self, identifier, elem):
        await self._to(identifier, {"event": "message", "msgId": secrets.token_hex(12), "time": int(time.time()),
                                    "sender": "", "senderNick": "", "senderFaceUrl": "",
                                    "conversation": {"type": 3, "id": ""}, "elems": [elem]})

    async def _sns(self, identifier, sns_type, about, wording=""):
        await self._system(identifier, {"type": "snsSystem", "snsType": sns_type, "users": [
            {"identifier": about, "nickname": self.profiles[about]["nick"], "wording": wording}]})

    def _befriend(self, a, b, remark="", wording=""):
        self.friends.setdefault(a, {})[b] = {"remark": remark, "addWording": wording}

    def _result(self, identifier, code=0, info=""):
        return {"identifier": identifier, "resultCode": code, "resultInfo": info}

    async def op_getFriendList(self, session, req):
        mine = self.friends.get(session.identifier, {})
        return {"friends": [{"identifier": i, "remark": f["remark"], "addWording": f["addWording"],
                             "profile": self._profile(i)} for i, f in mine.items()]}

    async def op_addFriend(self, session, req):
        me, to = session.identifier, text_arg(req, "identifier")
        add_type = self._int_arg(req, "addType", (1, 2))
        wording = text_arg(req, "addWording", required=False, limit=256)
        source = text_arg(req, "addSource", required=False, limit=64)
        remark = text_arg(req, "remark", required=False, limit=96)
        if not self._known(to):
            raise ImError(E_NO_USER, "请求的用户帐号不存在")
        if to in self.friends.get(me, {}):
            return {"result": self._result(to)}
        allow = self.profiles[to]["allowType"]
        if to == me or allow == 0:
            self._befriend(me, to, remark, wording)
            if add_type == 2 and to != me:
                self._befriend(to, me)
            if to != me:
                await self._sns(to, 1, me)
            return {"result": self._result(to)}
        if allow == 2:
            return {"result": self._result(to, 30516, "对方拒绝任何人添加好友")}
        self.pendencies.setdefault(to, {})[me] = {"addTime": int(time.time()), "addSource": source,
                                                  "addWording": wording, "remark": remark, "addType": add_type}
        await self._sns(to, 3, me, wording)
        return {"result": self._result(to, 30539, "等待对方验证")}

    async def op_deleteFriends(self, session, req):
        me = session.identifier
        ids = self._ids(req)
        both = self._int_arg(req, "delType", (1, 2)) == 2
        results = []
        for i in ids:
            if i not in self.friends.get(me, {}):
                results.append(self._result(i, 31704, "对方不是你的好友"))
                continue
            del self.friends[me][i]
            if both and me in self.friends.get(i, {}):
                del self.friends[i][me]
                await self._sns(i, 2, me)
            results.append(self._result(i))
        return {"results": results}

    async def op_checkFriends(self, session, req):
        me = session.identifier
        ids = self._ids(req)
        both = self._int_arg(req, "checkType", (1, 2)) == 2
        results = []
        for i in ids:
            kind = 1 if i in self.friends.get(me, {}) else 0
            if both and me in self.friends.get(i, {}):
                kind |= 2
            results.append(dict(self._result(i), resultType=kind))
        return {"results": results}

    def _pendency(self, requester, p, kind):
        return {"identifier": requester, "addTime": p["addTime"], "addSource": p["addSource"],
                "addWording": p["addWording"], "nickname": self.profiles[requester]["nick"], "type": kind}

    async def op_getPendencyList(self, session, req):
        me = session.identifier
        kind = self._int_arg(req, "type", (1, 2, 3))
        out = []
        if kind in (1, 3):
            out += [self._pendency(r, p, 1) for r, p in self.pendencies.get(me, {}).items()]
        if kind in (2, 3):
            out += [dict(self._pendency(me, p, 2), identifier=to, nickname=self.profiles[to]["nick"])
                    for to, box in self.pendencies.items() for r, p in box.items() if r == me]
        seen = self.pendency_read.get(me, 0)
        unread = sum(1 for p in self.pendencies.get(me, {}).values() if p["addTime"] * 1000 > seen)
        return {"seq": len(out), "timestamp": int(time.time()), "unreadCnt": unread, "pendencies": out}

    async def op_pendencyReport(self, session, req):
        t = req.get("timestamp")
        if isinstance(t, bool) or not isinstance(t, int) or t < 0:
            raise param_error("timestamp")
        self.pendency_read[session.identifier] = t
        return {}

    async def op_doResponse(self, session, req):
        me, requester = session.identifier, text_arg(req, "identifier")
        answer = self._int_arg(req, "responseType", (1, 2, 3))
        remark = text_arg(req, "remark", required=False, limit=96)
        p = self.pendencies.get(me, {}).pop(requester, None)
        if p is None:
            return {"result": self._result(requester, 30614, "没有该好友请求")}
        if answer in (1, 3):
            self._befriend(requester, me, p["remark"], p["addWording"])
            if answer == 3 or p["addType"] == 2:
                self._befriend(me, requester, remark)
            await self._sns(requester, 1, me)
        return {"result": self._result(requester)}

    async def op_deletePendency(self, session, req):
        me = session.identifier
        kind = self._int_arg(req, "type", (1, 2))
        for i in self._ids(req):
            if kind == 1:
                self.pendencies.get(me, {}).pop(i, None)
            else:
                self.pendencies.get(i, {}).pop(me, None)
        return {}

    # ---- connection -------------------------------------------------------------------

    OPEN_OPS = ("login", "autoLogin")

    async def dispatch(self, session, text):
        try:
            req = json.loads(text)
        except ValueError:
            return {"id": None, "code": E_PARAM, "desc": "请求参数错误: not JSON"}, []
        if not isinstance(req, dict):
            return {"id": None, "code": E_PARAM, "desc": "请求参数错误: not an object"}, []
        rid = req.get("id")
        if isinstance(rid, bool) or not isinstance(rid, (int, str)):
            return {"id": None, "code": E_PARAM, "desc": "请求参数错误: id"}, []
        op = req.get("op")
        fn = getattr(self, "op_" + op, None) if isinstance(op, str) and op.isidentifier() else None
        if fn is None:
            return {"id": rid, "code": E_PARAM, "desc": "请求参数错误: unknown op"}, []
        if op not in self.OPEN_OPS and session.identifier is None:
            return {"id": rid, "code": E_NOT_LOGGED_IN, "desc": "IM SDK 未登录"}, []
        waiting = []
        try:
            data = await fn(session, req)
            if isinstance(data, tuple):
                data, waiting = data
            out = {"id": rid, "code": OK[0], "desc": OK[1]}
            out.update(data)
        except ImError as e:
            out = {"id": rid, "code": e.code, "desc": e.desc}
        except Exception:
            log.exception("IM op %s failed", op)
            out = {"id": rid, "code": 6001, "desc": "内部错误"}
        return out, waiting

    async def handle(self, request):
        self.attempts.append(time.time())
        del self.attempts[:-200]
        if self.refuse > 0:
            self.refuse -= 1
            return web.Response(status=503, text="IM service unavailable")
        ws = web.WebSocketResponse(max_msg_size=MAX_BODY, heartbeat=30)
        await ws.prepare(request)
        session = Session(ws, request.transport)
        self.connections.add(session)
        # Requests are handled in order by a task of their own, so that the reading goes on
        # meanwhile and a ping is answered at once, as by a real server: a large message that
        # takes its time to be handed on must not hold up the sender's pong.
        requests = asyncio.Queue(maxsize=64)  # a client that floods it waits, as before

        async def work():
            while True:
                msg = await requests.get()
                if msg is None:
                    return
                if msg.type == WSMsgType.TEXT:
                    out, waiting = await self.dispatch(session, msg.data)
                else:
                    out, waiting = {"id": None, "code": E_PARAM, "desc": "请求参数错误: binary frame"}, []
                await session.send(out)
                for event in waiting:
                    await session.send(event)

        worker = asyncio.ensure_future(work())
        try:
            async for msg in ws:
                if msg.type not in (WSMsgType.TEXT, WSMsgType.BINARY):
                    break
                await requests.put(msg)
            # What was read before the close is still handled, as it was sent.
            await requests.put(None)
            await worker
        finally:
            worker.cancel()
            self.connections.discard(session)
            self._drop(session)
        return ws

    # ---- test controls (only with --admin) -------------------------------------------

    async def drop(self, identifier, mode):
        """Ends or silences the connections logged in as identifier; their number."""
        hit = [c for c in self.connections if c.identifier == identifier]
        for c in hit:
            if mode == "close":
                await c.ws.close()
            elif mode == "halfopen":
                # Open but silent both ways: nothing is read (so no pong either) and
                # nothing is sent, as when the path is lost without a reset.
                c.half_open = True
                if c.transport is not None:
                    c.transport.pause_reading()
            elif c.transport is not None:
                c.transport.abort()  # no closing frame: a lost network
        return len(hit)

    def reset(self):
        """The IM side as after a restart: connections, logins, tickets, groups and
        waiting messages gone (profiles and friendships stay)."""
        for c in list(self.connections):
            if c.transport is not None:
                c.transport.abort()
        self.sessions.clear()
        self.tickets.clear()
        self.groups.clear()
        self.offline.clear()

    def state(self):
        return {"attempts": list(self.attempts), "refusing": self.refuse,
                "connections": [{"identifier": c.identifier, "halfOpen": c.half_open} for c in self.connections],
                "groups": {g: sorted(v["members"]) for g, v in self.groups.items()}}


def _admin_routes(app, hub):
    def reply(data=None, status=200):
        return web.json_response(dict({"ok": status == 200}, **(data or {})), status=status)

    async def body_of(request):
        try:
            body = await request.json()
        except Exception:
            return None
        return body if isinstance(body, dict) else None

    async def drop(request):
        body = await body_of(request)
        if body is None or not isinstance(body.get("identifier"), str):
            return reply({"error": "identifier is required"}, 400)
        mode = body.get("mode", "abort")
        if mode not in ("abort", "close", "halfopen"):
            return reply({"error": "mode must be abort, close or halfopen"}, 400)
        n = await hub.drop(body["identifier"], mode)
        return reply({"dropped": n}, 200 if n else 404)

    async def refuse(request):
        body = await body_of(request)
        count = body.get("count") if body else None
        if isinstance(count, bool) or not isinstance(count, int) or not 0 <= count <= 1000:
            return reply({"error": "count must be an integer from 0 to 1000"}, 400)
        hub.refuse = count
        return reply({"refusing": count})

    async def reset(request):
        hub.reset()
        return reply()

    async def state(request):
        return reply(hub.state())

    app.router.add_post("/admin/im/drop", drop)
    app.router.add_post("/admin/im/refuse", refuse)
    app.router.add_post("/admin/im/reset", reset)
    app.router.add_get("/admin/im/state", state)


def add_routes(app, hub):
    app.router.add_get("/im", hub.handle)
    if hub.config.admin:
        _admin_routes(app, hub)
