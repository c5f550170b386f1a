"""Signalling server: connection, join answer, room requests, rights,
reconnect and the admin test controls."""

import asyncio
import json
import contextlib

import aiohttp
import pytest
import socketio

from localservice.media.testclient import ClientTransport, ServiceClient
from localservice.signaling.server import MSG_NO_RIGHT
from localservice.signaling.testing import FakeStore, serve

ROOM = "8001"


def run(coro, timeout=30):
    return asyncio.run(asyncio.wait_for(coro, timeout))


@contextlib.asynccontextmanager
async def room(*people, admin=True):
    """people: (user id, nickname, role); yields the service and the
    connected clients, each past its "onJoinRoom"."""
    store = FakeStore()
    for uid, nick, role in people:
        store.add(ROOM, uid, nick, role)
    async with serve(store, admin=admin) as svc:
        svc.store = store
        clients = []
        try:
            for uid, _, _ in people:
                c = ServiceClient(svc.url, ROOM, uid)
                await c.connect()
                await c.wait_event("onJoinRoom")
                clients.append(c)
            # A participant is listed once its media has started, with its switches off here.
            for c in clients:
                assert (await c.request("WEBRTC_SEND_START", enableAudio=False, enableVideo=False))["code"] == 200
            for c, (uid, _, role) in zip(clients, people):
                if role != "admin":
                    await c.wait_event("onLocations", lambda e, uid=uid: any(x["sessionId"] == uid for x in e["data"]))
            yield svc, clients
        finally:
            for c in clients:
                with contextlib.suppress(Exception):
                    await c.close()


HOST = ("h1", "主持人", "anchor")
ATTENDEE = ("a1", "观众甲", "assistant")
ATTENDEE2 = ("a2", "观众乙", "attendee")


async def admin_post(svc, path, body):
    async with aiohttp.ClientSession() as s:
        async with s.post(svc.url + "/admin/sio/" + path, json=body) as r:
            return r.status, (await r.json() if r.content_type == "application/json" else None)


async def admin_get(svc, path):
    async with aiohttp.ClientSession() as s:
        async with s.get(svc.url + "/admin/sio/" + path) as r:
            return r.status, (await r.json() if r.content_type == "application/json" else None)


# --- connection and join --------------------------------------------------------

@pytest.mark.parametrize("query", ["roomid=8001&userid=nobody", "roomid=9999&userid=h1", "roomid=8001", ""])
def test_unknown_or_missing_identity_is_refused(query):
    async def body():
        store = FakeStore()
        store.add(ROOM, "h1", "主持人", "anchor")
        async with serve(store) as svc:
            sio = socketio.AsyncClient(reconnection=False)
            with pytest.raises(socketio.exceptions.ConnectionError):
                await sio.connect(svc.url + "?" + query, transports=["websocket"], socketio_path="server", wait_timeout=5)
            assert svc.server.rooms.get(ROOM) is None or not svc.server.rooms[ROOM].participants

    run(body())


def test_join_answer_carries_router_capabilities_and_loopback_transports():
    async def body():
        async with room(HOST) as (svc, (host,)):
            join = host.events["onJoinRoom"][0]
            assert join["code"] == 200
            data = join["data"]
            assert data["sessionId"] == "h1" and data["reconnect"] is False and data["state"] == 0
            assert data["isLayoutLock"] is False and data["currentLayout"] == 0
            assert [(l["name"], l["type"]) for l in data["layouts"]] == [("宫格视图", 0), ("演讲者视图", 1), ("自定义视图", 2)]
            codecs = data["routerRtpCapabilities"]["codecs"]
            opus = next(c for c in codecs if c["mimeType"] == "audio/opus")
            assert opus["clockRate"] == 48000 and opus["channels"] == 2
            h264 = next(c for c in codecs if c["mimeType"] == "video/H264")
            assert h264["parameters"]["packetization-mode"] == 1 and h264["parameters"]["profile-level-id"] == "42e01f"
            assert any(c["mimeType"] == "video/rtx" and c["parameters"]["apt"] == h264["preferredPayloadType"] for c in codecs)
            uris = {e["uri"] for e in data["routerRtpCapabilities"]["headerExtensions"]}
            assert "urn:ietf:params:rtp-hdrext:sdes:mid" in uris
            ids = set()
            for key in ("sendTransportInfo", "recvTransportInfo"):
                info = data[key]
                ids.add(info["id"])
                assert info["iceParameters"]["iceLite"] is True and info["iceParameters"]["password"]
                assert info["iceCandidates"] and all(c["ip"] == "127.0.0.1" and c["protocol"] == "udp" for c in info["iceCandidates"])
                assert info["dtlsParameters"]["role"] == "auto"
                assert "sha-256" in [f["algorithm"] for f in info["dtlsParameters"]["fingerprints"]]
            assert len(ids) == 2
            locs = await host.wait_event("onLocations", lambda e: e["data"])
            assert locs["code"] == 200 and locs["data"][0]["sessionId"] == "h1" and locs["data"][0]["isSelf"] == 1

    run(body())


