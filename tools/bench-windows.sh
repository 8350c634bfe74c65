#!/usr/bin/env bash
# The figures of the Windows console under Wine beside the Linux console's, in the same run and on
# the same display (Xvfb), each as the ratio Windows / Linux beside its goal (within 1.5x):
# start-up to a mapped window, a reply's tenth byte against its floor, 20,000 frames a second,
# 1,000 terminals (bench/windows_bench.cpp says how each is taken); then vorn-terminal's: 1,000
# terminals' CPU, the replay's write lateness with 1,000 terminals, a 1 GB capture's peak memory
# (bench/windows_terminal_bench.cpp), with the ways a Windows event loop may wait on 1,000 sockets
# before them (bench/windows/socket_wait_bench.cpp). Builds what is missing: the
# Linux benchmark in build/, the Windows package (tools/windows.sh), unpacked here to run.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
[ -f build/CMakeCache.txt ] ||
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON >/dev/null
cmake --build build --target windows_bench windows_terminal_bench -- -j2 >/dev/null
zip=$(ls build-windows/package/*-windows-x64.zip 2>/dev/null || true)
[ -n "$zip" ] || { tools/windows.sh >/dev/null; zip=$(ls build-windows/package/*-windows-x64.zip); }
[ -f build-windows/wine-prefix/.vorn-ready ] || tools/windows/wine-prefix.sh build-windows/wine-prefix
rm -rf build-windows/bench && mkdir -p build-windows/bench
cmake -E chdir build-windows/bench cmake -E tar xf "$PWD/$zip"
console=$(ls "$PWD"/build-windows/bench/*/vorn-comm-test.exe)
echo "uptime: $(uptime)"
terminal=$(ls "$PWD"/build-windows/bench/*/vorn-terminal.exe)
VORN_WINDOWS_CONSOLE=$console VORN_WINE_PREFIX=$PWD/build-windows/wine-prefix \
  xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/windows_bench "$@"
# How a Windows event loop should wait on 1,000 sockets (bench/windows/socket_wait_bench.cpp): a
# program of the Windows build, run under Wine as its tests are.
cmake --build build-windows --target socket_wait_bench -- -j2 >/dev/null
IFS=';' read -r -a emulator < <(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR[^=]*=//p' \
  build-windows/CMakeCache.txt)
"${emulator[@]}" build-windows/bench/socket_wait_bench.exe
# vorn-terminal's figures: no display needed.
VORN_WINDOWS_TERMINAL=$terminal VORN_WINE_PREFIX=$PWD/build-windows/wine-prefix \
  build/bench/windows_terminal_bench "$@"
