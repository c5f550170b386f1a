"""Media router: ICE-lite and DTLS on 127.0.0.1, the composite video and its
locations, the mixed audio, stalls, scores, screen share, and the RTP
parameter conversions."""

import asyncio
import contextlib
import secrets
import struct
import time

import aiohttp
import av
import numpy as np
import pytest
from aioice import stun
from aioice.ice import Connection
from aiortc.rtcrtpparameters import RTCRtpHeaderExtensionParameters, RTCRtpParameters
from aiortc.rtp import HeaderExtensionsMap, RtpPacket

from localservice.media import composite, ice, layout, rtp, twcc
from localservice.media.composite import AudioMixer, Compositor, Tile
from localservice.media.ice import LiteConnection
from localservice.media.testclient import ClientTransport, ColourTrack, ServiceClient, ToneTrack, device_capabilities
from localservice.media.transport import Producer, StreamScore, WebRtcTransport, delivered_score
from localservice.signaling.testing import FakeStore, serve

ROOM = "7001"
RED = (230, 30, 30)
BLUE = (30, 30, 230)
GREEN = (30, 200, 30)


def run(coro, timeout=60):
    return asyncio.run(asyncio.wait_for(coro, timeout))


async def until(cond, timeout=10.0, step=0.05):
    loop = asyncio.get_event_loop()
    end = loop.time() + timeout
    while loop.time() < end:
        if cond():
            return True
        await asyncio.sleep(step)
    return cond()


@contextlib.asynccontextmanager
async def two_in_a_room():
    store = FakeStore()
    store.add(ROOM, "h1", "主持人", "anchor")
    store.add(ROOM, "a1", "Alice", "attendee")
    async with serve(store) as svc:
        host = ServiceClient(svc.url, ROOM, "h1")
        att = ServiceClient(svc.url, ROOM, "a1")
        try:
            await host.connect()
            await att.connect()
            await asyncio.gather(
                host.join_media(ColourTrack(RED), ToneTrack(440)),
                att.join_media(ColourTrack(BLUE), None),
            )
            yield svc, host, att
        finally:
            await host.close()
            await att.close()


def tile_colour(frame: av.VideoFrame, loc) -> np.ndarray:
    img = frame.to_ndarray(format="rgb24")
    h, w = img.shape[:2]
    x = int((loc["x"] + loc["w"] / 2) * w)
    y = int((loc["y"] + loc["h"] * 0.4) * h)
    return img[y - 4 : y + 4, x - 4 : x + 4].reshape(-1, 3).mean(axis=0)


def close_to(c, rgb, tol=40):
    return all(abs(float(a) - b) < tol for a, b in zip(c, rgb))


def dominant_frequency(samples: np.ndarray) -> float:
    mono = samples.reshape(-1, 2)[:, 0].astype(float)
    spectrum = np.abs(np.fft.rfft(mono * np.hanning(len(mono))))
    return float(np.argmax(spectrum) * 48000 / len(mono))


def test_two_participants_see_and_hear_each_other_through_the_router():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            media = svc.server.rooms[ROOM].media
            stats = media.stats()["peers"]
            for uid in ("h1", "a1"):
                for purpose in ("send", "recv"):
                    (t,) = stats[uid]["transports"][purpose]
                    assert t["dtls"] == "connected" and t["remote"][0] == "127.0.0.1"

            # the router decodes both cameras and the host's microphone
            assert await until(lambda: all(media.peers[u].producers["video"].frames > 5 for u in ("h1", "a1")))
            assert await until(lambda: media.peers["h1"].producers["audio"].frames > 20)
            # every decoded frame came in at least one RTP packet, and the admin view counts them
            for uid, kind in (("h1", "video"), ("h1", "audio"), ("a1", "video")):
                seen = media.stats()["peers"][uid]["producers"][kind]
                assert seen["packets"] >= seen["frames"] > 0, (uid, kind, seen)

            # each sees the composite, with pictures where onLocations says
            for viewer in (host, att):
                assert await until(lambda: getattr(viewer, "video_count", 0) > 10)
                locs = (await viewer.wait_event("onLocations", lambda e: all(x["videoEnable"] for x in e["data"]) and len(e["data"]) == 2))["data"]
                assert [x["isSelf"] for x in locs] == ([1, 0] if viewer is host else [0, 1])
                by_id = {x["sessionId"]: x["location"] for x in locs}
                # a picture drawn after these locations
                assert await until(lambda: close_to(tile_colour(viewer.video_frames[-1], by_id["h1"]), RED)
                                   and close_to(tile_colour(viewer.video_frames[-1], by_id["a1"]), BLUE))
                frame = viewer.video_frames[-1]
                assert (frame.width, frame.height) == (composite.WIDTH, composite.HEIGHT)
                assert close_to(tile_colour(frame, by_id["h1"]), RED), tile_colour(frame, by_id["h1"])
                assert close_to(tile_colour(frame, by_id["a1"]), BLUE), tile_colour(frame, by_id["a1"])

            # the tone reaches the other participant, not its own speaker
            assert await until(lambda: getattr(att, "audio_count", 0) > 60)
            heard = np.concatenate(att.audio_chunks[-25:])
            assert np.sqrt(np.mean(heard.astype(float) ** 2)) > 1000
            assert abs(dominant_frequency(heard) - 440) < 15
            own = np.concatenate(host.audio_chunks[-25:])
            assert np.abs(own).max() < 50

    run(body())


