"""Router RTP capabilities and the conversion of mediasoup-shaped RTP
parameters to and from aiortc's ORTC parameter objects."""

from typing import Any, Dict, List, Optional, Tuple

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

URI_MID = "urn:ietf:params:rtp-hdrext:sdes:mid"
URI_RID = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"
URI_RRID = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"
URI_ABS_SEND_TIME = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"
URI_TRANSPORT_CC = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"
URI_AUDIO_LEVEL = "urn:ietf:params:rtp-hdrext:ssrc-audio-level"
URI_VIDEO_ORIENTATION = "urn:3gpp:video-orientation"
URI_TOFFSET = "urn:ietf:params:rtp-hdrext:toffset"
URI_ABS_CAPTURE_TIME = "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time"
URI_PLAYOUT_DELAY = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"

OPUS_PT = 100
VP8_PT = 101
VP8_RTX_PT = 102
# constrained baseline 3.1: the composite's codec
H264_PT = 103
H264_RTX_PT = 104
H264_MAIN_PT = 105
H264_MAIN_RTX_PT = 106

VIDEO_FEEDBACK = [
    {"type": "nack", "parameter": ""},
    {"type": "nack", "parameter": "pli"},
    {"type": "ccm", "parameter": "fir"},
    {"type": "goog-remb", "parameter": ""},
    {"type": "transport-cc", "parameter": ""},
]
AUDIO_FEEDBACK = [
    {"type": "nack", "parameter": ""},
    {"type": "transport-cc", "parameter": ""},
]

H264_PARAMETERS = {
    "level-asymmetry-allowed": 1,
    "packetization-mode": 1,
    "profile-level-id": "42e01f",
}

# (kind, uri, id, direction of the router): a router's list; "recvonly" ones it only receives.
HEADER_EXTENSIONS = [
    ("audio", URI_MID, 1, "sendrecv"),
    ("video", URI_MID, 1, "sendrecv"),
    ("video", URI_RID, 2, "recvonly"),
    ("video", URI_RRID, 3, "recvonly"),
    ("audio", URI_ABS_SEND_TIME, 4, "sendrecv"),
    ("video", URI_ABS_SEND_TIME, 4, "sendrecv"),
    ("audio", URI_TRANSPORT_CC, 5, "recvonly"),
    ("video", URI_TRANSPORT_CC, 5, "sendrecv"),
    ("audio", URI_AUDIO_LEVEL, 10, "sendrecv"),
    ("video", URI_VIDEO_ORIENTATION, 11, "sendrecv"),
    ("video", URI_TOFFSET, 12, "sendrecv"),
    ("audio", URI_ABS_CAPTURE_TIME, 13, "sendrecv"),
    ("video", URI_ABS_CAPTURE_TIME, 13, "sendrecv"),
    ("audio", URI_PLAYOUT_DELAY, 14, "sendrecv"),
    ("video", URI_PLAYOUT_DELAY, 14, "sendrecv"),
]


class RtpError(ValueError):
    """Refused RTP parameters; the text goes back to the client."""


def router_rtp_capabilities() -> Dict[str, Any]:
    """What a mediasoup router configured with Opus, VP8 and two H.264 profiles announces,
    VP8 first as many deployments list it."""

    def video(mime, pt, params):
        return {
            "kind": "video",
            "mimeType": mime,
            "clockRate": 90000,
            "preferredPayloadType": pt,
            "parameters": dict(params),
            "rtcpFeedback": [dict(f) for f in VIDEO_FEEDBACK],
        }

    def rtx(pt, apt):
        return {
            "kind": "video",
            "mimeType": "video/rtx",
            "clockRate": 90000,
            "preferredPayloadType": pt,
            "parameters": {"apt": apt},
            "rtcpFeedback": [],
        }

    return {
        "codecs": [
            {
                "kind": "audio",
                "mimeType": "audio/opus",
                "clockRate": 48000,
                "channels": 2,
                "preferredPayloadType": OPUS_PT,
                "parameters": {},
                "rtcpFeedback": [dict(f) for f in AUDIO_FEEDBACK],
            },
            video("video/VP8", VP8_PT, {}),
            rtx(VP8_RTX_PT, VP8_PT),
            video("video/H264", H264_PT, H264_PARAMETERS),
            rtx(H264_RTX_PT, H264_PT),
            video("video/H264", H264_MAIN_PT, dict(H264_PARAMETERS, **{"profile-level-id": "4d0032"})),
            rtx(H264_MAIN_RTX_PT, H264_MAIN_PT),
        ],
        "headerExtensions": [
            {"kind": kind, "uri": uri, "preferredId": pid, "preferredEncrypt": False, "direction": direction}
            for kind, uri, pid, direction in HEADER_EXTENSIONS
        ],
    }


