"""The REST interface: POST /app/v1/<path> with a JSON body, answered with
{"code", "message", "data"} (code 200 is success). Errors carry Chinese messages."""
import datetime
import json
import logging
import re
import secrets

from aiohttp import web

from . import admin
from .store import ROLE_ADMIN, ROLE_ANCHOR, watch_url

log = logging.getLogger("localservice.rest")
OK = 200
MOBILE_RE = re.compile(r"^1\d{10}$")
NICK_MAX = 64
NAME_MAX = 64


class ApiError(Exception):
    def __init__(self, code, message, status=200):
        super().__init__(message)
        self.code, self.message, self.status = code, message, status


def bad(message):
    return ApiError(400, message)


NEED_LOGIN = ApiError(401, "请先登录")
TOKEN_EXPIRED = ApiError(401, "登录已失效，请重新登录")


class Call:
    def __init__(self, request, body, raw=b""):
        self.request = request
        self.body = body
        self.raw = raw
        self.store = request.app["store"]
        self.config = request.app["config"]
        self.token = request.headers.get("H-Token", "")
        self.account = self.store.account_for_token(self.token)

    @property
    def base(self):
        return public_base(self.request)

    def text(self, key, required=True, default=""):
        v = self.body.get(key)
        if v is None:
            if required:
                raise bad("缺少参数：%s" % key)
            return default
        if isinstance(v, bool) or not isinstance(v, (str, int, float)):
            raise bad("参数格式错误：%s" % key)
        return v if isinstance(v, str) else str(v)

    def integer(self, key, required=True, default=0):
        v = self.body.get(key)
        if v is None or v == "":
            if required:
                raise bad("缺少参数：%s" % key)
            return default
        if isinstance(v, bool):
            raise bad("参数格式错误：%s" % key)
        if isinstance(v, int):
            return v
        if isinstance(v, float) and v.is_integer():
            return int(v)
        if isinstance(v, str) and re.fullmatch(r"-?\d{1,18}", v.strip()):
            return int(v.strip())
        raise bad("参数格式错误：%s" % key)

    def login(self):
        if self.account is None:
            raise TOKEN_EXPIRED if self.token else NEED_LOGIN
        return self.account


def public_base(request):
    # The port the request really came in on; Host headers are not trusted for links.
    sock = request.transport.get_extra_info("sockname") if request.transport else None
    port = request.app["config"].bound_port or (sock[1] if sock else 0)
    return "http://127.0.0.1:%d/" % port


def signaling_url(request):
    return public_base(request).replace("http://", "ws://").rstrip("/")


OPS = {}


def op(path):
    def deco(fn):
        OPS[path] = fn
        return fn
    return deco


def mobile_of(call, key="mobile"):
    mobile = call.text(key).strip()
    if not MOBILE_RE.match(mobile):
        raise bad("手机号码格式错误")
    return mobile


def new_password_of(call, key="password"):
    pwd = call.text(key)
    if not 6 <= len(pwd) <= 15:
        raise bad("请输入6~15位密码")
    return pwd


def check_code(call, mobile, kinds, consume):
    code = call.text("code")
    if not code:
        raise bad("请输入验证码")
    why = call.store.check_code(mobile, code, kinds, consume)
    if why == "expired":
        raise ApiError(1003, "验证码已过期，请重新获取")
    if why:
        raise ApiError(1003, "验证码错误")


def login_reply(call, acc, message):
    token = call.store.issue_token(acc)
    return {"token": token, "mobile": acc["mobile"], "userId": acc["userId"]}, message


# ---- accounts -------------------------------------------------------------------------


@op("user/login")
async def user_login(call):
    name = call.text("userName").strip()
    pwd = call.text("password")
    acc = call.store.check_login(name, pwd) if name and pwd else None
    if acc is None:
        raise ApiError(1001, "账号或密码错误")
    return login_reply(call, acc, "登录成功")


@op("user/mobileLogin")
async def user_mobile_login(call):
    mobile = mobile_of(call)
    acc = call.store.account_by_mobile(mobile)
    if acc is None:
        raise ApiError(1005, "该手机号未注册")
    check_code(call, mobile, ("0",), consume=True)
    return login_reply(call, acc, "登录成功")


@op("user/sendVerificationCode")
async def user_send_code(call):
    mobile = mobile_of(call)
    kind = call.text("type", required=False, default="0")
    if kind not in ("0", "1"):
        raise bad("参数格式错误：type")
    registered = call.store.account_by_mobile(mobile) is not None
    if kind == "1" and registered:
        raise ApiError(1004, "该手机号已注册")
    if kind == "0" and not registered:
        raise ApiError(1005, "该手机号未注册")
    call.store.send_code(mobile, kind)
    return {}, "验证码发送成功"


