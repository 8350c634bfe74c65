#!/usr/bin/env bash
# Fails when an include points up the layers:
#   window -> conversation -> (frames, connections) -> platform
# and window -> translations (the language choice, Qt Core only; it includes nothing of ours).
# frames includes nothing of the project; below the window only the Qt-Core-only part of
# platform may be used (the widgets are the window's). tests/, bench/ and tools/ may use anything.
set -uo pipefail
cd "$(dirname "$0")/.."

# The platform headers the layers below the window may include (platform_core and header-only).
core_headers="ansi_string.h cp949.h dispatch.h exception.h int_conversion.h sleep.h tobject.h"

allowed() {  # folder -> the folders its files may include from
  case "$1" in
    frames) echo "frames" ;;
    platform) echo "platform" ;;
    connections) echo "connections platform" ;;
    conversation) echo "conversation frames connections platform" ;;
    window) echo "window conversation frames connections platform translations" ;;
    translations) echo "translations" ;;
  esac
}

status=0
for folder in frames platform connections conversation translations window; do
  ok=$(allowed "$folder")
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
    layer=${target%%/*}
    [ "$layer" = "$target" ] && continue  # a file next to it, without a folder
    if ! grep -qw -- "$layer" <<<"$ok"; then
      echo "$file:$line: $folder may not include $target (allowed: $ok)"
      status=1
    elif [ "$layer" = platform ] && [ "$folder" != platform ] && [ "$folder" != window ] &&
         ! grep -qw -- "${target#platform/}" <<<"$core_headers"; then
      echo "$file:$line: $folder may use only the Qt-Core part of platform, not $target"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$folder" \
             --include='*.h' --include='*.cpp' /dev/null)
  if [ "$folder" = frames ] && grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' -r frames; then
    echo "frames: pure codecs include no Qt"
    status=1
  fi
done
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
