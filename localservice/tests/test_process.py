"""The service as scripts start it: command line, ready line, loopback-only binding, stop,
and the harness's process faults (pause, kill and start again on the same port)."""
import asyncio
import concurrent.futures
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

import pytest

from localservice.app import build_app
from localservice.config import Config
from localservice.media.testclient import ServiceClient
from servicekit import ServiceProcess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def start(*args):
    return subprocess.Popen(["/usr/bin/python3", "-m", "localservice", *args], cwd=ROOT,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_ready_line_loopback_only_and_clean_stop():
    key = "89abcdef" * 8
    with tempfile.NamedTemporaryFile("w", suffix=".key") as kf:
        kf.write(key + "\n")
        kf.flush()
        t0 = time.monotonic()
        proc = start("--port", "0", "--admin", "--im-key-file", kf.name, "--im-app-id", "77",
                     "--store-version", "9.9")
        try:
            line = proc.stdout.readline()
            assert time.monotonic() - t0 < 60.0  # a generous ceiling: 1.7 s usually, 17 s seen on an overloaded machine
            ready = json.loads(line)
            port = ready["port"]
            base = "http://127.0.0.1:%d/" % port
            assert ready == {"ready": True, "port": port, "rest": base, "signaling": "ws://127.0.0.1:%d" % port,
                             "log": base, "console": base, "im": "ws://127.0.0.1:%d/im" % port,
                             "store": base + "store/lookup", "admin": base + "admin/"}
            with urllib.request.urlopen(base + "store/lookup?id=1", timeout=5) as r:
                assert json.load(r)["results"][0]["version"] == "9.9"
            # Another loopback address of this machine finds nothing listening.
            with pytest.raises(OSError):
                socket.create_connection(("127.0.0.2", port), timeout=2).close()
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=10)
            assert proc.returncode == 0
            assert key not in (line.decode() + out.decode() + err.decode())
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def test_no_admin_paths_in_ready_line_and_bad_arguments_refused():
    proc = start("--port", "0")
    try:
        assert "admin" not in json.loads(proc.stdout.readline())
    finally:
        proc.terminate()
        proc.wait(10)
    for args in (["--im-key-file", "/nonexistent/key"], ["--port", "70000"], ["--host", "0.0.0.0"],
                 ["--host", "example.org"], ["--host", "224.0.0.1"]):
        p = start(*args)
        _, err = p.communicate(timeout=10)
        assert p.returncode == 2 and err, args
    with pytest.raises(ValueError):
        build_app(Config(host="0.0.0.0"))


def test_pause_holds_every_answer_until_resumed(tmp_path):
    with ServiceProcess(tmp_path) as svc:
        join = svc.call("anchor/login", {"roomId": 900001, "pwd": "111111", "nickName": "主持人"})
        user_id = join["data"]["userId"]

        async def signalling():
            c = ServiceClient(svc.base, "900001", user_id)
            await c.connect()
            await c.wait_event("onJoinRoom")
            svc.pause()
            try:
                with pytest.raises(OSError):  # connected (the kernel queues it) but never answered
                    await asyncio.get_running_loop().run_in_executor(
                        None, lambda: svc.call("user/getAppVersion", timeout=1))
                held_rest = concurrent.futures.ThreadPoolExecutor(1).submit(
                    svc.call, "user/getAppVersion", None, None, 30)
                held = asyncio.ensure_future(c.request("changeLayout", layoutType=1))
                done, _ = await asyncio.wait([held], timeout=1)
                assert not done and not held_rest.done()
            finally:
                svc.resume()
            assert (await asyncio.wait_for(held, 30))["code"] == 200
            assert held_rest.result(timeout=30)["code"] == 200
            await c.close()

        asyncio.run(asyncio.wait_for(signalling(), 60))


def test_killed_service_starts_again_on_its_port(tmp_path):
    with ServiceProcess(tmp_path) as svc:
        port = svc.port
        # A connection that stays open across the kill, so the old port has a closing socket.
        conn = socket.create_connection(("127.0.0.1", port), timeout=5)
        try:
            assert svc.call("user/getAppVersion")["code"] == 200
            ready = svc.restart()
        finally:
            conn.close()
        assert ready["port"] == port and ready["rest"] == "http://127.0.0.1:%d/" % port
        assert svc.call("user/getAppVersion")["code"] == 200
        # The port is taken while it runs: a second service on it says so and ends.
        p = start("--port", str(port))
        _, err = p.communicate(timeout=20)
        assert p.returncode == 1 and b"cannot listen on 127.0.0.1:%d" % port in err
