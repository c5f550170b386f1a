"""In-process service for the REST and IM tests: the real app on an ephemeral 127.0.0.1 port."""
import asyncio
import contextlib
import functools
import io
import json
import os
import select
import signal
import subprocess
import tempfile
import urllib.request

import aiohttp
from aiohttp.test_utils import TestServer

from localservice.app import build_app
from localservice.config import Config
from localservice.store import Store, db_path, load_seed_file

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
async def service(admin=True, clock=None, port=0, **config):
    """The app in this process; with state_dir, a service that starts from what the last one
    there left (as a restart does)."""
    cfg = Config(admin=admin, im_key=KEY, im_app_id=APP_ID, **config)
    console = io.StringIO()
    store = Store(db_path(cfg.state_dir), console=console, **({"clock": clock} if clock else {}))
    store.seed_once(load_seed_file(cfg.seed))
    app = build_app(cfg, store=store)
    server = TestServer(app, host="127.0.0.1", port=port)
    await server.start_server()
    cfg.bound_port = server.port
    try:
        async with aiohttp.ClientSession() as session:
            svc = Service(server, store, session)
            svc.console = console
            yield svc
    finally:
        await server.close()


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class ServiceProcess:
    """The service as its own process, with the harness's faults: pause() stops the process
    (SIGSTOP: its ports stay open and connections queue, but nothing answers on any of
    them) and resume() continues it; kill() ends it at once (SIGKILL, a crash); start()
    starts it again on the same port with the same state folder and signing key;
    restart() is kill() then start(). Use it as a context manager, or call stop()."""

    def __init__(self, state_dir, admin=True, key=KEY, app_id=APP_ID, args=()):
        self.state_dir = str(state_dir)
        self.admin = admin
        self.args = list(args)
        self.key_file = os.path.join(self.state_dir, "im.key")
        os.makedirs(self.state_dir, exist_ok=True)
        with open(self.key_file, "w") as f:
            f.write(key)
        self.app_id = app_id
        self.port = 0
        self.proc = None
        self.ready = None
        self.paused = False
        self.console = []  # stderr of the runs that ended

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def base(self):
        return "http://127.0.0.1:%d/" % self.port

    def start(self, timeout=60):
        """Starts the service (on the port of the previous run, if there was one); returns
        its ready line."""
        assert self.proc is None or self.proc.poll() is not None, "already running"
        cmd = ["/usr/bin/python3", "-m", "localservice", "--port", str(self.port), "--state-dir", self.state_dir,
               "--im-key-file", self.key_file, "--im-app-id", str(self.app_id)]
        if self.admin:
            cmd.append("--admin")
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(cmd + self.args, cwd=ROOT, stdout=subprocess.PIPE, stderr=self._err)
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        line = self.proc.stdout.readline() if ready else b""
        if not line:
            # Still starting after the ceiling: it must not outlive the test.
            if self.proc.poll() is None:
                self.proc.kill()
            self._reap()
            raise RuntimeError("the service did not start: " + self.console[-1])
        self.ready = json.loads(line)
        self.port = self.ready["port"]
        self.paused = False
        return self.ready

    def pause(self):
        self.proc.send_signal(signal.SIGSTOP)
        self.paused = True

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)
        self.paused = False

    def kill(self):
        self.proc.kill()
        self._reap()

    def restart(self, timeout=60):
        self.kill()
        return self.start(timeout)

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            if self.proc is not None:
                self._reap()
            return
        if self.paused:
            self.resume()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self._reap()

    def _reap(self):
        self.proc.wait(10)
        self.proc.stdout.close()
        err = self._err
        err.seek(0)
        self.console.append(err.read().decode("utf-8", "replace"))
        err.close()
        self.paused = False

    def call(self, path, body=None, token=None, timeout=5):
        """POST app/v1/<path>; the parsed reply."""
        req = urllib.request.Request(self.base + "app/v1/" + path, data=json.dumps(body or {}).encode(),
                                     headers={"Content-Type": "application/json", **({"H-Token": token} if token else {})})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return json.load(r)