def test_stall_stops_the_composite_for_one_participant_only():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            assert await until(lambda: getattr(att, "video_count", 0) > 3 and getattr(host, "video_count", 0) > 3)
            async with aiohttp.ClientSession() as s:
                async with s.post(svc.url + "/admin/sio/stall", json={"room": ROOM, "user": "a1", "stalled": True}) as r:
                    assert r.status == 200
                # what was under way has arrived once the host has had a few frames since the
                # stalled participant's last one
                seen = {"att": att.video_count, "host": host.video_count}

                def drained():
                    if att.video_count != seen["att"]:
                        seen.update(att=att.video_count, host=host.video_count)
                    return host.video_count >= seen["host"] + 3

                assert await until(drained, 20)
                a0, h0 = att.video_count, host.video_count
                # the host goes on receiving meanwhile; the stalled one gets nothing
                assert await until(lambda: host.video_count > h0 + 5, 20)
                assert att.video_count == a0
                async with s.post(svc.url + "/admin/sio/stall", json={"room": ROOM, "user": "a1", "stalled": False}) as r:
                    assert r.status == 200
                assert await until(lambda: att.video_count > a0 + 5)

    run(body())


def test_scores_are_reported_to_each_participant():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            ev = await host.wait_event("onProducerScoreChange", timeout=8)
            assert ev["code"] == 200 and ev["data"]["score"] == 10
            ev = await att.wait_event("onConsumerScoreChange", timeout=8)
            assert ev["code"] == 200 and 0 <= ev["data"]["score"] <= 10

    run(body())


@pytest.mark.parametrize("ratio,score", [(1.0, 10), (0.99, 10), (0.9, 7), (0.75, 3), (0.5, 1), (0.0, 0), (1.5, 10), (-1, 0)])
def test_delivered_score(ratio, score):
    assert delivered_score(ratio) == score


@pytest.mark.parametrize("windows,scores", [
    # one packet lost among a few: no window yet, then one window of the packets together
    ([(5, 1), (10, 0), (10, 0)], [None, None, 8]),
    # a packet or two lost now and then among 30 (1 % loss on a 15 frames a second stream)
    ([(30, 0), (30, 1), (30, 0), (30, 2), (30, 0)], [10, 9, 10, 9, 9]),
    # lasting loss of a quarter shows within two windows and then reads as it is
    ([(100, 0), (100, 25), (100, 25), (100, 25)], [10, 5, 4, 3]),
    # a stream that stops sending keeps its score
    ([(100, 0), (0, 0)], [10, 10]),
])
def test_stream_score_smooths_few_packets_and_follows_lasting_loss(windows, scores):
    score = StreamScore()
    assert [score.add(expected, lost) for expected, lost in windows] == scores


def test_screen_share_takes_the_main_area():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            assert (await att.request("checkStartScreenShare"))["code"] == 200
            reply = await att.request("WEBRTC_SCRN_START")
            assert reply["code"] == 200 and reply["message"]
            screen = ClientTransport(reply["data"])
            await screen.setup()
            assert (await att.request("WEBRTC_SCRN_CONNECT", dtlsParameters=screen.dtls_parameters()))["code"] == 200
            await screen.start()
            sender, params, rtp_params = await screen.produce(ColourTrack(GREEN, 1280, 720))
            reply = await att.request("WEBRTC_SCRN_PRODUCE", produceParameters={"kind": "video", "rtpParameters": rtp_params, "appData": {}})
            assert reply["code"] == 200 and reply["data"]["id"]
            await sender.send(params)
            try:
                # someone else may not share at the same time
                assert (await host.request("checkStartScreenShare"))["code"] == 409
                locs = (await host.wait_event("onLocations", lambda e: any(x["isScreenShare"] for x in e["data"])))["data"]
                share = next(x for x in locs if x["isScreenShare"])
                assert share["sessionId"] == "a1" and share["isSelf"] == 0
                assert share["location"]["x"] == 0 and share["location"]["w"] == pytest.approx(0.75, abs=0.01)
                media = svc.server.rooms[ROOM].media
                assert await until(lambda: media.peers["a1"].producers["screen"].frames > 3)
                assert await until(lambda: close_to(tile_colour(host.video_frames[-1], share["location"]), GREEN))

                reply = await att.request("stopScreenShare")
                assert reply["code"] == 200 and reply["data"]["message"]
                await host.wait_event("onLocations", lambda e: not any(x["isScreenShare"] for x in e["data"]))
                assert (await host.request("checkStartScreenShare"))["code"] == 200
            finally:
                await sender.stop()
                await screen.close()

    run(body())