def test_returning_user_id_gets_reconnect_true():
    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            await att.sio.disconnect()
            again = ServiceClient(svc.url, ROOM, "a1")
            await again.connect()
            join = await again.wait_event("onJoinRoom")
            assert join["code"] == 200 and join["data"]["reconnect"] is True
            # a second socket of the same user replaces the first one
            third = ServiceClient(svc.url, ROOM, "a1")
            await third.connect()
            join = await third.wait_event("onJoinRoom")
            assert join["data"]["reconnect"] is True
            ev = await again.wait_event("onLogout")
            assert ev["message"]
            for _ in range(200):
                if not again.sio.connected:
                    break
                await asyncio.sleep(0.05)
            assert not again.sio.connected
            assert [p.user_id for p in svc.server.rooms[ROOM].participants.values()] == ["h1", "a1"]
            await third.close()

    run(body())


# --- rights ------------------------------------------------------------------------

HOST_ONLY = [
    ("startLive", {}),
    ("stopLive", {}),
    ("roomShutdown", {}),
    ("changeAllAudioEnable", {"enable": False}),
    ("changeAllVideoEnable", {"enable": False}),
    ("kickoff", {"sessionId": "h1"}),
    ("changeUserToFirst", {"sessionId": "a1"}),
    ("changeLayout", {"layoutType": 1}),
    ("lockLayout", {"isLock": True}),
    ("changeAudioEnable", {"sessionId": "h1", "enable": False}),
    ("changeVideoEnable", {"sessionId": "h1", "enable": False}),
    ("changeName", {"sessionId": "h1", "newName": "x"}),
]


def test_host_only_requests_are_refused_to_an_attendee():
    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            r = svc.server.rooms[ROOM]
            for rtype, keys in HOST_ONLY:
                reply = await att.request(rtype, **keys)
                assert reply["code"] == 403 and reply["message"] == MSG_NO_RIGHT, rtype
            assert r.layout == 0 and not r.live and not r.ended and not r.layout_locked
            assert set(r.participants) == {"h1", "a1"} and r.participants["h1"].nick_name == "主持人"
            assert svc.store.calls == []
            # an attendee may still switch and rename itself
            assert (await att.request("changeAudioEnable", enable=True))["code"] == 200
            assert (await att.request("changeName", newName="新名字", sessionId="a1"))["code"] == 200

    run(body())


def test_administrator_steers_the_room_and_the_assistant_role_is_an_attendee():
    async def body():
        async with room(HOST, ("s1", "参会者", "assistant"), ("m1", "管理员", "admin")) as (svc, (host, assistant, admin)):
            assert (await assistant.request("changeLayout", layoutType=1))["code"] == 403
            assert (await assistant.request("changeAudioEnable", sessionId="h1", enable=False))["code"] == 403
            assert (await admin.request("changeLayout", layoutType=1))["code"] == 200
            assert (await admin.request("lockLayout", isLock=True))["code"] == 200
            # the console identity takes no tile in the composite
            locs = (await host.wait_event("onLocations", lambda e: len(e["data"]) == 2))["data"]
            assert {e["sessionId"] for e in locs} == {"h1", "s1"}

    run(body())


