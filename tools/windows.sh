#!/usr/bin/env bash
# The console for 64-bit Windows, cross-built on this Debian machine (mingw-w64, posix threads),
# into build-windows/:
#   tools/windows.sh           installs what is missing, builds the console and writes the package
#                              to build-windows/package/: a .zip that runs where it is unpacked
#                              and an installer (*-setup.exe, NSIS)
#   tools/windows.sh build     the package, then everything else (the suites)
#   tools/windows.sh test      the same when not done yet, then makes a fresh Wine prefix
#                              (build-windows/wine-prefix) and runs under Xvfb the Windows suites
#                              under Wine (one Wine process per suite) and the tests that drive the
#                              Windows console from the Linux side (tests/wine/: loopback, the
#                              installer; built in build/, ctest -L wine)
#   tools/windows.sh bench     the figures under Wine beside the Linux build's (tools/bench-windows.sh)
# Qt 6.4.2 for Windows comes from (first found):
#   $VORN_QT_WINDOWS           a folder holding it (lib/cmake/Qt6/qt.toolchain.cmake)
#   $VORN_QT_WINDOWS_ARCHIVE, or ../shared/windows/qt-6.4.2-mingw64.tar.xz beside the checkout:
#                              unpacked once into the cache
#   otherwise it is built from Debian's qt6-base source, once, into the cache: about 45 minutes
#   on two cores (tools/windows/build-qt.sh). GoogleTest for Windows is built from Debian's
#   googletest source into the cache too (about a minute), and so is libpcap in its
#   file-reading form, for vorn-terminal's replay (Debian's libpcap source, about a minute).
# The cache is $VORN_WINDOWS_CACHE (default ~/.cache/vorn-windows), outside the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-windows
cache=${VORN_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vorn-windows}
qt_version=6.4.2
mode=${1:-package}

say() { echo "windows: $*" >&2; }

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { say "run as root, or install sudo"; exit 1; }
  as_root=(sudo)
fi

install_missing() {
  tools/install-deps.sh
  local packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 nsis xz-utils
    googletest flex bison dpkg-dev qt6-base-dev-tools qt6-l10n-tools x11-utils x11-apps)
  local missing=() p status
  for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Qt's prefix, on stdout.
qt_prefix() {
  if [ -n "${VORN_QT_WINDOWS:-}" ]; then
    [ -f "$VORN_QT_WINDOWS/lib/cmake/Qt6/qt.toolchain.cmake" ] ||
      { say "VORN_QT_WINDOWS=$VORN_QT_WINDOWS holds no Qt for Windows"; exit 1; }
    realpath "$VORN_QT_WINDOWS"
    return
  fi
  local prefix=$cache/qt-$qt_version-mingw64
  if [ ! -f "$prefix/.complete" ]; then
    local archive="" candidate common
    common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
    for candidate in "${VORN_QT_WINDOWS_ARCHIVE:-}" "$root/../shared/windows/qt-$qt_version-mingw64.tar.xz" \
      ${common:+"$(dirname "$common")/../shared/windows/qt-$qt_version-mingw64.tar.xz"}; do
      [ -n "$candidate" ] && [ -f "$candidate" ] && { archive=$candidate; break; }
    done
    rm -rf "$prefix"
    mkdir -p "$cache"
    if [ -n "$archive" ]; then
      say "unpacking Qt $qt_version for Windows from $archive into $cache"
      tar -xJf "$archive" -C "$cache"
    else
      say "building Qt $qt_version for Windows from Debian's qt6-base source into $prefix:" \
        "once, about 45 minutes on two cores"
      enable_source_packages
      local start=$SECONDS
      "${as_root[@]}" tools/windows/build-qt.sh "$prefix"
      say "Qt for Windows built in $(((SECONDS - start) / 60)) minutes"
    fi
    touch "$prefix/.complete"
  fi
  echo "$prefix"
}

# apt-get source needs deb-src lines: the machine's Debian sources, as source.
enable_source_packages() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
  local sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$sources" ] || { say "no deb-src line in apt's sources: add one for qt6-base"; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$sources" |
    "${as_root[@]}" tee /etc/apt/sources.list.d/vorn-deb-src.sources >/dev/null
  "${as_root[@]}" apt-get update -qq
}

# GoogleTest for Windows, from the source Debian's googletest package installs.
gtest_prefix() {
  local prefix=$cache/googletest-mingw64
  if [ ! -f "$prefix/.complete" ]; then
    say "building GoogleTest for Windows from /usr/src/googletest into $prefix"
    local work
    work=$(mktemp -d)
    cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw64-posix.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
    cmake --build "$work" -- -j2 >/dev/null
    cmake --install "$work" >/dev/null
    cd "$root" || exit 1
    rm -rf "$work"
    touch "$prefix/.complete"
  fi
  echo "$prefix"
}