# --- typed readers -------------------------------------------------------

def _obj(v) -> Dict[str, Any]:
    return v if isinstance(v, dict) else {}


def _arr(v) -> List[Any]:
    return v if isinstance(v, list) else []


def _int(v, default=None) -> Optional[int]:
    if isinstance(v, bool):
        return default
    if isinstance(v, int):
        return v
    if isinstance(v, float) and v.is_integer():
        return int(v)
    return default


def _str(v, default="") -> str:
    return v if isinstance(v, str) else default


def _h264_mode(params: Dict[str, Any]) -> int:
    mode = params.get("packetization-mode", 0)
    try:
        return int(mode)
    except (TypeError, ValueError):
        return 0


def _codec_params(raw: Dict[str, Any]) -> Dict[str, Any]:
    return {k: v for k, v in _obj(raw).items() if isinstance(v, (str, int, float))}


# (profile_idc, constraint flags that must be set, flags that must be clear) per profile, as
# RFC 6184 profile-level-id values are read.
_H264_PROFILES = [
    (0x42, 0x40, 0x0F, "constrained-baseline"),
    (0x4D, 0x80, 0x0F, "constrained-baseline"),
    (0x58, 0xC0, 0x0F, "constrained-baseline"),
    (0x42, 0x00, 0x4F, "baseline"),
    (0x58, 0x80, 0x4F, "baseline"),
    (0x4D, 0x00, 0xAF, "main"),
    (0x64, 0x00, 0xFF, "high"),
    (0x64, 0x0C, 0xF3, "constrained-high"),
]


def h264_profile(params: Dict[str, Any]) -> Optional[str]:
    """The H.264 profile a codec's profile-level-id names (constrained baseline when
    absent), or None when it is not one."""
    text = params.get("profile-level-id", "42e01f")
    if not isinstance(text, str) or len(text) != 6:
        return None
    try:
        idc, flags = int(text[0:2], 16), int(text[2:4], 16)
    except ValueError:
        return None
    for p_idc, on, off, name in _H264_PROFILES:
        if idc == p_idc and flags & on == on and flags & off == 0:
            return name
    return None


def _matches(codec: Dict[str, Any], rcodec: Dict[str, Any]) -> bool:
    """A codec and a router codec match on type, clock rate, channels and, for H.264, on
    packetization mode and profile."""
    mime = _str(codec.get("mimeType")).lower()
    if mime != rcodec["mimeType"].lower() or _int(codec.get("clockRate")) != rcodec["clockRate"]:
        return False
    if mime.startswith("audio/") and (_int(codec.get("channels"), 1) != rcodec.get("channels", 1)):
        return False
    if mime == "video/h264":
        params = _obj(codec.get("parameters"))
        return _h264_mode(params) == _h264_mode(rcodec["parameters"]) and h264_profile(params) == h264_profile(
            rcodec["parameters"]
        )
    return True


def _supported(kind: str, codec: Dict[str, Any]) -> bool:
    """Whether a producer's codec is one the router offers (and aiortc decodes)."""
    return any(
        c["kind"] == kind and not c["mimeType"].endswith("/rtx") and _matches(codec, c)
        for c in router_rtp_capabilities()["codecs"]
    )


# --- producer side (client sends) ---------------------------------------

