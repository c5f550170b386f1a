#!/usr/bin/python3
"""Join-time benchmark of the media session against the local service on 127.0.0.1.

Runs the headless join tool (hv-join) repeatedly and reports the median time from the REST
join request to the first decoded composite frame, with the other milestones; then keeps one
engine in a room for --stay seconds and reports its CPU time and peak memory.

    /usr/bin/python3 bench/hv-join/bench_join.py --tool build/bench/hv-join/hv-join [--runs 15] [--stay 60]

Run it from the repository root with Debian's python3.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ROOMS = [(900001, "222222"), (900002, "555555"), (900003, "888888")]


def start_service():
    proc = subprocess.Popen([sys.executable, "-m", "localservice", "--port", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=REPO)
    ready = json.loads(proc.stdout.readline())
    return proc, ready


def join(tool, rest, room, pwd, nick, extra=(), timeout=90):
    out = subprocess.run([tool, "--rest", rest, "--room", str(room), "--pwd", pwd, "--nick", nick, *extra],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=timeout)
    lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
    return json.loads(lines[-1]) if lines else {"ok": False, "error": "no output"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--stay", type=int, default=60)
    args = ap.parse_args()

    proc, ready = start_service()
    try:
        rest = ready["rest"]
        join(args.tool, rest, *ROOMS[0], "warm-up")  # first encoder and decoder set-up of the process pages
        keys = ("restMs", "joinRoomMs", "connectedMs", "firstFrameMs")
        samples = {k: [] for k in keys}
        failures = 0
        for i in range(args.runs):
            room, pwd = ROOMS[i % len(ROOMS)]
            r = join(args.tool, rest, room, pwd, "bench-%d" % i)
            if not r.get("ok"):
                failures += 1
                continue
            for k in keys:
                samples[k].append(r[k])
        report = {"runs": args.runs, "failures": failures}
        for k in keys:
            if samples[k]:
                report[k] = {"median": statistics.median(samples[k]), "min": min(samples[k]), "max": max(samples[k])}
        print(json.dumps(report))
        if args.stay > 0:
            r = join(args.tool, rest, *ROOMS[0], "bench-stay", ("--stay", str(args.stay)), timeout=args.stay + 60)
            cpu = r.get("cpuSeconds", 0.0)
            print(json.dumps({"stay_s": args.stay, "ok": r.get("ok"), "cpuSeconds": cpu,
                              "cpuPercentOfOneCore": round(100.0 * cpu / max(1, args.stay), 1),
                              "maxRssMB": round(r.get("maxRssKb", 0) / 1024.0, 1)}))
    finally:
        proc.terminate()
        proc.wait(10)


if __name__ == "__main__":
    main()
