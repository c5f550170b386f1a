"""REST side of the local service: accounts, tokens, room joins, rooms, chat history, log
upload, store lookup, pages, bad input and the scripted faults."""
import json
import time

import pytest

from servicekit import DEMO, OTHER, OTHERS_ROOM, ROOM, aiotest, service


@pytest.mark.parametrize("body,code", [
    ({"userName": DEMO["mobile"], "password": DEMO["password"]}, 200),
    ({"userName": DEMO["mobile"], "password": "wrong-password"}, 1001),
    ({"userName": "13899999999", "password": DEMO["password"]}, 1001),
    ({"userName": DEMO["mobile"]}, 400),
    ({"userName": "", "password": ""}, 1001),
    ({"userName": ["x"], "password": "y"}, 400),
])
@aiotest
async def test_password_login(body, code):
    async with service() as svc:
        r = await svc.api("user/login", body)
        assert r["code"] == code, r
        if code == 200:
            assert r["data"]["mobile"] == DEMO["mobile"] and len(r["data"]["token"]) >= 32
        else:
            assert r["message"] and r["data"] == {}


@aiotest
async def test_token_is_checked_and_opens_own_info():
    async with service() as svc:
        assert (await svc.api("user/getInfo"))["code"] == 401
        assert (await svc.api("user/getInfo", token="made-up"))["code"] == 401
        token = await svc.login()
        info = (await svc.api("user/getInfo", token=token))["data"]
        assert info["userId"] == DEMO["userId"] and info["mobile"] == DEMO["mobile"]
        assert info["nickName"] and info["avatar"].startswith(svc.base + "avatar/")
        status, png, headers = await svc.get(info["avatar"][len(svc.base):])
        assert status == 200 and png.startswith(b"\x89PNG") and headers["Content-Type"] == "image/png"
        # Each login has its own token; the other account's token shows the other account.
        other = await svc.login(OTHER)
        assert (await svc.api("user/getInfo", token=other))["data"]["userId"] == OTHER["userId"]
        assert (await svc.api("user/getInfo", token=token))["data"]["userId"] == DEMO["userId"]


@aiotest
async def test_a_token_expires_after_its_lifetime_and_a_new_login_gets_a_fresh_one():
    now = [int(time.time() * 1000)]
    async with service(clock=lambda: now[0], token_lifetime_s=3600) as svc:
        token = await svc.login()
        now[0] += 3599 * 1000
        assert (await svc.api("user/getInfo", token=token))["code"] == 200
        now[0] += 2 * 1000
        r = await svc.api("user/getInfo", token=token)
        assert (r["code"], r["message"], r["data"]) == (401, "登录已失效，请重新登录", {})
        # Without a token it is the other refusal; an expired token still joins rooms, as a guest.
        assert (await svc.api("user/getInfo"))["message"] == "请先登录"
        join = await svc.api("anchor/login", {"roomId": ROOM["id"], "pwd": ROOM["assistantPwd"], "nickName": "n"},
                             token)
        assert join["code"] == 200
        assert svc.store.participant(ROOM["id"], join["data"]["userId"])["accountId"] == ""
        fresh = await svc.login()
        assert (await svc.api("user/getInfo", token=fresh))["code"] == 200
        # The expired token is gone from the database, not only refused.
        assert svc.store.db.execute("SELECT COUNT(*) FROM tokens").fetchone()[0] == 1


@pytest.mark.parametrize("pwd_key,role", [("anchorPwd", "anchor"), ("assistantPwd", "assistant"),
                                          ("adminPwd", "admin")])