def test_router_checks_the_client_certificate_fingerprint():
    async def body():
        store = FakeStore()
        store.add(ROOM, "h1", "主持人", "anchor")
        async with serve(store) as svc:
            c = ServiceClient(svc.url, ROOM, "h1")
            await c.connect()
            join = await c.wait_event("onJoinRoom")
            t = ClientTransport(join["data"]["recvTransportInfo"])
            await t.setup()
            wrong = {"role": "server", "fingerprints": [{"algorithm": "sha-256", "value": ":".join(["AB"] * 32)}]}
            assert (await c.request("WEBRTC_RECV_CONNECT", dtlsParameters=wrong))["code"] == 200
            # a second connect on the same transport is refused
            assert (await c.request("WEBRTC_RECV_CONNECT", dtlsParameters=t.dtls_parameters()))["code"] == 400
            with contextlib.suppress(Exception):
                await asyncio.wait_for(t.start(), 5)
            peer = svc.server.rooms[ROOM].media.peers["h1"]
            transport = peer.transports["recv"][0]
            assert await until(lambda: transport.dtls.state in ("failed", "closed"), timeout=5)
            assert not transport.connected.is_set()
            await t.close()
            await c.close()

    run(body())


@pytest.mark.parametrize(
    "client_role,router_role",
    [("server", "client"), ("client", "server"), ("auto", "client"), (None, "client"), ("both", None)],
)
def test_router_announces_auto_and_takes_the_role_opposite_to_the_clients(client_role, router_role):
    async def body():
        t = WebRtcTransport("recv")
        await t.setup()
        try:
            dtls = t.info()["dtlsParameters"]
            assert dtls["role"] == "auto"
            assert [f["algorithm"] for f in dtls["fingerprints"]] == ["sha-1", "sha-224", "sha-256", "sha-384", "sha-512"]
            sha256 = next(f for f in dtls["fingerprints"] if f["algorithm"] == "sha-256")
            assert sha256["value"] == t._cert.getFingerprints()[0].value
            assert [len(f["value"].split(":")) for f in dtls["fingerprints"]] == [20, 28, 32, 48, 64]
            params = {"fingerprints": [{"algorithm": "sha-256", "value": ":".join(["AB"] * 32)}]}
            if client_role:
                params["role"] = client_role
            if router_role is None:
                with pytest.raises(rtp.RtpError):
                    t.connect(params)
                return
            t.connect(params)
            assert t.dtls._role == router_role
        finally:
            await t.close()

    run(body())


def test_composite_size_changes_during_a_call():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            assert await until(lambda: getattr(att, "video_count", 0) > 3)
            before = len(att.events.get("onLocations", []))
            async with aiohttp.ClientSession() as s:
                async with s.post(svc.url + "/admin/sio/composite", json={"room": ROOM, "width": 640, "height": 480}) as r:
                    assert r.status == 200
                async with s.post(svc.url + "/admin/sio/composite", json={"room": ROOM, "width": 641, "height": 480}) as r:
                    assert r.status == 400
            locs = (await att.wait_event("onLocations", start=before))["data"]
            assert await until(lambda: att.video_frames and (att.video_frames[-1].width, att.video_frames[-1].height) == (640, 480))
            assert svc.server.rooms[ROOM].media.stats()["compositeSize"] == [640, 480]
            by_id = {x["sessionId"]: x for x in locs}
            await asyncio.sleep(0.3)
            frame = att.video_frames[-1]
            assert close_to(tile_colour(frame, by_id["h1"]["location"]), RED)
            assert close_to(tile_colour(frame, by_id["a1"]["location"]), BLUE)
            # the pixel sizes are of the new picture
            assert by_id["h1"]["width"] + by_id["a1"]["width"] <= 640

    run(body())


def test_loss_control_drops_first_sends_and_the_router_resends_what_is_nacked():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            assert await until(lambda: getattr(att, "video_count", 0) > 3)
            async with aiohttp.ClientSession() as s:
                async with s.post(svc.url + "/admin/sio/loss", json={"room": ROOM, "user": "a1", "kind": "video", "every": 5}) as r:
                    assert r.status == 200
                async with s.post(svc.url + "/admin/sio/loss", json={"room": ROOM, "user": "a1", "kind": "video", "every": -1}) as r:
                    assert r.status == 400
            consumer = lambda: svc.server.rooms[ROOM].media.stats()["peers"]["a1"]["consumers"]["video"]  # noqa: E731
            assert await until(lambda: consumer()["dropped"] > 5 and consumer()["retransmitted"] > 0, timeout=15), consumer()
            c = consumer()
            assert c["nacked"] >= c["retransmitted"] > 0
            assert svc.server.rooms[ROOM].media.stats()["peers"]["h1"]["consumers"]["video"]["dropped"] == 0

    run(body())


# --- ICE lite ---------------------------------------------------------------------

def _binding(ufrag: str, pwd: str, nominate: bool) -> stun.Message:
    msg = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    msg.attributes["USERNAME"] = ufrag + ":client"
    msg.attributes["PRIORITY"] = 1
    msg.attributes["ICE-CONTROLLING"] = secrets.randbits(64)
    if nominate:
        msg.attributes["USE-CANDIDATE"] = None
    msg.add_message_integrity(pwd.encode())
    return msg


