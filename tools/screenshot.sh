#!/usr/bin/env bash
# Builds the console and takes pictures of its real windows under Xvfb: in Korean, its own
# captions (docs/window.png, and the Terminals window in docs/terminals.png), and in English
# (docs/window-en.png).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
mkdir -p docs
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1460x900x24" \
  build/tools/window-screenshot docs/window.png ko docs/terminals.png
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
  build/tools/window-screenshot docs/window-en.png en
echo "saved docs/window.png, docs/terminals.png and docs/window-en.png"
