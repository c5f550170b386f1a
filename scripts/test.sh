#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts what the tests need (Xvfb, a PulseAudio daemon with null devices) and runs every
# test: the local service's own tests, then ctest, whose summary ends the output.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

bash scripts/setup.sh

build="${HV_TEST_BUILD_DIR:-$here/build-test}"
jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHV_SANITIZE=ON -DHV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

run_dir="$(mktemp -d /tmp/hv-test.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run_dir"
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
  if [ $rc -ne 0 ] && [ $rc -ne 5 ]; then
    echo "local service tests failed" >&2
    exit $rc
  fi
fi

ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
