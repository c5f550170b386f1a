"""In-process service for the REST and IM tests: the real app on an ephemeral 127.0.0.1 port."""
import asyncio
import contextlib
import functools
import io
import json

import aiohttp
from aiohttp.test_utils import TestServer

from localservice.app import build_app
from localservice.config import Config
from localservice.store import Store, load_seed_file

KEY = "0123456789abcdef" * 4
APP_ID = 1400000001

DEMO = {"mobile": "13800000001", "password": "demo123456", "userId": "10001"}
OTHER = {"mobile": "13800000002", "password": "demo223456", "userId": "10002"}
ROOM = {"id": 100001, "anchorPwd": "123456", "assistantPwd": "654321", "adminPwd": "112233"}
OTHERS_ROOM = 100004


def aiotest(fn):
    """Runs an async test on a fresh loop, bounded so a hang fails instead of stalling."""
    @functools.wraps(fn)
    def wrapper(*a, **kw):
        return asyncio.run(asyncio.wait_for(fn(*a, **kw), 20))
    return wrapper


class Service:
    def __init__(self, server, store, session):
        self.server = server
        self.store = store
        self.session = session
        self.base = "http://127.0.0.1:%d/" % server.port

    async def post(self, path, body=None, token=None, raw=None, headers=None):
        """POST to app/v1/<path>; returns (HTTP status, parsed JSON or None, raw text)."""
        h = {"Content-Type": "application/json"}
        if token:
            h["H-Token"] = token
        h.update(headers or {})
        data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        async with self.session.post(self.base + "app/v1/" + path, data=data, headers=h) as r:
            text = await r.text()
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = None
            return r.status, parsed, text

    async def api(self, path, body=None, token=None):
        """The reply object of a REST call (status ignored, as the client does)."""
        return (await self.post(path, body, token))[1]

    async def login(self, who=DEMO):
        r = await self.api("user/login", {"userName": who["mobile"], "password": who["password"]})
        assert r["code"] == 200, r
        return r["data"]["token"]

    async def get(self, path):
        async with self.session.get(self.base + path) as r:
            return r.status, await r.read(), r.headers

    async def admin_post(self, path, body):
        async with self.session.post(self.base + "admin/" + path, json=body) as r:
            return r.status, await r.json()

    async def admin_get(self, path):
        async with self.session.get(self.base + "admin/" + path) as r:
            return r.status, await r.json()


@contextlib.asynccontextmanager
async def service(admin=True, clock=None, **config):
    cfg = Config(admin=admin, im_key=KEY, im_app_id=APP_ID, **config)
    console = io.StringIO()
    store = Store(console=console, **({"clock": clock} if clock else {}))
    store.load_seed(load_seed_file(cfg.seed))
    app = build_app(cfg, store=store)
    server = TestServer(app, host="127.0.0.1", port=0)
    await server.start_server()
    cfg.bound_port = server.port
    try:
        async with aiohttp.ClientSession() as session:
            svc = Service(server, store, session)
            svc.console = console
            yield svc
    finally:
        await server.close()
