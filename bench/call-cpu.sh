#!/usr/bin/env bash
# What a call costs: the program (hv-client, the test devices, the person test camera) in a
# room of two with a headless second participant (hv-join), both against the local service
# on 127.0.0.1. After the program has joined and settled it is measured for a while; prints
# one JSON line: its CPU time as % of one core over that time, its resident memory at the end
# and its peak.
#
# --cores runs the program on those CPUs (taskset's list, "2,3" say) and all else (the local
# service, which mixes and encodes the room's composite, the second participant, the display
# and the sound server) on the other CPUs, so that they do not take turns with the program on
# its cores: the figures then vary less from run to run.
#
#   bench/call-cpu.sh [--matting 0|1] [--seconds 60] [--build DIR] [--screenshot FILE]
#                     [--client PATH] [--join PATH] [--threads] [--cores LIST]
#
# --threads adds where the time went: the CPU % of one core of each thread name (threads of
# one name summed, and only threads that ran the whole measurement).
#
# Builds nothing: run scripts/bench.sh (or build hv-client and hv-join in DIR) first. Needs
# Xvfb and PulseAudio (scripts/setup.sh installs them); starts its own of both.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

matting=0
seconds=60
build="$here/build-bench"
screenshot=""
client=""
join=""
threads=0
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
    --matting) matting="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --screenshot) screenshot="$2"; shift 2 ;;
    --client) client="$2"; shift 2 ;;
    --join) join="$2"; shift 2 ;;
    --threads) threads=1; shift ;;
    --cores) cores="$2"; shift 2 ;;
    *) echo "call-cpu: unknown argument $1" >&2; exit 2 ;;
  esac
done
client="${client:-$build/src/app/hv-client}"
join="${join:-$build/bench/hv-join/hv-join}"
for b in "$client" "$join"; do
  [ -x "$b" ] || { echo "call-cpu: $b missing (build it first)" >&2; exit 1; }
done

on_cores=()
if [ -n "$cores" ]; then
  others="$(/usr/bin/python3 - "$cores" <<'PY'
import os, sys
mine = set()
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    mine.update(range(int(a), int(b or a) + 1))
print(",".join(str(c) for c in sorted(os.sched_getaffinity(0) - mine)))
PY
)"
  [ -n "$others" ] || { echo "call-cpu: --cores $cores leaves no CPU for the rest" >&2; exit 2; }
  taskset -pc "$others" $$ > /dev/null
  on_cores=(taskset -c "$cores")
fi

run="$(mktemp -d)"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$run"
}
trap cleanup EXIT

# A display and a sound server of our own.
unset DISPLAY
HV_FORCE_XVFB=1
source scripts/test-services.sh
start_test_services "$run"

# The local service, with an IM key of this run.
key="$run/im.key"
(umask 077; od -An -N32 -tx1 /dev/urandom | tr -d ' \n' > "$key")
/usr/bin/python3 -m localservice --port 0 --admin --im-key-file "$key" > "$run/ready" 2> "$run/service.log" &
pids+=($!)
for _ in $(seq 1 200); do [ -s "$run/ready" ] && break; sleep 0.05; done
[ -s "$run/ready" ] || { echo "call-cpu: the local service did not start" >&2; exit 1; }
rest="$(/usr/bin/python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["rest"])' "$run/ready")"
/usr/bin/python3 - "$run/ready" "$key" > "$run/service.ini" <<'PY'
import json, sys
ready = json.loads(open(sys.argv[1]).readline())
print("[General]")
for k, v in (("rest.base", "rest"), ("signaling.url", "signaling"), ("log.server", "log"),
             ("console.site", "console"), ("im.endpoint", "im"), ("store.lookup.url", "store")):
    print(k + "=" + ready[v])
print("im.app.id=1400000001")
print("im.signing.key=" + open(sys.argv[2]).read().strip())
print("stun.servers=")
print("test.devices=1")
PY

# The program's own home: its defaults choose the person camera and the background switch.
export HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share"
export XDG_CACHE_HOME="$run/home/.cache" XDG_STATE_HOME="$run/home/.local/state"
conf="$run/defaults.conf"
export HV_USER_DEFAULTS="$conf"
export HV_SERVICE_CONFIG="$run/service.ini" HV_TEST_DEVICES=1 QT_QPA_PLATFORM=xcb

room=900001
# The second participant first (it stays past the end of the measurement).
"$join" --rest "$rest" --room "$room" --pwd 222222 --nick second --stay $((seconds + 60)) \
  > "$run/join.out" 2>/dev/null &
pids+=($!)
"${on_cores[@]}" "$client" > "$run/client.log" 2>&1 &
cpid=$!
pids+=($cpid)
# The start-up window resets the join switches and picks the first camera; once it has, the
# defaults are set as a user would set them in the settings window, and the room is joined
# by a link handed to the running program. The join reads the defaults from the file again.
for _ in $(seq 1 300); do
  grep -q '^is.open.matting.begin=' "$conf" 2>/dev/null && break
  sleep 0.1
done
sleep 2
/usr/bin/python3 - "$conf" "$matting" <<'PY'
import sys
path, matting = sys.argv[1], sys.argv[2]
wanted = {"default.video.input.device": "hv-test-camera-person", "is.open.matting.begin": matting,
          "is.open.video.begin": "1", "is.open.audio.begin": "1"}