# --- room requests ------------------------------------------------------------------

def test_switches_reach_the_target_and_update_locations():
    async def body():
        async with room(HOST, ATTENDEE, ATTENDEE2) as (svc, (host, a1, a2)):
            n = len(a2.events.get("onLocations", []))
            assert (await host.request("changeAudioEnable", sessionId="a1", enable=True))["code"] == 200
            ev = await a1.wait_event("onChangeAudioEnable")
            assert ev["code"] == 200 and ev["data"]["enable"] is True and ev["data"]["self"] is False
            locs = await a2.wait_event("onLocations", lambda e: any(x["sessionId"] == "a1" and x["audioEnable"] == 1 for x in e["data"]), start=n)
            assert locs

            assert (await a2.request("changeVideoEnable", enable=True))["code"] == 200
            ev = await a2.wait_event("onChangeVideoEnable")
            assert ev["data"]["self"] is True and ev["data"]["enable"] is True and ev["data"]["message"] == ""

            reply = await host.request("changeAllVideoEnable", enable=False)
            assert reply["code"] == 200
            for c in (a1, a2):
                await c.wait_event("onChangeVideoEnable", lambda e: e["data"]["self"] is False and e["data"]["enable"] is False)
            assert "onChangeVideoEnable" not in host.events
            r = svc.server.rooms[ROOM]
            assert not r.participants["a2"].video_enable

            assert (await host.request("changeAudioEnable", sessionId="ghost", enable=True))["code"] == 404
            assert (await host.request("changeAudioEnable", sessionId="a1", enable="yes"))["code"] == 400

    run(body())


def test_layout_lock_live_and_rename():
    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            reply = await host.request("changeLayout", layoutType=1)
            assert reply["code"] == 200 and reply["data"]["currentLayout"] == 1
            ev = await att.wait_event("onChangeLayout")
            assert ev["code"] == 200 and ev["data"]["currentLayout"] == 1
            assert "onChangeLayout" not in host.events
            for bad in ("1", 7, True, None):
                assert (await host.request("changeLayout", layoutType=bad))["code"] == 400

            assert (await host.request("lockLayout", isLock=True))["code"] == 200
            ev = await att.wait_event("onLockLayout")
            assert ev["code"] == 200 and ev["data"]["isLock"] is True

            assert (await host.request("startLive"))["code"] == 200
            for c in (host, att):
                assert (await c.wait_event("onStartLive"))["code"] == 200
            assert (await host.request("stopLive"))["code"] == 200
            await att.wait_event("onStopLive")
            assert svc.store.calls[:2] == [("set_live", ROOM, True), ("set_live", ROOM, False)]

            assert (await host.request("changeName", sessionId="a1", newName="改名"))["code"] == 200
            ev = await att.wait_event("onChangeName")
            assert ev["code"] == 200 and ev["data"]["newName"] == "改名"
            await host.wait_event("onLocations", lambda e: any(x["nickName"] == "改名" for x in e["data"]))
            assert ("rename", ROOM, "a1", "改名") in svc.store.calls
            for bad in ("  ", "名" * 65, 5, None):
                assert (await host.request("changeName", sessionId="a1", newName=bad))["code"] == 400
            assert (await host.request("changeName", sessionId="a1", newName=" 名" * 32))["code"] == 200

            reply = await host.request("changeUserToFirst", sessionId="a1")
            assert reply["code"] == 200
            locs = await host.wait_event("onLocations", lambda e: e["data"] and e["data"][0]["sessionId"] == "a1")
            main, side = locs["data"][0]["location"], locs["data"][1]["location"]
            assert main["w"] > side["w"]

    run(body())


def test_live_room_is_reported_in_the_join_answer():
    async def body():
        async with room(HOST) as (svc, (host,)):
            await host.request("startLive")
            store_room = svc.store.rooms[ROOM]
            assert store_room["liveStatus"] == 1
            await host.sio.disconnect()
            again = ServiceClient(svc.url, ROOM, "h1")
            await again.connect()
            join = await again.wait_event("onJoinRoom")
            assert join["data"]["state"] == 1
            await again.close()

    run(body())


