#!/usr/bin/env bash
# Checks a Debian package of the console: its dependencies, and that the programs, the desktop
# entry (desktop-file-validate; English and Korean), the icon, the AppStream metadata
# (appstreamcli; English and Korean), the man page and the Wireshark dissector (where tshark
# loads it, and loaded) are in place.
#   tools/check-package.sh FILE.deb    checks that package
#   tools/check-package.sh BUILD_DIR   packages that build folder first (CPack), then checks
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -d "$1" ]; then
  cpack --config "$1/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; echo "package: CPack failed" >&2; exit 1; }
  deb=$(ls "$work"/package/*.deb)
else
  deb=$1
fi
failures=0
fail() { echo "package: $*" >&2; failures=$((failures + 1)); }

dpkg-deb --info "$deb" >/dev/null || { echo "package: $deb is not a Debian package" >&2; exit 1; }
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -c "$deb" >"$work/contents"
root=$work/root

# The program, and what it needs at run time.
[ -x "$root/usr/bin/vorn-comm-test" ] || fail "usr/bin/vorn-comm-test missing or not executable"
file -b "$root/usr/bin/vorn-comm-test" | grep -q '^ELF' || fail "usr/bin/vorn-comm-test is not a program"
# The terminal simulator travels with the console.
[ -x "$root/usr/bin/vorn-terminal" ] || fail "usr/bin/vorn-terminal missing or not executable"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6 qt6-qpa-plugins; do
  grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done
grep -q fonts-nanum <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks fonts-nanum"
grep -q ' root/root ' "$work/contents" || fail "files are not owned by root"

# The desktop entry: valid, and in the menu under networking and development.
desktop=$(find "$root/usr/share/applications" -name '*.desktop' 2>/dev/null | head -n 1)
if [ -z "$desktop" ]; then
  fail "no desktop entry in usr/share/applications"
else
  if ! report=$(desktop-file-validate "$desktop" 2>&1); then
    fail "desktop-file-validate: $report"
  elif grep -qE '(error|warning):' <<<"$report"; then
    fail "desktop-file-validate: $report"
  fi
  grep -qx 'Exec=vorn-comm-test' "$desktop" || fail "desktop entry does not start vorn-comm-test"
  for key in Name Comment; do
    grep -q "^$key=" "$desktop" || fail "desktop entry has no $key"
    grep -q "^$key\[ko\]=" "$desktop" || fail "desktop entry has no Korean $key[ko]"
  done
  grep -qE '^Categories=.*Network;' "$desktop" || fail "desktop entry is not under Network"
  grep -qE '^Categories=.*Development;' "$desktop" || fail "desktop entry is not under Development"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  svg=$root/usr/share/icons/hicolor/scalable/apps/$icon.svg
  if [ ! -f "$svg" ]; then
    fail "icon $icon.svg missing from usr/share/icons/hicolor/scalable/apps"
  else
    xmllint --noout "$svg" 2>/dev/null || fail "icon $icon.svg is not well-formed XML"
    grep -q '<svg' "$svg" || fail "icon $icon.svg is not an SVG picture"
  fi
fi

# The AppStream metadata.
metainfo=$(find "$root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null | head -n 1)
if [ -z "$metainfo" ]; then
  fail "no metadata in usr/share/metainfo"
else
  appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream")"
  for element in summary p; do
    grep -q "<$element xml:lang=\"ko\">" "$metainfo" || fail "metadata has no Korean <$element>"
  done
  id=$(basename "$metainfo" .metainfo.xml)
  [ -n "$desktop" ] && [ "$(basename "$desktop")" = "$id.desktop" ] ||
    fail "metadata $id does not match the desktop entry"
fi

# The man page, written from --help: it names every option the program lists.
man=$root/usr/share/man/man1/vorn-comm-test.1.gz
if [ ! -f "$man" ]; then
  fail "man page usr/share/man/man1/vorn-comm-test.1.gz missing"
else
  page=$(zcat "$man")
  grep -q '^\.SH NAME' <<<"$page" || fail "man page has no NAME section"
  grep -q '^\.SH OPTIONS' <<<"$page" || fail "man page has no OPTIONS section"
  grep -q '^\.SH LANGUAGE' <<<"$page" || fail "man page has no LANGUAGE section"
  help=$(QT_QPA_PLATFORM=offscreen timeout 20 "$root/usr/bin/vorn-comm-test" --help)
  for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qF -- "${option//-/\\-}" <<<"$page" || fail "man page lacks $option"
  done
fi

# The Wireshark dissector: where the system's tshark loads global Lua plugins from, and loaded
# by it.
lua_dir=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
dissector=$root$lua_dir/vorn.lua
if [ -z "$lua_dir" ]; then
  fail "tshark does not name its global Lua plugins folder (is tshark installed? tools/install-deps.sh)"
elif [ ! -f "$dissector" ]; then
  fail "dissector missing from $lua_dir/vorn.lua (tshark's global Lua plugins folder)"
else
  # An empty capture (section header and one interface): the filter "vorn" is only valid
  # once the dissector is loaded.
  printf '\x0a\x0d\x0d\x0a\x1c\0\0\0\x4d\x3c\x2b\x1a\x01\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff\x1c\0\0\0''\x01\0\0\0\x14\0\0\0\x65\0\0\0\0\0\0\0\x14\0\0\0' \
    >"$work/empty.pcapng"
  tshark -X "lua_script:$dissector" -r "$work/empty.pcapng" -Y vorn >/dev/null 2>&1 ||
    fail "tshark does not load the dissector $lua_dir/vorn.lua"
  # Where user namespaces are allowed: the package's folder in place of the system's, and tshark
  # finds the dissector there by itself, as it will once the package is installed.
  if unshare -rm true 2>/dev/null; then
    loaded=$(unshare -rm sh -c 'mount --bind "$1" "$2" && tshark -G protocols' sh \
      "$root$lua_dir" "$lua_dir" 2>/dev/null) || true
    grep -qP '\tvorn$' <<<"$loaded" || fail "tshark does not load $lua_dir/vorn.lua by itself"
  fi
fi
grep -q tshark <<<"$(dpkg-deb -f "$deb" Suggests)" || fail "Suggests lacks tshark"

if [ "$failures" -ne 0 ]; then
  echo "package: $failures problem(s) in $deb" >&2
  exit 1
fi
echo "package: $deb has the program, desktop entry, icon, metadata, man page and dissector"
