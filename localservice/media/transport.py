"""WebRTC transports, producers and consumers of the router, on aiortc's
ORTC objects, exchanging parameters in mediasoup's shapes."""

import asyncio
import logging
import uuid
from typing import Any, Callable, Dict, List, Optional, Tuple

from aiortc import (
    RTCCertificate,
    RTCDtlsFingerprint,
    RTCDtlsParameters,
    RTCDtlsTransport,
    RTCIceGatherer,
    RTCIceParameters,
    RTCIceTransport,
    RTCRtpReceiver,
    RTCRtpSender,
)
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack
from aiortc.rtcrtpreceiver import RemoteStreamTrack
from aiortc.rtp import RTCP_RTPFB_NACK, RtcpRrPacket, RtcpRtpfbPacket, RtcpSrPacket, is_rtcp
from aiortc.utils import random32

from .ice import LiteConnection
from .rtp import URI_ABS_SEND_TIME, URI_TRANSPORT_CC, RtpError, consumer_rtp, parse_producer_rtp
from .twcc import FeedbackSender

logger = logging.getLogger(__name__)


FINGERPRINT_HASHES = [("sha-1", "sha1"), ("sha-224", "sha224"), ("sha-256", "sha256"), ("sha-384", "sha384"), ("sha-512", "sha512")]


def delivered_score(ratio: float) -> int:
    """0..10 from the share of packets that arrived over a window."""
    ratio = min(1.0, max(0.0, ratio))
    return int(round(ratio ** 4 * 10))


class StreamScore:
    """A stream's score as a router keeps it: a window counts once it holds enough packets
    that one loss is not a tenth of it, packets repaired by a retransmission count as
    delivered, and the score is the mean of the last windows' scores, the newest weighing
    most. So a lost packet or two among a few dozen does not read as a bad network, and
    lasting loss still shows within a few windows."""

    MIN_PACKETS = 20
    HISTORY = 3

    def __init__(self) -> None:
        self.scores: List[int] = []
        self._expected = self._lost = 0

    def add(self, expected: int, lost: int) -> Optional[int]:
        """The score after a window of expected packets of which lost did not arrive; None
        while no window is complete yet (the packets wait for the next window)."""
        self._expected += max(0, expected)
        self._lost += min(max(0, lost), max(0, expected))
        if self._expected < self.MIN_PACKETS:
            return self.current()
        self.scores.append(delivered_score(1.0 - self._lost / self._expected))
        del self.scores[: -self.HISTORY]
        self._expected = self._lost = 0
        return self.current()

    def current(self) -> Optional[int]:
        if not self.scores:
            return None
        weights = range(1, len(self.scores) + 1)
        return int(round(sum(w * s for w, s in zip(weights, self.scores)) / sum(weights)))