def test_kick_and_shutdown():
    async def body():
        async with room(HOST, ATTENDEE, ATTENDEE2) as (svc, (host, a1, a2)):
            reply = await host.request("kickoff", sessionId="a1")
            assert reply["code"] == 200
            ev = await a1.wait_event("onKick")
            assert ev["code"] == 200 and ev["message"]
            await host.wait_event("onLocations", lambda e: {x["sessionId"] for x in e["data"]} == {"h1", "a2"})
            for _ in range(200):
                if not a1.sio.connected:
                    break
                await asyncio.sleep(0.05)
            assert not a1.sio.connected
            back = ServiceClient(svc.url, ROOM, "a1")
            await back.connect()
            join = await back.wait_event("onJoinRoom")
            assert join["code"] == 403
            await back.close()

            assert (await host.request("roomShutdown"))["code"] == 200
            ev = await a2.wait_event("onRoomShutdown")
            assert ev["code"] == 200 and ev["message"] == "当前房间已关闭"
            assert ("end_room", ROOM) in svc.store.calls
            late = ServiceClient(svc.url, ROOM, "a2")
            await late.connect()
            join = await late.wait_event("onJoinRoom")
            assert join["code"] == 403 and join["message"] == "当前房间已关闭"
            assert (await late.request("changeAudioEnable", enable=True))["code"] == 401
            await late.close()

    run(body())


def test_leave_removes_the_participant():
    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            assert (await att.request("leaveRoom"))["code"] == 200
            await host.wait_event("onLocations", lambda e: [x["sessionId"] for x in e["data"]] == ["h1"])
            assert (await att.request("changeAudioEnable", enable=True))["code"] == 401

    run(body())


def test_malformed_and_unknown_requests():
    async def body():
        async with room(HOST) as (svc, (host,)):
            assert (await host.sio.call("request", "text", timeout=5))["code"] == 400
            assert (await host.sio.call("request", [1, 2], timeout=5))["code"] == 400
            assert (await host.request("noSuchRequest"))["code"] == 404
            assert (await host.request("WEBRTC_SEND_CONNECT", dtlsParameters={"role": "server", "fingerprints": []}))["code"] == 400
            assert (await host.request("WEBRTC_SEND_CONNECT", dtlsParameters="x"))["code"] == 400
            assert (await host.request("WEBRTC_RECV_VIDEO", rtpCapabilities={"codecs": []}))["code"] == 400
            assert (await host.request("WEBRTC_SEND_PRODUCE", produceParameters={"kind": "video", "rtpParameters": {}}))["code"] == 400
            assert (await host.request("WEBRTC_RECV_SCR_RECONNECT"))["code"] == 404
            assert (await host.request("WEBRTC_SEND_START", enableAudio=True))["code"] == 400

    run(body())


def test_ice_restart_answers_new_credentials_for_connected_transports_only():
    """A transport the client never connected is not one it uses (after a restart of the
    service, those of the new join answer): its restart is refused, as a router refuses one
    for a transport it does not have."""
    async def body():
        async with room(HOST) as (svc, (host,)):
            join = host.events["onJoinRoom"][0]["data"]
            screen = (await host.request("WEBRTC_SCRN_START"))["data"]
            cases = (("WEBRTC_SEND_RECONNECT", "WEBRTC_SEND_CONNECT", join["sendTransportInfo"]),
                     ("WEBRTC_RECV_RECONNECT", "WEBRTC_RECV_CONNECT", join["recvTransportInfo"]),
                     ("WEBRTC_RECV_SCR_RECONNECT", "WEBRTC_SCRN_CONNECT", screen))
            clients = []
            try:
                for restart, connect, info in cases:
                    refused = await host.request(restart)
                    assert refused["code"] == 404 and refused["message"] == "媒体通道不存在", restart
                    t = ClientTransport(info)
                    clients.append(t)
                    await t.setup()
                    assert (await host.request(connect, dtlsParameters=t.dtls_parameters()))["code"] == 200
                    reply = await host.request(restart)
                    assert reply["code"] == 200, restart
                    ice = reply["data"]["iceParameters"]
                    assert ice["usernameFragment"] != info["iceParameters"]["usernameFragment"]
                    assert ice["password"] != info["iceParameters"]["password"]
            finally:
                for t in clients:
                    await t.close()

    run(body())


