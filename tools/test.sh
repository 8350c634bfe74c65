#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (offscreen: no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/check_layers.sh
tools/build.sh
export QT_QPA_PLATFORM=offscreen
set +e
ctest --test-dir build --output-on-failure -j2 --timeout 300 | tee build/ctest.log
status=${PIPESTATUS[0]}
set -e
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' build/ctest.log | tail -n 1)
if [ -n "$summary" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  echo "$((total - failed)) passed, ${failed} failed"
fi
exit "$status"
