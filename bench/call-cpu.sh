#!/usr/bin/env bash
# What a call costs: the program (hv-client, the test devices, by default the moving person
# test camera) in a room of two with a headless second participant (hv-join), both against
# the local service on 127.0.0.1 with loopback-only gathering. After the program has joined
# and settled it is measured for a while; prints one JSON line: its CPU time as % of one core
# over that time, its resident memory at the end and its peak, and the camera frames a second
# the router received from each participant and the size of its last camera frame, by nickname
# ("hv-client" is the program), and the second participant's CPU time over the same time (the
# same engine without a window, sending the plain test pattern: what the call's media work
# costs without the program's window and camera pipeline).
#
# Where a network namespace can be made (unshare -n, as root), the whole run happens in one
# with only the loopback interface ("netns": true in the report): nothing can leave the
# machine, whatever the program gathers. A program that has not joined and sent camera
# frames within 60 s of its start ends the run with the reason.
#
# --camera picks the test camera as a user does, in the room's camera menu: "moving" (the
# moving person, the default), "person" (the still photograph) or "pattern".
#
# --cores runs the program on those CPUs (taskset's list, "2,3" say) and all else (the local
# service, which mixes and encodes the room's composite, the second participant, the display
# and the sound server) on the other CPUs, so that they do not take turns with the program on
# its cores: the figures then vary less from run to run. On a virtual machine whose CPUs
# share the host's cores, the rest of the call still slows the program's CPU down: here the
# segmentation network alone took 1.5 to 1.65 times as long with one other CPU busy.
#
#   bench/call-cpu.sh [--matting 0|1] [--seconds 60] [--camera moving|person|pattern]
#                     [--build DIR] [--screenshot FILE] [--client PATH] [--join PATH]
#                     [--threads] [--cores LIST] [--alone] [--off]
#
# --threads adds where the time went: the CPU % of one core of each thread name (threads of
# one name summed, and only threads that ran the whole measurement).
#
# --alone leaves the second participant out: the program is alone in the room. --off joins
# with the camera and the microphone switched off (the join form's switches); the camera menu
# is then left alone, and the report tells what the router received from the program's camera
# and microphone meanwhile. Every run reports the program's context switches a second (all
# its threads, voluntary and not).
#
# Builds nothing: run scripts/bench.sh (or build hv-client and hv-join in DIR) first. Needs
# Xvfb and PulseAudio (scripts/setup.sh installs them); starts its own of both.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# Into a namespace of our own with only the loopback interface, when one can be made.
if [ -z "${HV_CALL_CPU_NETNS:-}" ]; then
  if unshare -n true 2>/dev/null; then
    exec unshare -n -- env HV_CALL_CPU_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' \
      "$here/bench/call-cpu.sh" "$@"
  fi
  HV_CALL_CPU_NETNS=0
fi

matting=0
camera=moving
seconds=60
build="$here/build-bench"
screenshot=""
client=""
join=""
threads=0
cores=""
alone=0
off=0
while [ $# -gt 0 ]; do
  case "$1" in
    --matting) matting="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --camera) camera="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --screenshot) screenshot="$2"; shift 2 ;;
    --client) client="$2"; shift 2 ;;
    --join) join="$2"; shift 2 ;;
    --threads) threads=1; shift ;;
    --cores) cores="$2"; shift 2 ;;
    --alone) alone=1; shift ;;
    --off) off=1; shift ;;
    *) echo "call-cpu: unknown argument $1" >&2; exit 2 ;;
  esac
done
# The test cameras in the order of the camera menu (the program's test device list).
cameras=(hv-test-camera hv-test-camera-person hv-test-camera-person-moving)
case "$camera" in
  pattern) camera_index=0 ;;
  person) camera_index=1 ;;
  moving) camera_index=2 ;;
  *) echo "call-cpu: --camera is moving, person or pattern" >&2; exit 2 ;;
esac
camera_id="${cameras[$camera_index]}"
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
print("ice.loopback.only=true")
print("test.devices=1")
PY

# The program's own home: its defaults choose the person camera and the background switch.
export HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share"
export XDG_CACHE_HOME="$run/home/.cache" XDG_STATE_HOME="$run/home/.local/state"
conf="$run/defaults.conf"
export HV_USER_DEFAULTS="$conf"
export HV_SERVICE_CONFIG="$run/service.ini" HV_TEST_DEVICES=1 QT_QPA_PLATFORM=xcb

