#!/usr/bin/env bash
# Renders each toolkit control and alert mode under a private Xvfb display.
# Usage: scripts/screenshots-toolkit.sh [out_dir]   (default: build-ui/screenshots)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HV_BUILD_DIR:-$root/build-ui}"
out="${1:-$build/screenshots}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" -j3 --target toolkit_gallery

n=""
for i in $(seq 141 190); do
  if [ ! -e "/tmp/.X11-unix/X$i" ] && [ ! -e "/tmp/.X$i-lock" ]; then n=$i; break; fi
done
[ -n "$n" ] || { echo "no free X display" >&2; exit 1; }
Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done

mkdir -p "$out"
# dbus inside the xcb platform keeps a buffer to the end of the process.
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" DISPLAY=":$n" QT_QPA_PLATFORM=xcb "$build/tests/ui_toolkit/toolkit_gallery" "$out"
echo "screenshots in $out"
