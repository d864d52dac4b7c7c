#!/usr/bin/env bash
# The same table across the two builds, both ways: a table written by the
# Linux build is read by the Windows build under wine, and one written under
# wine is read by the Linux build and checked by its vdl. Each read compares
# every row in file order and by each key with the rows it regenerates.
# Usage: tests/cross/run.sh LINUX_BUILD WIN32_BUILD   (e.g. build/release build/win32)
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LINUX_BUILD WIN32_BUILD" >&2
  exit 2
fi
linux_table=$(realpath "$1")/tests/cross/cross_table
windows_table=$(realpath "$2")/bin/cross_table.exe
vdl=$(realpath "$1")/tools/vdl/vdl
for f in "$linux_table" "$windows_table" "$vdl"; do
  [ -x "$f" ] || { echo "missing $f (build both trees first)" >&2; exit 2; }
done
export WINEDEBUG=-all

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/from-linux" "$work/from-windows"
cd "$work"

echo "cross: written by Linux, read under wine"
"$linux_table" write from-linux
wine "$windows_table" read from-linux

echo "cross: written under wine, read by Linux and checked by vdl"
wine "$windows_table" write from-windows
"$linux_table" read from-windows
"$vdl" check from-windows/cross --quiet
echo "cross: both ways agree"
