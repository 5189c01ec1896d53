#!/usr/bin/env bash
# Installs the build tree given as $1 into a scratch prefix, then builds and
# runs tests/install/consumer against it twice: with CMake's find_package and
# with pkg-config, and runs the installed tool. $2 is the scratch directory (emptied first), $3 the C++
# compiler to build the consumer with.
set -euo pipefail
build=$1 work=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

echo "== find_package(Ntp)"
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libNtp.so.0' | head -n 1)")
LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer"

echo "== pkg-config ntp"
pcdir=$(dirname "$(find "$prefix" -name ntp.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs ntp)
# shellcheck disable=SC2086
"$cxx" -std=c++20 "$here/consumer/main.cpp" $flags -o "$work/pkgconfig-consumer"
LD_LIBRARY_PATH="$libdir" "$work/pkgconfig-consumer"

for lib in libkiv.so.0 libOku.so.0 libNtp.so.0; do
  test -e "$libdir/$lib" || { echo "missing $lib" >&2; exit 1; }
done

echo "== ntpmodel"
# The installed tool runs from the prefix alone: it finds the installed
# libraries through its RUNPATH, not through the environment or the build.
tool="$prefix/bin/ntpmodel"
test -x "$tool" || { echo "ntpmodel not installed" >&2; exit 1; }
help=$(env -u LD_LIBRARY_PATH "$tool" --help)
test "${help%%$'\n'*}" = "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]" || { echo "ntpmodel --help: $help" >&2; exit 1; }
env -u LD_LIBRARY_PATH "$tool" types "$libdir/libNtp.so.0" | grep -x 'Ntp::SymmetricKey' >/dev/null
env -u LD_LIBRARY_PATH "$tool" schema Ntp::Server | grep '^Ntp::Server (value' >/dev/null
