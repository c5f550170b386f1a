"""IM endpoint: user signatures, login and forced offline, groups, delivery with the
service-set sender, one-to-one media messages, profiles and bad input."""
import asyncio
import base64
import contextlib
import json
import time
import zlib

import aiohttp
import pytest

from localservice import usersig
from servicekit import APP_ID, KEY, ROOM, aiotest, service


class ImClient:
    def __init__(self, ws):
        self.ws = ws
        self.events = asyncio.Queue()
        self.replies = {}
        self.next_id = 0
        self.reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for msg in self.ws:
            obj = json.loads(msg.data)
            if "event" in obj:
                self.events.put_nowait(obj)
            else:
                self.replies.setdefault(obj["id"], asyncio.get_running_loop().create_future()).set_result(obj)

    async def req(self, op, **kw):
        self.next_id += 1
        rid = self.next_id
        fut = self.replies.setdefault(rid, asyncio.get_running_loop().create_future())
        await self.ws.send_str(json.dumps(dict(kw, id=rid, op=op)))
        return await asyncio.wait_for(fut, 5)

    async def raw(self, text):
        """Sends text and returns the reply that carries id null."""
        fut = self.replies.setdefault(None, asyncio.get_running_loop().create_future())
        await self.ws.send_str(text)
        reply = await asyncio.wait_for(fut, 5)
        del self.replies[None]
        return reply

    async def event(self, timeout=5):
        return await asyncio.wait_for(self.events.get(), timeout)

    async def login(self, identifier):
        r = await self.req("login", identifier=identifier, userSig=usersig.make(KEY, APP_ID, identifier, 604800))
        assert r["code"] == 0, r
        return r


async def connect(svc, identifier=None):
    ws = await svc.session.ws_connect("ws://127.0.0.1:%d/im" % svc.server.port)
    c = ImClient(ws)
    if identifier:
        await c.login(identifier)
    return c


def sig_doc(**override):
    t = override.pop("t", int(time.time()))
    doc = {"TLS.ver": "2.0", "TLS.identifier": "alice", "TLS.sdkappid": APP_ID, "TLS.expire": 604800,
           "TLS.time": t}
    doc["TLS.sig"] = usersig.mac(KEY, usersig.signed_text("alice", APP_ID, t, 604800))
    doc.update(override)
    return doc


def pack(doc_bytes):
    return base64.b64encode(zlib.compress(doc_bytes, 1)).decode().translate(usersig._TO_URL)


@pytest.mark.parametrize("sig,ok,expired", [
    (usersig.make(KEY, APP_ID, "alice", 604800), True, False),
    (usersig.make(KEY, APP_ID, "alice", 604800, t=time.time() - 100), True, False),
    (usersig.make("f" * 64, APP_ID, "alice", 604800), False, False),
    (usersig.make(KEY, APP_ID, "bob", 604800), False, False),
    (usersig.make(KEY, APP_ID + 1, "alice", 604800), False, False),
    (usersig.make(KEY, APP_ID, "alice", 60, t=time.time() - 61), False, True),
    (pack(json.dumps(sig_doc(**{"TLS.expire": 10 ** 9})).encode()), False, False),  # lifetime outside the MAC
    (pack(json.dumps(sig_doc(**{"TLS.ver": "1.0"})).encode()), False, False),
    (pack(json.dumps(sig_doc(**{"TLS.sdkappid": str(APP_ID)})).encode()), False, False),
    (pack(b"[1, 2]"), False, False),
    (pack(b"\x00" * 100000), False, False),  # inflates past any real document
    ("not*base64!", False, False),
    (base64.b64encode(b"plain").decode(), False, False),
    ("", False, False),
])
def test_signature_check(sig, ok, expired):
    if ok:
        assert usersig.verify(KEY, APP_ID, "alice", sig)["TLS.identifier"] == "alice"
    else:
        with pytest.raises(usersig.SigError) as e:
            usersig.verify(KEY, APP_ID, "alice", sig)
        assert e.value.expired == expired


def test_signature_encoding_matches_the_client():
    # The URL-safe variant the client writes, and the signed text ending with a line break.
    assert base64.b64encode(b"aa>aa?a").decode().translate(usersig._TO_URL) == "YWE*YWE-YQ__"
    assert usersig.signed_text("u", 1, 2, 3) == "TLS.identifier:u\nTLS.sdkappid:1\nTLS.time:2\nTLS.expire:3\n"


