"""The room's composite video and mixed audio.

The composite is drawn and H.264-encoded once per room; every participant's
consumer track hands out the same encoded packets, so the cost does not grow
with the number of viewers. Audio is mixed per listener (everyone but the
listener), and each listener's sender encodes its own Opus stream.
"""

import asyncio
import collections
import fractions
import logging
import time
from concurrent.futures import ThreadPoolExecutor
from typing import Dict, List, Optional, Tuple

import av
import numpy as np
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack

logger = logging.getLogger(__name__)

WIDTH = 960
HEIGHT = 540
FPS = 15
VIDEO_TIME_BASE = fractions.Fraction(1, 90000)
AUDIO_RATE = 48000
AUDIO_SAMPLES = 960  # 20 ms
AUDIO_TIME_BASE = fractions.Fraction(1, AUDIO_RATE)

BACKGROUND = (24, 26, 30)
EMPTY_TILE = (52, 56, 64)


MIN_SIZE = (160, 90)
# constrained baseline level 3.1, as the consumer's profile-level-id says
MAX_SIZE = (1280, 720)


class Tile:
    """One rectangle of a composite of canvas size (pixels, top-left origin). The name is
    the participant's; the client draws it on its tile, the composite does not."""

    __slots__ = ("key", "x", "y", "w", "h", "name", "show_video", "canvas")

    def __init__(
        self, key: str, x: int, y: int, w: int, h: int, name: str, show_video: bool, canvas=(WIDTH, HEIGHT)
    ) -> None:
        self.key, self.x, self.y, self.w, self.h = key, x, y, w, h
        self.name = name
        self.show_video = show_video
        self.canvas = canvas

    def normalised(self) -> Dict[str, float]:
        cw, ch = self.canvas
        return {
            "x": round(self.x / cw, 6),
            "y": round(self.y / ch, 6),
            "w": round(self.w / cw, 6),
            "h": round(self.h / ch, 6),
            "radius": 0,
        }


class _QueuedTrack(MediaStreamTrack):
    """A track fed by the router: a bounded queue that drops the oldest item when full;
    None in the queue ends the track."""

    def __init__(self, maxsize: int, owner) -> None:
        super().__init__()
        self._owner = owner
        self.queue: asyncio.Queue = asyncio.Queue(maxsize=maxsize)

    def push(self, item) -> None:
        if self.queue.full():
            try:
                self.queue.get_nowait()
            except asyncio.QueueEmpty:
                pass
        self.queue.put_nowait(item)

    async def _next(self):
        if self.readyState != "live":
            raise MediaStreamError
        item = await self.queue.get()
        if item is None:
            raise MediaStreamError
        return item

    def stop(self) -> None:
        if self.readyState == "live":
            self._owner.remove_track(self)
            try:
                self.queue.put_nowait(None)
            except asyncio.QueueFull:
                pass
        super().stop()


class CompositeTrack(_QueuedTrack):
    """One viewer's handle on the room composite: hands out encoded packets."""

    kind = "video"

    def __init__(self, compositor: "Compositor", viewer: str) -> None:
        super().__init__(30, compositor)
        self.compositor = compositor
        self.viewer = viewer
        self.packets = 0

    async def recv(self):
        packet = await self._next()
        self.packets += 1
        return packet