room=900001
# What the router has of the room: by nickname, each participant's camera and microphone
# producers (the frames and RTP packets received so far, the size of the last camera frame),
# or {} while it cannot be asked.
room_media() {
  /usr/bin/python3 - "$rest" "$room" <<'PY' 2>/dev/null || echo '{}'
import json, sys, urllib.request
base = sys.argv[1].rstrip("/") + "/admin/sio/"
peers = json.load(urllib.request.urlopen(base + "media?room=" + sys.argv[2], timeout=2))["data"]["peers"]
rooms = json.load(urllib.request.urlopen(base + "rooms", timeout=2))["data"]
names = {p["userId"]: p["nickName"] for p in rooms.get(sys.argv[2], {}).get("participants", [])}
out = {}
for user, peer in peers.items():
    if "video" in peer["producers"]:
        out[names.get(user) or names.get(int(user) if user.isdigit() else user) or user] = peer["producers"]
print(json.dumps(out, ensure_ascii=False))
PY
}
# The camera frames of one participant in room_media's answer (0 when absent; -1 when it has
# no camera producer).
frames_of() {
  /usr/bin/python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get(sys.argv[2], {}).get("video", {"frames": -1}).get("frames", 0))' "$1" "$2"
}
fail() {
  echo "call-cpu: $1" >&2
  if [ -s "$run/client.log" ]; then
    echo "call-cpu: the program's log ends with:" >&2
    tail -20 "$run/client.log" >&2
  fi
  exit 1
}

# The second participant first (it stays past the end of the measurement).
jpid=""
if [ "$alone" = 0 ]; then
  "$join" --rest "$rest" --room "$room" --pwd 222222 --nick second --stay $((seconds + 120)) \
    > "$run/join.out" 2>"$run/join.err" &
  jpid=$!
  pids+=($jpid)
fi
# Its nickname in the room, known from its start.
printf '[General]\nuser.nick.name=hv-client\n' > "$conf"
"${on_cores[@]}" "$client" > "$run/client.log" 2>&1 &
cpid=$!
pids+=($cpid)
deadline=$((SECONDS + 60))
# Dead or past the deadline: the run ends with the reason.
check_alive() {
  if ! kill -0 "$cpid" 2>/dev/null; then
    wait "$cpid" 2>/dev/null && code=0 || code=$?
    fail "the program ended (exit status $code) before $1"
  fi
  [ -z "$jpid" ] || kill -0 "$jpid" 2>/dev/null || fail "the second participant (hv-join) ended before $1: $(tail -3 "$run/join.err" "$run/join.out" 2>/dev/null | tr '\n' ' ')"
  if [ "$SECONDS" -ge "$deadline" ]; then
    if grep -q "Machine has no networks" "$run/client.log" 2>/dev/null; then
      fail "$1 did not come within 60 s: the program found no network to gather on (\"Machine has no networks\")"
    fi
    fail "$1 did not come within 60 s of the program's start (the router's camera frames by participant: $(room_media))"
  fi
}
# The start-up window resets the join switches and picks the first camera; once it has, the
# defaults are set as a user would set them in the settings window, and the room is joined
# by a link handed to the running program. The join reads the defaults from the file again.
until grep -q '^is.open.matting.begin=' "$conf" 2>/dev/null; do
  check_alive "the start-up window"
  sleep 0.1
done
sleep 2
/usr/bin/python3 - "$conf" "$matting" "$off" <<'PY'
import sys
path, matting = sys.argv[1], sys.argv[2]
on = "0" if sys.argv[3] == "1" else "1"
wanted = {"is.open.matting.begin": matting, "is.open.video.begin": on, "is.open.audio.begin": on,
          "user.nick.name": "hv-client"}
lines = [l for l in open(path).read().splitlines() if l.split("=", 1)[0] not in wanted]
if "[General]" not in lines:
    lines.insert(0, "[General]")
at = lines.index("[General]") + 1
lines[at:at] = ["%s=%s" % kv for kv in wanted.items()]
open(path, "w").write("\n".join(lines) + "\n")
PY
"${on_cores[@]}" "$client" "halvo://join?roomId=$room&password=222222" >> "$run/client.log" 2>&1 ||
  fail "the join link was not taken by the running program"

# Joined when the router has camera frames from both participants (with the camera off: a
# camera producer of the program); then let it settle.
joined() {
  local m
  m="$(room_media)"
  if [ "$off" = 1 ]; then [ "$(frames_of "$m" hv-client)" -ge 0 ]; else [ "$(frames_of "$m" hv-client)" -gt 0 ]; fi &&
    { [ "$alone" = 1 ] || [ "$(frames_of "$m" second)" -gt 0 ]; }
}
until joined; do
  check_alive "the program's producers at the router"
  sleep 0.2
