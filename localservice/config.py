"""Settings of one service run."""
import ipaddress
import os
import secrets
from dataclasses import dataclass, field

HOST = "127.0.0.1"
MAX_BODY = 16 * 1024 * 1024
DEFAULT_SEED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seed.json")
DEFAULT_IM_APP_ID = 1400000001
TOKEN_LIFETIME_S = 7 * 24 * 3600


@dataclass
class Config:
    port: int = 0
    admin: bool = False
    seed: str = DEFAULT_SEED
    im_key: str = field(default_factory=lambda: secrets.token_hex(32), repr=False)
    im_app_id: int = DEFAULT_IM_APP_ID
    store_version: str = "1.0.0"
    store_notes: str = "修复了一些已知问题\\n提升了稳定性"
    # The address the service listens on and offers as its media candidate: 127.0.0.1, or an
    # address of a test network namespace it runs in. The addresses it hands out stay on
    # 127.0.0.1 whatever it binds, as the client speaks plain http to loopback only: a client
    # across a test link reaches it through a forwarder on its own loopback.
    host: str = HOST
    # The folder of the service's database; empty keeps everything in memory.
    state_dir: str = ""
    # How long a login token stays good, in seconds from its login.
    token_lifetime_s: int = TOKEN_LIFETIME_S
    # Filled in once the socket is bound; the addresses handed to clients come from it.
    bound_port: int = 0

    def base(self):
        return "http://%s:%d/" % (HOST, self.bound_port)

    def signaling_url(self):
        return "ws://%s:%d" % (HOST, self.bound_port)

    def addresses(self):
        base = self.base()
        out = {
            "ready": True,
            "port": self.bound_port,
            "rest": base,
            "signaling": self.signaling_url(),
            "log": base,
            "console": base,
            "im": "ws://%s:%d/im" % (HOST, self.bound_port),
            "store": base + "store/lookup",
        }
        if self.admin:
            out["admin"] = base + "admin/"
        return out


def check_host(host):
    """The bind address if it is one IPv4 address of a single interface; ValueError
    otherwise (a wildcard would listen on every interface of the machine)."""
    try:
        addr = ipaddress.IPv4Address(host)
    except ValueError:
        raise ValueError("%r is not an IPv4 address" % host)
    if addr.is_unspecified or addr.is_multicast or addr == ipaddress.IPv4Address("255.255.255.255"):
        raise ValueError("%s is not the address of one interface" % host)
    return str(addr)


def read_key_file(path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        key = raw.decode("ascii").strip()
    except UnicodeDecodeError:
        raise ValueError("the IM key file must hold ASCII text")
    if not key:
        raise ValueError("the IM key file is empty")
    return key