class _Udp(asyncio.DatagramProtocol):
    def __init__(self):
        self.queue = asyncio.Queue()

    def datagram_received(self, data, addr):
        self.queue.put_nowait(data)


def test_ice_lite_answers_only_its_own_credentials_and_follows_nomination():
    async def body():
        conn = LiteConnection()
        await conn.gather_candidates()
        (cand,) = conn.local_candidates
        assert cand.host == "127.0.0.1"
        loop = asyncio.get_event_loop()
        transport, proto = await loop.create_datagram_endpoint(_Udp, local_addr=("127.0.0.1", 0))
        dest = (cand.host, cand.port)

        async def ask(ufrag, pwd, nominate=False):
            transport.sendto(bytes(_binding(ufrag, pwd, nominate)), dest)
            return stun.parse_message(await asyncio.wait_for(proto.queue.get(), 2))

        cases = [
            (conn.local_username, "wrong-password", stun.Class.ERROR),
            ("other", conn.local_password, stun.Class.ERROR),
            (conn.local_username, conn.local_password, stun.Class.RESPONSE),
        ]
        # a refused check selects nothing; the first valid one selects its pair, nominated or
        # not, so that DTLS need not wait for the nomination
        for ufrag, pwd, cls in cases:
            assert conn.remote_address is None
            assert (await ask(ufrag, pwd)).message_class == cls
        await asyncio.wait_for(conn.connect(), 2)
        assert conn.remote_address == transport.get_extra_info("sockname")
        # a second address's check does not move the pair; its nomination does
        second, sproto = await loop.create_datagram_endpoint(_Udp, local_addr=("127.0.0.1", 0))
        for nominate in (False, True):
            second.sendto(bytes(_binding(conn.local_username, conn.local_password, nominate)), dest)
            assert stun.parse_message(await asyncio.wait_for(sproto.queue.get(), 2)).message_class == stun.Class.RESPONSE
            want = second if nominate else transport
            assert conn.remote_address == want.get_extra_info("sockname")
        reply = await ask(conn.local_username, conn.local_password, nominate=True)
        assert reply.message_class == stun.Class.RESPONSE
        assert reply.attributes["XOR-MAPPED-ADDRESS"] == transport.get_extra_info("sockname")
        assert conn.remote_address == transport.get_extra_info("sockname")
        # data from an address that never passed a check is dropped
        outsider, oproto = await loop.create_datagram_endpoint(_Udp, local_addr=("127.0.0.1", 0))
        outsider.sendto(b"\x80" + b"x" * 20, dest)
        transport.sendto(b"\x80payload", dest)
        data, _ = await asyncio.wait_for(conn.recvfrom(), 2)
        assert data == b"\x80payload"

        # after a restart the old credentials hold until the new ones are used
        old_user, old_pwd = conn.local_username, conn.local_password
        conn.restart()
        assert (await ask(old_user, old_pwd)).message_class == stun.Class.RESPONSE
        assert (await ask(conn.local_username, "wrong")).message_class == stun.Class.ERROR
        assert (await ask(conn.local_username, conn.local_password, True)).message_class == stun.Class.RESPONSE
        assert (await ask(old_user, old_pwd)).message_class == stun.Class.ERROR
        transport.close()
        second.close()
        outsider.close()
        await conn.close()

    run(body())


def test_aioice_gathering_offers_loopback_only():
    async def body():
        conn = Connection(ice_controlling=True)
        await conn.gather_candidates()
        assert conn.local_candidates and all(c.host == "127.0.0.1" for c in conn.local_candidates)
        await conn.close()

    assert ice.loopback_addresses() == ["127.0.0.1"]
    run(body())


# --- RTP parameters ------------------------------------------------------------------

H264 = {
    "mimeType": "video/H264",
    "payloadType": 106,
    "clockRate": 90000,
    "parameters": {"packetization-mode": 1, "profile-level-id": "42e01f"},
    "rtcpFeedback": [{"type": "nack", "parameter": ""}, {"type": "nack", "parameter": "pli"}],
}
RTX = {"mimeType": "video/rtx", "payloadType": 107, "clockRate": 90000, "parameters": {"apt": 106}}


def video_rtp(**over):
    base = {
        "mid": "1",
        "codecs": [H264, RTX],
        "headerExtensions": [{"uri": rtp.URI_MID, "id": 1}, {"uri": rtp.URI_ABS_SEND_TIME, "id": 4}],
        "encodings": [{"ssrc": 1111, "rtx": {"ssrc": 2222}}],
        "rtcp": {"cname": "abc", "reducedSize": True},
    }
    base.update(over)
    return base


VP8 = {"mimeType": "video/VP8", "payloadType": 96, "clockRate": 90000}
H264_HIGH = dict(H264, payloadType=120, parameters={"packetization-mode": 1, "profile-level-id": "640c1f"})
H264_MAIN = dict(H264, payloadType=127, parameters={"packetization-mode": 1, "profile-level-id": "4d001f"})


