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
URI_ABS_SEND_TIME = "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"
URI_AUDIO_LEVEL = "urn:ietf:params:rtp-hdrext:ssrc-audio-level"

OPUS_PT = 100
H264_PT = 101
H264_RTX_PT = 102

VIDEO_FEEDBACK = [
    {"type": "nack", "parameter": ""},
    {"type": "nack", "parameter": "pli"},
    {"type": "ccm", "parameter": "fir"},
    {"type": "goog-remb", "parameter": ""},
]

H264_PARAMETERS = {
    "level-asymmetry-allowed": 1,
    "packetization-mode": 1,
    "profile-level-id": "42e01f",
}


class RtpError(ValueError):
    """Refused RTP parameters; the text goes back to the client."""


def router_rtp_capabilities() -> Dict[str, Any]:
    def ext(kind, uri, pid):
        return {
            "kind": kind,
            "uri": uri,
            "preferredId": pid,
            "preferredEncrypt": False,
            "direction": "sendrecv",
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
                "rtcpFeedback": [],
            },
            {
                "kind": "video",
                "mimeType": "video/H264",
                "clockRate": 90000,
                "preferredPayloadType": H264_PT,
                "parameters": dict(H264_PARAMETERS),
                "rtcpFeedback": [dict(f) for f in VIDEO_FEEDBACK],
            },
            {
                "kind": "video",
                "mimeType": "video/rtx",
                "clockRate": 90000,
                "preferredPayloadType": H264_RTX_PT,
                "parameters": {"apt": H264_PT},
                "rtcpFeedback": [],
            },
        ],
        "headerExtensions": [
            ext("audio", URI_MID, 1),
            ext("video", URI_MID, 1),
            ext("audio", URI_ABS_SEND_TIME, 4),
            ext("video", URI_ABS_SEND_TIME, 4),
            ext("audio", URI_AUDIO_LEVEL, 10),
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


def _supported(kind: str, mime: str, params: Dict[str, Any]) -> bool:
    mime = mime.lower()
    if kind == "audio":
        return mime == "audio/opus"
    return mime == "video/h264" and _h264_mode(params) == 1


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
        if primary is None and _supported(kind, mime, _obj(c.get("parameters"))):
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

def consumer_rtp(
    kind: str,
    client_caps: Any,
    ssrc: int,
    rtx_ssrc: int,
    cname: str,
    mid: str,
) -> Tuple[Dict[str, Any], RTCRtpSendParameters]:
    """The consumer's rtpParameters (mediasoup shape) for a client with the
    given RTP capabilities, and the matching aiortc send parameters."""
    caps = _obj(client_caps)
    router = router_rtp_capabilities()
    rcodec = next(c for c in router["codecs"] if c["kind"] == kind and not c["mimeType"].endswith("/rtx"))

    ccodec = None
    for c in map(_obj, _arr(caps.get("codecs"))):
        if (
            _str(c.get("mimeType")).lower() == rcodec["mimeType"].lower()
            and _int(c.get("clockRate")) == rcodec["clockRate"]
            and (kind == "audio" or _h264_mode(_obj(c.get("parameters"))) == 1)
        ):
            ccodec = c
            break
    if ccodec is None:
        raise RtpError("cannot consume: no common codec")
    pt = _int(ccodec.get("preferredPayloadType"), rcodec["preferredPayloadType"])
    client_fb = {(_str(f.get("type")), _str(f.get("parameter"))) for f in map(_obj, _arr(ccodec.get("rtcpFeedback")))}
    fb = [f for f in rcodec["rtcpFeedback"] if (f["type"], f["parameter"]) in client_fb]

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
        if e["kind"] == kind and e["uri"] in cexts:
            exts.append({"uri": e["uri"], "id": cexts[e["uri"]], "encrypt": False, "parameters": {}})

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
