"""Log upload, store lookup, console pages and avatar pictures."""
import hashlib
import json
import struct
import zlib

from aiohttp import web

from . import admin
from .rest import read_body, reply

LOG_KEYS = ("device", "log", "userName", "roomId")


async def save_log(request):
    controls = request.app["controls"]
    raw, err = await read_body(request)
    controls.record("saveLog", request.headers, raw)
    fault = controls.take("saveLog")
    if err:
        return await admin.respond(fault, *err)
    if request.method != "POST":
        return await admin.respond(fault, reply(405, "请求方式错误", {}), 405)
    try:
        body = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        body = None
    if not isinstance(body, dict):
        return await admin.respond(fault, reply(400, "请求格式错误", {}), 400)
    if not isinstance(body.get("log"), str):
        return await admin.respond(fault, reply(400, "缺少参数：log", {}))
    request.app["store"].add_log({k: body[k] for k in LOG_KEYS if k in body})
    return await admin.respond(fault, reply(200, "日志已保存", {}))


async def store_lookup(request):
    controls = request.app["controls"]
    controls.record("store/lookup", request.headers, request.query_string.encode("utf-8"))
    fault = controls.take("store/lookup")
    config = request.app["config"]
    answer = {"resultCount": 1, "results": [{
        "trackId": request.query.get("id", ""), "version": config.store_version,
        "releaseNotes": config.store_notes}]}
    return await admin.respond(fault, answer)


PAGE = """<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>{title}</title></head>
<body><h1>{title}</h1>{body}</body></html>
"""

CONTRACT = PAGE.format(title="服务条款", body="""
<p>欢迎使用本会议服务。本页是本地测试服务提供的服务条款示例。</p>
<p>一、用户应妥善保管账号与会议密码，不得将其用于违法用途。</p>
<p>二、会议内容由参会者自行负责，服务方依法提供技术支持。</p>
<p>三、服务方可根据需要更新本条款，更新后将在本页公布。</p>
""")

PRIVACY = PAGE.format(title="隐私政策", body="""
<p>本页是本地测试服务提供的隐私政策示例。</p>
<p>一、我们仅收集提供会议服务所必需的信息：手机号码、昵称与会议记录。</p>
<p>二、应用日志仅用于排查故障，不包含密码等敏感信息。</p>
<p>三、未经您的同意，我们不会向第三方提供您的个人信息。</p>
""")


async def contract(request):
    return web.Response(text=CONTRACT, content_type="text/html", charset="utf-8")


async def privacy(request):
    return web.Response(text=PRIVACY, content_type="text/html", charset="utf-8")


def png(width, height, rgb):
    """A plain one-colour PNG picture."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(row * height, 9))
            + chunk(b"IEND", b""))


def picture_type(data):
    return "image/png" if data.startswith(b"\x89PNG") else "image/jpeg"


async def upload(request):
    data = request.app["store"].picture("upload/%s.jpg" % request.match_info["name"])
    if data is None:
        raise web.HTTPNotFound()
    return web.Response(body=data, content_type=picture_type(data))


async def avatar(request):
    name = request.match_info["name"]
    uploaded = request.app["store"].picture("avatar/%s.png" % name)
    if uploaded is not None:
        return web.Response(body=uploaded, content_type=picture_type(uploaded))
    if request.app["store"].get_account(name) is None:
        raise web.HTTPNotFound()
    h = hashlib.sha256(name.encode("utf-8")).digest()
    # A stable colour per account, kept mid-bright so white text stays readable on it.
    rgb = tuple(64 + b % 128 for b in h[:3])
    return web.Response(body=png(96, 96, rgb), content_type="image/png")


def add_routes(app):
    for path in ("/saveLog", "//saveLog"):
        app.router.add_route("*", path, save_log)
    app.router.add_get("/store/lookup", store_lookup)
    app.router.add_get("/contract.html", contract)
    app.router.add_get("/privacy.html", privacy)
    app.router.add_get("/avatar/{name}.png", avatar)
    app.router.add_get("/upload/{name}.jpg", upload)
