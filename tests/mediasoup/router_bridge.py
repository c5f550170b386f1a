"""Drives the local service's media router for the mediasoup layer's tests, without the
signalling server: one JSON request a line on stdin, one JSON reply a line on stdout.

Requests: {"op": "caps"}, {"op": "transport", "purpose"}, {"op": "connect", "purpose",
"dtlsParameters"}, {"op": "produce", "purpose", "kind", "rtpParameters"}, {"op": "consume",
"kind", "rtpCapabilities"}, {"op": "restartIce", "purpose"}, {"op": "stats"}, {"op": "quit"}.
Replies: {"ok": true, "data": ...} or {"ok": false, "error": text}.
The router binds and answers on 127.0.0.1 only.
"""

import asyncio
import json
import logging
import os
import sys

sys.path.insert(0, os.environ.get("HV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", ".."))

from localservice.media.composite import HEIGHT, WIDTH, Tile  # noqa: E402
from localservice.media.router import RoomMedia  # noqa: E402

USER = "mediasoup-test"


async def handle(room: RoomMedia, req: dict):
    op = req.get("op")
    if op == "caps":
        return room.rtp_capabilities()
    if op == "transport":
        t = await room.new_transport(USER, req["purpose"])
        return t.info()
    if op == "connect":
        await room.connect(USER, req["purpose"], req.get("dtlsParameters"))
        return {}
    if op == "produce":
        p = await room.produce(USER, req["purpose"], req["kind"], req.get("rtpParameters"), {})
        return {"id": p.id}
    if op == "consume":
        c = await room.consume(USER, req["kind"], req.get("rtpCapabilities"))
        return c.info()
    if op == "restartIce":
        return room.restart_ice(USER, req["purpose"])
    if op == "stats":
        return room.stats()
    raise ValueError("unknown op %r" % op)


async def main() -> None:
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    room = RoomMedia("mediasoup-test-room")
    room.set_tiles([Tile(USER, 0, 0, WIDTH, HEIGHT, "test", True)])
    room.start()
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            try:
                req = json.loads(line)
                if req.get("op") == "quit":
                    break
                reply = {"ok": True, "data": await handle(room, req)}
            except Exception as e:  # the test reads the reason
                reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
            sys.stdout.write(json.dumps(reply) + "\n")
            sys.stdout.flush()
    finally:
        await room.close()


if __name__ == "__main__":
    asyncio.run(main())
