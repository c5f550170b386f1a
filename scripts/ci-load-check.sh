#!/usr/bin/env bash
# Runs the suite as CI does on a small, busy machine: CI=true scripts/test.sh in a fresh
# clone of the committed tree, pinned to two cores, while another CPU load of two busy
# processes runs on the same cores. The load is bounded: it stops with the run, and after
# HV_LOAD_MINUTES at the latest. Prints the result and the times of each run.
#
#   scripts/ci-load-check.sh [runs]      (default 1; each run in a clone of its own)
#
# HV_LOAD_CORES   the cores to pin to (default 0,1)
# HV_LOAD_MINUTES the longest a load runs (default 90)
# HV_LOAD_KEEP=1  keeps the clones (under /tmp/hv-ci-load.*) for a look at their logs
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-1}"
cores="${HV_LOAD_CORES:-0,1}"
minutes="${HV_LOAD_MINUTES:-90}"
ncores="$(awk -F, '{print NF}' <<<"$cores")"

# The clones lie where ../shared is not beside them: the real worker's tests (and their set-up)
# are pointed at the worker beside this checkout, as CI's clone finds it.
worker="${MEDIASOUP_WORKER_BIN:-$here/../shared/tools/mediasoup-worker/mediasoup-worker}"
if [ -x "$worker" ]; then export MEDIASOUP_WORKER_BIN="$worker"; fi

work="$(mktemp -d /tmp/hv-ci-load.XXXXXX)"
load_pids=()
stop_load() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
finish() {
  stop_load
  [ "${HV_LOAD_KEEP:-0}" = 1 ] || rm -rf "$work"
}
trap finish EXIT

summary=()
failed=0
for run in $(seq 1 "$runs"); do
  clone="$work/run$run"
  git clone -q --no-hardlinks "$here" "$clone"
  # The other work on the machine: one busy process per core, on the same cores.
  for _ in $(seq 1 "$ncores"); do
    timeout "${minutes}m" taskset -c "$cores" sh -c 'while :; do :; done' &
    load_pids+=($!)
  done
  log="$work/run$run.log"
  start=$SECONDS
  set +e
  (cd "$clone" && CI=true CCACHE_DISABLE=1 taskset -c "$cores" scripts/test.sh) >"$log" 2>&1
  rc=$?
  set -e
  took=$((SECONDS - start))
  stop_load
  times="$(grep '^test.sh times:' "$log" | tail -n1 | sed 's/^test.sh times: //')"
  result="$(grep -E '^[0-9]+% tests passed' "$log" | tail -n1)"
  [ $rc -eq 0 ] || failed=1
  line="run $run: $([ $rc -eq 0 ] && echo passed || echo "FAILED (exit $rc)") in ${took} s; ${times:-no times}; ${result:-no ctest summary}"
  summary+=("$line")
  echo "$line"
  if [ $rc -ne 0 ]; then
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)' "$log" | head -n 40 || true
    echo "log: $log (kept with HV_LOAD_KEEP=1)"
  fi
  [ "${HV_LOAD_KEEP:-0}" = 1 ] || rm -rf "$clone"
done

echo "ci-load-check on cores $cores with a ${ncores}-process load beside it:"
printf '  %s\n' "${summary[@]}"
exit $failed