@aiotest
async def test_login_ticket_and_forced_offline():
    async with service() as svc:
        a = await connect(svc)
        assert (await a.req("joinGroup", groupId="1"))["code"] == 6014
        bad = await a.req("login", identifier="alice", userSig=usersig.make("e" * 64, APP_ID, "alice", 600))
        assert bad["code"] == 6215
        old = await a.req("login", identifier="alice", userSig=usersig.make(KEY, APP_ID, "alice", 5, t=0))
        assert old["code"] == 20002
        ticket = (await a.login("alice"))["ticket"]

        b = await connect(svc)
        assert (await b.req("autoLogin", identifier="alice", ticket="guess"))["code"] == 6026
        assert (await b.req("autoLogin", identifier="alice", ticket=ticket))["code"] == 0
        kicked = await a.event()
        assert kicked["event"] == "kicked" and kicked["desc"]
        assert (await a.req("getSelfProfile"))["code"] == 6014
        assert (await b.req("getSelfProfile"))["profile"]["identifier"] == "alice"
        # The kicked connection may log in again, which kicks the other one in turn.
        await a.login("alice")
        assert (await b.event())["event"] == "kicked"
        assert (await a.req("logout"))["code"] == 0
        assert (await a.req("getSelfProfile"))["code"] == 6014


@aiotest
async def test_room_group_entry_and_delivery_with_service_sender():
    async with service() as svc:
        a, b, c = await connect(svc, "alice"), await connect(svc, "bob"), await connect(svc, "carol")
        gid = str(ROOM["id"])
        # The room entry: join fails as missing, create, then join; a second join says member.
        assert (await a.req("joinGroup", groupId=gid, msg=""))["code"] == 10010
        assert (await a.req("createGroup", groupId=gid, type="Public"))["code"] == 30001
        assert (await a.req("createGroup", groupId=gid, type="AVChatRoom"))["groupId"] == gid
        assert (await b.req("createGroup", groupId=gid, type="AVChatRoom"))["code"] == 10021
        for cl in (a, b):
            assert (await cl.req("joinGroup", groupId=gid, msg=""))["code"] == 0
            assert (await cl.req("joinGroup", groupId=gid, msg=""))["code"] == 10013
        assert (await c.req("sendGroupMessage", groupId=gid, elems=[{"type": "text", "text": "x"}]))["code"] == 10007

        await a.req("modifySelfProfile", profile={"nick": "爱丽丝"})
        chat = {"type": "1", "avatar": "", "nickName": "A", "content": "你好 \"x\"", "role": "anchor", "userId": "u1"}
        sent = await a.req("sendGroupMessage", groupId=gid, sender="mallory",
                           elems=[{"type": "text", "text": json.dumps(chat, ensure_ascii=False)},
                                  {"type": "custom", "data": "{\"k\":1}", "desc": "d"}])
        assert sent["code"] == 0 and sent["msgId"]
        got = await b.event()
        assert got["sender"] == "alice" and got["senderNick"] == "爱丽丝" and got["msgId"] == sent["msgId"]
        assert got["conversation"] == {"type": 2, "id": gid}
        assert json.loads(got["elems"][0]["text"]) == chat and got["elems"][1]["data"] == "{\"k\":1}"
        # A join notice is delivered but kept out of the history; chat lines go into it.
        notice = dict(chat, type="2", content="光临直播间")
        await b.req("sendGroupMessage", groupId=gid, elems=[{"type": "text", "text": json.dumps(notice)}])
        assert json.loads((await a.event())["elems"][0]["text"])["type"] == "2"
        history = await svc.api("anchor/getChatMessage", {"page": "0", "pageSize": "100", "roomId": gid})
        assert [(e["content"], e["userId"]) for e in history["data"]] == [(chat["content"], "u1")]
        assert history["data"][0]["time"] >= (int(time.time()) - 5) * 1000
        # No echo to the sender, nothing to non-members (a reply after it proves nothing came).
        await c.req("getSelfProfile")
        assert a.events.empty() and c.events.empty()

        assert {g["groupId"] for g in (await b.req("getGroupList"))["groups"]} == {gid}
        assert (await b.req("quitGroup", groupId=gid))["code"] == 0
        assert (await b.req("quitGroup", groupId=gid))["code"] == 10007
        await a.req("sendGroupMessage", groupId=gid, elems=[{"type": "text", "text": "after"}])
        assert (await b.req("getGroupList"))["groups"] == [] and b.events.empty()
        assert (await b.req("deleteGroup", groupId=gid))["code"] == 10007
        assert (await a.req("deleteGroup", groupId=gid))["code"] == 0
        assert (await a.req("sendGroupMessage", groupId=gid, elems=[{"type": "text", "text": "x"}]))["code"] == 10010


