"""One room's media: the participants' transports, producers and consumers,
the composite video and the mixed audio."""

import asyncio
import logging
import uuid
from typing import Any, Callable, Dict, List, Optional

from .composite import AudioMixer, Compositor, Tile
from .rtp import RtpError, router_rtp_capabilities
from .transport import Consumer, Producer, WebRtcTransport

logger = logging.getLogger(__name__)

SCORE_INTERVAL = 2.0
PURPOSES = ("send", "recv", "screen")


def screen_key(user_id: str) -> str:
    return user_id + "#screen"


class PeerMedia:
    def __init__(self, user_id: str) -> None:
        self.user_id = user_id
        self.transports: Dict[str, List[WebRtcTransport]] = {p: [] for p in PURPOSES}
        self.producers: Dict[str, Producer] = {}  # "audio", "video", "screen"
        self.consumers: Dict[str, Consumer] = {}  # "audio", "video"
        self.producer_score: Optional[int] = None
        self.consumer_score: Optional[int] = None

    def newest(self, purpose: str) -> Optional[WebRtcTransport]:
        live = [t for t in self.transports[purpose] if not t.closed]
        return live[-1] if live else None

    def in_use(self, purpose: str) -> Optional[WebRtcTransport]:
        """The transport the client connected last; one it never connected it does not use."""
        started = [t for t in self.transports[purpose] if not t.closed and t.dtls_started]
        return started[-1] if started else None


