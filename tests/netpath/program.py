"""The program itself across a test link: it opens a join link as a user's click would, on the
test display and sound server of the environment, with the test devices and a home of its own
in the link's folder; its log and the service's record say how the join and the call went.

Its namespace has no default route, so the program's reachability calls it offline from the
start. Once its picture shows, the link carries nothing for a while: the header must call the
network poor by what the media does, within seconds of the fault's start, and the media must
come back after it."""
import datetime
import os
import re
import time

import netpath

STARTED = "开始连接socket服务器"  # the engine starts the join
JOINED = "SocketIOStartRTP"     # the service answered the last request of the join
REBUILT = ("通道重连失败，开始重连mediasoup", "ICE重启未恢复，重建媒体", "重新入会")
PICTURE = re.compile(r"VideoRecv----.*;width=([1-9][0-9]*);")  # a statistics line with a picture
STAMP = re.compile(r"^(\d{4}/\d{2}/\d{2}\s+\d{2}:\d{2}:\d{2}) - (.*)$")
NICKS_OF_HV_JOIN = ("near", "far")
# The room window logs its statistics every 30th report, about every 33 s on an idle machine;
# on two busy cores reports are skipped while a gathering is still running and the first line
# with a picture can come more than a minute after the join.
PICTURE_WITHIN_S = 180
# The program's console (its standard error): reachability by the route table at the start,
# and the stall as the room window hears it from the engine.
OFFLINE_BY_ROUTES = "Initialization complete. Reachability = 0"
STALL = re.compile(r"HalvoRTCMediaStalled ([01])")
POOR = "您的网络质量较差"  # the application log's line when the header's level turns poor
# The media's loss shows after two or three statistics checks of about a second each; two
# busy cores may take several more.
POOR_WITHIN_S = 15
BACK_WITHIN_S = 60  # from the link's return to the media flowing again


def read_log(path):
    """(seconds, text) of each log entry; the lines after an entry's first belong to it."""
    entries = []
    try:
        with open(path, errors="replace") as f:
            for line in f.read().splitlines():
                m = STAMP.match(line)
                if m:
                    t = datetime.datetime.strptime(re.sub(r"\s+", " ", m.group(1)), "%Y/%m/%d %H:%M:%S")
                    entries.append((t.timestamp(), m.group(2)))
                elif entries:
                    entries[-1] = (entries[-1][0], entries[-1][1] + "\n" + line)
    except OSError:
        pass
    return entries


def first(entries, text):
    return next((t for t, e in entries if text in e), None)


def stall_states(console):
    """The stall flags the room window was told of, in order."""
    return [m.group(1) for m in STALL.finditer(console)]


def hold_link(link, applog, log=None):
    """The link carries nothing (the wirefilter held) until the header's level is poor and
    the stall was shown, or the limit passed; the figures and what they break."""
    say = log or (lambda text: None)
    console = link.log("program")
    out = {"faults": [], "poorS": -1, "stalledS": -1, "backS": -1}
    if OFFLINE_BY_ROUTES not in console:
        out["faults"].append("its console does not show %r: the premise of the link fault is not met"
                             % OFFLINE_BY_ROUTES)
        return out
    states = stall_states(console)
    if states and states[-1] != "0":
        out["faults"].append("its media was stalled before the link fault")
        return out
    stalls_before = len(states)
    poor_before = sum(1 for _, e in read_log(applog) if POOR in e)
    out["wallStart"] = time.time()
    began = time.monotonic()
    link.hold("wirefilter", True)
    say("%s: the link held" % link.profile.name)
    try:
        while time.monotonic() - began < POOR_WITHIN_S:
            now = time.monotonic() - began
            if out["poorS"] < 0 and sum(1 for _, e in read_log(applog) if POOR in e) > poor_before:
                out["poorS"] = round(now, 1)
            if out["stalledS"] < 0 and "1" in stall_states(link.log("program"))[stalls_before:]:
                out["stalledS"] = round(now, 1)
            if out["poorS"] >= 0 and out["stalledS"] >= 0:
                break
            time.sleep(0.25)
    finally:
        link.hold("wirefilter", False)
    back = time.monotonic()
    say("%s: the link back after %.1f s" % (link.profile.name, back - began))
    if out["poorS"] < 0:
        out["faults"].append("its header did not turn poor (%r) within %d s of the link fault"
                             % (POOR, POOR_WITHIN_S))
    if out["stalledS"] < 0:
        out["faults"].append("the room window was not told of the stall within %d s of the link fault"
                             % POOR_WITHIN_S)
        return out
    while time.monotonic() - back < BACK_WITHIN_S:
        if stall_states(link.log("program"))[-1:] == ["0"]:
            out["backS"] = round(time.monotonic() - back, 1)
            break
        time.sleep(0.5)
    if out["backS"] < 0:
        out["faults"].append("its media did not flow again within %d s of the link's return" % BACK_WITHIN_S)
    return out


