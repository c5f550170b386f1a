#!/usr/bin/python3
"""A scripted Socket.IO server for the signalling client's tests.

Serves the Engine.IO path /server/ (python-socketio, WebSocket only) and a small HTTP
control interface on the same port, bound to 127.0.0.1. Prints {"port": N} once ready.
Exits when its standard input closes, so a crashed test leaves nothing behind.

Control (JSON bodies):
  POST /control/reply    {"type": T, "mode": "ack"|"silent", "args": [...]}  scripted ack for request type T
  POST /control/onconnect {"events": [{"event": E, "args": [...]}]}          pushed to every new connection
  POST /control/emit     {"events": [{"event": E, "args": [...]}]}           pushed to every connection now
  POST /control/raw      {"frames": [...], "engine": false, "binary": false}  raw frames to every connection
  POST /control/drop     {"mode": "abort"|"close"|"server", "refuse": N}     cut connections, refuse N attempts
  POST /control/refuse   {"count": N}
  GET  /control/state    requests, connects, disconnects, attempts
"""
import argparse
import asyncio
import json
import os
import sys
import threading
import time
import urllib.parse

import socketio
from aiohttp import web
from engineio import packet as eio_packet


def type_name(v):
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, int):
        return "int"
    if isinstance(v, float):
        return "float"
    if isinstance(v, str):
        return "str"
    if v is None:
        return "null"
    if isinstance(v, list):
        return "list"
    return "dict"


class Peer:
    def __init__(self, ping_interval, ping_timeout):
        self.sio = socketio.AsyncServer(async_mode="aiohttp", transports=["websocket"],
                                        ping_interval=ping_interval, ping_timeout=ping_timeout,
                                        cors_allowed_origins=[])
        self.requests = []
        self.connects = []
        self.disconnects = []
        self.attempts = []
        self.replies = {}
        self.on_connect = []
        self.refuse = 0
        self.active = {}  # id -> request of each open /server/ connection
        self.gone = {}  # sid -> asyncio.Event set at disconnect
        self.sio.on("connect", self.connect)
        self.sio.on("disconnect", self.disconnect)
        self.sio.on("request", self.request)

    async def connect(self, sid, environ):
        qs = environ.get("QUERY_STRING", "")
        query = {k: v[0] for k, v in urllib.parse.parse_qs(qs, keep_blank_values=True).items()}
        self.connects.append({"sid": sid, "query": query, "raw": qs, "time": time.monotonic()})
        self.gone[sid] = asyncio.Event()
        for e in self.on_connect:
            await self.sio.emit(e["event"], tuple(e.get("args", [])), to=sid)

    async def disconnect(self, sid):
        self.disconnects.append({"sid": sid, "time": time.monotonic()})
        ev = self.gone.get(sid)
        if ev:
            ev.set()

    async def request(self, sid, *args):
        first = args[0] if args else None
        rtype = first.get("type") if isinstance(first, dict) else None
        entry = {"sid": sid, "args": list(args), "data": first}
        if isinstance(first, dict):
            entry["types"] = {k: type_name(v) for k, v in first.items()}
        self.requests.append(entry)
        spec = self.replies.get(rtype, {"mode": "ack", "args": [{"code": 200, "message": "ok", "data": {}}]})
        if spec.get("mode") == "silent":
            # Never acknowledged while the client stays; bounded by its disconnect.
            ev = self.gone.get(sid)
            if ev:
                await ev.wait()
            return None
        return tuple(spec.get("args", []))

    def eio_sids(self):
        out = []
        for c in self.connects:
            if not self.gone.get(c["sid"]) or self.gone[c["sid"]].is_set():
                continue
            try:
                out.append(self.sio.manager.eio_sid_from_sid(c["sid"], "/"))
            except Exception:
                pass
        return [e for e in out if e]

    @web.middleware
    async def middleware(self, request, handler):
        if request.path.startswith("/server"):
            self.attempts.append(time.monotonic())
            if self.refuse > 0:
                self.refuse -= 1
                return web.Response(status=503, text="refused")
            self.active[id(request)] = request
            try:
                return await handler(request)
            finally:
                self.active.pop(id(request), None)
        return await handler(request)

    async def c_reply(self, request):
        body = await request.json()
        self.replies[body["type"]] = body
        return web.json_response({"ok": True})

    async def c_onconnect(self, request):
        body = await request.json()
        self.on_connect = body.get("events", [])
        return web.json_response({"ok": True})

    async def c_emit(self, request):
        body = await request.json()
        for e in body.get("events", []):
            await self.sio.emit(e["event"], tuple(e.get("args", [])))
        return web.json_response({"ok": True})

    async def c_raw(self, request):
        body = await request.json()
        for eio_sid in self.eio_sids():
            sock = self.sio.eio._get_socket(eio_sid)
            for f in body.get("frames", []):
                if body.get("binary"):
                    await sock.send(eio_packet.Packet(eio_packet.MESSAGE, data=bytes(f, "utf-8")))
                elif body.get("engine"):
                    await sock.send(eio_packet.Packet(int(f[0]), data=f[1:] or None))
                else:
                    await sock.send(eio_packet.Packet(eio_packet.MESSAGE, data=f))
        return web.json_response({"ok": True})

    async def c_drop(self, request):
        body = await request.json()
        self.refuse = int(body.get("refuse", 0))
        mode = body.get("mode", "abort")
        if mode == "abort":
            for r in list(self.active.values()):
                if r.transport:
                    r.transport.abort()
        elif mode == "close":
            for eio_sid in self.eio_sids():
                await self.sio.eio.disconnect(eio_sid)
        else:
            for c in list(self.connects):
                if not self.gone[c["sid"]].is_set():
                    await self.sio.disconnect(c["sid"])
        return web.json_response({"ok": True})

    async def c_refuse(self, request):
        body = await request.json()
        self.refuse = int(body.get("count", 0))
        return web.json_response({"ok": True})

    async def c_state(self, request):
        return web.json_response({"requests": self.requests, "connects": self.connects,
                                  "disconnects": self.disconnects, "attempts": self.attempts,
                                  "now": time.monotonic()})


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


async def run(args):
    peer = Peer(args.ping_interval, args.ping_timeout)
    app = web.Application(middlewares=[peer.middleware])
    peer.sio.attach(app, socketio_path="server")
    app.router.add_post("/control/reply", peer.c_reply)
    app.router.add_post("/control/onconnect", peer.c_onconnect)
    app.router.add_post("/control/emit", peer.c_emit)
    app.router.add_post("/control/raw", peer.c_raw)
    app.router.add_post("/control/drop", peer.c_drop)
    app.router.add_post("/control/refuse", peer.c_refuse)
    app.router.add_get("/control/state", peer.c_state)
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(json.dumps({"port": port}), flush=True)
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        await asyncio.sleep(3600)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ping-interval", type=float, default=25)
    ap.add_argument("--ping-timeout", type=float, default=20)
    asyncio.run(run(ap.parse_args()))


if __name__ == "__main__":
    main()