@aiotest
async def test_join_role_follows_password(pwd_key, role):
    async with service() as svc:
        nick = 'A "quoted" \\ name'
        r = await svc.api("anchor/login", {"roomId": str(ROOM["id"]), "pwd": ROOM[pwd_key], "nickName": nick,
                                           "device": "mac", "version": "1.0.0"})
        assert r["code"] == 200, r
        d = r["data"]
        assert d["role"] == role and d["roomId"] == ROOM["id"]
        assert d["mediaUrl"] == "ws://127.0.0.1:%d" % svc.server.port
        assert d["resolution"] and d["status"] == 0 and d["isTest"] is False
        assert d["assistantPwd"] == ROOM["assistantPwd"] and "roomId=%d" % ROOM["id"] in d["inviteUrl"]
        # Only host and administrator learn the passwords that give more rights.
        assert ("anchorPwd" in d) == (role != "assistant") and ("adminPwd" in d) == (role != "assistant")
        p = svc.store.participant(str(ROOM["id"]), d["userId"])
        assert p == {"userId": d["userId"], "roomId": str(ROOM["id"]), "nickName": nick, "role": role,
                     "isAnchor": role == "anchor", "isAdmin": role == "admin", "accountId": ""}
        assert svc.store.participant(str(OTHERS_ROOM), d["userId"]) is None


@pytest.mark.parametrize("body,code", [
    ({"roomId": "999999", "pwd": "123456", "nickName": "x"}, 1101),
    ({"roomId": ROOM["id"], "pwd": "000000", "nickName": "x"}, 1102),
    ({"roomId": ROOM["id"], "pwd": "", "nickName": "x"}, 1102),
    ({"roomId": ROOM["id"], "pwd": ROOM["anchorPwd"], "nickName": "  "}, 400),
    ({"roomId": "12ab", "pwd": ROOM["anchorPwd"], "nickName": "x"}, 400),
    ({"roomId": {"id": 1}, "pwd": ROOM["anchorPwd"], "nickName": "x"}, 400),
    ({"pwd": ROOM["anchorPwd"], "nickName": "x"}, 400),
])
@aiotest
async def test_join_refusals(body, code):
    async with service() as svc:
        r = await svc.api("anchor/login", body)
        assert r["code"] == code and r["message"], r


@aiotest
async def test_join_with_token_links_the_account_and_ended_room_is_closed():
    async with service() as svc:
        token = await svc.login()
        r = await svc.api("anchor/login", {"roomId": ROOM["id"], "pwd": ROOM["anchorPwd"], "nickName": "h"}, token)
        assert svc.store.participant(ROOM["id"], r["data"]["userId"])["accountId"] == DEMO["userId"]
        info = (await svc.api("room/getRoomInfo", {"roomId": str(ROOM["id"])}, token))["data"]
        assert info["status"] == 1
        assert svc.store.set_live(str(ROOM["id"]), True) and svc.store.room(str(ROOM["id"]))["liveStatus"] == 1
        assert svc.store.rename(str(ROOM["id"]), r["data"]["userId"], "新名字")
        assert svc.store.participant(ROOM["id"], r["data"]["userId"])["nickName"] == "新名字"
        assert not svc.store.rename(str(ROOM["id"]), "nobody", "x")
        assert svc.store.end_room(str(ROOM["id"]))
        assert svc.store.room(str(ROOM["id"]))["status"] == 2
        again = await svc.api("anchor/login", {"roomId": ROOM["id"], "pwd": ROOM["anchorPwd"], "nickName": "h"})
        assert again["code"] == 1103
        # A test room is never closed for good.
        test_room = svc.store.get_account(DEMO["userId"])["testRoom"]
        svc.store.end_room(str(test_room))
        pwd = svc.store.get_room(test_room)["anchorPwd"]
        assert (await svc.api("anchor/login", {"roomId": test_room, "pwd": pwd, "nickName": "h"}))["code"] == 200
        assert svc.store.room("nope") is None and not svc.store.end_room("nope")