def start(link, svc, env, client, log=None):
    home = os.path.join(link.dir, "program")
    for sub in ("Documents", "Downloads", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    penv = dict(env, HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                XDG_CONFIG_HOME=os.path.join(home, "config"),
                HV_USER_DEFAULTS=os.path.join(home, "defaults.conf"),
                HV_DOCUMENTS_DIR=os.path.join(home, "Documents"),
                HV_DOWNLOADS_DIR=os.path.join(home, "Downloads"),
                HV_TEST_DEVICES="1", QT_QPA_PLATFORM="xcb")
    url = "halvo://join?roomId=%d&password=%s" % (netpath.ROOM, netpath.ROOM_PWD)
    proc = link.start("program", "c", [client, url], env=penv)
    started = time.monotonic()
    applog = os.path.join(home, "Documents", "Log", "appLog.txt")

    held = {}  # the link fault's figures, once it ran
    before_fault = {}  # the service's record of the program's transports when it began

    def program_user():
        rooms = svc.admin("admin/sio/rooms").get("data") or {}
        users = [p.get("userId") for p in (rooms.get(str(netpath.ROOM)) or {}).get("participants", [])
                 if p.get("nickName") not in NICKS_OF_HV_JOIN]
        return users[0] if users else None

    def settle():
        """Waits, while the call still goes on, until the program's statistics show a picture
        (or it ended, or the limit from its start passed); then the link fault."""
        while time.monotonic() - started < PICTURE_WITHIN_S and proc.poll() is None:
            if any(PICTURE.search(e) for _, e in read_log(applog)):
                user = program_user()
                if user:
                    requests = svc.admin("admin/sio/requests?room=%d" % netpath.ROOM).get("data") or []
                    before_fault["counts"] = netpath.counts_of(requests, user)
                held.update(hold_link(link, applog, log))
                return
            time.sleep(0.5)

    def finish():
        entries = read_log(applog)
        alive = proc.poll() is None
        link.stop(proc)
        rooms = svc.admin("admin/sio/rooms").get("data") or {}
        users = [p.get("userId") for p in (rooms.get(str(netpath.ROOM)) or {}).get("participants", [])
                 if p.get("nickName") not in NICKS_OF_HV_JOIN]
        requests = svc.admin("admin/sio/requests?room=%d" % netpath.ROOM).get("data") or []
        starts, restarts = netpath.counts_of(requests, users[0]) if users else (0, 0)
        if "counts" in before_fault:
            # The link fault's own mending (ICE restarts, a rebuild) is not the clean link's.
            starts, restarts = before_fault["counts"]
        fault_at = held.get("wallStart")
        faults = []
        if not alive:
            faults.append("it ended by itself (%s): %s" % (proc.returncode, link.log("program")[-600:]))
        if not users:
            faults.append("it never reached the room at the service")
        began, joined = first(entries, STARTED), first(entries, JOINED)
        if began is None or joined is None:
            faults.append("its log shows no completed join")
        if not any(PICTURE.search(e) for _, e in entries):
            faults.append("its statistics never show a received picture")
        if starts != 1 or restarts:
            faults.append("%d send transports made, %d ICE restarts" % (starts, restarts))
        for text in REBUILT:
            at = first(entries, text)
            if at is not None and (fault_at is None or at < int(fault_at)):
                faults.append("its log says %s" % text)
        if not held:
            faults.append("the link fault did not run (no picture in time, or the program ended)")
        faults += ["link fault: " + f for f in held.get("faults", [])]
        return {"programFaults": faults, "programS": round(time.monotonic() - started, 1),
                "programJoinS": joined - began if began is not None and joined is not None else -1,
                "faultPoorS": held.get("poorS", -1), "faultStalledS": held.get("stalledS", -1),
                "faultBackS": held.get("backS", -1)}

    finish.settle = settle
    return finish


def run_profile_with_program(profile, tool, client, stay_s, log=None):
    return netpath.run_profile(profile, tool, stay_s, log=log,
                               also=lambda link, svc, env: start(link, svc, env, client, log))
