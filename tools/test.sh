#!/usr/bin/env bash
# Installs what is missing, then runs every check CI runs:
#   format     every C++ source as .clang-format says (tools/check-format.sh)
#   layers     every include points down the layers (tools/check_layers.sh)
#   build      the normal build (build/), warnings as errors
#   tests      the whole suite on Qt's offscreen platform, the fuzz corpus replay included
#   sanitize   the build with AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   tests      the whole suite again in it; the first report of either sanitizer fails a test
#   thread     the ThreadSanitizer build of the suites with threads (build-tsan/), and those
#              suites in it (ctest -L threads); its first report fails a test
#   windows    the Windows build (build-windows/, cross-built with mingw-w64) and its package; its
#              suites under Wine, one Wine process per suite, in a Wine prefix made here; the
#              Windows console driven from the Linux side (ctest -L wine in build/): tools/windows.sh test
# Every step runs even after another failed (but no suite without its build); the script fails
# when any step did, and ends with the time each step took.
set -uo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh || exit 1
export QT_QPA_PLATFORM=offscreen

failed=()
timings=()

step() {
  local name=$1
  shift
  local start=$SECONDS
  "$@"
  local status=$?
  timings+=("$name $((SECONDS - start))s")
  [ $status -eq 0 ] || failed+=("$name")
  return $status
}

suite() {  # DIR [CTEST_OPTION...]
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j2 --timeout 300 "$@" | tee "$dir/ctest.log"
  local status=${PIPESTATUS[0]}
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" |
    tail -n 1)
  if [ -n "$summary" ]; then
    local failed_count total
    failed_count=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
    echo "$dir: $((total - failed_count)) passed, ${failed_count} failed"
  fi
  return "$status"
}

step format tools/check-format.sh
step layers tools/check_layers.sh
step build tools/build.sh && step tests suite build
step sanitize-build tools/build.sh sanitize && step sanitize-tests suite build-asan
step thread-build tools/build.sh thread && step thread-tests suite build-tsan -L threads
# The Windows tests also run after a failed Windows build: the package's own tests need only the
# console, and the suites that did not build count as failed there.
step windows-build tools/windows.sh build
step windows-tests tools/windows.sh test

echo "time: ${timings[*]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all checks passed"
