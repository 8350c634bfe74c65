#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer,
# for a given number of seconds:
#   tools/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a fuzz/TARGET_fuzzer.cpp: inbound, str_to_int, cp949, clock, hex_text_to_bytes,
# data_frame or frame_parser. Builds with clang into build-fuzz/. The run starts from the
# checked-in seeds in fuzz/corpus/TARGET/ and adds what it discovers to
# build-fuzz/corpus/TARGET/ (not checked in); an input that fails is written to
# build-fuzz/findings/TARGET/ and the script fails.
# libFuzzer's final statistics (executions per second, coverage) are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ] || [ ! -f "fuzz/${1}_fuzzer.cpp" ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: tools/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  echo "targets: $(cd fuzz && ls ./*_fuzzer.cpp | sed -E 's|./(.*)_fuzzer.cpp|\1|' | xargs)" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

tools/install-deps.sh
# Optimised, with assertions left on.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DVORN_FUZZ=ON -DVORN_BUILD_TESTS=OFF \
  -DVORN_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "${target}_fuzzer" -- -j2

corpus=build-fuzz/corpus/$target
findings=build-fuzz/findings/$target
mkdir -p "$corpus" "$findings"
exec "build-fuzz/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$corpus" "fuzz/corpus/$target"
