#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console on the desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
exec build/window/vorn-comm-test
