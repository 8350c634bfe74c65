#!/usr/bin/env bash
# Configures and builds, warnings as errors (Ninja, two jobs: the machine is shared).
#   tools/build.sh            the normal build, into build/
#   tools/build.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer, into build-asan/:
#                             clang at -O1 with assertions (it builds faster than g++ at -O0
#                             and runs the suite faster), no benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "")
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON >/dev/null
    cmake --build build -- -j2
    ;;
  sanitize)
    cmake -S . -B build-asan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVORN_WERROR=ON -DVORN_SANITIZE=ON \
      -DVORN_BUILD_BENCH=OFF >/dev/null
    cmake --build build-asan -- -j2
    ;;
  *)
    echo "usage: tools/build.sh [sanitize]" >&2
    exit 2
    ;;
esac
