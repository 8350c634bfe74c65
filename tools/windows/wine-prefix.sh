#!/usr/bin/env bash
# Makes a fresh Wine prefix for the Windows build's programs, once: PREFIX is created by wineboot
# (about 15 s; without the Mono and Gecko prompts) and gets the Korean fonts a Windows machine
# of the console's users has (NanumGothic for the captions, NanumGothicCoding for the memos) in
# its Fonts folder. An existing prefix is left as it is.
# Usage: wine-prefix.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
[ -f "$prefix/system.reg" ] && [ -f "$prefix/.vorn-ready" ] && exit 0
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$prefix"
wineboot -u >/dev/null 2>&1
wineserver -w
fonts=$prefix/drive_c/windows/Fonts
mkdir -p "$fonts"
for font in NanumGothic.ttf NanumGothicBold.ttf NanumGothicCoding.ttf NanumGothicCodingBold.ttf; do
  cp /usr/share/fonts/truetype/nanum/$font "$fonts/"
done
touch "$prefix/.vorn-ready"