@aiotest
async def test_one_to_one_media_messages_and_offline_delivery():
    async with service() as svc:
        a, b = await connect(svc, "alice"), await connect(svc, "bob")
        payload = bytes(range(256)) * 10
        elems = [{"type": "image", "data": base64.b64encode(payload).decode(), "fileName": "p.png",
                  "width": 4, "height": 3},
                 {"type": "sound", "data": base64.b64encode(b"snd").decode(), "fileName": "s.mp3", "duration": 2},
                 {"type": "file", "data": base64.b64encode(b"doc").decode(), "fileName": "报告.pdf"}]
        assert (await a.req("sendC2CMessage", to="bob", elems=elems))["code"] == 0
        got = await b.event()
        assert got["sender"] == "alice" and got["conversation"] == {"type": 1, "id": "alice"}
        img, snd, doc = got["elems"]
        assert base64.b64decode(img["data"]) == payload and img["size"] == len(payload)
        assert (img["width"], img["height"], snd["duration"], doc["fileName"]) == (4, 3, 2, "报告.pdf")
        assert len({img["uuid"], snd["uuid"], doc["uuid"]}) == 3
        for bad in ([{"type": "image", "data": "***", "fileName": "p.png"}],
                    [{"type": "file", "data": "", "fileName": "../x"}],
                    [{"type": "video", "data": ""}], [], "text"):
            assert (await a.req("sendC2CMessage", to="bob", elems=bad))["code"] == 30001, bad
        assert (await a.req("sendGroupMessage", groupId="x", elems=elems[:1]))["code"] in (10010, 30001)
        assert (await a.req("sendC2CMessage", to="nobody", elems=[{"type": "text", "text": "x"}]))["code"] == 30003
        # Bob offline: the message waits for his next login.
        await b.ws.close()
        assert (await a.req("sendC2CMessage", to="bob", elems=[{"type": "text", "text": "later"}]))["code"] == 0
        b2 = await connect(svc, "bob")
        assert (await b2.event())["elems"] == [{"type": "text", "text": "later"}]


@aiotest
async def test_profiles():
    async with service() as svc:
        a, b = await connect(svc, "alice"), await connect(svc, "bob")
        change = {"nick": "甲", "faceUrl": "http://127.0.0.1/a.png", "gender": 2, "allowType": 1,
                  "custom": {"Tag_Profile_Custom_UserId": "10001", "Tag_Profile_Custom_Area": ""}}
        assert (await a.req("modifySelfProfile", profile=change))["code"] == 0
        p = (await a.req("getSelfProfile"))["profile"]
        assert p == dict(change, identifier="alice")
        profiles = (await b.req("getUsersProfile", identifiers=["alice", "ghost"]))["profiles"]
        assert [x["nick"] for x in profiles] == ["甲"]
        for bad in ({"nick": 5}, {"gender": "2"}, {"custom": {"Other": "x"}}, {"role": "admin"}, {}):
            assert (await a.req("modifySelfProfile", profile=bad))["code"] == 30001, bad
        assert (await a.req("getSelfProfile"))["profile"]["nick"] == "甲"


@aiotest
async def test_bad_frames_get_error_replies():
    async with service() as svc:
        a = await connect(svc, "alice")
        for text in ("{not json", "[1]", json.dumps({"op": "getSelfProfile"}), json.dumps({"id": True, "op": "x"})):
            r = await a.raw(text)
            assert r["code"] == 30001 and r["id"] is None, text
        assert (await a.req("noSuchOp"))["code"] == 30001
        assert (await a.req("__init__"))["code"] == 30001
        assert (await a.req("joinGroup"))["code"] == 30001
        fut = a.replies.setdefault(None, asyncio.get_running_loop().create_future())
        await a.ws.send_bytes(b"\x00\x01")
        assert (await asyncio.wait_for(fut, 5))["code"] == 30001
        assert (await a.req("getSelfProfile"))["code"] == 0