lines = [l for l in open(path).read().splitlines() if l.split("=", 1)[0] not in wanted]
if "[General]" not in lines:
    lines.insert(0, "[General]")
at = lines.index("[General]") + 1
lines[at:at] = ["%s=%s" % kv for kv in wanted.items()]
open(path, "w").write("\n".join(lines) + "\n")
PY
"${on_cores[@]}" "$client" "halvo://join?roomId=$room&password=222222" >> "$run/client.log" 2>&1

# Joined when the router has camera frames from both participants; then let it settle.
joined=0
for _ in $(seq 1 300); do
  if /usr/bin/python3 - "$rest" "$room" <<'PY' 2>/dev/null
import json, sys, urllib.request
url = sys.argv[1].rstrip("/") + "/admin/sio/media?room=" + sys.argv[2]
peers = json.load(urllib.request.urlopen(url, timeout=2))["data"]["peers"]
sending = [p for p in peers.values() if p["producers"].get("video", {}).get("frames", 0) > 0]
sys.exit(0 if len(sending) >= 2 else 1)
PY
  then joined=1; break; fi
  kill -0 "$cpid" 2>/dev/null || break
  sleep 0.2
done
[ "$joined" = 1 ] || { echo "call-cpu: the program did not join (log: $run/client.log)" >&2; tail -20 "$run/client.log" >&2; exit 1; }
# The person camera, chosen as a user does: the arrow beside the camera button of the bottom
# bar opens the camera menu (once the test-room notice, which holds the clicks, has gone).
sleep 8
win="$(xdotool search --name '^Halvo$' | head -n1)"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 180)) $((Y + 838)) click 1
sleep 1
xdotool mousemove $((X + 200)) $((Y + 717)) click 1
sleep 8

# The camera frames the router has decoded from each participant: both must go on sending
# through the measurement (a click that missed could have turned the camera off).
camera_frames() {
  /usr/bin/python3 - "$rest" "$room" <<'PY'
import json, sys, urllib.request
url = sys.argv[1].rstrip("/") + "/admin/sio/media?room=" + sys.argv[2]
peers = json.load(urllib.request.urlopen(url, timeout=2))["data"]["peers"]
print(json.dumps({k: p["producers"].get("video", {}).get("frames", 0) for k, p in peers.items()}))
PY
}
ticks() { awk '{print $14 + $15}' "/proc/$cpid/stat"; }
hz="$(getconf CLK_TCK)"
# Per thread: "tid name ticks" lines (names may hold spaces).
thread_ticks() {
  local t
  for t in /proc/"$cpid"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(sed 's/.*) //' "$t/stat" 2>/dev/null | awk '{print $12 + $13}')" "$(tr ' ' '_' < "$t/comm" 2>/dev/null)"
  done
}
[ "$threads" = 0 ] || thread_ticks > "$run/threads0"
f0="$(camera_frames)"
t0="$(ticks)"; s0="$(date +%s.%N)"
sleep "$seconds"
t1="$(ticks)"; s1="$(date +%s.%N)"
f1="$(camera_frames)"
[ "$threads" = 0 ] || thread_ticks > "$run/threads1"
rss="$(awk '/^VmRSS/{print $2}' "/proc/$cpid/status")"
hwm="$(awk '/^VmHWM/{print $2}' "/proc/$cpid/status")"
[ -z "$screenshot" ] || import -window root "$screenshot"
/usr/bin/python3 -c '
import json, os, sys
t0, t1, hz, s0, s1, rss, hwm, matting, run, threads, f0, f1 = sys.argv[1:]
wall = float(s1) - float(s0)
cpu = (int(t1) - int(t0)) / float(hz)
out = {"matting": int(matting), "seconds": round(wall, 1), "cpuSeconds": round(cpu, 2),
       "cpuPercentOfOneCore": round(100 * cpu / wall, 1),
       "rssMB": round(int(rss) / 1024, 1), "peakRssMB": round(int(hwm) / 1024, 1)}
f0, f1 = json.loads(f0), json.loads(f1)
# Camera frames a second the router decoded from each participant, the slowest first.
out["cameraFps"] = sorted(round((f1.get(k, 0) - v) / wall, 1) for k, v in f0.items())
if threads == "1":
    def read(name):
        rows = {}
        for line in open(os.path.join(run, name)):
            parts = line.split()
            if len(parts) == 3 and parts[1].isdigit():
                rows[parts[0]] = (parts[2], int(parts[1]))
        return rows
    before, after = read("threads0"), read("threads1")
    by_name = {}
    for tid, (name, ticks) in after.items():
        if tid in before:
            by_name[name] = by_name.get(name, 0) + ticks - before[tid][1]
    out["threads"] = {n: round(100 * t / float(hz) / wall, 1)
                      for n, t in sorted(by_name.items(), key=lambda kv: -kv[1]) if t > 0}
print(json.dumps(out, ensure_ascii=False))
' "$t0" "$t1" "$hz" "$s0" "$s1" "$rss" "$hwm" "$matting" "$run" "$threads" "$f0" "$f1"