# --- admin controls ------------------------------------------------------------------

ANSWERS = [
    ({"mode": "code", "code": 500, "message": "服务器错误"}, {"code": 500, "message": "服务器错误"}),
    ({"mode": "nocode", "message": "没有代码"}, {"message": "没有代码", "data": {}}),
    ({"mode": "json"}, "json-object"),
    ({"mode": "json-array", "body": [{"a": 1}]}, json.dumps([{"a": 1}])),
    ({"mode": "number", "body": 7}, 7),
]


@pytest.mark.parametrize("override,expected", ANSWERS, ids=[a[0]["mode"] for a in ANSWERS])
def test_admin_chosen_answer_applies_to_the_next_request_only(override, expected):
    async def body():
        async with room(HOST) as (svc, (host,)):
            status, _ = await admin_post(svc, "answer", dict(override, type="changeLayout"))
            assert status == 200
            got = await host.sio.call("request", {"type": "changeLayout", "layoutType": 2}, timeout=5)
            if expected == "json-object":
                assert isinstance(got, str) and json.loads(got)["code"] == 200
            else:
                assert got == expected
            processed = svc.server.rooms[ROOM].layout == 2
            assert processed == (override["mode"] not in ("code", "nocode"))
            again = await host.request("changeLayout", layoutType=1)
            assert again["code"] == 200

    run(body())


def test_admin_no_acknowledgement_push_drop_and_request_log():
    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            await admin_post(svc, "answer", {"type": "startLive", "mode": "noack"})
            with pytest.raises(socketio.exceptions.TimeoutError):
                await host.sio.call("request", {"type": "startLive"}, timeout=0.5)

            status, reply = await admin_post(svc, "push", {"room": ROOM, "user": "a1", "event": "onProducerScoreChange", "data": {"code": 200, "data": {"score": 3}}})
            assert status == 200 and reply["data"]["sent"] == 1
            ev = await att.wait_event("onProducerScoreChange")
            assert ev["data"]["score"] == 3
            await admin_post(svc, "push", {"room": ROOM, "event": "LOG", "data": "hello"})
            assert await host.wait_event("LOG") == "hello"

            status, items = await admin_get(svc, "requests?room=" + ROOM)
            assert status == 200
            items["data"] = [i for i in items["data"] if i["type"] != "WEBRTC_SEND_START"]
            assert [i["type"] for i in items["data"]] == ["startLive"]
            assert items["data"][0]["request"] == {"type": "startLive"} and items["data"][0]["userId"] == "h1"

            status, _ = await admin_post(svc, "drop", {"room": ROOM, "user": "a1"})
            assert status == 200
            for _ in range(200):
                if not att.sio.connected:
                    break
                await asyncio.sleep(0.05)
            assert not att.sio.connected
            # the seat is kept for the returning client
            assert "a1" in svc.server.rooms[ROOM].participants
            assert (await admin_post(svc, "drop", {"room": ROOM, "user": "a1"}))[0] == 404

    run(body())


DELAYS = [
    # hold: what waits; acted_before_ack: the layout has changed while the ack is still held
    ("ack", True),
    ("handle", False),
]