class RoomMedia:
    def __init__(self, room_id: str) -> None:
        self.room_id = room_id
        self.compositor = Compositor()
        self.mixer = AudioMixer()
        self.composite_producer_id = str(uuid.uuid4())
        self.mixed_producer_id = str(uuid.uuid4())
        self.peers: Dict[str, PeerMedia] = {}
        self.on_producer_score: Optional[Callable[[str, int], Any]] = None
        self.on_consumer_score: Optional[Callable[[str, int], Any]] = None
        self.on_transport_state: Optional[Callable[[str, str, str], Any]] = None
        self._score_task: Optional[asyncio.Future] = None
        self.closed = False

    @staticmethod
    def rtp_capabilities() -> Dict[str, Any]:
        return router_rtp_capabilities()

    def start(self) -> None:
        self.compositor.start()
        self.mixer.start()
        if self._score_task is None:
            self._score_task = asyncio.ensure_future(self._scores())

    def peer(self, user_id: str) -> PeerMedia:
        if user_id not in self.peers:
            self.peers[user_id] = PeerMedia(user_id)
        return self.peers[user_id]

    # --- transports ---------------------------------------------------
    async def new_transport(self, user_id: str, purpose: str) -> WebRtcTransport:
        if self.closed:
            raise RtpError("room closed")
        t = WebRtcTransport(purpose)
        await t.setup()

        def state(tr, s, user_id=user_id):
            if self.on_transport_state:
                self.on_transport_state(user_id, tr.purpose, s)

        t.on_state = state
        peer = self.peer(user_id)
        # a transport the client never connected is superseded by the new one
        for old in list(peer.transports[purpose]):
            if not old.dtls_started:
                await self._close_transport(peer, old)
        peer.transports[purpose].append(t)
        return t

    async def connect(self, user_id: str, purpose: str, dtls_parameters: Any) -> WebRtcTransport:
        peer = self.peers.get(user_id)
        t = peer.newest(purpose) if peer else None
        if t is None:
            raise RtpError("no transport")
        t.connect(dtls_parameters)
        # a connect on a fresh transport means the client rebuilt its media
        for old in list(peer.transports[purpose]):
            if old is not t:
                await self._close_transport(peer, old)
        return t

    def restart_ice(self, user_id: str, purpose: str) -> Optional[Dict[str, Any]]:
        """New ICE parameters of the transport the client uses, or None when there is none, as
        after a restart of the service: the transports of the join answers since then are not
        the client's until it connects them."""
        peer = self.peers.get(user_id)
        t = peer.in_use(purpose) if peer else None
        return t.restart_ice() if t is not None else None

    async def _close_transport(self, peer: PeerMedia, t: WebRtcTransport) -> None:
        for kind, p in list(peer.producers.items()):
            if p.transport is t:
                await self._drop_producer(peer, kind)
        for kind, c in list(peer.consumers.items()):
            if c.transport is t:
                peer.consumers.pop(kind, None)
        if t in peer.transports[t.purpose]:
            peer.transports[t.purpose].remove(t)
        await t.close()

    # --- producers ----------------------------------------------------
    async def produce(self, user_id: str, purpose: str, kind: str, rtp_parameters: Any, app_data: Any) -> Producer:
        peer = self.peers.get(user_id)
        t = peer.newest(purpose) if peer else None
        if t is None:
            raise RtpError("no transport")
        if purpose == "screen" and kind != "video":
            raise RtpError("screen share carries video only")
        slot = "screen" if purpose == "screen" else kind
        if slot in peer.producers:
            await self._drop_producer(peer, slot)
        producer = await t.produce(kind, rtp_parameters, app_data)
        key = screen_key(user_id) if slot == "screen" else user_id
        if kind == "video":
            producer.on_frame = lambda frame, key=key: self.compositor.update_frame(key, frame)
        else:
            producer.on_frame = lambda frame, key=key: self.mixer.push(key, frame)
        peer.producers[slot] = producer
        return producer

    async def _drop_producer(self, peer: PeerMedia, slot: str) -> None:
        p = peer.producers.pop(slot, None)
        if p is None:
            return
        await p.close()
        if slot == "video":
            self.compositor.drop_source(peer.user_id)
        elif slot == "screen":
            self.compositor.drop_source(screen_key(peer.user_id))
        else:
            self.mixer.drop_source(peer.user_id)

    # --- consumers ----------------------------------------------------
    async def consume(self, user_id: str, kind: str, rtp_capabilities: Any) -> Consumer:
        peer = self.peers.get(user_id)
        t = peer.newest("recv") if peer else None
        if t is None:
            raise RtpError("no transport")
        if kind == "video":
            track = self.compositor.add_track(user_id)
            producer_id = self.composite_producer_id
        else:
            track = self.mixer.add_track(user_id)
            producer_id = self.mixed_producer_id
        try:
            consumer = await t.consume(track, rtp_capabilities, producer_id)
        except Exception:
            track.stop()
            raise
        if kind == "video":
            consumer.on_keyframe_request = self.compositor.request_keyframe
        old = peer.consumers.get(kind)
        peer.consumers[kind] = consumer
        if old is not None:
            await old.close()
        return consumer

    # --- screen share --------------------------------------------------
    async def stop_screen(self, user_id: str) -> None:
        peer = self.peers.get(user_id)
        if peer is None:
            return
        await self._drop_producer(peer, "screen")
        for t in list(peer.transports["screen"]):
            await self._close_transport(peer, t)

    def has_screen(self, user_id: str) -> bool:
        peer = self.peers.get(user_id)
        return bool(peer and "screen" in peer.producers)

    # --- room state ------------------------------------------------------
    def set_tiles(self, tiles: List[Tile]) -> None:
        self.compositor.set_tiles(tiles)

    def set_muted(self, user_id: str, muted: bool) -> None:
        self.mixer.set_muted(user_id, muted)

    def set_loss(self, user_id: str, kind: str, every: int) -> None:
        """Drops every every-th packet the participant's consumer of kind sends first (0: none);
        retransmissions pass."""
        peer = self.peers.get(user_id)
        consumer = peer.consumers.get(kind) if peer else None
        if consumer is None:
            raise RtpError("no consumer")
        consumer.drop_every = max(0, int(every))

    def set_stall(self, user_id: str, kind: str, stalled: bool) -> None:
        if kind in ("video", "both"):
            self.compositor.set_stalled(user_id, stalled)
        if kind in ("audio", "both"):
            (self.mixer.stalled.add if stalled else self.mixer.stalled.discard)(user_id)

    async def remove_peer(self, user_id: str) -> None:
        peer = self.peers.pop(user_id, None)
        if peer is None:
            return
        for slot in list(peer.producers):
            await self._drop_producer(peer, slot)
        for purpose in PURPOSES:
            for t in list(peer.transports[purpose]):
                await t.close()
        self.compositor.set_stalled(user_id, False)
        self.mixer.stalled.discard(user_id)

    async def close(self) -> None:
        self.closed = True
        if self._score_task:
            self._score_task.cancel()
        for user_id in list(self.peers):
            await self.remove_peer(user_id)
        await self.compositor.stop()
        await self.mixer.stop()

    # --- scores ----------------------------------------------------------
    async def _scores(self) -> None:
        while True:
            await asyncio.sleep(SCORE_INTERVAL)
            await self.update_scores()

    async def update_scores(self) -> None:
        for user_id, peer in list(self.peers.items()):
            scores = []
            for slot in ("audio", "video"):
                p = peer.producers.get(slot)
                if p is not None and not p.closed:
                    try:
                        s = await p.window_score()
                    except Exception:
                        s = None
                    if s is not None:
                        scores.append(s)
            if scores:
                s = min(scores)
                if s != peer.producer_score:
                    peer.producer_score = s
                    if self.on_producer_score:
                        await self.on_producer_score(user_id, s)
            cscores = [c.window_score() for c in peer.consumers.values() if not c.closed]
            cscores = [s for s in cscores if s is not None]
            if cscores:
                s = min(cscores)
                if s != peer.consumer_score:
                    peer.consumer_score = s
                    if self.on_consumer_score:
                        await self.on_consumer_score(user_id, s)

    def stats(self) -> Dict[str, Any]:
        out = {
            "compositeFrames": self.compositor.composed,
            "compositeSize": [self.compositor.width, self.compositor.height],
            "peers": {},
        }
        for user_id, peer in self.peers.items():
            out["peers"][user_id] = {
                "producers": {
                    k: {"id": p.id, "frames": p.frames, "packets": p.packets, **({"size": list(p.size)} if p.size else {})}
                    for k, p in peer.producers.items()
                },
                "consumers": {
                    k: {
                        "id": c.id,
                        "packets": getattr(c.track, "packets", None),
                        "rtpParameters": c.rtp_parameters,
                        "sent": c.sent,
                        "dropped": c.dropped,
                        "nacked": c.nacked,
                        "retransmitted": c.retransmitted,
                    }
                    for k, c in peer.consumers.items()
                },
                "transports": {
                    purpose: [
                        {"id": t.id, "dtls": t.dtls.state, "remote": list(t.remote_address or [])}
                        for t in ts
                        if not t.closed
                    ]
                    for purpose, ts in peer.transports.items()
                },
                "producerScore": peer.producer_score,
                "consumerScore": peer.consumer_score,
            }
        return out
