#!/usr/bin/python3
"""Network-path benchmark: one call across each profile's link (office, far, satellite, lossy,
thin; tests/netpath/netpath.py makes the link and the two namespaces) and the table of what
it measured: join answer and first composite frame (ms from the REST join request) against
the budget of 2 s plus 15 round trips, the test tone's peak heard on each side, ICE restarts
and media rebuilds asked of the service, signalling and IM losses, media stalls, the level the
room header shows for the service's scores and how often the chat line arrived.

The budget of a join is 2 s plus 15 round trips: 2 s for what the machine does, the rest for
the link. A sanitized build or a busy machine needs more than 2 s for its own part, so the same
call over an unshaped link is measured first, and where it takes longer than 2 s, half as much
again as it took stands for the 2 s (a busy machine's spread between two joins). Each SYN or
SYN-ACK that the link lost before the first frame adds the 1 s the kernel waits before sending
it again: that is the link's, and no client can take it back. Each row's first frame is then
told within or over its budget.

    /usr/bin/python3 bench/net-path/bench_net_path.py --tool build-bench/bench/hv-join/hv-join
        [--profiles office,far,satellite,lossy,thin] [--stay 60] [--parallel N] [--json FILE]

Needs root (network namespaces); run it from the repository root with Debian's python3.
"""
import argparse
import concurrent.futures
import json
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "netpath"))
import netpath  # noqa: E402

# The level the header may show on each profile: a busy machine's late packets lower the
# service's scores too, so the level is measured here and not asserted by the test.
EXPECTED_LEVELS = {
    "office": {"good"},
    "far": {"good"},
    "satellite": {"good"},
    "lossy": {"good", "fair"},
    "thin": {"good", "fair", "poor"},  # a thin link may read poor; the call goes on
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True, help="hv-join (a release build)")
    ap.add_argument("--profiles", default=",".join(netpath.PROFILES))
    ap.add_argument("--stay", type=int, default=60, help="seconds of call after the first frame")
    ap.add_argument("--parallel", type=int, default=1, help="profiles measured at once")
    ap.add_argument("--json", help="also write the rows to this file")
    args = ap.parse_args()
    names = [n for n in args.profiles.split(",") if n]
    for n in names:
        if n not in netpath.PROFILES:
            ap.error("unknown profile %s" % n)
    reason = netpath.unavailable()
    if reason:
        print("bench_net_path: %s" % reason, file=sys.stderr)
        return 1
    netpath.terminate_on_signals()
    netpath.remove_stale()
    rows, errors = {}, {}
    say = lambda text: print(text, file=sys.stderr, flush=True)  # noqa: E731
    # The machine's own part of a join: the same call over a link that shapes nothing.
    direct = netpath.run_profile(netpath.Profile("direct", 0), args.tool, 3, log=say)
    machine_ms = 2000
    if direct["ok"] and direct["firstFrameMs"] > 2000:
        machine_ms = direct["firstFrameMs"] * 3 // 2
    with concurrent.futures.ThreadPoolExecutor(max(1, args.parallel)) as pool:
        futures = {pool.submit(netpath.run_profile, netpath.PROFILES[n], args.tool, args.stay, None, say): n
                   for n in names}
        for f in concurrent.futures.as_completed(futures):
            try:
                rows[futures[f]] = f.result()
            except Exception as e:
                errors[futures[f]] = str(e)
    print("network paths, %d s of call each" % args.stay)
    print(netpath.table_header())
    for n in names:
        if n in rows:
            print(netpath.format_row(rows[n]))
        else:
            print("| %s | failed: %s |" % (n, errors.get(n, "?")))
    print("unshaped link: first frame at %d ms; the budgets count %d ms for the machine"
          % (direct["firstFrameMs"], machine_ms))
    for n in names:
        if n not in rows:
            continue
        row = rows[n]
        budget = row["budgetMs"] - 2000 + machine_ms + 1000 * row.get("synRetransmits", 0)
        print("%s: first frame at %d ms, %s the budget of %d ms; the header read %s (%s)" % (
            n, row["firstFrameMs"], "within" if 0 <= row["firstFrameMs"] <= budget else "over", budget,
            row["level"], "as expected" if row["level"] in EXPECTED_LEVELS.get(n, set(netpath.LEVELS)) else
            "expected " + " or ".join(sorted(EXPECTED_LEVELS[n]))))
    for n in names:
        p = netpath.PROFILES[n]
        print("%s: %d ms round trip%s%s%s" % (n, p.rtt_ms, ", ±%d ms jitter" % p.jitter_ms if p.jitter_ms else "",
                                              ", %g %% loss" % p.loss_pct if p.loss_pct else "",
                                              ", %d kbit/s" % p.kbit if p.kbit else ""))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rows": rows, "errors": errors, "machineMs": machine_ms}, f, indent=1, ensure_ascii=False)
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())
