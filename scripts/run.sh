#!/usr/bin/env bash
# Installs what is missing, makes a release build and starts the program.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/setup.sh
build="${HV_BUILD_DIR:-$here/build}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHV_BUILD_TESTS=OFF -DHV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target hv-client
exec "$build/src/app/hv-client" "$@"
