"""The room window through outages of the service across a test link: hv-room-faults (the
real room window over the real engine) runs in the link's client namespace and puts the local
service in the service's namespace, on its address and a port fixed beforehand, with the
loopback forwarders at both ends listening on it; the second client's media joins from the
service's side. Signalling, REST, IM and media of the measured client all cross the link.
Each fault gives one row of hv-room-faults' figures (see bench/faults/hv_room_faults.cpp)."""
import json
import os
import subprocess
import time

import netpath

PORT = 18731  # inside the link's namespaces only
# The ways the service goes, as hv-room-faults names its faults: paused, killed and started
# again with its state, its signalling refused, its REST refused.
WAYS = ("pause", "kill", "refuse-sio", "refuse-rest")
CUTS_SIGNALLING = {"pause", "kill", "refuse-sio"}
STOPS_MEDIA = {"pause", "kill"}


def way_of(fault):
    return next(w for w in sorted(WAYS, key=len, reverse=True) if fault.startswith(w))


def run(profile, faults_tool, faults, scaled, log=None, timeout_s=2400):
    """The rows of the faults named, in hv-room-faults' order, as dicts; raises where the
    link, the service or the room could not be made."""
    say = log or (lambda text: None)
    with netpath.Link(profile, "outage") as link:
        for side in ("s", "c"):
            link.start("forward-" + side, side, [
                "socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % PORT,
                "TCP:%s:%d" % (netpath.SERVICE_ADDR, PORT)])
        env = dict(os.environ, QT_MESSAGE_PATTERN="[%{time process}] %{category}: %{message}",
                   HV_SOURCE_DIR=netpath.REPO)
        argv = [faults_tool, "--only", ",".join(faults), "--settle", "3",
                "--service-netns", link.ns["s"], "--service-host", netpath.SERVICE_ADDR,
                "--service-port", str(PORT), "--other-netns", link.ns["s"],
                "--other-log", os.path.join(link.dir, "other.log")]
        if scaled:
            argv.append("--scaled")
        say("%s: link up, the room and its faults across it: %s" % (profile.name, ", ".join(faults)))
        proc = link.start("faults", "c", argv, stdout=subprocess.PIPE, env=env)
        lines = netpath.Lines(proc)
        rows = []
        end = time.monotonic() + timeout_s
        while len(rows) < len(faults):
            item = lines.wait(lambda i: "fault" in i and i not in rows, max(1, end - time.monotonic()))
            if item is None:
                break
            rows.append(item)
            say("%s: %s: %s" % (profile.name, item["fault"], json.dumps(item, ensure_ascii=False)))
        if proc.poll() is None and len(rows) == len(faults):
            proc.wait(120)
        tail = link.log("faults")[-1500:]
        link.stop(proc)
        if len(rows) < len(faults):
            raise RuntimeError("hv-room-faults gave %d of %d rows: %s" % (len(rows), len(faults), tail))
        return rows


COLUMNS = (
    ("fault", "fault", "%s"),
    ("outage ms", "faultMs", "%d"),
    ("signalling back ms", "signallingBackMs", "%d"),
    ("longest picture gap ms", "gapMs", "%d"),
    ("picture back ms", "backMs", "%d"),
    ("chat back ms", "chatBackMs", "%d"),
    ("chat out ms", "chatOutMs", "%d"),
    ("loss shown after ms", "shownFromMs", "%d"),
    ("shown for ms", "shownForMs", "%d"),
    ("good shown in the gap ms", "goodShownMs", "%d"),
    ("nothing shown in the gap ms", "fineMs", "%d"),
    ("line typed meanwhile", "duringLine", "%s"),
    ("connections", "connections", "%d"),
)


def table(rows):
    """The rows as a markdown table; the picture's return counts from the service's return, so
    where the picture never stopped (its longest gap ended before that) it reads negative."""
    return "\n".join([netpath.table_header(COLUMNS)] + [netpath.format_row(row, COLUMNS) for row in rows])
