#!/usr/bin/env bash
# Registers the program for the user: a desktop entry that opens "halvo:" links with it
# (an opened link reaches the running instance), built by scripts/run.sh in build/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="${1:-$here/build/src/app/hv-client}"
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
cat > "$apps/hv-client.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=hv-client
Exec="$exe" %u
Terminal=false
Categories=Network;VideoConference;
MimeType=x-scheme-handler/halvo;
ENTRY
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default hv-client.desktop x-scheme-handler/halvo
fi
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$apps" >/dev/null 2>&1 || true
fi
echo "installed $apps/hv-client.desktop"