@op("user/checkVerificationCode")
async def user_check_code(call):
    mobile = mobile_of(call)
    check_code(call, mobile, ("0", "1"), consume=False)
    return {}, "验证成功"


@op("user/register")
async def user_register(call):
    mobile = mobile_of(call)
    pwd = new_password_of(call)
    nick = call.text("nickName").strip()
    company = call.text("companyName", required=False).strip()
    if not nick:
        raise bad("请输入昵称")
    if len(nick) > NICK_MAX:
        raise bad("昵称不能超过%d个字" % NICK_MAX)
    if call.store.account_by_mobile(mobile) is not None:
        raise ApiError(1004, "该手机号已注册")
    # The registration form asks for no code; one that is sent must be right.
    if call.text("code", required=False):
        check_code(call, mobile, ("1",), consume=True)
    acc = call.store.register(mobile, pwd, nick, company)
    return login_reply(call, acc, "注册成功")


@op("user/findPassword")
async def user_find_password(call):
    mobile = mobile_of(call)
    pwd = new_password_of(call)
    acc = call.store.account_by_mobile(mobile)
    if acc is None:
        raise ApiError(1005, "该手机号未注册")
    check_code(call, mobile, ("0",), consume=True)
    call.store.set_password(acc, pwd)
    return {}, "密码修改成功"


@op("user/updateUserPassword")
async def user_update_password(call):
    acc = call.login()
    old = call.text("password")
    new = new_password_of(call, "newPassword")
    if call.store.check_login(acc["mobile"], old) is None:
        raise ApiError(1001, "原密码错误")
    call.store.set_password(acc, new)
    return {}, "密码修改成功"


@op("user/getAppVersion")
async def user_app_version(call):
    return {"version": call.config.store_version, "device": call.text("device", required=False)}, "成功"


def self_info(call, acc):
    return {"userId": acc["userId"], "nickName": acc["nickName"],
            "avatar": "%savatar/%s.png" % (call.base, acc["userId"]), "sex": acc["sex"], "mobile": acc["mobile"],
            "email": acc["email"], "companyName": acc["companyName"], "location": acc["location"]}


@op("user/getInfo")
async def user_get_info(call):
    return self_info(call, call.login()), "成功"


@op("user/updateInfo")
async def user_update_info(call):
    acc = call.login()
    nick = call.text("nickName").strip()
    if not nick or len(nick) > NICK_MAX:
        raise bad("请输入昵称")
    call.store.update_account(acc, nickName=nick,
                              companyName=call.text("companyName", required=False, default=acc["companyName"]),
                              location=call.text("location", required=False, default=acc["location"]),
                              sex=call.integer("sex", required=False, default=acc["sex"]))
    return {}, "修改成功"


@op("user/queryUser")
async def user_query(call):
    call.login()
    keyword = call.text("keyword").strip()
    found = call.store.find_accounts(keyword, 50) if keyword else []
    # Others' contact details stay private: only what a contact list shows.
    return {"list": [{"userId": a["userId"], "nickName": a["nickName"],
                      "avatar": "%savatar/%s.png" % (call.base, a["userId"])} for a in found]}, "成功"


@op("user/updateMobileNumber")
async def user_update_mobile(call):
    acc = call.login()
    mobile = mobile_of(call)
    if call.store.account_by_mobile(mobile) is not None:
        raise ApiError(1004, "该手机号已注册")
    check_code(call, mobile, ("1",), consume=True)
    call.store.change_mobile(acc, mobile)
    return {}, "手机号修改成功"


@op("user/sendBindEmail")
async def user_bind_email(call):
    acc = call.login()
    email = call.text("email").strip()
    if not re.fullmatch(r"[^@\s]+@[^@\s]+\.[^@\s]+", email):
        raise bad("邮箱格式错误")
    call.store.update_account(acc, email=email)
    print("绑定邮件 %s -> %s" % (acc["userId"], email), file=call.store.console, flush=True)
    return {}, "绑定邮件已发送"


AUTH_KEYS = {"1": ("realName", "idCard", "address", "cardImg", "cardImg2"),
             "2": ("companyName", "license", "address", "licenseImg")}


@op("user/saveOrUpdateUserAuth")
async def user_save_auth(call):
    acc = call.login()
    kind = call.text("type")
    if kind not in AUTH_KEYS:
        raise bad("参数格式错误：type")
    auth = {k: call.text(k) for k in AUTH_KEYS[kind]}
    if not all(v.strip() for v in auth.values()):
        raise bad("请填写完整的认证信息")
    auth.update(type=kind, status=0)
    call.store.update_account(acc, auth=auth)
    return {}, "提交成功，请等待审核"


