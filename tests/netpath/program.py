"""The program itself across a test link: it opens a join link as a user's click would, on the
test display and sound server of the environment, with the test devices and a home of its own
in the link's folder; its log and the service's record say how the join and the call went."""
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


def start(link, svc, env, client):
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

    def settle():
        """Waits, while the call still goes on, until the program's statistics show a picture
        (or it ended, or the limit from its start passed)."""
        while time.monotonic() - started < PICTURE_WITHIN_S and proc.poll() is None:
            if any(PICTURE.search(e) for _, e in read_log(applog)):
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
            if first(entries, text) is not None:
                faults.append("its log says %s" % text)
        return {"programFaults": faults, "programS": round(time.monotonic() - started, 1),
                "programJoinS": joined - began if began is not None and joined is not None else -1}

    finish.settle = settle
    return finish


def run_profile_with_program(profile, tool, client, stay_s, log=None):
    return netpath.run_profile(profile, tool, stay_s, log=log,
                               also=lambda link, svc, env: start(link, svc, env, client))
