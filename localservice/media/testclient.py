"""A small mediasoup-style client on aiortc and python-socketio, used by the
service's own tests: it joins over the signalling server, connects ICE and
DTLS to the router on 127.0.0.1, produces test media and consumes the room's
composite video and mixed audio."""

import asyncio
import fractions
import math
import time
from typing import Any, Dict, List, Optional

import av
import numpy as np
import socketio
from aiortc import (
    RTCCertificate,
    RTCDtlsFingerprint,
    RTCDtlsParameters,
    RTCDtlsTransport,
    RTCIceCandidate,
    RTCIceGatherer,
    RTCIceParameters,
    RTCIceTransport,
    RTCRtpReceiver,
    RTCRtpSender,
)
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack
from aiortc.rtcrtpparameters import (
    RTCRtcpFeedback,
    RTCRtcpParameters,
    RTCRtpCodecParameters,
    RTCRtpDecodingParameters,
    RTCRtpEncodingParameters,
    RTCRtpHeaderExtensionParameters,
    RTCRtpReceiveParameters,
    RTCRtpRtxParameters,
    RTCRtpSendParameters,
)
from aiortc.rtcrtpreceiver import RemoteStreamTrack
from aiortc.utils import random32

from . import ice as _ice  # noqa: F401  loopback-only gathering for the client too
from .rtp import URI_ABS_SEND_TIME, URI_AUDIO_LEVEL, URI_MID

CLIENT_OPUS_PT = 111
CLIENT_H264_PT = 106
CLIENT_RTX_PT = 107