@pytest.mark.parametrize("hold,acted_before_ack", DELAYS, ids=[d[0] for d in DELAYS])
def test_admin_delay_holds_the_ack_or_the_handling_and_the_clients_other_requests_go_on(hold, acted_before_ack):
    async def body():
        async with room(HOST) as (svc, (host,)):
            status, _ = await admin_post(svc, "answer", {"type": "changeLayout", "mode": "delay", "seconds": 1.5,
                                                         "hold": hold, "room": ROOM})
            assert status == 200
            loop = asyncio.get_running_loop()
            sent = loop.time()
            late = asyncio.ensure_future(host.request("changeLayout", layoutType=2))
            # a request sent after the held one is answered while it waits
            assert (await host.request("changeName", newName="改名", sessionId="h1"))["code"] == 200
            assert not late.done()
            _, delays = await admin_get(svc, "delays")
            assert delays["data"]["waiting"] == 1
            assert (svc.server.rooms[ROOM].layout == 2) == acted_before_ack
            assert (await late)["code"] == 200
            assert loop.time() - sent >= 1.4
            assert svc.server.rooms[ROOM].layout == 2
            _, delays = await admin_get(svc, "delays")
            assert delays["data"] == {"waiting": 0, "done": [
                {"type": "changeLayout", "room": ROOM, "hold": hold, "seconds": 1.5}]}
            # once: the next one is answered at once
            sent = loop.time()
            assert (await host.request("changeLayout", layoutType=1))["code"] == 200
            assert loop.time() - sent < 1.0

    run(body())


def test_admin_delay_checks_its_arguments_is_cleared_and_ends_with_its_client():
    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            for bad in ({"seconds": -1}, {"seconds": 121}, {"seconds": True}, {"seconds": 1, "hold": "both"}, {}):
                status, _ = await admin_post(svc, "answer", dict(bad, type="changeLayout", mode="delay"))
                assert status == 400, bad
            await admin_post(svc, "answer", {"type": "changeLayout", "mode": "delay", "seconds": 30})
            await admin_post(svc, "answer/clear", {})
            assert (await host.request("changeLayout", layoutType=2))["code"] == 200

            # a client that leaves while its request is held: the request is not acted on
            await admin_post(svc, "answer", {"type": "changeName", "mode": "delay", "seconds": 30, "hold": "handle"})
            held = asyncio.ensure_future(att.sio.call("request", {"type": "changeName", "newName": "走了",
                                                                  "sessionId": "a1"}, timeout=30))
            for _ in range(200):
                if (await admin_get(svc, "delays"))[1]["data"]["waiting"] == 1:
                    break
                await asyncio.sleep(0.05)
            await att.sio.disconnect()
            for _ in range(200):
                if (await admin_get(svc, "delays"))[1]["data"]["waiting"] == 0:
                    break
                await asyncio.sleep(0.05)
            assert (await admin_get(svc, "delays"))[1]["data"]["waiting"] == 0
            held.cancel()
            with contextlib.suppress(asyncio.CancelledError, Exception):
                await held
            assert svc.server.rooms[ROOM].participants["a1"].nick_name == "观众甲"

    run(body())


def test_admin_controls_absent_without_admin_flag():
    async def body():
        async with room(HOST, admin=False) as (svc, (host,)):
            status, _ = await admin_post(svc, "push", {"room": ROOM, "event": "LOG"})
            assert status in (404, 405)

    run(body())


def test_a_seat_without_socket_is_freed_after_the_grace_time(monkeypatch):
    from localservice.signaling import server as server_module

    # Long enough that the seat is surely still held at the first check, on a loaded machine too.
    monkeypatch.setattr(server_module, "RECONNECT_GRACE", 2.0)

    async def body():
        async with room(HOST, ATTENDEE) as (svc, (host, att)):
            n = len(host.events.get("onLocations", []))
            await att.sio.disconnect()
            await asyncio.sleep(0.1)
            assert "a1" in svc.server.rooms[ROOM].participants
            await host.wait_event("onLocations", lambda e: [x["sessionId"] for x in e["data"]] == ["h1"], start=n)
            assert "a1" not in svc.server.rooms[ROOM].participants
            back = ServiceClient(svc.url, ROOM, "a1")
            await back.connect()
            assert (await back.wait_event("onJoinRoom"))["data"]["reconnect"] is False
            await back.close()

    run(body())


