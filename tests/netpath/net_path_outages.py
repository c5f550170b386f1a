#!/usr/bin/python3
"""The room through outages of the service across the far link (tests/netpath/outages.py):
paused, killed and started again with its state, its signalling refused and its REST
refused, each for 5 s and until the signalling's back-off is at its ceiling, with the outage
test's scaled-down limits (a 30 s ceiling; with them a 40 s outage is already past it, so the
ceiling rows stand for it here; the benchmark bench/net-path/bench_net_path_outages.py runs
5, 40 and 180 s with the product's own limits).

A row holds when: the fault was made; the room came back (picture and no loss shown); the
signalling was joined again within seconds of the service's return, not on the back-off's
schedule; the other participant's chat line was shown and this user's line heard after it,
and a line typed during the outage was either sent and heard or shown as not sent; where the
media stopped, the loss was shown and the header never said "网络良好" within the gap after
that; and where only the REST went, no connection was made again. The times are printed,
not held to budgets: a busy machine stretches them.

    net_path_outages.py --faults-tool .../hv-room-faults [--rows NAME,...] [--profile far]

Exits 77 (ctest's skip) with one line where the namespaces cannot be made.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netpath  # noqa: E402
import outages  # noqa: E402

ROWS = ["pause5", "kill5", "refuse-sio5", "refuse-rest5",
        "pause-ceiling", "kill-ceiling", "refuse-sio-ceiling", "refuse-rest-ceiling"]
# A back-off's wait at the scaled ceiling is 15 s at the least; an attempt within seconds and
# its join across the far link on two busy cores take well under that.
SIGNALLING_BACK_WITHIN_MS = 15000


def faults(row):
    way = outages.way_of(row["fault"])
    out = []
    if not row.get("applied"):
        out.append("the fault could not be made")
    if not row.get("recovered"):
        out.append("the room did not come back")
    if not row.get("signallingUp"):
        out.append("the signalling was not joined after the return")
    if way in outages.CUTS_SIGNALLING and row.get("connections", 0):
        # The signalling went (a short pause may keep it): it is joined again soon.
        back = row.get("signallingBackMs", -1)
        if back < 0:
            out.append("no signalling connection after the service's return")
        elif back > SIGNALLING_BACK_WITHIN_MS:
            out.append("the signalling joined %d ms after the service's return (within %d ms wanted)"
                       % (back, SIGNALLING_BACK_WITHIN_MS))
    elif row.get("connections", 0):
        out.append("%d signalling connections made with only the REST gone" % row["connections"])
    if way in outages.STOPS_MEDIA:
        if row.get("shownFromMs", -1) < 0:
            out.append("the loss was never shown")
        if row.get("goodShownMs", 0) > 0:
            out.append("the header said good for %d ms of the gap after the loss was shown" % row["goodShownMs"])
    if row.get("chatBackMs", -1) < 0:
        out.append("the other participant's chat line was not shown after the return")
    if row.get("chatOutMs", -1) < 0:
        out.append("this user's line after the return was not heard")
    during = row.get("duringLine")
    if during == "pending":
        out.append("the line typed during the outage was still being sent after it")
    elif during == "sent" and not row.get("duringHeard"):
        out.append("the line typed during the outage was shown as sent but not heard")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--faults-tool", required=True, help="hv-room-faults")
    ap.add_argument("--rows", default=",".join(ROWS))
    ap.add_argument("--profile", default="far")
    args = ap.parse_args()
    names = [n for n in args.rows.split(",") if n]
    if args.profile not in netpath.PROFILES:
        ap.error("unknown profile %s" % args.profile)
    reason = netpath.unavailable()
    if reason:
        print("net_path_outages: skipped: %s" % reason)
        return netpath.SKIP
    netpath.terminate_on_signals()
    netpath.remove_stale()
    say = lambda text: print(text, flush=True)  # noqa: E731
    try:
        rows = outages.run(netpath.PROFILES[args.profile], args.faults_tool, names, scaled=True, log=say)
    except Exception as e:
        print("FAIL %s" % e)
        return 1
    print(outages.table(rows))
    failed = ["%s: %s" % (row["fault"], line) for row in rows for line in faults(row)]
    for line in failed:
        print("FAIL " + line)
    bad = {line.split(":")[0] for line in failed}
    print("net_path_outages: %d rows good, %d with faults" % (len(rows) - len(bad), len(bad)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