class ColourTrack(MediaStreamTrack):
    """A solid-colour camera picture at 15 frames a second."""

    kind = "video"

    def __init__(self, rgb=(230, 30, 30), width=640, height=360, fps=15) -> None:
        super().__init__()
        self.rgb = rgb
        self.width, self.height, self.fps = width, height, fps
        self._start = None
        self._n = 0

    async def recv(self):
        if self.readyState != "live":
            raise MediaStreamError
        if self._start is None:
            self._start = time.monotonic()
        else:
            self._n += 1
            await asyncio.sleep(max(0, self._start + self._n / self.fps - time.monotonic()))
        img = np.empty((self.height, self.width, 3), np.uint8)
        img[:] = self.rgb
        frame = av.VideoFrame.from_ndarray(img, format="rgb24")
        frame.pts = self._n * (90000 // self.fps)
        frame.time_base = fractions.Fraction(1, 90000)
        return frame


class ToneTrack(MediaStreamTrack):
    """A sine tone microphone (48 kHz stereo, 20 ms frames)."""

    kind = "audio"

    def __init__(self, freq=440.0, amplitude=8000) -> None:
        super().__init__()
        self.freq, self.amplitude = freq, amplitude
        self._start = None
        self._n = 0

    async def recv(self):
        if self.readyState != "live":
            raise MediaStreamError
        if self._start is None:
            self._start = time.monotonic()
        else:
            await asyncio.sleep(max(0, self._start + self._n * 0.02 - time.monotonic()))
        t = (np.arange(960) + self._n * 960) / 48000.0
        mono = (np.sin(2 * math.pi * self.freq * t) * self.amplitude).astype(np.int16)
        frame = av.AudioFrame.from_ndarray(np.repeat(mono, 2).reshape(1, -1), format="s16", layout="stereo")
        frame.sample_rate = 48000
        frame.pts = self._n * 960
        frame.time_base = fractions.Fraction(1, 48000)
        self._n += 1
        return frame


def device_capabilities(router_caps: Dict[str, Any]) -> Dict[str, Any]:
    """What a mediasoup device reports after loading the router's capabilities."""
    return {
        "codecs": [dict(c) for c in router_caps.get("codecs", [])],
        "headerExtensions": [dict(e) for e in router_caps.get("headerExtensions", [])],
    }


class ClientTransport:
    def __init__(self, info: Dict[str, Any]) -> None:
        self.info = info
        self._mids = 0

    async def setup(self) -> None:
        self.gatherer = RTCIceGatherer()
        self.gatherer._connection.ice_controlling = True
        await self.gatherer.gather()
        self.ice = RTCIceTransport(self.gatherer)
        for c in self.info["iceCandidates"]:
            await self.ice.addRemoteCandidate(
                RTCIceCandidate(
                    component=1,
                    foundation=c["foundation"],
                    ip=c["ip"],
                    port=c["port"],
                    priority=c["priority"],
                    protocol=c["protocol"],
                    type=c["type"],
                )
            )
        await self.ice.addRemoteCandidate(None)
        self.dtls = RTCDtlsTransport(self.ice, [RTCCertificate.generateCertificate()])

    def dtls_parameters(self) -> Dict[str, Any]:
        fps = self.dtls.getLocalParameters().fingerprints
        return {"role": "server", "fingerprints": [{"algorithm": f.algorithm, "value": f.value} for f in fps]}

    async def start(self, fingerprints: Optional[List[Dict[str, str]]] = None) -> None:
        ip = self.info["iceParameters"]
        await self.ice.start(
            RTCIceParameters(usernameFragment=ip["usernameFragment"], password=ip["password"], iceLite=True)
        )
        fps = fingerprints if fingerprints is not None else self.info["dtlsParameters"]["fingerprints"]
        await self.dtls.start(
            RTCDtlsParameters(fingerprints=[RTCDtlsFingerprint(algorithm=f["algorithm"], value=f["value"]) for f in fps])
        )

    def next_mid(self) -> str:
        mid = str(self._mids)
        self._mids += 1
        return mid

    async def produce(self, track: MediaStreamTrack):
        sender = RTCRtpSender(track, self.dtls)
        mid = self.next_mid()
        cname = "testclient"
        if track.kind == "video":
            codecs = [
                {
                    "mimeType": "video/H264",
                    "payloadType": CLIENT_H264_PT,
                    "clockRate": 90000,
                    "parameters": {"level-asymmetry-allowed": 1, "packetization-mode": 1, "profile-level-id": "42e01f"},
                    "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"}, {"type": "goog-remb", "parameter": ""}],
                },
                {"mimeType": "video/rtx", "payloadType": CLIENT_RTX_PT, "clockRate": 90000, "parameters": {"apt": CLIENT_H264_PT}, "rtcpFeedback": []},
            ]
            exts = [{"uri": URI_MID, "id": 1}, {"uri": URI_ABS_SEND_TIME, "id": 4}]
            encodings = [{"ssrc": sender._ssrc, "rtx": {"ssrc": sender._rtx_ssrc}}]
        else:
            codecs = [
                {
                    "mimeType": "audio/opus",
                    "payloadType": CLIENT_OPUS_PT,
                    "clockRate": 48000,
                    "channels": 2,
                    "parameters": {"minptime": 10, "useinbandfec": 1},
                    "rtcpFeedback": [],
                }
            ]
            exts = [{"uri": URI_MID, "id": 1}, {"uri": URI_ABS_SEND_TIME, "id": 4}, {"uri": URI_AUDIO_LEVEL, "id": 10}]
            encodings = [{"ssrc": sender._ssrc}]
        rtp = {
            "mid": mid,
            "codecs": codecs,
            "headerExtensions": [dict(e, encrypt=False, parameters={}) for e in exts],
            "encodings": encodings,
            "rtcp": {"cname": cname, "reducedSize": True},
        }
        send_codecs = [
            RTCRtpCodecParameters(
                mimeType=c["mimeType"],
                clockRate=c["clockRate"],
                channels=c.get("channels"),
                payloadType=c["payloadType"],
                rtcpFeedback=[RTCRtcpFeedback(type=f["type"], parameter=f["parameter"] or None) for f in c["rtcpFeedback"]],
                parameters=dict(c["parameters"]),
            )
            for c in codecs
        ]
        params = RTCRtpSendParameters(
            codecs=send_codecs,
            headerExtensions=[RTCRtpHeaderExtensionParameters(id=e["id"], uri=e["uri"]) for e in exts],
            muxId=mid,
            rtcp=RTCRtcpParameters(cname=cname, mux=True, ssrc=sender._ssrc),
            encodings=[RTCRtpEncodingParameters(ssrc=sender._ssrc, payloadType=codecs[0]["payloadType"])],
        )
        return sender, params, rtp

    async def consume(self, info: Dict[str, Any]) -> RTCRtpReceiver:
        kind = info["kind"]
        rtp = info["rtpParameters"]
        receiver = RTCRtpReceiver(kind, self.dtls)
        receiver._track = RemoteStreamTrack(kind=kind)
        receiver._set_rtcp_ssrc(random32())
        codecs = []
        for c in rtp["codecs"]:
            codecs.append(
                RTCRtpCodecParameters(
                    mimeType=c["mimeType"],
                    clockRate=c["clockRate"],
                    channels=c.get("channels"),
                    payloadType=c["payloadType"],
                    rtcpFeedback=[RTCRtcpFeedback(type=f["type"], parameter=f["parameter"] or None) for f in c.get("rtcpFeedback", [])],
                    parameters=dict(c.get("parameters", {})),
                )
            )
        enc = rtp["encodings"][0]
        await receiver.receive(
            RTCRtpReceiveParameters(
                codecs=codecs,
                headerExtensions=[RTCRtpHeaderExtensionParameters(id=e["id"], uri=e["uri"]) for e in rtp["headerExtensions"]],
                muxId=rtp.get("mid", ""),
                rtcp=RTCRtcpParameters(cname=rtp["rtcp"]["cname"], mux=True, ssrc=enc["ssrc"]),
                encodings=[
                    RTCRtpDecodingParameters(
                        ssrc=enc["ssrc"],
                        payloadType=codecs[0].payloadType,
                        rtx=RTCRtpRtxParameters(ssrc=enc["rtx"]["ssrc"]) if "rtx" in enc else None,
                    )
                ],
            )
        )
        return receiver

    async def close(self) -> None:
        await self.dtls.stop()
        await self.ice.stop()


