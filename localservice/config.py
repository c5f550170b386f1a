"""Settings of one service run."""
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
