"""The local service's media router (ICE-lite, DTLS, SRTP on aiortc ORTC)."""

from .ice import install_loopback_gathering  # noqa: F401  (patches aioice on import)
from .router import RoomMedia  # noqa: F401

