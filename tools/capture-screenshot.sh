#!/usr/bin/env bash
# Makes a capture with the console (--pcap) while vorn-terminal plays a terminal on both links
# (a frame answered by a paced ACK, a wrong check character, a split frame, two frames in one
# segment, bytes that are not a frame, a data frame), then draws it dissected as Wireshark lays
# it out (docs/wireshark.png), from tshark's output with the dissector.
#   tools/capture-screenshot.sh [out.png]    (after a build into build/)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/wireshark.png}
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
cat >"$work/site.vt" <<'SCRIPT'
send xy 100
wait 150ms
send lo 110 bad-check
wait 150ms
send DO 100 split 4 pause 20ms
wait 150ms
send 60 100 twice
wait 150ms
raw 78 79 7A 02 6C 63 31 31 30 30 30 3F 03
wait 150ms
data 011xFM Y
wait 300ms
SCRIPT
# The terminal's side of the console's client link first, so the console's --connect finds it;
# the console; then the terminal on the console's server, sending the script.
build/terminal/vorn-terminal --listen 5000 --duration 5s --quiet >"$work/listen.out" 2>&1 &
pids+=($!)
sleep 0.5
QT_QPA_PLATFORM=offscreen build/window/vorn-comm-test --start-server --connect \
  --pcap "$work/site.pcapng" >/dev/null 2>&1 &
console=$!
pids+=("$console")
sleep 1
build/terminal/vorn-terminal --connect 127.0.0.1:30000 --quiet --script "$work/site.vt" \
  >"$work/terminal.out" 2>&1 || true
kill -TERM "$console"
wait "$console" || true

dissect=(tshark -X "lua_script:$PWD/wireshark/vorn.lua" -r "$work/site.pcapng")
"${dissect[@]}" -Y vorn 2>/dev/null >"$work/list.txt"
# The packet with the wrong check character is the one shown in full.
row=$(grep -n 'check bad' "$work/list.txt" | head -n 1 | cut -d: -f1)
number=$(sed -n "${row}p" "$work/list.txt" | awk '{print $1}')
"${dissect[@]}" -Y "frame.number == $number" -V -O vorn 2>/dev/null >"$work/details.txt"
"${dissect[@]}" -Y "frame.number == $number" -x 2>/dev/null >"$work/bytes.txt"
mkdir -p "$(dirname "$out")"
QT_QPA_PLATFORM=offscreen build/tools/capture-picture "$work/list.txt" "$work/details.txt" \
  "$work/bytes.txt" "$((row - 1))" "$out"
echo "saved $out"
