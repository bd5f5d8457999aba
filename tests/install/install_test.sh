#!/usr/bin/env bash
# Installs the engine into a temporary prefix and checks it as a host developer would use it:
#   install_test.sh <build dir> <source dir of the tiny host>
set -euo pipefail
build=$1
host_src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the shared library, its links, the host headers and the two package descriptions.
lib=$prefix/lib
[ -f "$lib/libzavo_kx.so.0.1.0" ] || fail "no libzavo_kx.so.0.1.0"
[ "$(readlink "$lib/libzavo_kx.so.0")" = libzavo_kx.so.0.1.0 ] || fail "libzavo_kx.so.0 does not point at the library"
[ "$(readlink "$lib/libzavo_kx.so")" = libzavo_kx.so.0 ] || fail "no development link"
[ -f "$lib/pkgconfig/zavo_kx.pc" ] || fail "no zavo_kx.pc"
[ -f "$lib/cmake/zavo_kx/zavo_kxConfig.cmake" ] || fail "no CMake package"
[ -f "$lib/cmake/zavo_kx/zavo_kxConfigVersion.cmake" ] || fail "no CMake package version"
if find "$prefix" -name '*.a' | grep -q .; then fail "static libraries installed: $(find "$prefix" -name '*.a')"; fi
unexpected=$(find "$prefix" -type f ! -path "$prefix/include/zavo_kx/*.h" ! -path "$lib/libzavo_kx.so.0.1.0" \
  ! -path "$lib/pkgconfig/zavo_kx.pc" ! -path "$lib/cmake/zavo_kx/*.cmake")
[ -z "$unexpected" ] || fail "unexpected files installed: $unexpected"
[ -z "$(find "$prefix" -mindepth 1 -maxdepth 1 ! -name include ! -name lib)" ] || fail "files outside include/ and lib/"

# The soname, and no defined dynamic symbol but the ZAVO_* entry points.
readelf -d "$lib/libzavo_kx.so.0.1.0" | grep -q 'SONAME.*\[libzavo_kx.so.0\]' || fail "no soname libzavo_kx.so.0"
others=$(nm -D --defined-only "$lib/libzavo_kx.so.0.1.0" | awk '{print $3}' | grep -v '^ZAVO_' || true)
[ -z "$others" ] || fail "symbols other than ZAVO_* exported: $others"

# Each header compiles on its own, in C++17 and C++20, from the installed tree alone.
for header in "$prefix"/include/zavo_kx/*.h; do
  for std in c++17 c++20; do
    echo "#include <$(basename "$header")>" | \
      c++ -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include/zavo_kx" -x c++ - ||
      fail "$(basename "$header") does not compile alone with -std=$std"
  done
done

# The tiny host through pkg-config ...
export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -Werror -o "$work/host_pc" "$host_src/host.cpp" $(pkg-config --cflags --libs zavo_kx)
LD_LIBRARY_PATH=$lib "$work/host_pc" | grep -q 'host ok' || fail "the pkg-config host did not run"

# ... and through find_package.
cmake -S "$host_src" -B "$work/host_build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host_build" >/dev/null
"$work/host_build/host" | grep -q 'host ok' || fail "the find_package host did not run"
echo "install ok"
