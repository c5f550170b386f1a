#!/usr/bin/env bash
# Installs what is missing, makes a release build, starts the local service on 127.0.0.1
# and runs the program against it. Set HV_SERVICE_CONFIG to use another service instead.
# Arguments go to the program (for example a "halvo://join?roomId=...&password=..." link).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
build="${HV_BUILD_DIR:-$here/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target hv-client

if [ -z "${HV_SERVICE_CONFIG:-}" ]; then
  state="${XDG_STATE_HOME:-$HOME/.local/state}/hv-client"
  mkdir -p "$state"
  chmod 700 "$state"
  key="$state/im.key"
  # The IM signing key of the local service, made once and readable by this user only.
  if [ ! -s "$key" ]; then
    (umask 077; od -An -N32 -tx1 /dev/urandom | tr -d ' \n' > "$key")
  fi
  app_id=1400000001
  ready="$state/service.ready"
  rm -f "$ready"
  /usr/bin/python3 -m localservice --port 0 --state-dir "$state" --im-key-file "$key" --im-app-id "$app_id" \
    > "$ready" 2> "$state/service.log" &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 1 100); do
    [ -s "$ready" ] && break
    sleep 0.05
  done
  if [ ! -s "$ready" ]; then
    echo "run: the local service did not start; see $state/service.log" >&2
    exit 1
  fi
  conf="$state/service.ini"
  (umask 077; /usr/bin/python3 - "$ready" "$key" "$app_id" > "$conf" <<'PY'
import json, sys
ready = json.loads(open(sys.argv[1]).readline())
key = open(sys.argv[2]).read().strip()
print("[General]")
print("rest.base=" + ready["rest"])
print("signaling.url=" + ready["signaling"])
print("log.server=" + ready["log"])
print("console.site=" + ready["console"])
print("im.endpoint=" + ready["im"])
print("im.app.id=" + sys.argv[3])
print("im.signing.key=" + key)
print("store.lookup.url=" + ready["store"])
print("stun.servers=")
print("ice.loopback.only=true")
PY
  )
  export HV_SERVICE_CONFIG="$conf"
  echo "run: local service started; SMS codes and demo accounts: $state/service.log, localservice/README.md" >&2
  "$build/src/app/hv-client" "$@"
else
  exec "$build/src/app/hv-client" "$@"
fi