def test_producer_parameters_are_taken_from_the_client():
    params, summary = rtp.parse_producer_rtp("video", video_rtp())
    assert summary == {"ssrc": 1111, "rtxSsrc": 2222, "cname": "abc", "mid": "1"}
    assert [c.payloadType for c in params.codecs] == [106, 107]
    assert params.encodings[0].rtx.ssrc == 2222 and params.muxId == "1"
    assert {e.uri: e.id for e in params.headerExtensions} == {rtp.URI_MID: 1, rtp.URI_ABS_SEND_TIME: 4}


@pytest.mark.parametrize(
    "codecs,taken",
    [
        ([VP8, H264, RTX], 96),  # the first codec the router has is what the client sends
        ([H264_HIGH, H264, RTX], 106),  # a profile the router lacks is passed over
        ([H264_MAIN], 127),  # main profile, as the router's 4d0032
    ],
)
def test_producer_codec_is_the_first_the_router_has(codecs, taken):
    params, _ = rtp.parse_producer_rtp("video", video_rtp(codecs=codecs))
    assert params.codecs[0].payloadType == taken


@pytest.mark.parametrize(
    "kind,rtp_parameters",
    [
        ("video", video_rtp(codecs=[])),
        ("video", video_rtp(codecs=[{"mimeType": "video/VP9", "payloadType": 98, "clockRate": 90000}])),
        ("video", video_rtp(codecs=[H264_HIGH])),
        ("video", video_rtp(codecs=[dict(H264, parameters={"packetization-mode": 0})])),
        ("video", video_rtp(codecs=[dict(H264, payloadType=300)])),
        ("video", video_rtp(encodings=[{}])),
        ("video", video_rtp(encodings=[{"ssrc": "1"}])),
        ("audio", video_rtp()),
        ("data", video_rtp()),
        ("video", "not an object"),
    ],
)
def test_unusable_producer_parameters_are_refused(kind, rtp_parameters):
    with pytest.raises(rtp.RtpError):
        rtp.parse_producer_rtp(kind, rtp_parameters)


def test_router_capabilities_are_a_routers():
    caps = rtp.router_rtp_capabilities()
    media = [c for c in caps["codecs"] if not c["mimeType"].endswith("/rtx")]
    assert [(c["mimeType"], c["parameters"].get("profile-level-id")) for c in media] == [
        ("audio/opus", None),
        ("video/VP8", None),
        ("video/H264", "42e01f"),
        ("video/H264", "4d0032"),
    ]
    for c in media[1:]:
        rtx = [x for x in caps["codecs"] if x["mimeType"] == "video/rtx" and x["parameters"]["apt"] == c["preferredPayloadType"]]
        assert len(rtx) == 1
        assert {f["type"] for f in c["rtcpFeedback"]} == {"nack", "ccm", "goog-remb", "transport-cc"}
    assert [f["type"] for f in media[0]["rtcpFeedback"]] == ["nack", "transport-cc"]
    exts = {(e["kind"], e["uri"]): (e["preferredId"], e["direction"]) for e in caps["headerExtensions"]}
    assert exts[("video", rtp.URI_RID)] == (2, "recvonly")
    assert exts[("audio", rtp.URI_TRANSPORT_CC)] == (5, "recvonly")
    assert exts[("video", rtp.URI_TRANSPORT_CC)] == (5, "sendrecv")
    assert len({pid for pid, _ in exts.values()}) == 10  # one id per extension across kinds


VIDEO_EXTS = {rtp.URI_MID, rtp.URI_ABS_SEND_TIME, rtp.URI_TRANSPORT_CC, rtp.URI_VIDEO_ORIENTATION, rtp.URI_TOFFSET,
              rtp.URI_ABS_CAPTURE_TIME, rtp.URI_PLAYOUT_DELAY}
AUDIO_EXTS = {rtp.URI_MID, rtp.URI_ABS_SEND_TIME, rtp.URI_AUDIO_LEVEL, rtp.URI_ABS_CAPTURE_TIME, rtp.URI_PLAYOUT_DELAY}


def _without(caps, uri):
    return dict(caps, headerExtensions=[e for e in caps["headerExtensions"] if e["uri"] != uri])


@pytest.mark.parametrize(
    "kind,drop,exts,feedback",
    [
        # transport-cc negotiated: no REMB
        ("video", None, VIDEO_EXTS, ["nack", "nack pli", "ccm fir", "transport-cc"]),
        ("video", rtp.URI_TRANSPORT_CC, VIDEO_EXTS - {rtp.URI_TRANSPORT_CC}, ["nack", "nack pli", "ccm fir", "goog-remb"]),
        ("video", rtp.URI_ABS_SEND_TIME, VIDEO_EXTS - {rtp.URI_ABS_SEND_TIME}, ["nack", "nack pli", "ccm fir", "transport-cc"]),
        # the router receives transport-cc for audio only: Opus keeps NACK
        ("audio", None, AUDIO_EXTS, ["nack"]),
    ],
)
def test_consumer_parameters_follow_the_device_capabilities(kind, drop, exts, feedback):
    caps = device_capabilities(rtp.router_rtp_capabilities())
    if drop:
        caps = _without(caps, drop)
    shape, params = rtp.consumer_rtp(kind, caps, 5555, 6666, "router", "0")
    assert shape["mid"] == "0" and shape["rtcp"]["cname"] == "router"
    assert {e["uri"] for e in shape["headerExtensions"]} == exts
    assert [(f["type"] + " " + f["parameter"]).strip() for f in shape["codecs"][0]["rtcpFeedback"]] == feedback
    assert params.encodings[0].ssrc == 5555
    if kind == "video":
        assert [c["mimeType"] for c in shape["codecs"]] == ["video/H264", "video/rtx"]
        assert shape["codecs"][0]["parameters"]["profile-level-id"] == "42e01f"
        assert shape["codecs"][1]["parameters"]["apt"] == shape["codecs"][0]["payloadType"] == rtp.H264_PT
        assert shape["encodings"] == [{"ssrc": 5555, "rtx": {"ssrc": 6666}}]
    else:
        assert shape["codecs"][0]["mimeType"] == "audio/opus" and shape["codecs"][0]["channels"] == 2
        assert "rtx" not in shape["encodings"][0]