# libpcap for Windows, reading capture files only (PCAP_TYPE=null: no capture driver), from
# Debian's libpcap source with its CMake build; flex and bison make its filter compiler.
pcap_prefix() {
  local prefix=$cache/libpcap-mingw64
  if [ ! -f "$prefix/.complete" ]; then
    say "building libpcap for Windows from Debian's libpcap source into $prefix (about a minute)"
    enable_source_packages
    local work source
    work=$(mktemp -d)
    (cd "$work" && apt-get source -qq libpcap >/dev/null 2>&1) ||
      { say "apt-get source libpcap failed"; exit 1; }
    source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libpcap-*' | head -1)
    rm -rf "$prefix"
    # Its Windows install step writes to a file named "NUL:" in the current folder: keep that in
    # the scratch folder, out of the tree.
    cd "$work" || exit 1
    cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw64-posix.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DPCAP_TYPE=null -DENABLE_REMOTE=OFF -DDISABLE_DBUS=ON \
      -DDISABLE_RDMA=ON -DDISABLE_BLUETOOTH=ON -DDISABLE_USB=ON -DDISABLE_NETMAP=ON \
      -DDISABLE_DPDK=ON -DDISABLE_SNF=ON -DDISABLE_TC=ON -DDISABLE_DAG=ON -DDISABLE_SEPTEL=ON \
      -DBUILD_SHARED_LIBS=ON >/dev/null
    cmake --build "$work/build" -- -j2 >/dev/null
    cmake --install "$work/build" >/dev/null
    # Its licence travels with its DLL.
    install -m 644 "$source/LICENSE" "$prefix/LICENSE"
    cd "$root" || exit 1
    rm -rf "$work"
    touch "$prefix/.complete"
  fi
  echo "$prefix"
}

# The folders a program of the build finds its DLLs in under Wine (Qt's, the compiler's runtime).
dll_path() {
  local qt=$1 pcap=$2 gcc_runtime mingw_runtime
  gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
  mingw_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
  echo "$qt/bin:$pcap/bin:$(realpath "$gcc_runtime"):$(realpath "$mingw_runtime")"
}

configure() {
  local qt gtest pcap launcher=()
  qt=$(qt_prefix)
  gtest=$(gtest_prefix)
  pcap=$(pcap_prefix)
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # pkg-config would answer with the Linux libraries: the target has none of them.
  PKG_CONFIG_LIBDIR=/nonexistent QT_ADDITIONAL_PACKAGES_PREFIX_PATH=$gtest \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DVORN_PCAP_WINDOWS="$pcap" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${launcher[@]}" \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=$root/tools/windows/wine-run.sh;$build/wine-prefix;$(dll_path "$qt" "$pcap")" \
    >/dev/null
}

package() {
  local programs=(vorn-comm-test)
  grep -q '^vorn-terminal:' <(cmake --build "$build" --target help) && programs+=(vorn-terminal)
  cmake --build "$build" --target "${programs[@]}" -- -j2
  rm -rf "$build/package"
  (cd "$build" && cpack -B "$build/package" >/dev/null)
  rm -rf "$build/package/_CPack_Packages"
  ls "$build"/package/*.zip "$build"/package/*-setup.exe
  touch "$build/package/.complete"
}

case "$mode" in
  package | "")
    install_missing
    configure
    package
    ;;
  build)
    install_missing
    configure
    package
    cmake --build "$build" -- -j2
    ;;
  test)
    # The package and its tests first, then the suites: each part fails the step on its own.
    install_missing
    configure
    # The package of this build (tools/windows.sh build made it), else made now.
    [ "$build/package/.complete" -nt "$build/window/vorn-comm-test.exe" ] || package
    # A fresh prefix each time, as on a machine that never ran Wine.
    rm -rf "$build/wine-prefix"
    say "making the Wine prefix"
    tools/windows/wine-prefix.sh "$build/wine-prefix"
    [ -f build/CMakeCache.txt ] ||
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON >/dev/null
    cmake --build build --target wine_tests -- -j2
    status=0
    cmake --build "$build" -- -j2 || status=1
    # Wine draws its windows on a display: Xvfb's, for the suites and the installed console.
    export VORN_WINDOWS_BUILD=$build
    # shellcheck disable=SC2016  # the inner script's own variables
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      status=0
      ctest --test-dir build -L wine --output-on-failure --timeout 600 || status=1
      ctest --test-dir "$1" --output-on-failure -j2 --timeout 600 || status=1
      exit $status' windows-tests "$build" || status=1
    exit $status
    ;;
  bench)
    exec tools/bench-windows.sh
    ;;
  *)
    echo "usage: tools/windows.sh [package|build|test|bench]" >&2
    exit 2
    ;;
esac
