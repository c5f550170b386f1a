"""State in the state folder: what one run of the service made is there for the next one
(accounts, tokens, rooms, chat history, join grants, seats within their grace, room state),
the seed goes into an empty database only, and a killed process loses nothing it answered."""
import asyncio
import json
import sqlite3

import aiohttp
import pytest

from localservice import usersig
from localservice.media.testclient import ClientTransport, ServiceClient
from localservice.config import DEFAULT_SEED
from localservice.store import DB_NAME, GRANT_IDLE_S, SCHEMA, SCHEMA_VERSION, Store, StateError, load_seed_file
from servicekit import APP_ID, DEMO, KEY, ROOM, ServiceProcess, aiotest, service

NEW = {"mobile": "13912340001", "password": "secret-1", "nickName": "新用户", "companyName": "", "code": ""}


async def join(svc, room_id, pwd, nick, token=None):
    r = await svc.api("anchor/login", {"roomId": room_id, "pwd": pwd, "nickName": nick}, token)
    assert r["code"] == 200, r
    return r["data"]["userId"]


async def seated(base, room_id, user_id, start=True):
    """A participant connected to the signalling server; returns (client, its join answer)."""
    c = ServiceClient(base, str(room_id), user_id)
    await c.connect()
    answer = await c.wait_event("onJoinRoom")
    if start and answer["code"] == 200:
        assert (await c.request("WEBRTC_SEND_START", enableAudio=True, enableVideo=False))["code"] == 200
    return c, answer


@aiotest
async def test_rest_state_outlives_the_service_and_the_seed_loads_once(tmp_path):
    async with service(state_dir=str(tmp_path)) as svc:
        reg = await svc.api("user/register", NEW)
        assert reg["code"] == 200
        token = reg["data"]["token"]
        assert (await svc.api("user/updateInfo", {"nickName": "改过的名字"}, token))["code"] == 200
        made = await svc.api("room/createRoom", {"name": "留下的会议", "beginTime": 4102444800000,
                                                  "endTime": 4102448400000}, token)
        assert made["code"] == 200
        room = made["data"]
        grant = await join(svc, room["id"], room["assistantPwd"], "来宾")
        for i in range(3):
            assert svc.store.add_chat(room["id"], {"type": "1", "content": "第%d句" % i, "nickName": "来宾"})
        seeded = await svc.api("room/getRoomInfo", {"roomId": 100002}, await svc.login())
        assert (tmp_path / DB_NAME).exists()

    async with service(state_dir=str(tmp_path)) as svc:
        # The token of the last run still opens the account, with its change.
        info = await svc.api("user/getInfo", token=token)
        assert info["code"] == 200 and info["data"]["nickName"] == "改过的名字"
        assert (await svc.api("user/login", {"userName": NEW["mobile"], "password": NEW["password"]}))["code"] == 200
        assert (await svc.api("room/getRoomInfo", {"roomId": room["id"]}, token))["data"]["name"] == "留下的会议"
        assert svc.store.participant(room["id"], grant)["nickName"] == "来宾"
        chat = await svc.api("anchor/getChatMessage", {"roomId": room["id"], "page": 0})
        assert [e["content"] for e in chat["data"]] == ["第0句", "第1句", "第2句"]
        # The seed did not load again: its rooms are the ones of the first run, none twice,
        # and new numbers go on from where they were.
        demo = await svc.login()
        again = await svc.api("room/getRoomInfo", {"roomId": 100002}, demo)
        assert again["data"]["beginTime"] == seeded["data"]["beginTime"]
        history = await svc.api("room/getRoomList", {"status": [2], "page": 0, "pageSize": 100}, demo)
        assert history["data"]["total"] == 23
        other = await svc.api("user/register", dict(NEW, mobile="13912340002"))
        assert int(other["data"]["userId"]) > int(reg["data"]["userId"])


def test_secrets_are_not_in_the_database(tmp_path):
    async def body():
        async with service(state_dir=str(tmp_path)) as svc:
            token = (await svc.api("user/register", NEW))["data"]["token"]
        return token

    token = asyncio.run(body())
    raw = b"".join(p.read_bytes() for p in tmp_path.iterdir())
    for secret in (token, NEW["password"], DEMO["password"]):
        assert secret.encode() not in raw


