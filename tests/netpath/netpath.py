#!/usr/bin/python3
"""A network path for tests and benchmarks: the local service in one network namespace, the
client in another, joined by a link with a delay, jitter, loss and rate of its own.

This kernel has no netem, so the link is vde2's: in the service's namespace a vde_switch (hub)
owns one tap device, and in the client's namespace a wirefilter plugs the other tap into that
switch and shapes every frame between them, both ways. The addresses (10.77.0.1 for the
service, 10.77.0.2 for the client) exist only inside the two namespaces. The client takes plain
http and ws from loopback hosts only, so each namespace runs a forwarder from its own
127.0.0.1 to the service's address: signalling, REST and IM still cross the link, and media goes
straight to the service's address, the one candidate it offers. Everything is torn down when
the link closes, or by the next run when a run was killed.

Needs root (namespaces, taps) and Debian's vde2, iproute2 and socat; unavailable() says why not.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVICE_ADDR = "10.77.0.1"
CLIENT_ADDR = "10.77.0.2"
PREFIX = "hvnp"
SKIP = 77  # ctest's skip code for these programs


@dataclass(frozen=True)
class Profile:
    name: str
    rtt_ms: int
    jitter_ms: int = 0   # each way, uniform: delay ± jitter
    loss_pct: float = 0  # each way
    kbit: int = 0        # each way; 0 leaves the rate alone

    def budget_ms(self):
        """How long the join may take to the first composite frame."""
        return 2000 + 15 * self.rtt_ms

    def wirefilter_args(self):
        one_way = self.rtt_ms // 2
        args = ["-d", "%d+%d" % (one_way, self.jitter_ms) if self.jitter_ms else str(one_way)]
        if self.loss_pct:
            args += ["-l", "%g" % self.loss_pct]
        if self.kbit:
            # A bottleneck with a queue of about 600 ms, past which frames are dropped.
            rate = self.kbit * 1000 // 8
            args += ["-b", str(rate), "-c", str(rate * 6 // 10)]
        return args


PROFILES = {p.name: p for p in (
    Profile("office", 20),
    Profile("far", 200, jitter_ms=20, loss_pct=1),
    Profile("satellite", 600),
    Profile("lossy", 50, loss_pct=5),
    Profile("thin", 50, kbit=400),
)}


def unavailable():
    """Why links cannot be made here, or None."""
    if os.geteuid() != 0:
        return "network namespaces need root"
    for tool in ("ip", "vde_switch", "wirefilter", "socat"):
        if shutil.which(tool) is None:
            return "%s is missing (scripts/setup.sh installs it)" % tool
    probe = "%s-probe-%d" % (PREFIX, os.getpid())
    r = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if r.returncode != 0:
        return "ip netns add was refused (%s)" % (r.stderr.strip() or "no reason given")
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


def remove_stale():
    """Namespaces of earlier runs whose process is gone (killed before it could tear down)."""
    r = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        name = line.split()[0] if line.split() else ""
        parts = name.split("-")
        if len(parts) >= 3 and parts[0] == PREFIX and parts[1].isdigit():
            if not os.path.exists("/proc/%s" % parts[1]):
                subprocess.run(["ip", "netns", "del", name], capture_output=True)


def terminate_on_signals():
    """SIGTERM and SIGINT unwind the stack, so that open links tear themselves down."""
    def stop(signum, frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)


def _ip(*args):
    r = subprocess.run(["ip", *args], capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("ip %s: %s" % (" ".join(args), r.stderr.strip()))


class Link:
    """Two namespaces, "s" (service) and "c" (client), and the shaped link between them."""

    def __init__(self, profile, tag):
        self.profile = profile
        self.ns = {side: "%s-%d-%s-%s" % (PREFIX, os.getpid(), tag, side) for side in ("s", "c")}
        self.dir = tempfile.mkdtemp(prefix="hv-netpath-%s-" % tag)
        self.procs = []  # (name, Popen), each leading its own process group

    def __enter__(self):
        try:
            self._make()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make(self):
        s, c = self.ns["s"], self.ns["c"]
        for side, ns in self.ns.items():
            _ip("netns", "add", ns)
            _ip("-n", ns, "link", "set", "lo", "up")
            _ip("-n", ns, "tuntap", "add", "dev", "hv" + side, "mode", "tap")
        _ip("-n", s, "addr", "add", SERVICE_ADDR + "/24", "dev", "hvs")
        _ip("-n", c, "addr", "add", CLIENT_ADDR + "/24", "dev", "hvc")
        for side, ns in self.ns.items():
            # Only IPv4 inside: no router solicitations or other chatter on the link.
            self.run(side, ["sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"])
            _ip("-n", ns, "link", "set", "hv" + side, "up")
        sock = os.path.join(self.dir, "switch")
        self.start("switch", "s", ["vde_switch", "--hub", "--tap", "hvs", "--sock", sock],
                   stdin=subprocess.PIPE)
        self._wait(lambda: os.path.exists(os.path.join(sock, "ctl")), "the switch's socket")
        self.start("wirefilter", "c",
                   ["wirefilter", "-v", "%s:tap://hvc" % sock, *self.profile.wirefilter_args()],
                   stdin=subprocess.PIPE)
        self._wait(self._link_carries, "the link to carry a connection")

    def _link_carries(self):
        # A datagram across makes the client's side ask for the service's hardware address:
        # once known, frames have crossed the link both ways.
        r = self.run("c", [sys.executable, "-c",
                           "import socket,sys\n"
                           "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);s.settimeout(0.5)\n"
                           "s.connect((%r,9));s.send(b'x')\n" % SERVICE_ADDR])
        n = subprocess.run(["ip", "-n", self.ns["c"], "neigh", "show", SERVICE_ADDR],
                           capture_output=True, text=True).stdout
        return r.returncode == 0 and ("REACHABLE" in n or "STALE" in n or "DELAY" in n)

    def _wait(self, cond, what, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for name, p in self.procs:
                if p.poll() is not None:
                    raise RuntimeError("%s ended (%s) while waiting for %s: %s"
                                       % (name, p.returncode, what, self.log(name)[-400:]))
            if cond():
                return
            time.sleep(0.1)
        raise RuntimeError("timed out waiting for %s" % what)

    def argv(self, side, argv):
        return ["ip", "netns", "exec", self.ns[side], *argv]

    def run(self, side, argv, **kw):
        return subprocess.run(self.argv(side, argv), capture_output=True, text=True, **kw)

    def syn_retransmits(self):
        """SYNs and SYN-ACKs the kernels of both namespaces sent again so far: each lost one
        costs a connection the kernel's fixed first retransmission time (1 s), which no
        client can shorten."""
        total = 0
        for side in self.ns:
            lines = self.run(side, ["cat", "/proc/net/netstat"]).stdout.splitlines()
            for head, values in zip(lines[::2], lines[1::2]):
                if head.startswith("TcpExt:") and values.startswith("TcpExt:"):
                    counters = dict(zip(head.split()[1:], values.split()[1:]))
                    total += int(counters.get("TCPSynRetrans", 0))
        return total

    def hold(self, name, held):
        """A process of the link stopped (SIGSTOP) or let go on: the wirefilter held carries no
        frame either way while the processes at both ends go on."""
        for n, p in self.procs:
            if n == name and p.poll() is None:
                os.killpg(p.pid, signal.SIGSTOP if held else signal.SIGCONT)
                return
        raise RuntimeError("no running %s to %s" % (name, "hold" if held else "let go"))

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def start(self, name, side, argv, stdin=subprocess.DEVNULL, stdout=None, env=None):
        """A process in one namespace; its standard error (and output unless piped) goes to
        NAME.log in the link's folder."""
        err = open(os.path.join(self.dir, name + ".log"), "w")
        p = subprocess.Popen(self.argv(side, argv), stdin=stdin, stdout=stdout or err, stderr=err,
                             start_new_session=True, env=env, text=True, cwd=REPO)
        err.close()
        self.procs.append((name, p))
        return p

    def stop(self, p, timeout=10):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        # Children that outlived their leader (socat's per-connection forks).
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def close(self):
        for _, p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGCONT)  # a held one takes its SIGTERM
                except ProcessLookupError:
                    pass
            self.stop(p)
        self.procs.clear()
        for ns in self.ns.values():
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        if os.environ.get("HV_NETPATH_KEEP"):
            print("netpath: logs kept in %s" % self.dir, file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)


