#!/usr/bin/env bash
# The installed package of the Windows cross-build (scripts/test-windows.sh), as
# scripts/check_install.sh checks the Linux one:
#
# - `cmake --install` of build-windows/varnok into a temporary prefix gives exactly the files
#   listed below: varnok_api.dll is the only DLL, for the mingw-w64 build links everything else
#   into it. A host built with the cross compiler against the installed CMake package starts
#   under wine with only the installed bin/ beside it, and prints the build string.
# - The install of the DLLs that a library needs beside it (cmake/DependencyDlls.cmake, which the
#   build by Visual C++ uses for vcpkg's DLLs) in the small project tests/install_dlls/: a DLL
#   linked with a package's DLL that needs another, and a host. Installed, bin/ holds the four,
#   nothing of Windows's own, and the host starts under wine from there. Configured with no
#   tool to read import tables (no objdump, no dumpbin), the project fails to configure.
#
#   check_install_windows.sh [BUILD]   (build-windows/varnok unless given)
#
# Needs the cross-build that scripts/test-windows.sh makes, and its wine prefix (WINEPREFIX,
# build-windows/wine unless set), in which it runs programs through scripts/wine-run.sh and
# whose system32 folder stands for Windows's own. Everything else goes into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-windows/varnok}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "check_install_windows: $*" >&2
  exit 1
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

# expect_files FOLDER: the files under FOLDER, one a line, must be those on standard input.
expect_files() {
  local found
  found=$(cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort)
  if [ "$found" != "$(sort)" ]; then
    echo "installed in $1:" >&2
    echo "$found" >&2
    return 1
  fi
}

# The library's own install.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
expect_files "$prefix" <<'EOF' || fail "the install does not hold the files of a mingw-w64 build"
bin/varnok_api.dll
include/varnok_api.h
lib/cmake/varnok/varnokConfig.cmake
lib/cmake/varnok/varnokConfigVersion.cmake
lib/cmake/varnok/varnokTargets-release.cmake
lib/cmake/varnok/varnokTargets.cmake
lib/libvarnok_api.dll.a
lib/pkgconfig/varnok.pc
lib/varnok_api.def
share/doc/varnok/LICENSE
share/doc/varnok/THIRD_PARTY_NOTICES.md
EOF

# A host built against it, started beside the installed DLLs alone.
cross_cmake -S tests/install_consumer -B "$tmp/consumer" -DVARNOK_TARGET_PREFIX="$prefix"
cmake --build "$tmp/consumer" >/dev/null
mkdir "$tmp/run"
cp "$tmp/consumer/consumer.exe" "$prefix"/bin/*.dll "$tmp/run/"
said=$(scripts/wine-run.sh "$tmp/run/consumer.exe" | tr -d '\r')
case "$said" in
  "installed: varnok "*"(GNU, Windows)") ;;
  *) fail "the host built against the install said \"$said\"" ;;
esac

# The DLLs that a library needs, installed beside it.
system32=${WINEPREFIX:-$root/build-windows/wine}/drive_c/windows/system32
[ -d "$system32" ] || fail "no wine prefix with a system32 folder: $system32"
cross_cmake -S tests/install_dlls/package -B "$tmp/package"
cmake --build "$tmp/package" >/dev/null
cmake --install "$tmp/package" --prefix "$tmp/package-prefix" >/dev/null
cross_cmake -S tests/install_dlls -B "$tmp/dlls" -DPACKAGE_PREFIX="$tmp/package-prefix" \
  -DSYSTEM32="$system32"
cmake --build "$tmp/dlls" >/dev/null
cmake --install "$tmp/dlls" --prefix "$tmp/dlls-prefix" >/dev/null
expect_files "$tmp/dlls-prefix/bin" <<'EOF' || fail "the DLLs that a library needs were not installed beside it"
dependent.dll
first.dll
host.exe
second.dll
EOF
said=$(scripts/wine-run.sh "$tmp/dlls-prefix/bin/host.exe" | tr -d '\r')
[ "$said" = "dependent_value: 30" ] ||
  fail "the host installed with the DLLs it needs said \"$said\""
# Configuring with no tool to read import tables fails, and says so.
if said=$(cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -S tests/install_dlls \
    -B "$tmp/no-reader" -DPACKAGE_PREFIX="$tmp/package-prefix" -DSYSTEM32="$system32" \
    -DWITHOUT_IMPORT_TABLE_READER=ON 2>&1); then
  fail "configuring with no dumpbin nor objdump did not fail"
fi
grep -q "No dumpbin beside the compiler" <<<"$said" ||
  fail "configuring with no dumpbin nor objdump failed otherwise: $said"

echo "installed package: exactly the library's files, varnok_api.dll the only DLL; a host" \
  "started from it; a library's DLLs installed beside it"
