#!/usr/bin/env bash
# Runs the figures the console is held to, each printed beside its goal ("goal met" or
# "GOAL NOT MET" in the label column):
#   inbound_bench   bulk 200 MB, 20,000 frames a second for 10 s, 50 MB of code page 949 noise,
#                   2 GB in bounded memory then Select All + Copy, beside a plain loopback drain;
#                   once as usual and once with assistive technology active (the AT-SPI bridge
#                   of a real X session under Xvfb, with its accessibility bus);
#   crc_bench       code page 949 decoding of noise, Korean and ASCII;
#   memo_bench      Select All + Copy of a full memo, appends and repaints;
#   logged_flood_bench  the bulk and rate floods with and without a traffic log (--log), as
#                   ratios in one run;
#   replay_bench    a replayed site (vorn-terminal --replay): write lateness with 1,000 terminals,
#                   and a 1 GB capture in bounded memory.
# Usage: tools/bench.sh [--quick]   (--quick leaves out the 2 GB run, the 10 s rate runs and the
#                   1 GB replay)
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh >/dev/null

filter=.
[ "${1:-}" = "--quick" ] && filter='-Memory2GB|Rate20k'

echo "== inbound figures =="
build/bench/inbound_bench --benchmark_filter="$filter"

echo "== inbound figures, assistive technology active =="
# Inside a session bus and an X server: the accessibility bus, then the benchmark with Qt's
# AT-SPI bridge switched on.
session='
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  sleep 1
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    build/bench/inbound_bench --benchmark_filter="$1" || true
  kill "$launcher" 2>/dev/null || true
'
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" bash -c "$session" session "$filter" 2>&1 |
  grep -v -e '^dbus-daemon' -e 'XDG_RUNTIME_DIR' -e 'SpiRegistry daemon'

echo "== code page 949 decoding =="
build/bench/crc_bench --benchmark_filter=Cp949

echo "== memo =="
build/bench/memo_bench --benchmark_filter='SelectAllCopy|Sustained|AppendFrameLines/0'

echo "== what the traffic log costs the floods =="
log_filter=.
[ "${1:-}" = "--quick" ] && log_filter='-Rate20k'
build/bench/logged_flood_bench --benchmark_filter="$log_filter"

echo "== a replayed site =="
replay_filter=.
[ "${1:-}" = "--quick" ] && replay_filter='-Gigabyte'
build/bench/replay_bench --benchmark_filter="$replay_filter"