@aiotest
async def test_code_login_registration_and_password_recovery():
    now = [int(time.time() * 1000)]
    async with service(clock=lambda: now[0]) as svc:
        new_mobile = "13912345678"
        # Code login: the code goes to the console and the admin path, is single-use.
        assert (await svc.api("user/sendVerificationCode", {"mobile": new_mobile, "type": "0"}))["code"] == 1005
        assert (await svc.api("user/sendVerificationCode", {"mobile": "12345", "type": "0"}))["code"] == 400
        assert (await svc.api("user/sendVerificationCode", {"mobile": DEMO["mobile"], "type": "0"}))["code"] == 200
        _, sms = await svc.admin_get("sms?mobile=" + DEMO["mobile"])
        assert "%s: %s" % (DEMO["mobile"], sms["code"]) in svc.console.getvalue()
        wrong = "000000" if sms["code"] != "000000" else "111111"
        assert (await svc.api("user/mobileLogin", {"mobile": DEMO["mobile"], "code": wrong}))["code"] == 1003
        ok = await svc.api("user/mobileLogin", {"mobile": DEMO["mobile"], "code": sms["code"]})
        assert ok["code"] == 200 and ok["data"]["token"]
        assert (await svc.api("user/mobileLogin", {"mobile": DEMO["mobile"], "code": sms["code"]}))["code"] == 1003
        # An expired code is refused with its own message.
        await svc.api("user/sendVerificationCode", {"mobile": DEMO["mobile"], "type": "0"})
        _, sms = await svc.admin_get("sms?mobile=" + DEMO["mobile"])
        now[0] += 301 * 1000
        r = await svc.api("user/mobileLogin", {"mobile": DEMO["mobile"], "code": sms["code"]})
        assert r["code"] == 1003 and "过期" in r["message"]

        # Registration as the form sends it: no code, no company.
        reg = {"mobile": new_mobile, "password": "secret99", "code": "", "companyName": "", "nickName": "新人"}
        r = await svc.api("user/register", reg)
        assert r["code"] == 200 and r["data"]["mobile"] == new_mobile
        info = (await svc.api("user/getInfo", token=r["data"]["token"]))["data"]
        assert info["nickName"] == "新人"
        today = (await svc.api("room/getRoomListToday", token=r["data"]["token"]))["data"]
        assert [x["isTest"] for x in today] == [True]
        assert (await svc.api("user/register", reg))["code"] == 1004
        assert (await svc.api("user/register", dict(reg, mobile="13912345679", password="12345")))["code"] == 400
        assert (await svc.api("user/register", dict(reg, mobile="13912345679", code="123")))["code"] == 1003

        # Recovery: check the code (kept), then set the new password with it (used up).
        await svc.api("user/sendVerificationCode", {"mobile": new_mobile, "type": "0"})
        _, sms = await svc.admin_get("sms?mobile=" + new_mobile)
        chk = await svc.api("user/checkVerificationCode", {"mobile": new_mobile, "code": sms["code"]})
        assert chk["code"] == 200
        fp = {"mobile": new_mobile, "password": "another7", "code": sms["code"]}
        assert (await svc.api("user/findPassword", fp))["code"] == 200
        assert (await svc.api("user/findPassword", fp))["code"] == 1003
        assert (await svc.api("user/login", {"userName": new_mobile, "password": "secret99"}))["code"] == 1001
        assert (await svc.api("user/login", {"userName": new_mobile, "password": "another7"}))["code"] == 200