class Service:
    """The local service in the link's service namespace, on its address, with the test
    controls, and the loopback forwarders at both ends."""

    def __init__(self, link):
        self.link = link
        self.key = os.path.join(link.dir, "im.key")
        with open(self.key, "w") as f:
            f.write(os.urandom(32).hex())
        self.proc = link.start("service", "s", [
            "/usr/bin/python3", "-m", "localservice", "--port", "0", "--host", SERVICE_ADDR, "--admin",
            "--im-key-file", self.key], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the local service did not start: %s" % link.log("service")[-600:])
        self.ready = json.loads(line)
        self.port = self.ready["port"]
        for side in ("s", "c"):
            link.start("forward-" + side, side, [
                "socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % self.port,
                "TCP:%s:%d" % (SERVICE_ADDR, self.port)])
        for side in ("s", "c"):
            link._wait(lambda: self._answers(side), "the forwarder in namespace " + side)
        self.config = os.path.join(link.dir, "service.ini")
        with open(self.config, "w") as f:
            f.write("[General]\nrest.base=%s\nsignaling.url=%s\nlog.server=\nim.endpoint=%s\n"
                    "im.app.id=1400000001\nim.signing.key=%s\nstun.servers=\n"
                    % (self.ready["rest"], self.ready["signaling"], self.ready["im"],
                       open(self.key).read()))
        os.chmod(self.config, 0o600)

    def _answers(self, side):
        r = self.link.run(side, ["/usr/bin/python3", "-c",
                                 "import urllib.request,sys\n"
                                 "urllib.request.urlopen(sys.argv[1], timeout=3).read()\n",
                                 self.ready["rest"] + "admin/requests"])
        return r.returncode == 0

    def admin(self, path):
        """A test control's answer, asked from the service's own namespace."""
        r = self.link.run("s", ["/usr/bin/python3", "-c",
                                "import urllib.request,sys\n"
                                "sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())\n",
                                self.ready["rest"] + path])
        if r.returncode != 0:
            raise RuntimeError("admin %s: %s" % (path, r.stderr.strip()[-300:]))
        return json.loads(r.stdout)


ROOM, ROOM_PWD = 900001, "222222"
CHAT = "网络路径 %d"
LEVELS = ("good", "fair", "poor", "lost")


class Lines:
    """A process's JSON output lines, read as they come."""

    def __init__(self, proc):
        import threading
        self.proc = proc
        self.items = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if not line.startswith("{"):
                continue
            try:
                item = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                self.items.append(item)
                self.cond.notify_all()
        with self.cond:
            self.items.append(None)  # the end
            self.cond.notify_all()

    def wait(self, pred, timeout):
        """The first line that pred accepts, or None at the end of output or the time."""
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for item in self.items:
                    if item is not None and pred(item):
                        return item
                if self.items and self.items[-1] is None:
                    return None
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def result(self, timeout):
        """The closing line (the one with "ok")."""
        return self.wait(lambda i: "ok" in i, timeout)

    def events(self, name):
        with self.cond:
            return [i for i in self.items if i is not None and i.get("event") == name]


def shown_level(result, stalled=False):
    """The level the room header shows for the service's last scores: below 5 poor, up to 7
    fair, else good (no score yet reads good); poor at best while the media is stalled."""
    scores = [s for s in (result.get("producerScore", -1), result.get("consumerScore", -1)) if s >= 0]
    m = min(scores) if scores else 10
    return LEVELS[max(2 if stalled else 0, 2 if m < 5 else (1 if m <= 7 else 0))]


def counts_of(requests, user):
    """(send transports made, ICE restarts asked) of one participant in the service's record."""
    mine = [r for r in requests if r.get("userId") == user]
    starts = sum(1 for r in mine if r.get("type") == "WEBRTC_SEND_START")
    restarts = sum(1 for r in mine if str(r.get("type", "")).endswith("_RECONNECT"))
    return starts, restarts


def run_profile(profile, tool, stay_s=60, tag=None, log=None, also=None):
    """One call across the profile's link: a participant on the service's side (no link
    between them) and hv-join across the link, which joins, checks the other's picture and
    tone, sends a chat line and stays stay_s seconds. The figures of the run, as a dict.
    also(link, service, env), when given, starts another participant across the link once
    the far one has its first frame, and returns a function that ends it and gives its figures (merged
    into the row) while the service still runs; its settle(), if it has one, is called before the
    near participant leaves, to wait for what the other must have seen in the call."""
    say = log or (lambda text: None)
    with Link(profile, tag or profile.name) as link:
        svc = Service(link)
        # Each log line with the seconds since its program's start: the join's steps can be
        # put side by side with the link's round trip.
        env = dict(os.environ, HV_SERVICE_CONFIG=svc.config,
                   QT_MESSAGE_PATTERN="[%{time process}] %{category}: %{message}")
        rest = svc.ready["rest"]
        common = ["--rest", rest, "--room", str(ROOM), "--pwd", ROOM_PWD, "--check", "--im", "--events"]
        peer = link.start("peer", "s", [tool, *common, "--nick", "near", "--hold", "--timeout", "120"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        peer_lines = Lines(peer)
        if peer_lines.wait(lambda i: i.get("event") == "imGroupEntered" or "ok" in i, 60) is None:
            raise RuntimeError("the near participant did not enter the room: %s" % link.log("peer")[-600:])
        chat = CHAT % os.getpid()
        say("%s: link and service up, joining across" % profile.name)
        client = link.start("client", "c", [tool, *common, "--nick", "far", "--any-network", "--chat", chat,
                                            "--stay", str(stay_s), "--timeout", "60"],
                            stdout=subprocess.PIPE, env=env)
        client_lines = Lines(client)
        other = None
        client_lines.wait(lambda i: i.get("event") == "firstFrame" or "ok" in i, 60)
        syns = link.syn_retransmits()
        if also:
            # Once the measured join is done, so that the other's start does not slow it.
            other = also(link, svc, env)
        result = client_lines.result(stay_s + 120)
        client.wait(30)
        if other is not None and hasattr(other, "settle"):
            # The other participant's own conditions, while the near one still holds the room.
            other.settle()
        if peer.poll() is None:
            peer.stdin.close()
        near = peer_lines.result(60) or {}
        if result is None:
            raise RuntimeError("hv-join across the link gave no result: %s" % link.log("client")[-800:])
        user = result.get("userId", "")
        extra = other() if other else {}
        requests = svc.admin("admin/sio/requests?room=%d" % ROOM).get("data") or []
        starts, restarts = counts_of(requests, user)
        received = [e for e in peer_lines.events("chat") if e.get("text") == chat]
        media = [e["event"] for e in client_lines.items if e and e.get("event") in ("mediaStalled", "mediaFlowing")]
        stalled = bool(media) and media[-1] == "mediaStalled"
        return dict(extra, **{
            "profile": profile.name,
            "ok": bool(result.get("ok")),
            "error": result.get("error", ""),
            "joinMs": result.get("joinRoomMs", -1),
            "connectedMs": result.get("connectedMs", -1),
            "firstFrameMs": result.get("firstFrameMs", -1),
            "budgetMs": profile.budget_ms(),
            "synRetransmits": syns,
            "picture": bool(result.get("picture")),
            # the tone heard by each side: the far one hears the near one's, and the reverse
            "toneAtFar": result.get("tonePeak", 0),
            "toneAtNear": near.get("tonePeak", 0),
            "iceRestarts": restarts,
            "rebuilds": max(0, starts - 1),
            "signalingLosses": len(client_lines.events("signalingLost")),
            "imLosses": len(client_lines.events("imLost")),
            "mediaStalls": len(client_lines.events("mediaStalled")),
            "chatSent": bool(client_lines.events("chatSent")),
            "chatReceived": len(received),
            "lowestScore": result.get("lowestScore", -1),
            "level": shown_level(result, stalled),
            "stayS": stay_s,
        })


COLUMNS = (
    ("profile", "profile", "%s"),
    ("join ms", "joinMs", "%d"),
    ("first frame ms", "firstFrameMs", "%d"),
    ("budget ms", "budgetMs", "%d"),
    ("SYNs sent again by the join", "synRetransmits", "%d"),
    ("tone at far", "toneAtFar", "%d"),
    ("tone at near", "toneAtNear", "%d"),
    ("ICE restarts", "iceRestarts", "%d"),
    ("rebuilds", "rebuilds", "%d"),
    ("signalling losses", "signalingLosses", "%d"),
    ("IM losses", "imLosses", "%d"),
    ("stalls", "mediaStalls", "%d"),
    ("level", "level", "%s"),
    ("lowest score", "lowestScore", "%d"),
    ("chat arrived", "chatReceived", "%d"),
)


def table_header(columns=COLUMNS):
    return "| " + " | ".join(c[0] for c in columns) + " |\n|" + "-|" * len(columns)


def format_row(row, columns=COLUMNS):
    return "| " + " | ".join(fmt % row.get(key, -1) for _, key, fmt in columns) + " |"