class WebRtcTransport:
    def __init__(self, purpose: str) -> None:
        self.id = str(uuid.uuid4())
        self.purpose = purpose  # "send", "recv" or "screen" (from the client's side)
        self.closed = False
        self.dtls_started = False
        self.connected = asyncio.Event()
        self.failed = False
        self.producers: List["Producer"] = []
        self.consumers: List["Consumer"] = []
        self._tasks: List[asyncio.Future] = []
        self._next_mid = 0
        self._send_filters: Dict[int, Callable[[], bool]] = {}
        self.on_state: Optional[Callable[["WebRtcTransport", str], None]] = None

    async def setup(self) -> None:
        self._gatherer = RTCIceGatherer()
        self._lite = LiteConnection()
        self._gatherer._connection = self._lite
        await self._gatherer.gather()
        self._ice = RTCIceTransport(self._gatherer)
        self._cert = RTCCertificate.generateCertificate()
        self.dtls = RTCDtlsTransport(self._ice, [self._cert])
        self.dtls.on("statechange", self._dtls_state)
        self.twcc = FeedbackSender(self.dtls._send_rtp, random32())
        handle_rtp = self.dtls._handle_rtp_data

        async def handle(data: bytes, arrival_time_ms: int) -> None:
            # Nothing has been awaited since the datagram was taken from the connection.
            self.twcc.record(data, self._lite.arrival_us)
            await handle_rtp(data, arrival_time_ms)

        self.dtls._handle_rtp_data = handle
        self._tasks.append(asyncio.ensure_future(self._ice.start(RTCIceParameters())))

    # --- parameters ----------------------------------------------------
    def ice_parameters(self) -> Dict[str, Any]:
        return {
            "usernameFragment": self._lite.local_username,
            "password": self._lite.local_password,
            "iceLite": True,
        }

    def info(self) -> Dict[str, Any]:
        cands = []
        for c in self._lite.local_candidates:
            cands.append(
                {
                    "foundation": c.foundation,
                    "priority": c.priority,
                    "ip": c.host,
                    "address": c.host,
                    "port": c.port,
                    "type": "host",
                    "protocol": "udp",
                }
            )
        return {
            "id": self.id,
            "iceParameters": self.ice_parameters(),
            "iceCandidates": cands,
            # as a router: the role follows the client's at connect
            "dtlsParameters": {"role": "auto", "fingerprints": self.fingerprints()},
            "sctpParameters": None,
        }

    def fingerprints(self) -> List[Dict[str, str]]:
        """The certificate's fingerprint for every hash a router lists."""
        x509 = self._cert._cert  # aiortc 1.4 keeps the OpenSSL certificate here
        return [
            {"algorithm": name, "value": x509.digest(digest).decode("ascii")}
            for name, digest in FINGERPRINT_HASHES
        ]

    @property
    def local_port(self) -> int:
        cands = self._lite.local_candidates
        return cands[0].port if cands else 0

    @property
    def remote_address(self):
        return self._lite.remote_address

    # --- connect / restart --------------------------------------------
    def connect(self, dtls_parameters: Any) -> None:
        """Starts DTLS towards the client once ICE is up; raises RtpError for
        unusable parameters."""
        if self.closed:
            raise RtpError("transport closed")
        if self.dtls_started:
            raise RtpError("transport already connected")
        params = dtls_parameters if isinstance(dtls_parameters, dict) else {}
        role = params.get("role", "auto")
        if role not in ("auto", "client", "server"):
            raise RtpError("invalid DTLS role")
        fps = []
        for f in params.get("fingerprints") if isinstance(params.get("fingerprints"), list) else []:
            if not isinstance(f, dict):
                continue
            alg, val = f.get("algorithm"), f.get("value")
            if isinstance(alg, str) and isinstance(val, str) and alg.lower() == "sha-256":
                fps.append(RTCDtlsFingerprint(algorithm="sha-256", value=val))
        if not fps:
            # aiortc checks the peer's certificate against sha-256 fingerprints only
            raise RtpError("missing sha-256 fingerprint")
        # The opposite of the client's role; with "auto" the router, ICE-controlled, is the
        # DTLS client. aiortc would take its role from the ICE role: set it explicitly.
        self.dtls._set_role("client" if role in ("server", "auto") else "server")
        self.dtls_started = True
        self._tasks.append(asyncio.ensure_future(self._start_dtls(RTCDtlsParameters(fingerprints=fps))))

    async def _start_dtls(self, params: RTCDtlsParameters) -> None:
        try:
            await self._tasks[0]  # ICE start: returns once a pair is nominated
            if self.closed or self._ice.state != "completed":
                return
            await self.dtls.start(params)
        except Exception:
            logger.exception("DTLS start failed")
            self._dtls_failed()

    def _dtls_state(self) -> None:
        state = self.dtls.state
        if state == "connected":
            self.connected.set()
        elif state == "failed":
            self._dtls_failed()
        if self.on_state:
            self.on_state(self, state)

    def _dtls_failed(self) -> None:
        self.failed = True

    def restart_ice(self) -> Dict[str, Any]:
        self._lite.restart()
        return self.ice_parameters()

    def add_send_filter(self, ssrc: int, allow: Callable[[], bool]) -> None:
        """allow() decides for each RTP packet of the SSRC whether it is sent."""
        if not self._send_filters:
            original = self.dtls._send_rtp

            async def send_rtp(data: bytes) -> None:
                if len(data) >= 12 and not is_rtcp(data):
                    allow = self._send_filters.get(int.from_bytes(data[8:12], "big"))
                    if allow is not None and not allow():
                        return
                await original(data)

            self.dtls._send_rtp = send_rtp
        self._send_filters[ssrc] = allow

    def remove_send_filter(self, ssrc: int) -> None:
        self._send_filters.pop(ssrc, None)

    def next_mid(self) -> str:
        mid = str(self._next_mid)
        self._next_mid += 1
        return mid

    # --- producers / consumers -----------------------------------------
    async def produce(self, kind: str, rtp_parameters: Any, app_data: Any = None) -> "Producer":
        if self.closed:
            raise RtpError("transport closed")
        params, summary = parse_producer_rtp(kind, rtp_parameters)
        for p in self.producers:
            if p.ssrc == summary["ssrc"] and not p.closed:
                raise RtpError("ssrc already in use")
        for ext in params.headerExtensions:
            if ext.uri == URI_TRANSPORT_CC:
                self.twcc.ext_id = ext.id
        producer = Producer(self, kind, params, summary, app_data)
        await producer.start()
        self.producers.append(producer)
        return producer

    async def consume(self, track: MediaStreamTrack, client_caps: Any, producer_id: str) -> "Consumer":
        if self.closed:
            raise RtpError("transport closed")
        consumer = Consumer(self, track, client_caps, producer_id)
        self.consumers.append(consumer)
        consumer.start()
        return consumer

    async def close(self) -> None:
        if self.closed:
            return
        self.closed = True
        for c in list(self.consumers):
            await c.close()
        for p in list(self.producers):
            await p.close()
        self.twcc.stop()
        try:
            await self.dtls.stop()
        except Exception:
            pass
        await self._ice.stop()
        for t in self._tasks:
            if not t.done():
                t.cancel()
        self.connected.set()


