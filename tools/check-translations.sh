#!/usr/bin/env bash
# Fails when a translation misses a text or is out of date: lupdate reads the console's sources
# into a copy of each .ts file, with the options the update_translations target uses; the copy
# must equal the file (no text added or dropped) and hold a translation for every text.
# Usage: check-translations.sh LUPDATE SOURCE_LIST INCLUDE_DIR "LUPDATE_OPTIONS" TS_FILE...
# (tests/CMakeLists.txt runs it as the test translations_complete).
set -uo pipefail
lupdate=$1 sources=$2 include=$3 options=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for ts in "$@"; do
  name=$(basename "$ts")
  cp "$ts" "$work/$name"
  # shellcheck disable=SC2086 # the options are separate words
  if ! "$lupdate" -silent $options -I "$include" "@$sources" -ts "$work/$name" >"$work/log" 2>&1; then
    cat "$work/log"
    echo "$name: lupdate failed"
    status=1
    continue
  fi
  if grep -qE '<translation type="(unfinished|vanished|obsolete)"' "$work/$name"; then
    echo "$name: these texts have no translation yet:"
    grep -B2 -E '<translation type="(unfinished|vanished|obsolete)"' "$work/$name" |
      grep -E '<source>' | sed -E 's/^ *//'
    status=1
  fi
  if ! diff -u "$ts" "$work/$name" >"$work/diff"; then
    echo "$name: not up to date with the sources:"
    cat "$work/diff"
    status=1
  fi
done
if [ $status -ne 0 ]; then
  echo "Run 'cmake --build build --target update_translations', write each new text's"
  echo "translation into the .ts file (Qt Linguist, or by hand), and commit it."
else
  echo "translations: every text has its translation"
fi
exit $status