def test_a_join_grant_lasts_while_it_is_used_and_is_deleted_a_day_after_its_last_use():
    now = [1_700_000_000_000]
    store = Store(clock=lambda: now[0])
    store.seed_once(load_seed_file(DEFAULT_SEED))
    room = store.get_room(ROOM["id"])
    day = GRANT_IDLE_S * 1000
    kept = store.join(room, "assistant", "常来")["userId"]
    idle = store.join(room, "assistant", "一次")["userId"]
    for _ in range(3):  # a signalling connection now and then keeps it
        now[0] += day - 1000
        assert store.participant(ROOM["id"], kept)["nickName"] == "常来"
    assert store.participant(ROOM["id"], idle) is None
    assert store.participant(ROOM["id"], idle) is None
    now[0] += day + 1000
    store.join(room, "assistant", "新来")  # a join clears out the grants gone unused
    rows = [r["user_id"] for r in store.db.execute("SELECT user_id FROM grants")]
    assert kept not in rows and idle not in rows and len(rows) == 1
    store.close()


def test_a_database_of_the_first_schema_is_brought_up_to_date(tmp_path):
    path = str(tmp_path / DB_NAME)
    db = sqlite3.connect(path)
    # The first schema: grants without the time of their last use.
    db.executescript(SCHEMA.replace(", used INTEGER NOT NULL", ""))
    db.execute("INSERT INTO meta VALUES ('next_user', '20001'), ('next_room', '300001')")
    db.execute("INSERT INTO grants VALUES (100001, 'u-old', '老的', 'assistant', '')")
    db.execute("PRAGMA user_version=1")
    db.commit()
    db.close()
    store = Store(path)
    assert store.db.execute("PRAGMA user_version").fetchone()[0] == SCHEMA_VERSION
    assert store.participant(100001, "u-old")["nickName"] == "老的"  # counted as used from the upgrade
    store.close()


def test_a_state_folder_serves_one_service_and_only_its_own_schema(tmp_path):
    path = str(tmp_path / DB_NAME)
    first = Store(path)
    with pytest.raises(StateError, match="another service"):
        Store(path)
    first.close()
    Store(path).close()
    other = str(tmp_path / "other.sqlite3")
    db = sqlite3.connect(other)
    db.execute("PRAGMA user_version=99")
    db.close()
    with pytest.raises(StateError, match="schema version 99"):
        Store(other)


@aiotest
async def test_seats_and_room_state_outlive_the_service(tmp_path):
    now = [1_700_000_000_000]
    clock = lambda: now[0]  # noqa: E731
    async with service(state_dir=str(tmp_path), clock=clock) as svc:
        host_id = await join(svc, ROOM["id"], ROOM["anchorPwd"], "主持人")
        guest_id = await join(svc, ROOM["id"], ROOM["assistantPwd"], "来宾")
        late_id = await join(svc, ROOM["id"], ROOM["assistantPwd"], "迟到的人")
        kicked_id = await join(svc, ROOM["id"], ROOM["assistantPwd"], "被移出的人")
        host, _ = await seated(svc.base, ROOM["id"], host_id)
        guest, _ = await seated(svc.base, ROOM["id"], guest_id)
        kicked, _ = await seated(svc.base, ROOM["id"], kicked_id)
        assert (await host.request("changeLayout", layoutType=1))["code"] == 200
        assert (await host.request("kickoff", sessionId=kicked_id))["code"] == 200
        assert (await guest.request("changeName", newName="来宾改名"))["code"] == 200
        await guest.close()  # the guest's socket goes now; the host's stays up to the end
        now[0] += 10_000
        for c in (host, kicked):
            await c.close()

    # 15 s after the guest left, 5 s after the service stopped: both seats are still held.
    now[0] += 5_000
    async with service(state_dir=str(tmp_path), clock=clock) as svc:
        host, answer = await seated(svc.base, ROOM["id"], host_id)
        assert answer["code"] == 200 and answer["data"]["reconnect"] is True
        assert answer["data"]["currentLayout"] == 1
        guest, answer = await seated(svc.base, ROOM["id"], guest_id)
        assert answer["data"]["reconnect"] is True and answer["data"]["nickName"] == "来宾改名"
        # A grant that never connected is still a grant; a kicked user id stays out.
        late, answer = await seated(svc.base, ROOM["id"], late_id)
        assert answer["code"] == 200 and answer["data"]["reconnect"] is False
        kicked, answer = await seated(svc.base, ROOM["id"], kicked_id, start=False)
        assert answer["code"] == 403
        await guest.close()
        for c in (host, late, kicked):
            await c.close()

    # The guest went 31 s before: its seat is gone, its grant stays.
    now[0] += 31_000
    async with service(state_dir=str(tmp_path), clock=clock) as svc:
        guest, answer = await seated(svc.base, ROOM["id"], guest_id)
        assert answer["code"] == 200 and answer["data"]["reconnect"] is False
        await guest.close()