class Compositor:
    def __init__(self, width: int = WIDTH, height: int = HEIGHT, fps: int = FPS) -> None:
        self.width, self.height, self.fps = width, height, fps
        self.tiles: List[Tile] = []
        self.frames: Dict[str, av.VideoFrame] = {}
        self.frame_counts: Dict[str, int] = collections.Counter()
        self.tracks: List[CompositeTrack] = []
        self.stalled: set = set()
        self._resized: Dict[str, Tuple[int, Tuple[int, int], np.ndarray]] = {}
        self._keyframe = True
        self._codec = None
        self._index = 0
        self._task: Optional[asyncio.Future] = None
        self._pool = ThreadPoolExecutor(max_workers=1, thread_name_prefix="composite")
        self.composed = 0

    # --- inputs -------------------------------------------------------
    def update_frame(self, key: str, frame: av.VideoFrame) -> None:
        self.frames[key] = frame
        self.frame_counts[key] += 1

    def drop_source(self, key: str) -> None:
        self.frames.pop(key, None)
        self._resized.pop(key, None)

    def set_tiles(self, tiles: List[Tile]) -> None:
        self.tiles = list(tiles)

    def request_keyframe(self) -> None:
        self._keyframe = True

    def resize(self, width: int, height: int) -> None:
        """A new picture size from the next frame on (even, within MIN_SIZE..MAX_SIZE);
        the tiles must be worked out again for it."""
        if not (MIN_SIZE[0] <= width <= MAX_SIZE[0] and MIN_SIZE[1] <= height <= MAX_SIZE[1]):
            raise ValueError("size out of range")
        if width % 2 or height % 2:
            raise ValueError("width and height must be even")
        self.width, self.height = width, height
        self.request_keyframe()

    def add_track(self, viewer: str) -> CompositeTrack:
        track = CompositeTrack(self, viewer)
        self.tracks.append(track)
        self.request_keyframe()
        return track

    def remove_track(self, track: CompositeTrack) -> None:
        if track in self.tracks:
            self.tracks.remove(track)

    def set_stalled(self, viewer: str, stalled: bool) -> None:
        if stalled:
            self.stalled.add(viewer)
        else:
            if viewer in self.stalled:
                self.stalled.discard(viewer)
                self.request_keyframe()

    # --- loop ---------------------------------------------------------
    def start(self) -> None:
        if self._task is None:
            self._task = asyncio.ensure_future(self._run())

    async def stop(self) -> None:
        if self._task:
            self._task.cancel()
            try:
                await self._task
            except asyncio.CancelledError:
                pass
            self._task = None
        for t in list(self.tracks):
            t.stop()
        self._pool.shutdown(wait=True)

    async def _run(self) -> None:
        loop = asyncio.get_event_loop()
        period = 1.0 / self.fps
        next_at = time.monotonic()
        while True:
            next_at += period
            if self.tracks:
                tiles = list(self.tiles)
                frames = dict(self.frames)
                force = self._keyframe
                self._keyframe = False
                size = (self.width, self.height)
                try:
                    packets = await loop.run_in_executor(self._pool, self._compose_encode, tiles, frames, force, size)
                except Exception:
                    logger.exception("composite frame failed")
                    packets = []
                for p in packets:
                    for t in list(self.tracks):
                        if t.viewer not in self.stalled:
                            t.push(p)
            delay = next_at - time.monotonic()
            if delay < -1.0:
                next_at = time.monotonic()
                delay = 0
            await asyncio.sleep(max(0.0, delay))

    # --- drawing (worker thread) -----------------------------------------
    def compose(self, tiles: List[Tile], frames: Dict[str, av.VideoFrame], size=None) -> np.ndarray:
        width, height = size or (self.width, self.height)
        canvas = np.empty((height, width, 3), np.uint8)
        canvas[:] = BACKGROUND
        for t in tiles:
            if t.w <= 0 or t.h <= 0:
                continue
            # a one-pixel seam keeps neighbouring pictures apart
            region = canvas[t.y + 1 : t.y + t.h - 1, t.x + 1 : t.x + t.w - 1]
            if region.size == 0:
                continue
            region[:] = EMPTY_TILE
            frame = frames.get(t.key) if t.show_video else None
            if frame is not None:
                self._draw_frame(region, t, frame)
        return canvas

    def _draw_frame(self, region: np.ndarray, t: Tile, frame: av.VideoFrame) -> None:
        fw, fh = frame.width, frame.height
        rh, rw = region.shape[:2]
        if fw <= 0 or fh <= 0 or rw < 2 or rh < 2:
            return
        scale = min(rw / fw, rh / fh)
        w = max(2, int(fw * scale) & ~1)
        h = max(2, int(fh * scale) & ~1)
        w, h = min(w, rw), min(h, rh)
        cached = self._resized.get(t.key)
        if cached is not None and cached[0] == id(frame) and cached[1] == (w, h):
            img = cached[2]
        else:
            img = frame.reformat(width=w, height=h, format="rgb24").to_ndarray()
            self._resized[t.key] = (id(frame), (w, h), img)
        ox = (rw - w) // 2
        oy = (rh - h) // 2
        region[oy : oy + h, ox : ox + w] = img[:h, :w]

    def _ensure_codec(self, size):
        if self._codec is not None and (self._codec.width, self._codec.height) != size:
            self._codec = None  # a new size starts a new stream, with a keyframe
        if self._codec is None:
            c = av.CodecContext.create("libx264", "w")
            c.width, c.height = size
            c.pix_fmt = "yuv420p"
            c.bit_rate = 1_200_000
            c.framerate = fractions.Fraction(self.fps, 1)
            c.time_base = VIDEO_TIME_BASE
            # constrained baseline 3.1 matches profile-level-id 42e01f
            c.options = {
                "profile": "baseline",
                "level": "31",
                "tune": "zerolatency",
                "preset": "ultrafast",
                "g": str(self.fps * 2),
            }
            self._codec = c
        return self._codec

    def _compose_encode(self, tiles, frames, force_keyframe: bool, size):
        canvas = self.compose(tiles, frames, size)
        frame = av.VideoFrame.from_ndarray(canvas, format="rgb24").reformat(format="yuv420p")
        frame.pts = self._index * (90000 // self.fps)
        frame.time_base = VIDEO_TIME_BASE
        self._index += 1
        if force_keyframe:
            frame.pict_type = av.video.frame.PictureType.I
        self.composed += 1
        return list(self._ensure_codec(size).encode(frame))


class MixedAudioTrack(_QueuedTrack):
    kind = "audio"

    def __init__(self, mixer: "AudioMixer", listener: str) -> None:
        super().__init__(25, mixer)
        self.mixer = mixer
        self.listener = listener

    async def recv(self):
        return await self._next()


class AudioMixer:
    """Every 20 ms takes one frame of each microphone and gives each listener
    the sum of everyone else's."""

    def __init__(self) -> None:
        self.sources: Dict[str, collections.deque] = {}
        self.primed: set = set()
        self.muted: set = set()
        self.tracks: List[MixedAudioTrack] = []
        self.stalled: set = set()
        self._task: Optional[asyncio.Future] = None
        self._pts = 0
        self._silence = np.zeros(AUDIO_SAMPLES * 2, np.int16)

    def push(self, key: str, frame: av.AudioFrame) -> None:
        try:
            if frame.format.name != "s16" or frame.layout.name != "stereo" or frame.sample_rate != AUDIO_RATE:
                return
            data = frame.to_ndarray().reshape(-1)
        except Exception:
            return
        if data.shape[0] != AUDIO_SAMPLES * 2:
            return
        q = self.sources.setdefault(key, collections.deque(maxlen=10))
        q.append(data)
        if len(q) >= 2:
            self.primed.add(key)

    def drop_source(self, key: str) -> None:
        self.sources.pop(key, None)
        self.primed.discard(key)

    def set_muted(self, key: str, muted: bool) -> None:
        (self.muted.add if muted else self.muted.discard)(key)

    def add_track(self, listener: str) -> MixedAudioTrack:
        t = MixedAudioTrack(self, listener)
        self.tracks.append(t)
        return t

    def remove_track(self, track: MixedAudioTrack) -> None:
        if track in self.tracks:
            self.tracks.remove(track)

    def start(self) -> None:
        if self._task is None:
            self._task = asyncio.ensure_future(self._run())

    async def stop(self) -> None:
        if self._task:
            self._task.cancel()
            try:
                await self._task
            except asyncio.CancelledError:
                pass
            self._task = None
        for t in list(self.tracks):
            t.stop()

    def mix_once(self) -> None:
        current: Dict[str, np.ndarray] = {}
        for key, q in self.sources.items():
            if key in self.primed and q:
                current[key] = q.popleft()
            elif key in self.primed:
                self.primed.discard(key)  # ran dry: wait for a little backlog again
        total = None
        for key, data in current.items():
            if key not in self.muted:
                total = data.astype(np.int32) if total is None else total + data
        for t in list(self.tracks):
            if t.listener in self.stalled:
                continue
            mix = total
            own = current.get(t.listener)
            if mix is not None and own is not None and t.listener not in self.muted:
                mix = mix - own
            out = self._silence if mix is None else np.clip(mix, -32768, 32767).astype(np.int16)
            frame = av.AudioFrame.from_ndarray(out.reshape(1, -1), format="s16", layout="stereo")
            frame.sample_rate = AUDIO_RATE
            frame.pts = self._pts
            frame.time_base = AUDIO_TIME_BASE
            t.push(frame)
        self._pts += AUDIO_SAMPLES

    async def _run(self) -> None:
        period = AUDIO_SAMPLES / AUDIO_RATE
        next_at = time.monotonic()
        while True:
            next_at += period
            self.mix_once()
            delay = next_at - time.monotonic()
            if delay < -1.0:
                next_at = time.monotonic()
                delay = 0
            await asyncio.sleep(max(0.0, delay))