@op("user/getUserAuth")
async def user_get_auth(call):
    return dict(call.login().get("auth", {})), "成功"


def uploaded_picture(call):
    """The bytes of the form-data part named "file" that carries a file name."""
    ctype = call.request.headers.get("Content-Type", "")
    m = re.search(r"boundary=\"?([^\";]+)\"?", ctype)
    if not ctype.startswith("multipart/form-data") or not m:
        raise bad("请上传图片")
    for part in call.raw.split(b"--" + m.group(1).encode("latin-1")):
        head, sep, data = part.partition(b"\r\n\r\n")
        if not sep:
            continue
        head = head.decode("utf-8", "replace").lower()
        if 'name="file"' in head and "filename=" in head:
            data = data[:-2] if data.endswith(b"\r\n") else data
            if data[:2] == b"\xff\xd8" or data[:8] == b"\x89PNG\r\n\x1a\n":
                return data
            raise bad("图片格式错误")
    raise bad("请上传图片")


@op("user/updateAvatar")
async def user_update_avatar(call):
    acc = call.login()
    call.store.add_picture("avatar/%s.png" % acc["userId"], uploaded_picture(call))
    return {}, "头像修改成功"


@op("user/uploadImg")
async def user_upload_img(call):
    call.login()
    name = "upload/%s.jpg" % secrets.token_hex(8)
    call.store.add_picture(name, uploaded_picture(call))
    return call.base + name, "上传成功"


@op("room/getRoomRecord")
async def room_records(call):
    call.login()
    # Rooms are not recorded here, so there is no playback to list.
    return {"total": 0, "list": []}, "成功"


# ---- rooms ----------------------------------------------------------------------------


def times_of(call):
    begin, end = call.integer("beginTime"), call.integer("endTime")
    if begin <= 0 or end <= 0:
        raise bad("参数格式错误：beginTime")
    if end <= begin:
        raise bad("结束时间必须晚于开始时间")
    return begin, end


def subject_of(call):
    name = call.text("name").strip()
    if not name:
        raise bad("请输入会议主题")
    if len(name) > NAME_MAX:
        raise bad("会议主题不能超过%d个字" % NAME_MAX)
    return name


def optional_passwords(call):
    pwds = tuple(call.text(k, required=False) or None for k in ("anchorPwd", "assistantPwd", "adminPwd"))
    given = [p for p in pwds if p]
    if len(set(given)) != len(given):
        raise bad("三个会议密码不能相同")
    return pwds


def owned_room(call, acc):
    room = call.store.get_room(call.integer("roomId"))
    if room is None:
        raise ApiError(1101, "房间不存在")
    if room["ownerId"] != acc["userId"]:
        raise ApiError(403, "无权操作该会议")
    return room


@op("room/createRoom")
async def room_create(call):
    acc = call.login()
    name = subject_of(call)
    begin, end = times_of(call)
    playback = call.integer("openPlayBack", required=False) == 1
    room = call.store.create_room(acc["userId"], name, begin, end, playback, optional_passwords(call))
    return call.store.room_record(room, call.base), "预约成功"


@op("room/updateRoom")
async def room_update(call):
    acc = call.login()
    room = owned_room(call, acc)
    name = subject_of(call)
    begin, end = times_of(call)
    keys = ("anchorPwd", "assistantPwd", "adminPwd")
    pwds = [p or room[k] for k, p in zip(keys, optional_passwords(call))]
    if len(set(pwds)) != 3:
        raise bad("三个会议密码不能相同")
    call.store.update_room(room, name=name, beginTime=begin, endTime=end,
                           openPlayBack=call.integer("openPlayBack", required=False) == 1, **dict(zip(keys, pwds)))
    return {}, "修改成功"


def status_filter(call):
    v = call.body.get("status", [])
    if isinstance(v, str):
        try:
            v = json.loads(v) if v.strip() else []
        except ValueError:
            raise bad("参数格式错误：status")
    if not isinstance(v, list) or not all(isinstance(x, int) and not isinstance(x, bool) for x in v):
        raise bad("参数格式错误：status")
    return set(v)


