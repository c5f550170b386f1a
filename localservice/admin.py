"""Test controls: scripted faults per operation, recorded requests, uploaded logs, SMS codes.

Reached under /admin/ only when the service runs with --admin.
"""
import asyncio
import json

from aiohttp import web

FAULT_KINDS = ("delay", "empty", "nonjson", "http500", "nocode", "codetext", "nulldata", "emptyobject")
MAX_DELAY_S = 120
REQUEST_LIMIT = 2000


RECORD_BODY_LIMIT = 1024 * 1024


class Controls:
    def __init__(self, recording=True):
        self.recording = recording  # only the admin paths read the record
        self.faults = {}    # op path -> {"kind", "seconds", "count"}
        self.requests = []  # recorded requests, oldest first
        # "rest" and/or "signaling": answered HTTP 503 until lifted (an outage of that side)
        self.refusing = set()

    def record(self, path, headers, raw):
        if not self.recording:
            return
        if len(raw) > RECORD_BODY_LIMIT:
            raw = ("<%d bytes>" % len(raw)).encode()
        try:
            body = json.loads(raw.decode("utf-8")) if raw else None
        except (UnicodeDecodeError, ValueError):
            body = raw.decode("utf-8", "replace")
        self.requests.append({"path": path, "headers": dict(headers), "body": body})
        if len(self.requests) > REQUEST_LIMIT:
            del self.requests[: len(self.requests) - REQUEST_LIMIT]

    def take(self, path):
        f = self.faults.get(path)
        if f is None:
            return None
        if f["count"] > 0:
            f["count"] -= 1
            if f["count"] == 0:
                del self.faults[path]
        return f

    def clear(self):
        self.faults.clear()
        self.requests.clear()
        self.refusing.clear()


async def respond(fault, reply, status=200):
    """The reply to send, shaped by the fault scripted for this request (if any)."""
    if fault is not None and fault["kind"] == "delay":
        await asyncio.sleep(fault["seconds"])
        fault = None
    kind = fault["kind"] if fault else None
    if kind == "empty":
        return web.Response(status=200, body=b"")
    if kind == "nonjson":
        return web.Response(status=200, text="<html><body>502 Bad Gateway</body></html>", content_type="text/html")
    if kind == "emptyobject":
        return web.json_response({}, status=200)
    reply = dict(reply)
    if kind == "http500":
        status = 500
    elif kind == "nocode":
        reply.pop("code", None)
    elif kind == "codetext":
        reply["code"] = str(reply.get("code", ""))
    elif kind == "nulldata":
        reply["data"] = None
    return web.json_response(reply, status=status, dumps=lambda o: json.dumps(o, ensure_ascii=False))


def _error(message, status=400):
    return web.json_response({"ok": False, "error": message}, status=status)


async def _json_body(request):
    try:
        raw = await request.read()
        body = json.loads(raw.decode("utf-8")) if raw else {}
    except web.HTTPRequestEntityTooLarge:
        return None
    except (UnicodeDecodeError, ValueError):
        return None
    return body if isinstance(body, dict) else None


async def post_fault(request):
    controls = request.app["controls"]
    body = await _json_body(request)
    if body is None:
        return _error("body must be a JSON object")
    path, kind = body.get("path"), body.get("kind")
    if not isinstance(path, str) or not path:
        return _error("path is required")
    if kind not in FAULT_KINDS:
        return _error("kind must be one of " + ", ".join(FAULT_KINDS))
    seconds = body.get("seconds", 0)
    count = body.get("count", 1)
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not 0 <= seconds <= MAX_DELAY_S:
        return _error("seconds must be a number from 0 to %d" % MAX_DELAY_S)
    if isinstance(count, bool) or not isinstance(count, int) or (count < 1 and count != -1):
        return _error("count must be a positive integer or -1")
    controls.faults[path.strip("/")] = {"kind": kind, "seconds": seconds, "count": count}
    return web.json_response({"ok": True})


async def post_clear(request):
    request.app["controls"].clear()
    return web.json_response({"ok": True})


async def get_requests(request):
    return web.json_response({"requests": request.app["controls"].requests},
                             dumps=lambda o: json.dumps(o, ensure_ascii=False))


async def get_logs(request):
    return web.json_response({"logs": request.app["store"].logs}, dumps=lambda o: json.dumps(o, ensure_ascii=False))


async def get_sms(request):
    code = request.app["store"].latest_code(request.query.get("mobile", ""))
    if code is None:
        return web.json_response({"code": None, "error": "no code sent to this number"}, status=404)
    return web.json_response({"code": code})


REFUSABLE = ("rest", "signaling")


def refused_side(path):
    """The side a request path belongs to, among those that can be refused (or None)."""
    if path.startswith("/app/v1/"):
        return "rest"
    if path == "/server" or path.startswith("/server/"):
        return "signaling"
    return None


@web.middleware
async def refusals(request, handler):
    controls = request.app.get("controls")
    if controls is not None and controls.refusing and refused_side(request.path) in controls.refusing:
        return web.Response(status=503, text="service unavailable")
    return await handler(request)


async def post_refuse(request):
    """{"side": "rest" | "signaling", "on": bool}: that side answers HTTP 503 while on; a
    signalling refusal also cuts the signalling connections that are up."""
    try:
        body = await request.json()
    except (ValueError, UnicodeDecodeError):
        body = None
    if not isinstance(body, dict):
        return _error("JSON object expected")
    side = body.get("side")
    if side not in REFUSABLE:
        return _error("side must be rest or signaling")
    on = body.get("on", True)
    if not isinstance(on, bool):
        return _error("on must be true or false")
    controls = request.app["controls"]
    cut = 0
    if on:
        controls.refusing.add(side)
        if side == "signaling" and "signaling" in request.app:
            cut = request.app["signaling"].abort_all()
    else:
        controls.refusing.discard(side)
    return web.json_response({"ok": True, "refusing": sorted(controls.refusing), "cut": cut})


def add_routes(app):
    app.router.add_post("/admin/refuse", post_refuse)
    app.router.add_post("/admin/fault", post_fault)
    app.router.add_post("/admin/clear", post_clear)
    app.router.add_get("/admin/requests", get_requests)
    app.router.add_get("/admin/logs", get_logs)
    app.router.add_get("/admin/sms", get_sms)