def test_consumer_takes_the_devices_payload_types_and_ids():
    caps = device_capabilities(rtp.router_rtp_capabilities())
    h264 = next(c for c in caps["codecs"] if c["preferredPayloadType"] == rtp.H264_PT)
    rtx = next(c for c in caps["codecs"] if c["mimeType"] == "video/rtx" and c["parameters"]["apt"] == rtp.H264_PT)
    h264["preferredPayloadType"] = rtx["parameters"]["apt"] = 120
    next(e for e in caps["headerExtensions"] if e["kind"] == "video" and e["uri"] == rtp.URI_MID)["preferredId"] = 9
    shape, _ = rtp.consumer_rtp("video", caps, 1, 2, "r", "0")
    assert shape["codecs"][0]["payloadType"] == 120 and shape["codecs"][1]["parameters"]["apt"] == 120
    assert {e["uri"]: e["id"] for e in shape["headerExtensions"]}[rtp.URI_MID] == 9

    # the composite is constrained baseline: a device with main profile only cannot take it
    for keep in ("audio", "video/H264 4d0032"):
        codecs = [c for c in caps["codecs"] if c["kind"] == "audio" or (keep != "audio" and c["preferredPayloadType"] == rtp.H264_MAIN_PT)]
        with pytest.raises(rtp.RtpError):
            rtp.consumer_rtp("video", dict(caps, codecs=codecs), 1, 2, "r", "0")


# --- layouts, drawing and mixing -------------------------------------------------------

def _entries(n):
    return [("u%d" % i, "用户%d" % i, True) for i in range(n)]


def _overlap(a: Tile, b: Tile) -> bool:
    return a.x < b.x + b.w and b.x < a.x + a.w and a.y < b.y + b.h and b.y < a.y + a.h


@pytest.mark.parametrize("n", [1, 2, 3, 4, 5, 9])
def test_grid_tiles_fill_the_picture_without_overlap(n):
    tiles = layout.compute_tiles(layout.GRID, _entries(n))
    assert [t.key for t in tiles] == ["u%d" % i for i in range(n)]
    for i, t in enumerate(tiles):
        assert 0 <= t.x and t.x + t.w <= composite.WIDTH and 0 <= t.y and t.y + t.h <= composite.HEIGHT
        assert not any(_overlap(t, o) for o in tiles[i + 1 :])
    area = sum(t.w * t.h for t in tiles)
    assert area >= 0.45 * composite.WIDTH * composite.HEIGHT


@pytest.mark.parametrize(
    "kind,share,main_w",
    [(layout.SPEAKER, "", 0.75), (layout.CUSTOM, "", 1.0), (layout.GRID, "u2", 0.75), (layout.CUSTOM, "u2", 0.75)],
)
def test_main_picture_layouts(kind, share, main_w):
    tiles = layout.compute_tiles(kind, _entries(4), share)
    main = tiles[0]
    assert main.key == (share or "u0")
    assert main.normalised()["x"] == 0 and main.normalised()["w"] == pytest.approx(main_w, abs=0.01)
    assert all(t.w * t.h < main.w * main.h for t in tiles[1:])


def test_names_are_left_to_the_clients_tiles():
    comp = Compositor()
    plain = comp.compose([Tile("a", 0, 0, 480, 270, "", False)], {})
    named = comp.compose([Tile("a", 0, 0, 480, 270, "张三 Zhang", False)], {})
    assert (plain == named).all()


@pytest.mark.parametrize("size", [(640, 480), (1280, 720), (160, 90)])
def test_composite_takes_a_new_size_with_its_tiles(size):
    comp = Compositor()
    comp.resize(*size)
    tiles = layout.compute_tiles(layout.GRID, _entries(3), "", comp.width, comp.height)
    canvas = comp.compose(tiles, {})
    assert canvas.shape == (size[1], size[0], 3)
    for t in tiles:
        n = t.normalised()
        assert 0 <= n["x"] and n["x"] + n["w"] <= 1.0001 and 0 <= n["y"] and n["y"] + n["h"] <= 1.0001
    packets = comp._compose_encode(tiles, {}, True, size)
    decoder = av.CodecContext.create("h264", "r")
    frames = [f for p in packets for f in decoder.decode(p)] + list(decoder.decode(None))
    assert frames and (frames[0].width, frames[0].height) == size


