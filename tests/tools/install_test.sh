#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, moves the installed tree
# elsewhere and uses it from there only: `vdl --version` and `vdl demo` must
# load the libraries and the driver of the moved tree, and the example
# program must build against it with find_package(vdl) and with pkg-config
# and run. Usage: install_test.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "${2:-$(dirname "$0")/../..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vdl-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
prefix="$work/moved"
vdl="$prefix/bin/vdl"
# Nothing from the build tree or the environment may help the moved tree.
unset VDL_DRIVER LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH

for f in bin/vdl lib/libv60runx.so lib/libv60vdlx.so include/vdl/program.h lib/pkgconfig/vdl.pc \
         lib/cmake/vdl/vdlConfig.cmake share/man/man1/vdl.1; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done

# The runtime library comes from the moved tree.
runtime=$(ldd "$vdl" | awk '/libv60runx/ {print $3}')
[ -n "$runtime" ] && [ "$(realpath "$runtime")" = "$(realpath "$prefix/lib/libv60runx.so")" ] \
  || fail "vdl loads the runtime from '$runtime', not from the moved tree"
version=$("$vdl" --version)
grep -q "^vdl [0-9]" <<<"$version" || fail "no version in: $version"
grep -qF "($prefix/lib/libv60vdlx.so)" <<<"$version" || fail "vdl does not take the moved tree's driver: $version"
grep -q "^format  Vandrel" <<<"$version" || fail "no format in: $version"
"$vdl" demo --dir "$work/demo" --records 200 >"$work/demo.out" || { cat "$work/demo.out" >&2; fail "vdl demo failed"; }
grep -q "check       clean" "$work/demo.out" || fail "vdl demo did not check clean"
man -l "$prefix/share/man/man1/vdl.1" >/dev/null 2>&1 || ! command -v man >/dev/null || fail "the man page does not format"

# The example program, built with find_package(vdl).
cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
mkdir "$work/t1"
"$work/example/orders" "$work/t1" | tail -1 | grep -qx "3 orders read back" || fail "the example built with find_package failed"

# The same with pkg-config.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/orders-pc" "$source/examples/orders.cpp" $(pkg-config --cflags --libs vdl) \
  -Wl,-rpath,"$(pkg-config --variable=libdir vdl)" -DVDL_DRIVER_PATH="\"$(pkg-config --variable=driver vdl)\""
mkdir "$work/t2"
"$work/orders-pc" "$work/t2" | tail -1 | grep -qx "3 orders read back" || fail "the example built with pkg-config failed"
echo "install test: the moved install tree works ($(sed -n 1p <<<"$version"))"
