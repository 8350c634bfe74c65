#!/usr/bin/env bash
# Configures and builds, warnings as errors (Ninja, two jobs: the machine is shared).
#   tools/build.sh            the normal build, into build/
#   tools/build.sh sanitize   AddressSanitizer + UndefinedBehaviorSanitizer, into build-asan/:
#                             clang at -O1 with assertions (it builds faster than g++ at -O0
#                             and runs the suite faster), no benchmarks, the test suites' common
#                             headers precompiled (VORN_TEST_PCH)
#   tools/build.sh thread     ThreadSanitizer, into build-tsan/: clang at -O1, only the suites of
#                             code with threads of its own (target threaded_tests; their tests
#                             carry the label "threads"), test headers precompiled too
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
      -DVORN_BUILD_BENCH=OFF -DVORN_TEST_PCH=ON >/dev/null
    cmake --build build-asan -- -j2
    ;;
  thread)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVORN_WERROR=ON -DVORN_TSAN=ON \
      -DVORN_BUILD_BENCH=OFF -DVORN_TEST_PCH=ON >/dev/null
    cmake --build build-tsan --target threaded_tests -- -j2
    ;;
  *)
    echo "usage: tools/build.sh [sanitize|thread]" >&2
    exit 2
    ;;
esac