@pytest.mark.parametrize("size", [(100, 90), (1282, 720), (641, 480), (640, 2000)])
def test_composite_refuses_sizes_it_cannot_encode(size):
    comp = Compositor()
    with pytest.raises(ValueError):
        comp.resize(*size)
    assert (comp.width, comp.height) == (composite.WIDTH, composite.HEIGHT)


def _audio(value):
    data = np.full((1, 1920), value, np.int16)
    f = av.AudioFrame.from_ndarray(data, format="s16", layout="stereo")
    f.sample_rate = 48000
    return f


def test_mixer_gives_everyone_the_others_and_honours_mutes():
    mixer = AudioMixer()
    tracks = {k: mixer.add_track(k) for k in ("a", "b", "c", "d")}
    for _ in range(2):
        mixer.push("a", _audio(1000))
        mixer.push("b", _audio(30000))
        mixer.push("c", _audio(-200))
    mixer.set_muted("c", True)
    mixer.mix_once()
    got = {k: int(t.queue.get_nowait().to_ndarray()[0, 0]) for k, t in tracks.items()}
    assert got == {"a": 30000, "b": 1000, "c": 31000, "d": 31000}
    mixer.set_muted("c", False)
    mixer.mix_once()
    got = {k: int(t.queue.get_nowait().to_ndarray()[0, 0]) for k, t in tracks.items()}
    assert got == {"a": 29800, "b": 800, "c": 31000, "d": 30800}
    # ran dry: silence until a new backlog builds up
    mixer.mix_once()
    assert all(int(np.abs(t.queue.get_nowait().to_ndarray()).max()) == 0 for t in tracks.values())
    mixer.push("a", _audio(5))  # wrong shape is ignored
    bad = av.AudioFrame.from_ndarray(np.zeros((1, 960), np.int16), format="s16", layout="mono")
    mixer.push("b", bad)
    assert "b" not in mixer.primed


def _drop_every(receiver, n):
    """Loses every n-th RTP packet before the receiver sees it."""
    original = receiver._handle_rtp_packet
    count = [0]

    async def handle(packet, arrival_time_ms):
        count[0] += 1
        if count[0] % n:
            await original(packet, arrival_time_ms=arrival_time_ms)

    receiver._handle_rtp_packet = handle


def test_scores_follow_the_loss_the_router_sees():
    async def body():
        async with two_in_a_room() as (svc, host, att):
            await host.wait_event("onProducerScoreChange", lambda e: e["data"]["score"] == 10, timeout=8)
            media = svc.server.rooms[ROOM].media
            # a quarter of the host's microphone packets lost on the way in
            _drop_every(media.peers["h1"].producers["audio"].receiver, 4)
            # the first report after the loss began may still cover lossless packets: wait for
            # one that covers the loss alone
            ev = await host.wait_event("onProducerScoreChange", lambda e: e["data"]["score"] < 5, timeout=12)
            assert ev["data"]["score"] in (2, 3, 4)
            # a quarter of the mixed audio lost on the way to the attendee: its reports say so
            _drop_every(att.receivers["audio"], 4)
            ev = await att.wait_event("onConsumerScoreChange", lambda e: e["data"]["score"] < 5, timeout=16)
            assert ev["data"]["score"] in (2, 3, 4)
            assert "onConsumerScoreChange" not in host.events or all(e["data"]["score"] == 10 for e in host.events["onConsumerScoreChange"])

    run(body())


# --- transport-cc feedback --------------------------------------------------------------

def _parse_feedback(packet: bytes):
    """An independent reading of a transport-cc feedback packet: (base, [arrival us or None])."""
    first, pt, words = struct.unpack_from("!BBH", packet, 0)
    assert first >> 6 == 2 and first & 0x1F == twcc.FMT_TRANSPORT_CC and pt == 205
    assert len(packet) == 4 * (words + 1)
    end = len(packet) - (packet[-1] if first & 0x20 else 0)
    base, count, ref = struct.unpack_from("!HHL", packet, 12)
    pos, symbols = 20, []
    while len(symbols) < count:
        (chunk,) = struct.unpack_from("!H", packet, pos)
        pos += 2
        if chunk >> 15 == 0:
            symbols += [(chunk >> 13) & 3] * (chunk & 0x1FFF)
        elif (chunk >> 14) & 1 == 0:
            symbols += [(chunk >> (13 - i)) & 1 for i in range(14)]
        else:
            symbols += [(chunk >> (12 - 2 * i)) & 3 for i in range(7)]
    symbols = symbols[:count]
    t = (ref >> 8) * 64000
    out = []
    for s in symbols:
        if s == 0:
            out.append(None)
            continue
        if s == 1:
            (d,) = struct.unpack_from("!B", packet, pos)
            pos += 1
        else:
            (d,) = struct.unpack_from("!h", packet, pos)
            pos += 2
        t += d * 250
        out.append(t)
    assert pos <= end
    return base, out


