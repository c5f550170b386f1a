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


def _net_namespace(pid):
    st = os.stat("/proc/%s/ns/net" % pid)
    return st.st_dev, st.st_ino


def _machine_net_namespace():
    """The network namespace of the machine's own interfaces: that of its first process, or where
    that one cannot be read (a sandbox that hides it even from root), that of the kernel's thread
    starter, which always runs in it."""
    try:
        return _net_namespace(1)
    except OSError:
        pass
    with open("/proc/2/comm") as f:
        if f.read().strip() != "kthreadd":
            raise OSError("no process known to run in the machine's own network namespace")
    return _net_namespace(2)


def in_own_net_namespace():
    """True when this process shares the machine's own network namespace; None when that cannot
    be told."""
    try:
        return _net_namespace("self") == _machine_net_namespace()
    except OSError:
        return None


def check_host(host, own_namespace=in_own_net_namespace):
    """The bind address if it is one IPv4 address of a single interface, and a loopback address
    unless the process runs in a network namespace of its own; ValueError otherwise. A wildcard
    would listen on every interface of the machine, and any other address of the machine's own
    namespace would serve the accounts (and with --admin the unauthenticated test controls) to
    the network behind it."""
    try:
        addr = ipaddress.IPv4Address(host)
    except ValueError:
        raise ValueError("%r is not an IPv4 address" % host)
    if addr.is_unspecified or addr.is_multicast or addr == ipaddress.IPv4Address("255.255.255.255"):
        raise ValueError("%s is not the address of one interface" % host)
    if addr.is_loopback:
        return str(addr)
    own = own_namespace()
    if own is None:
        raise ValueError("%s is not a loopback address, and whether this process runs in a network "
                         "namespace of its own cannot be told" % host)
    if own:
        raise ValueError("%s is not a loopback address: another address is taken only inside a network "
                         "namespace other than the machine's own (/proc/self/ns/net is /proc/1/ns/net here)"
                         % host)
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
