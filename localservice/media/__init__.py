"""The local service's media router (ICE-lite, DTLS, SRTP on aiortc ORTC)."""

import logging

import aiortc

from .ice import install_loopback_gathering  # noqa: F401  (patches aioice on import)
from .router import RoomMedia  # noqa: F401

# The router sets up ORTC receivers and senders through private attributes of
# aiortc 1.4 (Debian 12's python3-aiortc); other releases may lay them out anew.
if not aiortc.__version__.startswith("1.4."):
    logging.getLogger(__name__).warning("media router written for aiortc 1.4, found %s", aiortc.__version__)