@aiotest
async def test_room_creation_editing_and_lists():
    async with service() as svc:
        token, other = await svc.login(), await svc.login(OTHER)
        begin = int(time.time() * 1000)
        body = {"name": "新会议", "beginTime": str(begin), "endTime": str(begin + 3600000), "openPlayBack": "1"}
        r = await svc.api("room/createRoom", body, token)
        assert r["code"] == 200
        rid = r["data"]["id"]
        assert len({r["data"][k] for k in ("anchorPwd", "assistantPwd", "adminPwd")}) == 3
        for bad_body in (dict(body, name=""), dict(body, endTime=str(begin - 1)), dict(body, beginTime="soon")):
            assert (await svc.api("room/createRoom", bad_body, token))["code"] == 400
        assert (await svc.api("room/createRoom", body))["code"] == 401

        info = (await svc.api("room/getRoomInfo", {"roomId": str(rid)}, token))["data"]
        assert info["name"] == "新会议" and info["openPlayBack"] is True and info["status"] == 0
        assert (await svc.api("room/getRoomInfo", {"roomId": str(rid)}, other))["code"] == 403
        assert (await svc.api("room/getRoomInfo", {"roomId": "1"}, token))["code"] == 1101

        edit = dict(body, roomId=str(rid), name="改过的会议", openPlayBack="0")
        assert (await svc.api("room/updateRoom", edit, other))["code"] == 403
        assert (await svc.api("room/updateRoom", edit, token))["code"] == 200
        info = (await svc.api("room/getRoomInfo", {"roomId": str(rid)}, token))["data"]
        assert info["name"] == "改过的会议" and info["openPlayBack"] is False

        today = (await svc.api("room/getRoomListToday", token=token))["data"]
        ids = [x["id"] for x in today]
        assert rid in ids and OTHERS_ROOM not in ids
        assert today[-1]["isTest"] and not any(x["isTest"] for x in today[:-1])


@pytest.mark.parametrize("status", [[2], "[2]"])
@aiotest
async def test_history_pages(status):
    async with service() as svc:
        token = await svc.login()
        pages = []
        for page in range(3):
            r = await svc.api("room/getRoomList", {"keyword": "", "status": status, "page": str(page),
                                                    "pageSize": "20", "orderByType": "4"}, token)
            assert r["code"] == 200
            pages.append(r["data"])
        assert [p["total"] for p in pages] == [23, 23, 23]
        assert [len(p["list"]) for p in pages] == [20, 3, 0]
        rows = pages[0]["list"] + pages[1]["list"]
        assert all(x["status"] == 2 for x in rows) and len({x["id"] for x in rows}) == 23
        assert [x["beginTime"] for x in rows] == sorted((x["beginTime"] for x in rows), reverse=True)
        asc = await svc.api("room/getRoomList", {"status": status, "page": "0", "pageSize": "20",
                                                  "orderByType": "3"}, token)
        assert asc["data"]["list"][0]["beginTime"] == rows[-1]["beginTime"]
        kw = await svc.api("room/getRoomList", {"keyword": "历史会议 1", "status": [], "page": "0", "pageSize": "20",
                                                 "orderByType": "3"}, token)
        assert {x["name"] for x in kw["data"]["list"]} == {"历史会议 1"} | {"历史会议 1%d" % i for i in range(10)}
        bad = await svc.api("room/getRoomList", {"status": "[2", "page": "0", "pageSize": "20"}, token)
        assert bad["code"] == 400


@aiotest
async def test_chat_history_pages_newest_first_each_oldest_first():
    async with service() as svc:
        room = str(ROOM["id"])
        for i in range(250):
            assert svc.store.add_chat(room, {"type": "1", "content": "m%d" % i, "nickName": "n", "avatar": "",
                                             "role": "assistant", "userId": "u", "time": 1000 + i})
        assert not svc.store.add_chat("424242", {"type": "1"})
        got = []
        for page in range(4):
            r = await svc.api("anchor/getChatMessage", {"page": str(page), "pageSize": "100", "roomId": room})
            assert r["code"] == 200
            got.append([e["content"] for e in r["data"]])
        assert got[0] == ["m%d" % i for i in range(150, 250)]
        assert got[1] == ["m%d" % i for i in range(50, 150)]
        assert got[2] == ["m%d" % i for i in range(50)]
        assert got[3] == []
        assert (await svc.api("anchor/getChatMessage", {"page": "0", "roomId": "31337"}))["code"] == 1101