class Producer:
    def __init__(self, transport: WebRtcTransport, kind: str, params, summary, app_data) -> None:
        self.id = str(uuid.uuid4())
        self.transport = transport
        self.kind = kind
        self.params = params
        self.ssrc = summary["ssrc"]
        self.rtx_ssrc = summary["rtxSsrc"]
        self.cname = summary["cname"]
        self.mid = summary["mid"]
        self.app_data = app_data if isinstance(app_data, dict) else {}
        self.closed = False
        self.frames = 0
        self.packets = 0  # RTP packets that arrived for it, media, retransmissions and padding alike
        self.size: Optional[Tuple[int, int]] = None  # the last video frame's width and height
        self.on_frame: Optional[Callable[[Any], None]] = None
        self._task: Optional[asyncio.Future] = None
        self._last_received = 0
        self._last_expected = 0
        self._last_repaired = 0
        self._score = StreamScore()

    async def start(self) -> None:
        self.receiver = RTCRtpReceiver(self.kind, self.transport.dtls)
        # ORTC receivers outside a peer connection need these set by hand
        self.receiver._track = RemoteStreamTrack(kind=self.kind)
        self.receiver._set_rtcp_ssrc(random32())
        if not self._sends_remb():
            # aiortc estimates for REMB on every video receiver. A router runs one estimator per
            # producer: with transport-cc the sender estimates from our feedback, and a REMB
            # of a second, cruder estimate would cap it.
            self.receiver._RTCRtpReceiver__remote_bitrate_estimator = None
        handle = self.receiver._handle_rtp_packet

        async def counted(packet, arrival_time_ms: int) -> None:
            self.packets += 1
            await handle(packet, arrival_time_ms)

        self.receiver._handle_rtp_packet = counted
        await self.receiver.receive(self.params)
        self._task = asyncio.ensure_future(self._pump())

    def _sends_remb(self) -> bool:
        """REMB only where the producer asked for it and has no transport-wide feedback."""
        feedback = {f.type for c in self.params.codecs for f in (c.rtcpFeedback or [])}
        uris = {e.uri for e in self.params.headerExtensions}
        if "transport-cc" in feedback and URI_TRANSPORT_CC in uris:
            return False
        return "goog-remb" in feedback and URI_ABS_SEND_TIME in uris

    async def _pump(self) -> None:
        track = self.receiver.track
        try:
            while True:
                frame = await track.recv()
                self.frames += 1
                if self.kind == "video":
                    self.size = (frame.width, frame.height)
                if self.on_frame:
                    self.on_frame(frame)
        except (MediaStreamError, asyncio.CancelledError):
            pass

    async def window_score(self) -> Optional[int]:
        """The score (StreamScore) with the packets since the last call, from the losses the
        receiver counted less the packets its retransmissions brought; None while no window
        is complete."""
        received = expected = repaired = 0
        stats = await self.receiver.getStats()
        for s in stats.values():
            if getattr(s, "type", "") != "inbound-rtp":
                continue
            if getattr(s, "ssrc", None) == self.ssrc:
                received = s.packetsReceived
                expected = s.packetsReceived + max(0, s.packetsLost)
            elif self.rtx_ssrc is not None and getattr(s, "ssrc", None) == self.rtx_ssrc:
                repaired = s.packetsReceived
        d_recv = received - self._last_received
        d_exp = expected - self._last_expected
        d_rep = repaired - self._last_repaired
        self._last_received, self._last_expected, self._last_repaired = received, expected, repaired
        if d_exp <= 0:
            return self._score.current()
        return self._score.add(d_exp, d_exp - d_recv - d_rep)

    async def close(self) -> None:
        if self.closed:
            return
        self.closed = True
        if self._task:
            self._task.cancel()
        try:
            await self.receiver.stop()
        except Exception:
            pass
        if self in self.transport.producers:
            self.transport.producers.remove(self)


