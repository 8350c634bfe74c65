#!/usr/bin/env bash
# Builds the console and takes a picture of its real window under Xvfb (docs/window.png).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
out=${1:-docs/window.png}
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" build/tools/window-screenshot "$out"
echo "saved $out"
