"""User signatures of the IM endpoint: a zlib-compressed JSON document in a URL-safe base64
variant, signed with HMAC-SHA256 keyed by the signing key's ASCII characters."""
import base64
import binascii
import hashlib
import hmac
import json
import time
import zlib

MAX_SIG_CHARS = 8192
MAX_DOC_BYTES = 16384

_TO_STD = str.maketrans({"_": "=", "-": "/", "*": "+"})
_TO_URL = str.maketrans({"=": "_", "/": "-", "+": "*"})


class SigError(Exception):
    def __init__(self, reason, expired=False):
        super().__init__(reason)
        self.expired = expired


def signed_text(identifier, app_id, t, expire):
    return "TLS.identifier:%s\nTLS.sdkappid:%d\nTLS.time:%d\nTLS.expire:%d\n" % (identifier, app_id, t, expire)


def mac(key, text):
    digest = hmac.new(key.encode("ascii"), text.encode("utf-8"), hashlib.sha256).digest()
    return base64.b64encode(digest).decode("ascii")


def make(key, app_id, identifier, lifetime, t=None):
    """The signature a client builds (tests use it)."""
    t = int(time.time()) if t is None else int(t)
    doc = {"TLS.ver": "2.0", "TLS.identifier": identifier, "TLS.sdkappid": app_id, "TLS.expire": lifetime,
           "TLS.time": t, "TLS.sig": mac(key, signed_text(identifier, app_id, t, lifetime))}
    raw = zlib.compress(json.dumps(doc, separators=(",", ":")).encode("utf-8"), 1)
    return base64.b64encode(raw).decode("ascii").translate(_TO_URL)


def _int(doc, key):
    v = doc.get(key)
    if isinstance(v, bool) or not isinstance(v, int):
        raise SigError("%s is not an integer" % key)
    return v


def verify(key, app_id, identifier, sig, now=None):
    """Raises SigError unless sig is a valid, unexpired signature of identifier."""
    if not isinstance(sig, str) or not sig or len(sig) > MAX_SIG_CHARS:
        raise SigError("no signature")
    try:
        packed = base64.b64decode(sig.translate(_TO_STD), validate=True)
        d = zlib.decompressobj()
        raw = d.decompress(packed, MAX_DOC_BYTES)
        if d.unconsumed_tail:
            raise SigError("signature document too large")
        doc = json.loads(raw.decode("utf-8"))
    except SigError:
        raise
    except (binascii.Error, zlib.error, UnicodeDecodeError, ValueError):
        raise SigError("signature does not decode")
    if not isinstance(doc, dict):
        raise SigError("signature is not a document")
    if doc.get("TLS.ver") != "2.0":
        raise SigError("unknown signature version")
    if doc.get("TLS.identifier") != identifier:
        raise SigError("signature is for another identifier")
    if _int(doc, "TLS.sdkappid") != app_id:
        raise SigError("signature is for another application")
    t, expire = _int(doc, "TLS.time"), _int(doc, "TLS.expire")
    given = doc.get("TLS.sig")
    if not isinstance(given, str):
        raise SigError("signature has no MAC")
    want = mac(key, signed_text(identifier, app_id, t, expire))
    if not hmac.compare_digest(want.encode("ascii"), given.encode("utf-8", "replace")):
        raise SigError("signature MAC does not match")
    now = int(time.time()) if now is None else now
    if expire <= 0 or now > t + expire:
        raise SigError("signature expired", expired=True)
    return doc