@op("room/getRoomList")
async def room_list(call):
    acc = call.login()
    wanted = status_filter(call)
    keyword = call.text("keyword", required=False).strip()
    start = call.integer("startTime", required=False, default=None)
    stop = call.integer("endTime", required=False, default=None)
    page = call.integer("page", required=False, default=0)
    size = call.integer("pageSize", required=False, default=20)
    if page < 0 or not 1 <= size <= 100:
        raise bad("参数格式错误：page")
    rooms = []
    for room in call.store.rooms_of(acc["userId"]):
        if wanted and call.store.status(room) not in wanted:
            continue
        if keyword and keyword not in room["name"]:
            continue
        if start is not None and room["beginTime"] < start:
            continue
        if stop is not None and room["beginTime"] > stop:
            continue
        rooms.append(room)
    # "3" lists the earliest first; every other order the latest first.
    ascending = call.text("orderByType", required=False) == "3"
    rooms.sort(key=lambda r: (r["beginTime"], r["id"]), reverse=not ascending)
    chunk = rooms[page * size:(page + 1) * size]
    return {"list": [call.store.room_record(r, call.base) for r in chunk], "total": len(rooms)}, "成功"


@op("room/getRoomListToday")
async def room_list_today(call):
    acc = call.login()
    today = datetime.datetime.now().astimezone().replace(hour=0, minute=0, second=0, microsecond=0)
    lo = int(today.timestamp() * 1000)
    hi = int((today + datetime.timedelta(days=1)).timestamp() * 1000)
    mine = call.store.rooms_of(acc["userId"])
    rooms = sorted((r for r in mine if not r["isTest"] and lo <= r["beginTime"] < hi),
                   key=lambda r: (r["beginTime"], r["id"]))
    rooms += [r for r in mine if r["isTest"]]
    return [call.store.room_record(r, call.base) for r in rooms], "成功"


@op("room/getRoomInfo")
async def room_info(call):
    acc = call.login()
    return call.store.room_record(owned_room(call, acc), call.base), "成功"


@op("anchor/login")
async def anchor_login(call):
    room = call.store.get_room(call.integer("roomId"))
    pwd = call.text("pwd")
    nick = call.text("nickName").strip()
    if room is None:
        raise ApiError(1101, "房间不存在")
    if not nick:
        raise bad("请输入昵称")
    if len(nick) > NICK_MAX:
        raise bad("昵称不能超过%d个字" % NICK_MAX)
    role = call.store.role_for_password(room, pwd)
    if role is None:
        raise ApiError(1102, "房间密码错误")
    if room["ended"]:
        raise ApiError(1103, "会议已结束")
    p = call.store.join(room, role, nick, call.account)
    base = call.base
    data = call.store.room_record(room, base)
    data.update(roomId=room["id"], role=role, userId=p["userId"], nickName=nick, resolution=room["resolution"],
                status=room["liveStatus"], mediaUrl=signaling_url(call.request), watchUrl=watch_url(base, room))
    if role not in (ROLE_ANCHOR, ROLE_ADMIN):
        # Attendees learn only the password they may pass on.
        data.pop("anchorPwd")
        data.pop("adminPwd")
    return data, "加入成功"


@op("anchor/getChatMessage")
async def anchor_chat(call):
    room_id = call.integer("roomId")
    if call.store.get_room(room_id) is None:
        raise ApiError(1101, "房间不存在")
    page = call.integer("page", required=False, default=0)
    size = call.integer("pageSize", required=False, default=100)
    if page < 0 or not 1 <= size <= 100:
        raise bad("参数格式错误：page")
    return call.store.chat_page(room_id, page, size), "成功"


# ---- frame ----------------------------------------------------------------------------


def reply(code, message, data):
    return {"code": code, "message": message, "data": data}


async def read_body(request):
    """(raw bytes, error reply or None)."""
    try:
        return await request.read(), None
    except web.HTTPRequestEntityTooLarge:
        return b"", (reply(413, "请求内容过大", {}), 413)


async def handle(request):
    path = request.match_info["path"].strip("/")
    controls = request.app["controls"]
    if request.method != "POST":
        return await admin.respond(controls.take(path), reply(405, "请求方式错误", {}), 405)
    raw, err = await read_body(request)
    controls.record(path, request.headers, raw)
    fault = controls.take(path)
    if err:
        return await admin.respond(fault, *err)
    fn = OPS.get(path)
    if fn is None:
        return await admin.respond(fault, reply(404, "接口不存在", {}), 404)
    if request.headers.get("Content-Type", "").startswith("multipart/form-data"):
        body = {}
    else:
        try:
            body = json.loads(raw.decode("utf-8")) if raw.strip() else {}
        except (UnicodeDecodeError, ValueError):
            body = None
    if not isinstance(body, dict):
        return await admin.respond(fault, reply(400, "请求格式错误", {}), 400)
    try:
        data, message = await fn(Call(request, body, raw))
        out = reply(OK, message, data)
    except ApiError as e:
        out = reply(e.code, e.message, {})
    except Exception:
        log.exception("operation %s failed", path)
        out = reply(500, "服务器内部错误", {})
    return await admin.respond(fault, out)


def add_routes(app):
    app.router.add_route("*", "/app/v1/{path:.*}", handle)