@aiotest
async def test_a_restarted_service_keeps_the_seat_but_not_the_transports(tmp_path):
    """Its ICE restarts of the transports from before are refused, as a router has no such
    transport: the client builds its media anew at once instead of restarting into nothing."""
    async with service(state_dir=str(tmp_path)) as svc:
        host_id = await join(svc, ROOM["id"], ROOM["anchorPwd"], "主持人")
        host, answer = await seated(svc.base, ROOM["id"], host_id)
        kept = ClientTransport(answer["data"]["sendTransportInfo"])
        await kept.setup()
        assert (await host.request("WEBRTC_SEND_CONNECT", dtlsParameters=kept.dtls_parameters()))["code"] == 200
        assert (await host.request("WEBRTC_SEND_RECONNECT"))["code"] == 200
        await host.close()
    try:
        async with service(state_dir=str(tmp_path)) as svc:
            host, answer = await seated(svc.base, ROOM["id"], host_id, start=False)
            assert answer["code"] == 200 and answer["data"]["reconnect"] is True
            for restart in ("WEBRTC_SEND_RECONNECT", "WEBRTC_RECV_RECONNECT"):
                assert (await host.request(restart))["code"] == 404, restart
            # The transports of the new answer are there for the rebuild.
            fresh = ClientTransport(answer["data"]["sendTransportInfo"])
            await fresh.setup()
            assert (await host.request("WEBRTC_SEND_CONNECT", dtlsParameters=fresh.dtls_parameters()))["code"] == 200
            assert (await host.request("WEBRTC_SEND_RECONNECT"))["code"] == 200
            await fresh.close()
            await host.close()
    finally:
        await kept.close()


async def im_chat_line(port, room_id, text):
    """The road a chat line takes: IM login, the room's group, a group message."""
    async with aiohttp.ClientSession() as s:
        async with s.ws_connect("ws://127.0.0.1:%d/im" % port) as ws:
            n = 0
            for op, kw in (("login", {"identifier": "im-host", "userSig": usersig.make(KEY, APP_ID, "im-host", 600)}),
                           ("createGroup", {"groupId": str(room_id), "type": "AVChatRoom"}),
                           ("joinGroup", {"groupId": str(room_id)}),
                           ("sendGroupMessage", {"groupId": str(room_id), "elems": [{"type": "text", "text": json.dumps(
                               {"type": "1", "content": text, "nickName": "主持人", "role": "anchor",
                                "userId": "im-host", "avatar": ""})}]})):
                n += 1
                await ws.send_json(dict(kw, id=n, op=op))
                reply = await ws.receive_json(timeout=5)
                assert reply["code"] == 0, reply


def test_a_killed_service_comes_back_with_its_state_on_its_port(tmp_path):
    with ServiceProcess(tmp_path) as proc:
        port = proc.port
        reg = proc.call("user/register", NEW)
        token = reg["data"]["token"]
        room = proc.call("room/createRoom", {"name": "崩溃前的会议", "beginTime": 4102444800000,
                                             "endTime": 4102448400000}, token)["data"]
        grant = proc.call("anchor/login", {"roomId": room["id"], "pwd": room["anchorPwd"], "nickName": "主持人"})
        user_id = grant["data"]["userId"]

        async def before():
            c, answer = await seated(proc.base, room["id"], user_id)
            assert answer["data"]["reconnect"] is False
            await im_chat_line(port, room["id"], "崩溃前的一句")
            return c

        loop = asyncio.new_event_loop()
        try:
            client = loop.run_until_complete(asyncio.wait_for(before(), 20))
            proc.restart()  # SIGKILL while the participant is connected, then the same port again
            assert proc.port == port

            async def after():
                c, answer = await seated(proc.base, room["id"], user_id)
                assert answer["code"] == 200 and answer["data"]["reconnect"] is True
                await c.close()

            loop.run_until_complete(asyncio.wait_for(after(), 20))

            async def close_dead(c):
                await c.close()
                if c.sio.eio.http is not None:  # its server went without a goodbye
                    await c.sio.eio.http.close()

            loop.run_until_complete(close_dead(client))
        finally:
            loop.close()
        assert proc.call("user/getInfo", token=token)["data"]["mobile"] == NEW["mobile"]
        assert proc.call("room/getRoomInfo", {"roomId": room["id"]}, token)["data"]["name"] == "崩溃前的会议"
        chat = proc.call("anchor/getChatMessage", {"roomId": room["id"], "page": 0})
        assert [e["content"] for e in chat["data"]] == ["崩溃前的一句"]