def test_rejoins_keep_one_unused_transport_per_direction():
    async def body():
        async with room(HOST) as (svc, (host,)):
            join = host.events["onJoinRoom"][0]["data"]
            t = ClientTransport(join["sendTransportInfo"])
            await t.setup()
            assert (await host.request("WEBRTC_SEND_CONNECT", dtlsParameters=t.dtls_parameters()))["code"] == 200
            for _ in range(3):
                await host.sio.disconnect()
                host = ServiceClient(svc.url, ROOM, "h1")
                await host.connect()
                assert (await host.wait_event("onJoinRoom"))["data"]["reconnect"] is True
            peer = svc.server.rooms[ROOM].media.peers["h1"]
            send = [x for x in peer.transports["send"] if not x.closed]
            recv = [x for x in peer.transports["recv"] if not x.closed]
            # the connected send transport stays for an ICE restart, beside the newest offer
            assert len(send) == 2 and send[0].id == join["sendTransportInfo"]["id"]
            assert len(recv) == 1
            reply = await host.request("WEBRTC_SEND_RECONNECT")
            assert reply["code"] == 200
            assert send[0].ice_parameters()["password"] == reply["data"]["iceParameters"]["password"]
            await t.close()
            await host.close()

    run(body())


@pytest.mark.parametrize("mode,comes_back", [("abort", True), ("namespace", False), ("close", None)])
def test_admin_drop_modes(mode, comes_back):
    async def body():
        store = FakeStore()
        store.add(ROOM, "h1", "主持人", "anchor")
        async with serve(store) as svc:
            sio = socketio.AsyncClient(reconnection=True, reconnection_delay=0.1, reconnection_delay_max=0.2)
            joins, gone = [], asyncio.Event()
            sio.on("onJoinRoom", lambda d: joins.append(d["data"]["reconnect"]))
            sio.on("disconnect", gone.set)
            await sio.connect(svc.url + "?roomid=%s&userid=h1" % ROOM, transports=["websocket"], socketio_path="server")
            for _ in range(200):
                if joins:
                    break
                await asyncio.sleep(0.05)
            status, reply = await admin_post(svc, "drop", {"room": ROOM, "user": "h1", "mode": mode})
            assert status == 200 and reply["data"]["mode"] == mode
            await asyncio.wait_for(gone.wait(), 5)
            if comes_back:
                # a loaded machine may take a while to come back
                for _ in range(400):
                    if len(joins) > 1:
                        break
                    await asyncio.sleep(0.05)
                assert joins == [False, True]
            elif comes_back is not None:
                # nothing comes back: once the connection is wholly closed, no attempt to join
                # again is on its way (the client schedules one the moment its connection
                # drops, when it is to come back)
                for _ in range(400):
                    if sio.eio.state == "disconnected":
                        break
                    await asyncio.sleep(0.05)
                assert sio.eio.state == "disconnected"
                assert sio._reconnect_task is None
                assert joins == [False]
            assert "h1" in svc.server.rooms[ROOM].participants
            await sio.disconnect()
            assert (await admin_post(svc, "drop", {"room": ROOM, "user": "h1", "mode": "bogus"}))[0] in (400, 404)

    run(body())


def test_last_locations_match_the_composite_after_concurrent_changes():
    async def body():
        async with room(HOST, ATTENDEE, ATTENDEE2) as (svc, (host, a1, a2)):
            calls = []
            for i in range(12):
                calls.append(host.request("changeLayout", layoutType=i % 3))
                calls.append(a1.request("changeVideoEnable", enable=bool(i % 2)))
                calls.append(a2.request("changeName", newName="名字%d" % i))
                calls.append(host.request("changeUserToFirst", sessionId=("a1", "a2", "h1")[i % 3]))
            replies = await asyncio.gather(*calls)
            assert all(r["code"] == 200 for r in replies)
            tiles = {t.key: t.normalised() for t in svc.server.rooms[ROOM].media.compositor.tiles}

            def last_locations(c):
                return {x["sessionId"]: x["location"] for x in c.events["onLocations"][-1]["data"]}

            # the last change's report reaches everyone (the loop hands them out in turn)
            for _ in range(200):
                if all(last_locations(c) == tiles for c in (host, a1, a2)):
                    break
                await asyncio.sleep(0.05)
            for c in (host, a1, a2):
                last = c.events["onLocations"][-1]["data"]
                assert {x["sessionId"]: x["location"] for x in last} == tiles
                assert {x["sessionId"]: x["nickName"] for x in last}["a2"] == "名字11"

    run(body())