def parse_producer_rtp(kind: str, rtp: Any) -> Tuple[RTCRtpReceiveParameters, Dict[str, Any]]:
    """Turns a producer's mediasoup rtpParameters into aiortc receive
    parameters. Returns them with a summary (ssrc, rtx ssrc, cname, mid)."""
    if kind not in ("audio", "video"):
        raise RtpError("invalid kind")
    rtp = _obj(rtp)
    codecs_in = _arr(rtp.get("codecs"))
    if not codecs_in:
        raise RtpError("missing codecs")

    primary = None
    rtx_pt = None
    for c in codecs_in:
        c = _obj(c)
        mime = _str(c.get("mimeType"))
        pt = _int(c.get("payloadType"))
        if pt is None or not 0 <= pt <= 127:
            raise RtpError("invalid payloadType")
        if mime.lower().endswith("/rtx"):
            continue
        if primary is None and _supported(kind, c):
            primary = c
    if primary is None:
        raise RtpError("unsupported codec")
    primary_pt = _int(primary.get("payloadType"))
    for c in codecs_in:
        c = _obj(c)
        if _str(c.get("mimeType")).lower().endswith("/rtx") and _int(
            _obj(c.get("parameters")).get("apt")
        ) == primary_pt:
            rtx_pt = _int(c.get("payloadType"))
            break

    feedback = [
        RTCRtcpFeedback(type=_str(f.get("type")), parameter=_str(f.get("parameter")) or None)
        for f in map(_obj, _arr(primary.get("rtcpFeedback")))
        if _str(f.get("type"))
    ]
    codecs = [
        RTCRtpCodecParameters(
            mimeType=_str(primary.get("mimeType")),
            clockRate=_int(primary.get("clockRate"), 48000 if kind == "audio" else 90000),
            channels=_int(primary.get("channels")) if kind == "audio" else None,
            payloadType=primary_pt,
            rtcpFeedback=feedback,
            parameters=_codec_params(primary.get("parameters")),
        )
    ]
    if rtx_pt is not None:
        codecs.append(
            RTCRtpCodecParameters(
                mimeType=kind + "/rtx",
                clockRate=codecs[0].clockRate,
                payloadType=rtx_pt,
                parameters={"apt": primary_pt},
            )
        )

    encodings = _arr(rtp.get("encodings"))
    enc = _obj(encodings[0]) if encodings else {}
    ssrc = _int(enc.get("ssrc"))
    if ssrc is None or not 0 < ssrc < 2**32:
        raise RtpError("missing ssrc")
    rtx_ssrc = _int(_obj(enc.get("rtx")).get("ssrc"))
    if rtx_ssrc is not None and not 0 < rtx_ssrc < 2**32:
        rtx_ssrc = None

    exts = []
    for e in map(_obj, _arr(rtp.get("headerExtensions"))):
        eid = _int(e.get("id"))
        uri = _str(e.get("uri"))
        if uri and eid is not None and 1 <= eid <= 14:
            exts.append(RTCRtpHeaderExtensionParameters(id=eid, uri=uri))

    rtcp = _obj(rtp.get("rtcp"))
    cname = _str(rtcp.get("cname"))
    mid = _str(rtp.get("mid"))
    params = RTCRtpReceiveParameters(
        codecs=codecs,
        headerExtensions=exts,
        muxId=mid,
        rtcp=RTCRtcpParameters(cname=cname or None, mux=True, ssrc=ssrc),
        encodings=[
            RTCRtpDecodingParameters(
                ssrc=ssrc,
                payloadType=primary_pt,
                rtx=RTCRtpRtxParameters(ssrc=rtx_ssrc) if rtx_ssrc is not None and rtx_pt is not None else None,
            )
        ],
    )
    return params, {"ssrc": ssrc, "rtxSsrc": rtx_ssrc, "cname": cname, "mid": mid}


# --- consumer side (client receives) ------------------------------------

def _reduce_feedback(feedback: List[Dict[str, str]], uris) -> List[Dict[str, str]]:
    """One bandwidth estimator per consumer, as a router does: transport-cc when its header
    extension is negotiated, else REMB with abs-send-time, else neither."""
    if URI_TRANSPORT_CC in uris:
        return [f for f in feedback if f["type"] != "goog-remb"]
    if URI_ABS_SEND_TIME in uris:
        return [f for f in feedback if f["type"] != "transport-cc"]
    return [f for f in feedback if f["type"] not in ("transport-cc", "goog-remb")]