class ServiceClient:
    """One participant: the signalling socket plus its media."""

    def __init__(self, base_url: str, room_id: str, user_id: str) -> None:
        self.base_url = base_url
        self.room_id, self.user_id = room_id, user_id
        self.sio = socketio.AsyncClient(reconnection=False)
        self.events: Dict[str, List[Any]] = {}
        self._changed = asyncio.Event()
        self.transports: Dict[str, ClientTransport] = {}
        self.senders: List[RTCRtpSender] = []
        self.receivers: Dict[str, RTCRtpReceiver] = {}
        self.video_frames: List[av.VideoFrame] = []
        self.audio_chunks: List[np.ndarray] = []
        self._tasks: List[asyncio.Future] = []

        @self.sio.on("*")
        async def any_event(event, *args):
            self.events.setdefault(event, []).append(args[0] if len(args) == 1 else list(args))
            self._changed.set()

    async def connect(self) -> None:
        await self.sio.connect(
            f"{self.base_url}?roomid={self.room_id}&userid={self.user_id}",
            transports=["websocket"],
            socketio_path="server",
            wait_timeout=5,
        )

    async def wait_event(self, name: str, predicate=None, timeout: float = 10.0, start: int = 0):
        deadline = time.monotonic() + timeout
        while True:
            for item in self.events.get(name, [])[start:]:
                if predicate is None or predicate(item):
                    return item
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no {name} event")
            self._changed.clear()
            try:
                await asyncio.wait_for(self._changed.wait(), left)
            except asyncio.TimeoutError:
                pass

    async def request(self, rtype: str, **keys):
        return await self.sio.call("request", dict(keys, type=rtype), timeout=10)

    async def join_media(self, camera: Optional[MediaStreamTrack], microphone: Optional[MediaStreamTrack]):
        """The join road of the client: receive transport and composite video,
        send transport and producers, send start, then the mixed audio."""
        join = await self.wait_event("onJoinRoom")
        data = join["data"]
        self.join_data = data
        caps = device_capabilities(data["routerRtpCapabilities"])
        self.caps = caps

        recv = ClientTransport(data["recvTransportInfo"])
        await recv.setup()
        self.transports["recv"] = recv
        reply = await self.request("WEBRTC_RECV_CONNECT", dtlsParameters=recv.dtls_parameters())
        assert reply["code"] == 200, reply
        await recv.start()
        video = await self.request("WEBRTC_RECV_VIDEO", rtpCapabilities=caps)
        assert video["code"] == 200, video
        self.video_consumer_info = video["data"]
        rv = await recv.consume(video["data"])
        self.receivers["video"] = rv
        self._tasks.append(asyncio.ensure_future(self._pull_video(rv.track)))

        send = ClientTransport(data["sendTransportInfo"])
        await send.setup()
        self.transports["send"] = send
        reply = await self.request("WEBRTC_SEND_CONNECT", dtlsParameters=send.dtls_parameters())
        assert reply["code"] == 200, reply
        await send.start()
        self.producer_ids = {}
        for track in (microphone, camera):
            if track is None:
                continue
            sender, params, rtp = await send.produce(track)
            reply = await self.request(
                "WEBRTC_SEND_PRODUCE", produceParameters={"kind": track.kind, "rtpParameters": rtp, "appData": {}}
            )
            assert reply["code"] == 200, reply
            self.producer_ids[track.kind] = reply["data"]["id"]
            await sender.send(params)
            self.senders.append(sender)
        start = await self.request("WEBRTC_SEND_START", enableAudio=microphone is not None, enableVideo=camera is not None)
        assert start["code"] == 200, start
        await self.wait_event("RecvProducerCreated")
        audio = await self.request("WEBRTC_RECV_AUDIO", rtpCapabilities=caps)
        assert audio["code"] == 200, audio
        ra = await recv.consume(audio["data"])
        self.receivers["audio"] = ra
        self._tasks.append(asyncio.ensure_future(self._pull_audio(ra.track)))

    async def _pull_video(self, track) -> None:
        try:
            while True:
                frame = await track.recv()
                self.video_frames.append(frame)
                del self.video_frames[:-3]
                self.video_count = getattr(self, "video_count", 0) + 1
        except (MediaStreamError, asyncio.CancelledError):
            pass

    async def _pull_audio(self, track) -> None:
        try:
            while True:
                frame = await track.recv()
                self.audio_chunks.append(frame.to_ndarray().reshape(-1))
                del self.audio_chunks[:-100]
                self.audio_count = getattr(self, "audio_count", 0) + 1
        except (MediaStreamError, asyncio.CancelledError):
            pass

    async def close(self) -> None:
        for t in self._tasks:
            t.cancel()
        for s in self.senders:
            await s.stop()
        for r in self.receivers.values():
            await r.stop()
        for t in self.transports.values():
            await t.close()
        if self.sio.connected:
            await self.sio.disconnect()
