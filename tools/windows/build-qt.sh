#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows (Core, Gui, Widgets, Network, Test, the windows platform plugin and
# styles; shared, release) from Debian's own qt6-base source package, cross-compiled with Debian's mingw-w64
# (posix threads) against the Linux host tools of the same version. Needs a deb-src line in apt's sources.
# Usage: build-qt.sh [PREFIX] (default: ./qt-6.4.2-mingw64), as root. About 45 minutes on 2 cores.
# tools/windows.sh runs it when no ready build of Qt for Windows is at hand.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "${1:-qt-6.4.2-mingw64}")
apt-get install -y --no-install-recommends dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools \
  cmake ninja-build xz-utils >/dev/null
work=$(mktemp -d)
cd "$work"
apt-get source --download-only qt6-base >/dev/null
dpkg-source -x qt6-base_6.4.2*.dsc src >/dev/null
mkdir build && cd build
../src/configure -prefix "$prefix" -release -shared -xplatform win32-g++ -qt-host-path /usr \
  -nomake tests -nomake examples -no-opengl -no-dbus -no-ssl -no-openssl -no-icu -no-glib -no-fontconfig \
  -no-pkg-config -no-zstd -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
  -no-feature-vulkan -no-feature-tabletevent -no-feature-androiddeployqt -no-feature-direct2d1_1 \
  -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz \
  -- -DCMAKE_TOOLCHAIN_FILE="$here/mingw64-posix.cmake" -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build . --parallel "$(nproc)"
cmake --install .
# Relocatable: Qt's toolchain file loads a copy of the mingw one that lives beside it.
cp "$here/mingw64-posix.cmake" "$prefix/lib/cmake/Qt6/"
sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/mingw64-posix.cmake")|' \
  "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
rm -rf "$work"
echo "Qt for Windows in $prefix"