@aiotest
async def test_bad_input_gets_error_replies():
    async with service() as svc:
        cases = [
            ("user/login", b"{not json", 400),
            ("user/login", b"[1, 2]", 400),
            ("user/login", b"\xff\xfe", 400),
            ("no/such/op", b"{}", 404),
        ]
        for path, raw, status in cases:
            st, r, _ = await svc.post(path, raw=raw)
            assert st == status and r["code"] == status and r["message"], (path, raw)
        async with svc.session.get(svc.base + "app/v1/user/login") as resp:
            assert resp.status == 405 and (await resp.json())["code"] == 405
        # Over 16 MB: refused with a JSON reply, and the service goes on.
        big = b'{"log": "' + b"x" * (16 * 1024 * 1024 + 10) + b'"}'
        st, r, _ = await svc.post("user/login", raw=big)
        assert st == 413 and r["code"] == 413
        async with svc.session.post(svc.base + "saveLog", data=big) as resp:
            assert resp.status == 413
        assert (await svc.api("user/getAppVersion", {"device": "mac"}))["data"]["version"] == "1.0.0"


@aiotest
async def test_log_upload_store_lookup_and_pages():
    async with service(store_version="2.3.4") as svc:
        body = {"device": "mac", "log": "line 1\nline 2", "userName": "APP启动", "roomId": "0"}
        for path in ("saveLog", "/saveLog"):  # the client may send the base's slash twice
            async with svc.session.post(svc.base + path, json=body) as resp:
                assert (await resp.json())["code"] == 200
        async with svc.session.post(svc.base + "saveLog", data=b"oops") as resp:
            assert (await resp.json())["code"] == 400
        _, logs = await svc.admin_get("logs")
        assert logs["logs"] == [body, body]

        status, raw, _ = await svc.get("store/lookup?id=42")
        results = json.loads(raw)["results"]
        assert status == 200 and results[-1]["version"] == "2.3.4" and results[-1]["releaseNotes"]
        assert (await svc.api("user/getAppVersion", {"device": "mac"}))["data"]["version"] == "2.3.4"
        for page, title in (("contract.html", "服务条款"), ("privacy.html", "隐私政策")):
            status, raw, headers = await svc.get(page)
            assert status == 200 and title in raw.decode("utf-8") and "text/html" in headers["Content-Type"]
        assert (await svc.get("avatar/nobody.png"))[0] == 404


KINDS = [
    ("empty", lambda st, r, text: text == ""),
    ("nonjson", lambda st, r, text: r is None and text),
    ("http500", lambda st, r, text: st == 500 and r["code"] == 200),
    ("nocode", lambda st, r, text: "code" not in r and r["message"]),
    ("codetext", lambda st, r, text: r["code"] == "200"),
    ("nulldata", lambda st, r, text: r["code"] == 200 and r["data"] is None),
    ("emptyobject", lambda st, r, text: r == {}),
]


@aiotest
async def test_scripted_faults():
    async with service() as svc:
        token = await svc.login()
        for kind, check in KINDS:
            assert (await svc.admin_post("fault", {"path": "user/getInfo", "kind": kind}))[0] == 200
            st, r, text = await svc.post("user/getInfo", token=token)
            assert check(st, r, text), kind
            # A fault fires once by default.
            assert (await svc.api("user/getInfo", token=token))["code"] == 200
        await svc.admin_post("fault", {"path": "user/getInfo", "kind": "delay", "seconds": 0.3})
        t0 = time.monotonic()
        assert (await svc.api("user/getInfo", token=token))["code"] == 200
        assert time.monotonic() - t0 >= 0.3
        await svc.admin_post("fault", {"path": "saveLog", "kind": "empty", "count": -1})
        for _ in range(3):
            async with svc.session.post(svc.base + "saveLog", json={"log": "x"}) as resp:
                assert await resp.read() == b""
        for bad in ({"path": "x", "kind": "boom"}, {"kind": "empty"}, {"path": "x", "kind": "delay", "seconds": -1},
                    {"path": "x", "kind": "empty", "count": 0}):
            assert (await svc.admin_post("fault", bad))[0] == 400

        _, rec = await svc.admin_get("requests")
        login = [q for q in rec["requests"] if q["path"] == "user/login"][0]
        assert login["body"] == {"userName": DEMO["mobile"], "password": DEMO["password"]}
        assert "H-Token" not in login["headers"]
        assert [q for q in rec["requests"] if q["path"] == "user/getInfo"][0]["headers"]["H-Token"] == token
        await svc.admin_post("clear", {})
        assert (await svc.admin_get("requests"))[1]["requests"] == []
        async with svc.session.post(svc.base + "saveLog", json={"log": "x"}) as resp:
            assert (await resp.json())["code"] == 200