@aiotest
async def test_friends_requests_answers_and_system_messages():
    async with service() as svc:
        a, b = await connect(svc, "alice"), await connect(svc, "bob")
        # Bob asks for confirmation (as the client's profile push sets), Alice does not.
        await b.req("modifySelfProfile", profile={"nick": "B", "allowType": 1})
        assert (await a.req("addFriend", identifier="alice", addType=1))["result"]["resultCode"] == 0
        r = await a.req("addFriend", identifier="bob", addType=2, addWording="你好", addSource="s", remark="")
        assert r["result"] == {"identifier": "bob", "resultCode": 30539, "resultInfo": "等待对方验证"}
        ev = await b.event()
        assert ev["conversation"]["type"] == 3 and ev["sender"] == ""
        assert ev["elems"] == [{"type": "snsSystem", "snsType": 3,
                                "users": [{"identifier": "alice", "nickname": "", "wording": "你好"}]}]
        pend = await b.req("getPendencyList", type=1, seq=0, timestamp=0, numPerPage=0)
        assert [(p["identifier"], p["addWording"], p["type"]) for p in pend["pendencies"]] == [("alice", "你好", 1)]
        assert pend["unreadCnt"] == 1
        assert (await b.req("pendencyReport", timestamp=int(time.time() * 1000) + 1000))["code"] == 0
        assert (await b.req("getPendencyList", type=1, seq=0, timestamp=0, numPerPage=0))["unreadCnt"] == 0
        assert [p["identifier"] for p in (await a.req("getPendencyList", type=2))["pendencies"]] == ["bob"]

        assert (await b.req("doResponse", identifier="carol", responseType=1))["result"]["resultCode"] == 30614
        assert (await b.req("doResponse", identifier="alice", responseType=1, remark=""))["result"]["resultCode"] == 0
        added = await a.event()
        assert added["elems"][0]["snsType"] == 1 and added["elems"][0]["users"][0]["identifier"] == "bob"
        friends = (await a.req("getFriendList"))["friends"]
        assert {f["identifier"] for f in friends} == {"alice", "bob"}
        assert [f["profile"]["nick"] for f in friends if f["identifier"] == "bob"] == ["B"]
        check = await a.req("checkFriends", identifiers=["bob", "carol"], checkType=2)
        assert [x["resultType"] for x in check["results"]] == [3, 0]

        # A friend's profile change reaches those who list them.
        await b.req("modifySelfProfile", profile={"nick": "Bee"})
        ev = await a.event()
        assert ev["elems"] == [{"type": "profileSystem", "fromUser": "bob", "nickName": "Bee"}]

        dele = await a.req("deleteFriends", identifiers=["bob", "zed"], delType=2)
        assert [x["resultCode"] for x in dele["results"]] == [0, 31704]
        assert (await b.event())["elems"][0]["snsType"] == 2
        assert (await b.req("checkFriends", identifiers=["alice"], checkType=2))["results"][0]["resultType"] == 0

        # A refused request leaves no friendship; a withdrawn one no pendency.
        await a.req("addFriend", identifier="bob", addType=2)
        await b.event()
        assert (await b.req("doResponse", identifier="alice", responseType=2))["result"]["resultCode"] == 0
        assert (await a.req("getFriendList"))["friends"][0]["identifier"] == "alice"
        await a.req("addFriend", identifier="bob", addType=2)
        await b.event()
        assert (await a.req("deletePendency", type=2, identifiers=["bob"]))["code"] == 0
        assert (await b.req("getPendencyList", type=1))["pendencies"] == []
        for bad in ({"identifier": "bob", "addType": 9}, {"identifier": "nobody", "addType": 1}):
            assert (await a.req("addFriend", **bad))["code"] in (30001, 30003)


@aiotest
async def test_oversize_frame_closes_only_that_connection():
    async with service() as svc:
        a = await connect(svc, "alice")
        try:
            await a.ws.send_str(json.dumps({"id": 999, "op": "getSelfProfile", "pad": "x" * (16 * 1024 * 1024)}))
        except (ConnectionError, aiohttp.ClientOSError):
            pass  # the service may drop the connection before the whole frame is written
        with contextlib.suppress(ConnectionError, aiohttp.ClientOSError):
            await asyncio.wait_for(a.reader, 10)
        assert a.ws.closed and 999 not in a.replies
        b = await connect(svc, "alice")
        assert (await b.req("getSelfProfile"))["code"] == 0


