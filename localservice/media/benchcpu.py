"""CPU of the local service with four participants in one room.

Run: /usr/bin/python3 -m localservice.media.benchcpu [seconds]
Starts the service on 127.0.0.1, joins four participants (640 x 360 moving
pictures at 15 frames a second and tones) with the test client of the service's
own tests and prints the service process's CPU time over the measured period.
"""

import asyncio
import json
import os
import subprocess
import sys
import time

import aiohttp
import av
import numpy as np

from .testclient import ColourTrack, ServiceClient, ToneTrack

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class MovingPicture(ColourTrack):
    def __init__(self, seed: int) -> None:
        super().__init__()
        rng = np.random.default_rng(seed)
        base = rng.integers(0, 255, (self.height, self.width, 3), dtype=np.uint8)
        self.pictures = [np.roll(base, i * 8, axis=1) for i in range(30)]

    async def recv(self):
        plain = await super().recv()
        frame = av.VideoFrame.from_ndarray(self.pictures[self._n % 30], format="rgb24")
        frame.pts, frame.time_base = plain.pts, plain.time_base
        return frame


def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def main(seconds: float) -> None:
    with open(os.path.join(HERE, "localservice", "seed.json"), encoding="utf-8") as f:
        room = json.load(f)["rooms"][0]
    proc = await asyncio.create_subprocess_exec(
        "/usr/bin/python3", "-m", "localservice", "--port", "0",
        cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
    )
    clients = []
    try:
        ready = json.loads(await proc.stdout.readline())
        ids = []
        async with aiohttp.ClientSession() as s:
            for i, pwd in enumerate([room["anchorPwd"]] + [room["assistantPwd"]] * 3):
                body = {"roomId": room["id"], "pwd": pwd, "nickName": "参会者%d" % (i + 1)}
                async with s.post(ready["rest"] + "app/v1/anchor/login", json=body) as r:
                    ids.append((await r.json())["data"]["userId"])
        url = ready["signaling"].replace("ws://", "http://")
        clients = [ServiceClient(url, str(room["id"]), uid) for uid in ids]
        for c in clients:
            await c.connect()
        await asyncio.gather(*[c.join_media(MovingPicture(i), ToneTrack(300 + 100 * i)) for i, c in enumerate(clients)])
        await asyncio.sleep(3)
        c0, t0 = cpu_seconds(proc.pid), time.monotonic()
        await asyncio.sleep(seconds)
        c1, t1 = cpu_seconds(proc.pid), time.monotonic()
        print("service CPU: %.1f %% of one core, 4 participants, %.0f s" % (100 * (c1 - c0) / (t1 - t0), t1 - t0))
        print("composite frames received:", [getattr(c, "video_count", 0) for c in clients])
    finally:
        for c in clients:
            await c.close()
        proc.terminate()
        await proc.wait()


if __name__ == "__main__":
    asyncio.run(main(float(sys.argv[1]) if len(sys.argv) > 1 else 10.0))
