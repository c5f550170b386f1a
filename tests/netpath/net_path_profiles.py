#!/usr/bin/python3
"""A call across the network paths users are on: for each profile, one call over a link with
its delay, jitter, loss and rate (tests/netpath/netpath.py), checked for what the call must
give there: it completes, the picture and the tone cross both ways, the chat line arrives
once, and nothing restarts ICE or rebuilds the media. The rows run side by side, each in
namespaces of its own; in the office row the program itself joins across the link too, under
the test display, and its log is read; once its picture shows, the link carries nothing for a
while, and its header (offline by the route table: no default route) must turn poor by what
the media does, and the media come back after. The rows run one after the other where there are fewer
than two cores for each. How long a join takes on each link is the benchmark's
(bench/net-path/bench_net_path.py), not this test's: a busy machine stretches it.

    net_path_profiles.py --tool .../hv-join --client .../hv-client [--profiles office,far,satellite]
                         [--stay 60] [--serial]

Exits 77 (ctest's skip) with one line where the namespaces cannot be made.
"""
import argparse
import concurrent.futures
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import netpath  # noqa: E402
import program  # noqa: E402

TONE = 500  # the peak hv-join takes for the test tone


def faults(row):
    """What the row's figures break, as lines."""
    out = []
    if not row["ok"]:
        out.append("the call across did not complete: %s" % row["error"])
    if row["firstFrameMs"] < 0:
        out.append("no first frame across the link")
    if not row["picture"]:
        out.append("the near participant's picture was not seen across the link")
    for key, who in (("toneAtFar", "the far side"), ("toneAtNear", "the near side")):
        if row[key] < TONE:
            out.append("no sound reached %s (peak %d)" % (who, row[key]))
    for key in ("iceRestarts", "rebuilds", "signalingLosses", "imLosses"):
        if row[key]:
            out.append("%s: %d" % (key, row[key]))
    if row["chatReceived"] != 1:
        out.append("the chat line arrived %d times" % row["chatReceived"])
    for line in row.get("programFaults", []):
        out.append("program: " + line)
    return out


def run_row(name, args):
    profile = netpath.PROFILES[name]
    with_program = args.client and name == "office"
    say = lambda text: print(text, flush=True)  # noqa: E731
    if with_program:
        return program.run_profile_with_program(profile, args.tool, args.client, args.stay, log=say)
    return netpath.run_profile(profile, args.tool, args.stay, log=say)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True, help="hv-join")
    ap.add_argument("--client", help="hv-client, joined across the office link")
    ap.add_argument("--profiles", default="office,far,satellite")
    ap.add_argument("--stay", type=int, default=60, help="seconds of call after the first frame")
    ap.add_argument("--serial", action="store_true", help="one row at a time")
    args = ap.parse_args()
    names = [n for n in args.profiles.split(",") if n]
    unknown = [n for n in names if n not in netpath.PROFILES]
    if unknown:
        ap.error("unknown profiles: %s" % ", ".join(unknown))
    reason = netpath.unavailable()
    if reason:
        print("net_path_profiles: skipped: %s" % reason)
        return netpath.SKIP
    netpath.terminate_on_signals()
    netpath.remove_stale()

    rows, failed = {}, []
    # Side by side only where each row has two cores of its own: on fewer, the rows' media
    # would wait for each other and the figures would measure the machine, not the link.
    cores = len(os.sched_getaffinity(0))
    workers = 1 if args.serial or cores < 2 * len(names) else len(names)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        futures = {pool.submit(run_row, n, args): n for n in names}
        for f in concurrent.futures.as_completed(futures):
            name = futures[f]
            try:
                rows[name] = f.result()
            except Exception as e:  # a link or service that could not be made fails its row
                failed.append("%s: %s" % (name, e))
    print(netpath.table_header())
    for name in names:
        if name not in rows:
            continue
        row = rows[name]
        print(netpath.format_row(row))
        if "programJoinS" in row:
            print("%s: the program joined across the link in %d s by its log, stayed %.0f s; with the link "
                  "held, its header poor after %.1f s and the stall shown after %.1f s, the media back %.1f s "
                  "after the link" % (name, row["programJoinS"], row["programS"], row["faultPoorS"],
                                     row["faultStalledS"], row["faultBackS"]))
        for line in faults(row):
            failed.append("%s: %s" % (name, line))
    for line in failed:
        print("FAIL " + line)
    passed = len(names) - len({line.split(":")[0] for line in failed})
    print("net_path_profiles: %d rows good, %d with faults" % (passed, len(names) - passed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
