#!/usr/bin/env bash
# Builds the console and takes pictures of its real window under Xvfb: in Korean, its own
# captions (docs/window.png), and in English (docs/window-en.png).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
for shot in ko:docs/window.png en:docs/window-en.png; do
  out=${shot#*:}
  mkdir -p "$(dirname "$out")"
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
    build/tools/window-screenshot "$out" "${shot%%:*}"
  echo "saved $out"
done
