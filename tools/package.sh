#!/usr/bin/env bash
# Builds the Debian package of the console: build/package/vorn-comm-test_VERSION_ARCH.deb.
# Install it with: sudo apt-get install ./build/package/vorn-comm-test_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
rm -rf build/package
cpack --config build/CPackConfig.cmake -G DEB -B build/package >/dev/null
rm -rf build/package/_CPack_Packages
ls build/package/*.deb
