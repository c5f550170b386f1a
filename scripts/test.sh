#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts what the tests need (Xvfb, a PulseAudio daemon with null devices) and runs every
# test: the local service's own tests, then ctest, whose summary ends the output, followed
# by the time each step took. CI=true builds without ccache (CI starts with an empty cache)
# and as a unity build with line tables only for debug information and without the costliest
# undefined-behaviour checks, and ctest runs each test program whole instead of case by case.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

times=()
step_start=$SECONDS
step_done() {
  times+=("$1 $((SECONDS - step_start)) s")
  step_start=$SECONDS
}
report_times() {
  [ ${#times[@]} -eq 0 ] || echo "test.sh times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'), total $SECONDS s"
}
trap report_times EXIT

bash scripts/setup.sh
step_done setup

build="${HV_TEST_BUILD_DIR:-$here/build-test}"
# nproc counts the cores this process may use (taskset included).
jobs="$(nproc)"
cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=ON -DHV_BUILD_BENCH=ON)
if [ "${CI:-}" = true ]; then
  cmake_args+=(-DHV_CCACHE=OFF -DHV_DEBUG_INFO=lines -DHV_UNITY_BUILD=ON -DHV_TEST_PER_PROGRAM=ON
              -DHV_SANITIZE_SKIP=null,alignment,vptr,nonnull-attribute,returns-nonnull-attribute)
fi
cmake -S . -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
step_done build

run_dir="$(mktemp -d /tmp/hv-test.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run_dir"
  report_times
}
trap cleanup EXIT

source scripts/test-services.sh
start_test_services "$run_dir"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ -d localservice/tests ]; then
  set +e
  /usr/bin/python3 -m pytest -q -p no:cacheprovider localservice/tests
  rc=$?
  set -e
  step_done "local service tests"
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then
    echo "local service tests failed" >&2
    exit $rc
  fi
fi

# Tests that need real time or real media hold one lock (see cmake/HvTargets.cmake), so
# one of them runs at a time beside the others.
set +e
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
rc=$?
set -e
step_done ctest
exit $rc