class Consumer:
    def __init__(self, transport: WebRtcTransport, track: MediaStreamTrack, client_caps, producer_id: str) -> None:
        self.id = str(uuid.uuid4())
        self.transport = transport
        self.kind = track.kind
        self.track = track
        self.producer_id = producer_id
        self.closed = False
        self.sender = RTCRtpSender(track, transport.dtls)
        self.cname = "hv-router-" + self.id[:8]
        self.mid = transport.next_mid()
        self.rtp_parameters, self._send_params = consumer_rtp(
            self.kind, client_caps, self.sender._ssrc, self.sender._rtx_ssrc, self.cname, self.mid
        )
        self.fraction_lost: Optional[int] = None
        self._reports = 0
        self._fractions = 0  # the fractions lost of this window's reports, added up
        self._score = StreamScore()
        self.on_keyframe_request: Optional[Callable[[], None]] = None
        self._task: Optional[asyncio.Future] = None
        # test loss: every drop_every-th first transmission is dropped (0: none)
        self.drop_every = 0
        self.sent = self.dropped = self.nacked = self.retransmitted = 0
        self._scored_sent = 0
        self._resending = False
        self._hook_rtcp()
        # resent packets go out on the RTX SSRC when RTX is negotiated
        for ssrc in (self.sender._ssrc, self.sender._rtx_ssrc):
            transport.add_send_filter(ssrc, self._pass)

    def _hook_rtcp(self) -> None:
        sender = self.sender
        original = sender._handle_rtcp_packet
        original_retransmit = sender._retransmit

        async def handle(packet):
            if isinstance(packet, (RtcpRrPacket, RtcpSrPacket)):
                for r in packet.reports:
                    if r.ssrc == sender._ssrc:
                        self.fraction_lost = r.fraction_lost
                        self._fractions += r.fraction_lost
                        self._reports += 1
            elif isinstance(packet, RtcpRtpfbPacket) and packet.fmt == RTCP_RTPFB_NACK:
                self.nacked += len(packet.lost)
            await original(packet)

        async def retransmit(sequence_number):
            self._resending = True
            try:
                await original_retransmit(sequence_number)
            finally:
                self._resending = False

        sender._handle_rtcp_packet = handle
        sender._retransmit = retransmit

    def _pass(self) -> bool:
        """Whether an RTP packet of this consumer goes out."""
        if self._resending:
            self.retransmitted += 1
            return True
        self.sent += 1
        if self.drop_every and self.sent % self.drop_every == 0:
            self.dropped += 1
            return False
        return True

        def keyframe():
            if self.on_keyframe_request:
                self.on_keyframe_request()

        # the composite is encoded once per room: a PLI asks the room encoder
        sender._send_keyframe = keyframe

    def start(self) -> None:
        self._task = asyncio.ensure_future(self._start())

    async def _start(self) -> None:
        # a sender started before DTLS is up ends its RTP loop silently
        await self.transport.connected.wait()
        if self.closed or self.transport.closed or self.transport.dtls.state != "connected":
            return
        await self.sender.send(self._send_params)
        # What was encoded before the transport was up never left: the first picture sent must
        # be a keyframe, as a router asks of its producer when a consumer's transport connects.
        if self.kind == "video" and self.on_keyframe_request:
            self.on_keyframe_request()

    def info(self) -> Dict[str, Any]:
        return {
            "id": self.id,
            "producerId": self.producer_id,
            "kind": self.kind,
            "rtpParameters": self.rtp_parameters,
            "type": "simple",
            "producerPaused": False,
        }

    def window_score(self) -> Optional[int]:
        """The score (StreamScore) with the receiver's reports since the last call: their
        mean fraction lost, over the packets sent meanwhile."""
        if self._reports == 0:
            return self._score.current()
        fraction = self._fractions / self._reports / 256.0
        sent = self.sent - self._scored_sent
        self._scored_sent = self.sent
        self._reports = self._fractions = 0
        return self._score.add(sent, int(round(sent * fraction)))

    async def close(self) -> None:
        if self.closed:
            return
        self.closed = True
        if self._task and not self._task.done():
            self._task.cancel()
        try:
            await self.sender.stop()
        except Exception:
            pass
        self.track.stop()
        for ssrc in (self.sender._ssrc, self.sender._rtx_ssrc):
            self.transport.remove_send_filter(ssrc)
        if self in self.transport.consumers:
            self.transport.consumers.remove(self)