@aiotest
async def test_admin_paths_are_off_without_the_flag():
    async with service(admin=False) as svc:
        for path in ("requests", "logs", "sms?mobile=1"):
            assert (await svc.get("admin/" + path))[0] == 404
        async with svc.session.post(svc.base + "admin/fault", json={"path": "user/login", "kind": "empty"}) as r:
            assert r.status in (404, 405)
        assert (await svc.api("user/login", {"userName": DEMO["mobile"], "password": DEMO["password"]}))["code"] == 200


def form_data(picture):
    # The client's own multipart layout: fixed boundary, a "file" part with the picture.
    return (b"--BOUNDARY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload.jpg\"\r\n"
            b"Content-Type: image/png \r\n\r\n" + picture + b"\r\n--BOUNDARY\r\n"
            b"Content-Disposition: form-data; name=\"file\"\r\n\r\nfile\r\n--BOUNDARY--\r\n")


@aiotest
async def test_account_operations_beside_the_main_flows():
    async with service() as svc:
        token = await svc.login()
        jpeg = b"\xff\xd8\xff\xe0" + b"\x01" * 100
        multipart = {"Content-Type": "multipart/form-data; boundary=BOUNDARY"}
        st, r, _ = await svc.post("user/updateAvatar", raw=form_data(jpeg), token=token, headers=multipart)
        assert r["code"] == 200
        status, body, headers = await svc.get("avatar/%s.png" % DEMO["userId"])
        assert body == jpeg and headers["Content-Type"] == "image/jpeg"
        _, r, _ = await svc.post("user/uploadImg", raw=form_data(jpeg), token=token, headers=multipart)
        assert r["code"] == 200 and (await svc.get(r["data"][len(svc.base):]))[1] == jpeg
        _, r, _ = await svc.post("user/uploadImg", raw=form_data(b"not a picture"), token=token, headers=multipart)
        assert r["code"] == 400
        _, r, _ = await svc.post("user/uploadImg", raw=form_data(jpeg), headers=multipart)
        assert r["code"] == 401

        found = (await svc.api("user/queryUser", {"keyword": "演示用户"}, token))["data"]["list"]
        assert {u["userId"] for u in found} == {"10001", "10002", "10003"} and "mobile" not in found[0]
        assert (await svc.api("user/updateInfo", {"password": "whatever"}, token))["code"] == 400
        upd = {"nickName": "改名", "companyName": "新公司", "sex": "1", "location": "深圳"}
        assert (await svc.api("user/updateInfo", upd, token))["code"] == 200
        info = (await svc.api("user/getInfo", token=token))["data"]
        assert (info["nickName"], info["companyName"], info["sex"], info["location"]) == ("改名", "新公司", 1, "深圳")
        chg = {"password": DEMO["password"], "newPassword": "changed1"}
        assert (await svc.api("user/updateUserPassword", dict(chg, password="nope123"), token))["code"] == 1001
        assert (await svc.api("user/updateUserPassword", chg, token))["code"] == 200
        assert (await svc.api("user/login", {"userName": DEMO["mobile"], "password": "changed1"}))["code"] == 200

        await svc.api("user/sendVerificationCode", {"mobile": "13700000000", "type": "1"})
        _, sms = await svc.admin_get("sms?mobile=13700000000")
        assert (await svc.api("user/updateMobileNumber", {"mobile": OTHER["mobile"], "code": "1"}, token))["code"] == 1004
        assert (await svc.api("user/updateMobileNumber", {"mobile": "13700000000", "code": sms["code"]},
                              token))["code"] == 200
        assert (await svc.api("user/login", {"userName": "13700000000", "password": "changed1"}))["code"] == 200
        assert (await svc.api("user/login", {"userName": DEMO["mobile"], "password": "changed1"}))["code"] == 1001

        assert (await svc.api("user/sendBindEmail", {"email": "bad"}, token))["code"] == 400
        assert (await svc.api("user/sendBindEmail", {"email": "a@b.cn"}, token))["code"] == 200
        assert (await svc.api("user/getUserAuth", token=token))["data"] == {}
        auth = {"type": "2", "address": "某地", "companyName": "某公司", "license": "L1", "licenseImg": "http://x/1.jpg"}
        assert (await svc.api("user/saveOrUpdateUserAuth", dict(auth, license=""), token))["code"] == 400
        assert (await svc.api("user/saveOrUpdateUserAuth", auth, token))["code"] == 200
        assert (await svc.api("user/getUserAuth", token=token))["data"]["license"] == "L1"
        rec = await svc.api("room/getRoomRecord", {"roomId": str(ROOM["id"]), "page": "0", "pageSize": "20",
                                                   "orderByType": "2"}, token)
        assert rec["data"] == {"total": 0, "list": []}