done
# The test camera, chosen as a user does: the arrow beside the camera button of the bottom
# bar opens the camera menu (once the test-room notice, which holds the clicks, has gone). The
# menu grows upwards from the bar: its last camera row sits at the same place whatever the
# number of cameras, the others one row height above each other.
sleep 8
if [ "$off" = 0 ]; then
  # The room window: the largest visible window of that name (the start-up window hides behind it).
  win="" area=0
  for w in $(xdotool search --onlyvisible --name '^Halvo$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ $((WIDTH * HEIGHT)) -gt "$area" ]; then win="$w" area=$((WIDTH * HEIGHT)); fi
  done
  [ -n "$win" ] || fail "no room window"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  row=$((717 - 28 * (${#cameras[@]} - 1 - camera_index)))
  # On a busy machine the menu may open late and the click on its row miss: a few tries (the
  # arrow opens or closes the menu; where the row would be, the picture takes a click harmlessly).
  for attempt in 1 2 3 4; do
    xdotool mousemove $((X + 180)) $((Y + 838)) click 1
    sleep $((attempt + 1))
    xdotool mousemove $((X + 200)) $((Y + row)) click 1
    sleep 2
    grep -q "^default.video.input.device=$camera_id\$" "$conf" && break
  done
  grep -q "^default.video.input.device=$camera_id\$" "$conf" ||
    fail "the camera menu did not choose $camera_id (the clicks missed; the settings say: $(grep '^default.video.input.device=' "$conf" || echo nothing))"
fi
sleep 6

ticks() { [ -z "${1-x}" ] && echo 0 || awk '{print $14 + $15}' "/proc/${1:-$cpid}/stat"; }
# Context switches of all the program's threads so far.
switches() { cat /proc/"$cpid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n + 0}'; }
hz="$(getconf CLK_TCK)"
# Per thread: "tid name ticks" lines (names may hold spaces).
thread_ticks() {
  local t
  for t in /proc/"$cpid"/task/*; do
    printf '%s %s %s\n' "${t##*/}" "$(sed 's/.*) //' "$t/stat" 2>/dev/null | awk '{print $12 + $13}')" "$(tr ' ' '_' < "$t/comm" 2>/dev/null)"
  done
}
[ "$threads" = 0 ] || thread_ticks > "$run/threads0"
f0="$(room_media)"
t0="$(ticks)"; j0="$(ticks "$jpid")"; c0="$(switches)"; s0="$(date +%s.%N)"
sleep "$seconds"
t1="$(ticks)"; j1="$(ticks "$jpid")"; c1="$(switches)"; s1="$(date +%s.%N)"
f1="$(room_media)"
[ "$threads" = 0 ] || thread_ticks > "$run/threads1"
[ "$off" = 1 ] || [ "$(frames_of "$f1" hv-client)" -gt "$(frames_of "$f0" hv-client)" ] ||
  fail "the program's camera sent nothing while it was measured"
rss="$(awk '/^VmRSS/{print $2}' "/proc/$cpid/status")"
hwm="$(awk '/^VmHWM/{print $2}' "/proc/$cpid/status")"
[ -z "$screenshot" ] || import -window root "$screenshot"
/usr/bin/python3 -c '
import json, os, sys
t0, t1, hz, s0, s1, rss, hwm, matting, run, threads, f0, f1, camera, netns, j0, j1, c0, c1, alone, off = sys.argv[1:]
wall = float(s1) - float(s0)
cpu = (int(t1) - int(t0)) / float(hz)
out = {"matting": int(matting), "camera": camera, "netns": netns == "1", "seconds": round(wall, 1),
       "cpuSeconds": round(cpu, 2),
       "cpuPercentOfOneCore": round(100 * cpu / wall, 1),
       "rssMB": round(int(rss) / 1024, 1), "peakRssMB": round(int(hwm) / 1024, 1)}
if alone == "0":
    out["secondCpuPercentOfOneCore"] = round(100 * (int(j1) - int(j0)) / float(hz) / wall, 1)
out["contextSwitchesPerSecond"] = round((int(c1) - int(c0)) / wall)
f0, f1 = json.loads(f0), json.loads(f1)
def rate(who, kind, key):
    return round((f1.get(who, {}).get(kind, {}).get(key, 0) - f0.get(who, {}).get(kind, {}).get(key, 0)) / wall, 1)
# Camera frames a second the router received from each participant, by nickname.
out["cameraFps"] = {k: rate(k, "video", "frames") for k in f0}
if off == "1":
    out["off"] = {k: {"cameraFrames": rate(k, "video", "frames"), "cameraPackets": rate(k, "video", "packets"),
                      "microphonePackets": rate(k, "audio", "packets")} for k in f0}
# The picture size each one sent at the end (the encoder scales it down when it falls behind).
out["cameraSize"] = {k: "x".join(map(str, v.get("video", {}).get("size", []))) for k, v in f1.items()}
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
' "$t0" "$t1" "$hz" "$s0" "$s1" "$rss" "$hwm" "$matting" "$run" "$threads" "$f0" "$f1" "$camera" "$HV_CALL_CPU_NETNS" "$j0" "$j1" "$c0" "$c1" "$alone" "$off"
