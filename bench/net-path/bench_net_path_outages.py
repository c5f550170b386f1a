#!/usr/bin/python3
"""Outage benchmark across a network path: the room window (hv-room-faults) across a
profile's link (far by default) while the service is paused, killed and started again with
its state, its signalling refused and its REST refused, each for 5, 40 and 180 s, with the
product's own limits (180 s is past the ceiling of every back-off); the table gives, from the
service's return, the signalling joined, the picture and the other participant's chat line
back, what the window showed meanwhile, and the signalling connections made
(tests/netpath/outages.py makes the link and runs the rows).

    sudo /usr/bin/python3 bench/net-path/bench_net_path_outages.py \\
        --faults-tool build-test/bench/faults/hv-room-faults [--profile far] [--rows NAME,...] [--json FILE]

Needs root (network namespaces), a sound server and an X display (or the offscreen platform);
run it from the repository root with Debian's python3.
"""
import argparse
import json
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "netpath"))
import netpath  # noqa: E402
import outages  # noqa: E402

ROWS = ["%s%d" % (way, s) for way in outages.WAYS for s in (5, 40, 180)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--faults-tool", required=True, help="hv-room-faults")
    ap.add_argument("--profile", default="far")
    ap.add_argument("--rows", default=",".join(ROWS))
    ap.add_argument("--json", help="also write the rows to this file")
    args = ap.parse_args()
    if args.profile not in netpath.PROFILES:
        ap.error("unknown profile %s" % args.profile)
    reason = netpath.unavailable()
    if reason:
        print("bench_net_path_outages: %s" % reason, file=sys.stderr)
        return 1
    netpath.terminate_on_signals()
    netpath.remove_stale()
    names = [n for n in args.rows.split(",") if n]
    rows = outages.run(netpath.PROFILES[args.profile], args.faults_tool, names, scaled=False,
                       log=lambda text: print(text, file=sys.stderr, flush=True))
    print(outages.table(rows))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, ensure_ascii=False, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