@aiotest
async def test_refusals_of_the_rest_and_of_the_signalling_and_their_end():
    import asyncio
    import socketio

    async with service() as svc:
        joined = await svc.api("anchor/login", {"roomId": ROOM["id"], "pwd": ROOM["anchorPwd"], "nickName": "甲"})
        url = svc.base.rstrip("/") + "?roomid=%s&userid=%s" % (ROOM["id"], joined["data"]["userId"])

        async def sio_connects():
            sio = socketio.AsyncClient(reconnection=False)
            try:
                await sio.connect(url, transports=["websocket"], socketio_path="server", wait_timeout=5)
            except socketio.exceptions.ConnectionError:
                if sio.eio.http is not None:
                    await sio.eio.http.close()
                return None
            return sio

        sio = await sio_connects()
        assert sio is not None
        gone = asyncio.Event()
        sio.on("disconnect", gone.set)

        # The signalling refused: the connection that was up is cut, new ones are refused,
        # the REST still answers.
        status, body = await svc.admin_post("refuse", {"side": "signaling", "on": True})
        assert status == 200 and body["cut"] == 1 and body["refusing"] == ["signaling"]
        await asyncio.wait_for(gone.wait(), 5)
        assert await sio_connects() is None
        assert (await svc.api("user/getAppVersion", {"device": "linux"}))["code"] == 200
        # Lifted: the participant connects again.
        assert (await svc.admin_post("refuse", {"side": "signaling", "on": False}))[1]["refusing"] == []
        again = await sio_connects()
        assert again is not None

        # The REST refused: HTTP 503 on every operation; the signalling and the rest of the
        # service go on; lifted by its own call or by "clear".
        await svc.admin_post("refuse", {"side": "rest", "on": True})
        status, _, _ = await svc.post("user/getAppVersion", {"device": "linux"})
        assert status == 503
        assert again.connected
        assert (await svc.get("store/lookup?id=1"))[0] == 200
        await svc.admin_post("clear", {})
        assert (await svc.api("user/getAppVersion", {"device": "linux"}))["code"] == 200
        await again.disconnect()

        for bad in ({"side": "im", "on": True}, {"side": "rest", "on": "yes"}, {}):
            assert (await svc.admin_post("refuse", bad))[0] == 400


@aiotest
async def test_refusals_need_the_admin_flag():
    async with service(admin=False) as svc:
        async with svc.session.post(svc.base + "admin/refuse", json={"side": "rest", "on": True}) as r:
            assert r.status in (404, 405)
        assert (await svc.api("user/getAppVersion", {"device": "linux"}))["code"] == 200