@pytest.mark.parametrize(
    "arrivals",
    [
        [1_000_000, 1_001_000, 1_003_250],
        [5_000_000, None, None, 5_030_000, 5_100_000],  # a gap and a delta over 63.75 ms
        [7_000_000, 6_990_000, 7_010_000],  # reordered: a negative delta
        [9_000_000] + [9_000_000 + 500 * i for i in range(1, 40)],
    ],
)
def test_transport_cc_feedback_reads_back(arrivals):
    packet, covered = twcc.build_feedback(11, 22, 65530, arrivals, 7)
    assert covered == len(arrivals)
    base, got = _parse_feedback(packet)
    assert base == 65530
    assert [g is None for g in got] == [a is None for a in arrivals]
    for a, g in zip(arrivals, got):
        if a is not None:
            assert abs(a - g) < 250 * len(arrivals)


def test_transport_cc_sequence_is_read_from_the_header_extension():
    ext_map = HeaderExtensionsMap()
    ext_map.configure(RTCRtpParameters(headerExtensions=[
        RTCRtpHeaderExtensionParameters(id=1, uri=rtp.URI_MID),
        RTCRtpHeaderExtensionParameters(id=3, uri=rtp.URI_TRANSPORT_CC),
    ]))
    p = RtpPacket(payload_type=100, sequence_number=1, timestamp=2, ssrc=3, payload=b"x" * 10)
    p.extensions.mid = "0"
    p.extensions.transport_sequence_number = 4242
    data = p.serialize(ext_map)
    assert twcc.transport_sequence(data, 3) == 4242
    assert twcc.transport_sequence(data, 5) is None
    plain = RtpPacket(payload_type=100, sequence_number=1, timestamp=2, ssrc=3, payload=b"x").serialize(ext_map)
    assert twcc.transport_sequence(plain, 3) is None
    assert twcc.transport_sequence(data[:15], 3) is None


REMB = {"type": "goog-remb", "parameter": ""}
TCC = {"type": "transport-cc", "parameter": ""}
ABS = {"uri": rtp.URI_ABS_SEND_TIME, "id": 4}
TCC_EXT = {"uri": rtp.URI_TRANSPORT_CC, "id": 5}


@pytest.mark.parametrize(
    "feedback,exts,remb",
    [
        ([REMB, TCC], [ABS, TCC_EXT], False),  # transport-cc wins, as a router's
        ([REMB], [ABS], True),
        ([REMB, TCC], [ABS], True),  # transport-cc without its extension cannot be used
        ([REMB], [], False),  # REMB needs the send times
        ([], [ABS, TCC_EXT], False),
    ],
)
def test_a_producer_gets_one_bandwidth_estimate(feedback, exts, remb):
    codec = dict(H264, rtcpFeedback=H264["rtcpFeedback"] + feedback)
    params, summary = rtp.parse_producer_rtp("video", video_rtp(codecs=[codec, RTX], headerExtensions=exts))
    assert Producer(None, "video", params, summary, {})._sends_remb() is remb


def test_arrival_is_the_kernels_time_even_when_the_loop_reads_late():
    async def body():
        loop = asyncio.get_running_loop()
        got = []

        class Reader(asyncio.DatagramProtocol):
            def connection_made(self, transport):
                self.transport = transport

            def datagram_received(self, data, addr):
                got.append((ice._kernel_arrival_us(self.transport), time.time_ns() // 1000))

        transport, _ = await loop.create_datagram_endpoint(Reader, local_addr=("127.0.0.1", 0))
        sender, _ = await loop.create_datagram_endpoint(asyncio.DatagramProtocol, remote_addr=transport.get_extra_info("sockname"))
        try:
            for _ in range(3):  # the first may come before the socket stamps
                sender.sendto(b"x")
                time.sleep(0.05)  # the loop is busy elsewhere
                await until(lambda: len(got) > 0)
                stamp, read = got.pop()
            assert read - stamp >= 40_000
        finally:
            sender.close()
            transport.close()

    run(body())


def test_transport_cc_sender_reports_each_packet_once():
    async def body():
        sent = []

        async def send(packet):
            sent.append(packet)

        fb = twcc.FeedbackSender(send, 99)
        fb.ext_id = 3
        ext_map = HeaderExtensionsMap()
        ext_map.configure(RTCRtpParameters(headerExtensions=[RTCRtpHeaderExtensionParameters(id=3, uri=rtp.URI_TRANSPORT_CC)]))

        def packet(seq):
            p = RtpPacket(payload_type=100, ssrc=77)
            p.extensions.transport_sequence_number = seq & 0xFFFF
            return p.serialize(ext_map)

        for seq, at in [(65534, 1_000_000), (65535, 1_001_000), (1, 1_003_000)]:  # 0 is lost, the counter wraps
            fb.record(packet(seq), at)
        await fb.flush()
        fb.record(packet(0), 1_004_000)  # too late: already reported as lost
        fb.record(packet(2), 1_005_000)
        await fb.flush()
        fb.stop()
        reports = [_parse_feedback(p) for p in sent]
        assert [(b, [t is not None for t in got]) for b, got in reports] == [
            (65534, [True, True, False, True]),
            (2, [True]),
        ]
        assert struct.unpack_from("!L", sent[0], 8)[0] == 77  # the media SSRC

    run(body())
