#!/usr/bin/env bash
# Fails when an include points up the layers:
#   window -> console (the console core) -> traffic_log -> conversation -> (frames, connections)
#     -> platform_core
#   window -> platform (widgets) -> memo -> platform_core
#   terminal (vorn-terminal) -> replay, frames, and of connections only the Qt-free socket seam
#   replay (reading a site's capture or log: plain C++ and libpcap) -> frames (its quoted texts),
#     log_record (the log's lines)
#   traffic_log -> log_record (the log's lines, described once for the writer and the replay)
#   window -> translations (the language choice, Qt Core only; it includes nothing of ours)
#   every folder -> notation (how numbers and addresses are written; it includes nothing of ours)
# frames and log_record include nothing of the project but notation, and no Qt; below the window only the Qt-Core part of
# platform may be used (the widgets are the window's). tests/, bench/, fuzz/ and tools/ may use
# anything.
set -uo pipefail
cd "$(dirname "$0")/.."

# The platform headers the layers below the window may include (platform_core and header-only).
core_headers="ansi_string.h byte_text.h cp949.h dispatch.h exception.h int_conversion.h sleep.h tobject.h"
folders="notation frames log_record platform memo connections conversation traffic_log console translations window terminal replay"

allowed() {  # folder -> the folders its files may include from
  case "$1" in
    notation) echo "notation" ;;
    frames) echo "frames notation" ;;
    log_record) echo "log_record notation" ;;
    platform) echo "platform memo notation" ;;
    memo) echo "memo platform notation" ;;
    connections) echo "connections platform notation" ;;
    conversation) echo "conversation frames connections platform notation" ;;
    traffic_log) echo "traffic_log log_record conversation frames connections platform notation" ;;
    console) echo "console traffic_log log_record conversation frames connections platform notation" ;;
    window) echo "window console traffic_log conversation frames connections memo platform translations notation" ;;
    translations) echo "translations" ;;
    terminal) echo "terminal replay frames connections notation" ;;
    replay) echo "replay log_record frames notation" ;;
  esac
}

# A platform file that is part of platform_core: it may include only the core headers. A
# platform's own file of a core header (sleep_posix.cpp, sleep_win.cpp, cp949_system_p.h) is
# one too.
is_core_file() {
  local base=${1##*/}
  base=${base%.*}
  base=${base%_p}
  base=${base%_posix}
  base=${base%_win}
  base=${base%_system}
  in_list "$base.h" "$core_headers"
}

# WORD is one of the words of LIST (builtins only: the loop below runs once per include line).
in_list() {  # WORD LIST
  [[ " $2 " == *" $1 "* ]]
}

include_line='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'
status=0
for folder in $folders; do
  ok=$(allowed "$folder")
  while IFS=: read -r file line text; do
    target=$text
    [[ $text =~ $include_line ]] && target=${BASH_REMATCH[1]}
    layer=${target%%/*}
    [ "$layer" = "$target" ] && continue  # a file next to it, without a folder
    core_only=no
    if [ "$folder" != window ] && [ "$folder" != platform ]; then core_only=yes; fi
    if [ "$folder" = platform ] && is_core_file "$file"; then core_only=yes; fi
    if ! in_list "$layer" "$ok"; then
      echo "$file:$line: $folder may not include $target (allowed: $ok)"
      status=1
    elif [ "$layer" = platform ] && [ $core_only = yes ] &&
         ! in_list "${target#platform/}" "$core_headers"; then
      echo "$file:$line: $file may use only the Qt-Core part of platform, not $target"
      status=1
    elif [ "$folder" = terminal ] && [ "$layer" = connections ] &&
         [ "$target" != connections/os_socket.h ]; then
      echo "$file:$line: terminal may use only the socket seam of connections, not $target"
      status=1
    elif [ "$layer" = memo ] && [ "$folder" = platform ] && [ $core_only = yes ]; then
      echo "$file:$line: the Qt-Core part of platform may not use the memo widget"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$folder" \
             --include='*.h' --include='*.cpp' /dev/null)
done
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' -r frames notation; then
  echo "frames, notation: pure codecs include no Qt"
  status=1
fi
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' -r log_record; then
  echo "log_record: the log's lines are described without Qt"
  status=1
fi
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' -r replay; then
  echo "replay: a site's file is read without Qt"
  status=1
fi
[ $status -eq 0 ] && echo "layers: every include points down"
exit $status