@aiotest
async def test_fault_controls_drop_refuse_and_reset():
    async with service() as svc:
        gid = str(ROOM["id"])
        a = await connect(svc, "alice")
        ticket = (await a.login("alice"))["ticket"]
        await a.req("createGroup", groupId=gid, type="AVChatRoom")
        await a.req("joinGroup", groupId=gid, msg="")
        assert (await svc.admin_post("im/drop", {"identifier": "nobody"}))[0] == 404
        assert (await svc.admin_post("im/drop", {"identifier": "alice", "mode": "sideways"}))[0] == 400

        # Half-open: the socket stays up but nothing is answered, not even a ping.
        status, body = await svc.admin_post("im/drop", {"identifier": "alice", "mode": "halfopen"})
        assert status == 200 and body["dropped"] == 1
        assert (await svc.admin_get("im/state"))[1]["connections"] == [{"identifier": "alice", "halfOpen": True}]
        await a.ws.ping()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(a.req("getSelfProfile"), 0.5)
        assert not a.ws.closed

        # Abort: the connection just ends; the membership stays with the identifier.
        b = await connect(svc, "alice")  # the new login replaces the silent one
        assert (await svc.admin_post("im/drop", {"identifier": "alice"}))[1]["dropped"] == 1
        await asyncio.wait_for(b.reader, 5)
        assert b.ws.closed
        c = await connect(svc)
        assert (await c.req("autoLogin", identifier="alice", ticket=ticket))["code"] == 0
        assert (await c.req("joinGroup", groupId=gid, msg=""))["code"] == 10013
        assert (await svc.admin_post("im/drop", {"identifier": "alice", "mode": "close"}))[1]["dropped"] == 1
        await asyncio.wait_for(c.reader, 5)
        assert c.ws.close_code == 1000

        # Refused upgrades, counted, then served again.
        assert (await svc.admin_post("im/refuse", {"count": -1}))[0] == 400
        assert (await svc.admin_post("im/refuse", {"count": 2}))[1]["refusing"] == 2
        before = len((await svc.admin_get("im/state"))[1]["attempts"])
        for _ in range(2):
            with pytest.raises(aiohttp.WSServerHandshakeError) as e:
                await connect(svc)
            assert e.value.status == 503
        d = await connect(svc)
        state = (await svc.admin_get("im/state"))[1]
        assert len(state["attempts"]) == before + 3 and state["refusing"] == 0

        # Reset: what a restart loses. The ticket and the group are gone, the connection too.
        assert (await d.req("autoLogin", identifier="alice", ticket=ticket))["code"] == 0
        assert (await svc.admin_post("im/reset", {}))[0] == 200
        await asyncio.wait_for(d.reader, 5)
        e = await connect(svc)
        assert (await e.req("autoLogin", identifier="alice", ticket=ticket))["code"] == 6026
        await e.login("alice")
        assert (await e.req("joinGroup", groupId=gid, msg=""))["code"] == 10010
        assert (await svc.admin_get("im/state"))[1]["groups"] == {}


@aiotest
async def test_a_ping_is_answered_while_a_large_message_waits_for_its_reader():
    async with service() as svc:
        gid = str(ROOM["id"])
        a, b = await connect(svc, "alice"), await connect(svc, "bob")
        assert (await a.req("createGroup", groupId=gid, type="AVChatRoom"))["groupId"] == gid
        for cl in (a, b):
            assert (await cl.req("joinGroup", groupId=gid, msg=""))["code"] == 0
        # Bob reads nothing more: what the service hands on to him waits in the socket buffers.
        b.ws._response.connection.transport.pause_reading()
        # Carol sees the pongs herself (no autoping), and sends more than those buffers hold.
        ws = await svc.session.ws_connect("ws://127.0.0.1:%d/im" % svc.server.port, autoping=False)
        sig = usersig.make(KEY, APP_ID, "carol", 604800)
        await ws.send_str(json.dumps({"id": 1, "op": "login", "identifier": "carol", "userSig": sig}))
        await ws.send_str(json.dumps({"id": 2, "op": "joinGroup", "groupId": gid, "msg": ""}))
        for _ in range(2):
            msg = await asyncio.wait_for(ws.receive(), 5)
            assert msg.type == aiohttp.WSMsgType.TEXT and json.loads(msg.data)["code"] == 0, msg
        big = "名" * (1024 * 1024)
        for i in range(4):
            await ws.send_str(json.dumps({"id": 10 + i, "op": "sendGroupMessage", "groupId": gid,
                                          "elems": [{"type": "text", "text": big}]}, ensure_ascii=False))
        await ws.ping(b"alive")
        while True:
            msg = await asyncio.wait_for(ws.receive(), 30)
            if msg.type == aiohttp.WSMsgType.PONG:
                break
        assert msg.data == b"alive"
        await ws.close()
