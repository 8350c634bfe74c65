#!/usr/bin/env bash
# Runs a program of the Windows build under Wine: the build's CMAKE_CROSSCOMPILING_EMULATOR, so
# every test and benchmark of build-windows/ runs through it.
# Usage: wine-run.sh PREFIX DLL_PATH PROGRAM.exe [ARGUMENT...]
#   PREFIX    the Wine prefix (tools/windows/wine-prefix.sh makes it)
#   DLL_PATH  ':'-separated Linux folders where the program finds its DLLs (Qt's, the compiler's
#             runtime); Qt's plugins are found beside Qt's DLLs (../plugins)
# Wine's own messages are off (WINEDEBUG=-all); the program's output and exit status are its own.
set -euo pipefail
prefix=$1 dll_path=$2
shift 2
to_windows() { local path; path=$(realpath -m "$1"); printf 'Z:%s' "${path//\//\\}"; }
windows_path=()
IFS=: read -r -a folders <<<"$dll_path"
for folder in "${folders[@]}"; do windows_path+=("$(to_windows "$folder")"); done
WINEPATH=$(IFS=';'; echo "${windows_path[*]}")
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEPATH
exec wine "$@"
