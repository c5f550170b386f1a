"""The local service's media router (ICE-lite, DTLS, SRTP on aiortc ORTC)."""

from .ice import install_loopback_gathering  # noqa: F401  (patches aioice on import)
from .router import RoomMedia  # noqa: F401

import av.logging as _avlog

# libx264 prints a summary per encoder at info level; keep the service's stderr for faults
_avlog.set_level(_avlog.ERROR)