def consumer_rtp(
    kind: str,
    client_caps: Any,
    ssrc: int,
    rtx_ssrc: int,
    cname: str,
    mid: str,
) -> Tuple[Dict[str, Any], RTCRtpSendParameters]:
    """The consumer's rtpParameters (mediasoup shape) for a client with the
    given RTP capabilities, and the matching aiortc send parameters. The room's
    composite is constrained-baseline H.264, its mix Opus."""
    caps = _obj(client_caps)
    router = router_rtp_capabilities()
    wanted = OPUS_PT if kind == "audio" else H264_PT
    rcodec = next(c for c in router["codecs"] if c["preferredPayloadType"] == wanted)

    ccodec = next((c for c in map(_obj, _arr(caps.get("codecs"))) if _matches(c, rcodec)), None)
    if ccodec is None:
        raise RtpError("cannot consume: no common codec")
    pt = _int(ccodec.get("preferredPayloadType"), rcodec["preferredPayloadType"])
    client_fb = {(_str(f.get("type")), _str(f.get("parameter"))) for f in map(_obj, _arr(ccodec.get("rtcpFeedback")))}

    rtx_pt = None
    if kind == "video":
        for c in map(_obj, _arr(caps.get("codecs"))):
            if _str(c.get("mimeType")).lower() == "video/rtx" and _int(_obj(c.get("parameters")).get("apt")) == pt:
                rtx_pt = _int(c.get("preferredPayloadType"))
                break

    cexts = {}
    for e in map(_obj, _arr(caps.get("headerExtensions"))):
        if _str(e.get("kind"), kind) == kind and _int(e.get("preferredId")) is not None:
            cexts[_str(e.get("uri"))] = _int(e.get("preferredId"))
    exts = []
    for e in router["headerExtensions"]:
        if e["kind"] == kind and e["direction"] in ("sendrecv", "sendonly") and e["uri"] in cexts:
            exts.append({"uri": e["uri"], "id": cexts[e["uri"]], "encrypt": False, "parameters": {}})
    fb = [f for f in rcodec["rtcpFeedback"] if (f["type"], f["parameter"]) in client_fb]
    fb = _reduce_feedback(fb, {e["uri"] for e in exts})

    codecs = [
        {
            "mimeType": rcodec["mimeType"],
            "payloadType": pt,
            "clockRate": rcodec["clockRate"],
            "parameters": dict(rcodec["parameters"]),
            "rtcpFeedback": fb,
        }
    ]
    if kind == "audio":
        codecs[0]["channels"] = 2
    encoding: Dict[str, Any] = {"ssrc": ssrc}
    if rtx_pt is not None:
        codecs.append(
            {
                "mimeType": "video/rtx",
                "payloadType": rtx_pt,
                "clockRate": 90000,
                "parameters": {"apt": pt},
                "rtcpFeedback": [],
            }
        )
        encoding["rtx"] = {"ssrc": rtx_ssrc}
    rtp = {
        "mid": mid,
        "codecs": codecs,
        "headerExtensions": exts,
        "encodings": [encoding],
        "rtcp": {"cname": cname, "reducedSize": True, "mux": True},
    }

    send_codecs = [
        RTCRtpCodecParameters(
            mimeType=rcodec["mimeType"],
            clockRate=rcodec["clockRate"],
            channels=2 if kind == "audio" else None,
            payloadType=pt,
            rtcpFeedback=[RTCRtcpFeedback(type=f["type"], parameter=f["parameter"] or None) for f in fb],
            parameters=dict(rcodec["parameters"]),
        )
    ]
    if rtx_pt is not None:
        send_codecs.append(
            RTCRtpCodecParameters(mimeType="video/rtx", clockRate=90000, payloadType=rtx_pt, parameters={"apt": pt})
        )
    params = RTCRtpSendParameters(
        codecs=send_codecs,
        headerExtensions=[RTCRtpHeaderExtensionParameters(id=e["id"], uri=e["uri"]) for e in exts],
        muxId=mid,
        rtcp=RTCRtcpParameters(cname=cname, mux=True, ssrc=ssrc),
        encodings=[
            RTCRtpEncodingParameters(
                ssrc=ssrc,
                payloadType=pt,
                rtx=RTCRtpRtxParameters(ssrc=rtx_ssrc) if rtx_pt is not None else None,
            )
        ],
    )
    return rtp, params
