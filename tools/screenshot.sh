#!/usr/bin/env bash
# Builds the console and takes pictures of its real windows under Xvfb (docs/window.png, and
# the Terminals window in docs/terminals.png).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
out=${1:-docs/window.png}
terminals=${2:-docs/terminals.png}
mkdir -p "$(dirname "$out")" "$(dirname "$terminals")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1460x900x24" build/tools/window-screenshot "$out" \
  "$terminals"
echo "saved $out and $terminals"
