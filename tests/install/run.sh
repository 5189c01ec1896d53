#!/usr/bin/env bash
# Installs the build tree given as $1 (with --strip) into a scratch prefix,
# moves the installed tree elsewhere, and then uses it as an outside user
# would, with no LD_LIBRARY_PATH:
#   - the headers sit under include/ntp, the internal ones are not there,
#     and all the installed ones compile together from that directory alone;
#   - the libraries export nothing of the standard library and none of the
#     internal helper classes;
#   - tests/install/consumer, which names nothing of libOku, is built with
#     --as-needed through find_package(Ntp) and through pkg-config (with the
#     compiler's default language level: the package files must carry it)
#     and run: libNtp must find libOku and libkiv through its own RUNPATH;
#   - examples/ntp_example.cpp, the typed API with replication, is built
#     through pkg-config and run;
#   - the installed tool runs, and the version is one and the same in the
#     SONAME, the package files, the header, the library and the tool.
# $2 is the scratch directory (emptied first), $3 the C++ compiler to build
# the consumers with.
set -euo pipefail
build=$1 work=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
fail() {
  echo "$*" >&2
  exit 1
}
unset LD_LIBRARY_PATH

rm -rf "$work"
mkdir -p "$work/elsewhere"
cmake --install "$build" --prefix "$work/installed" --strip >/dev/null
mv "$work/installed" "$work/elsewhere/prefix"
prefix="$work/elsewhere/prefix"
libdir=$(dirname "$(find "$prefix" -name 'libNtp.so.0' | head -n 1)")
pcdir=$(dirname "$(find "$prefix" -name ntp.pc | head -n 1)")
pc() { PKG_CONFIG_PATH="$pcdir" pkg-config "$@"; }
# Links the way a toolchain that defaults to --as-needed does, and with
# RUNPATH (not the older RPATH, which would also serve the libraries'
# own dependencies and hide a missing RUNPATH of theirs).
ldflags=(-Wl,--as-needed -Wl,--enable-new-dtags)

echo "== headers"
include="$prefix/include/ntp"
test -f "$include/model/Ntp.h" || fail "no include/ntp/model/Ntp.h"
test -f "$include/model/LibraryVersion.h" || fail "no include/ntp/model/LibraryVersion.h"
for d in "$prefix/include/model" "$prefix/include/Kiv"; do
  test ! -e "$d" || fail "headers outside the package's folder: $d"
done
for h in model/replication/AgentBase.h model/replication/AgentAttach.h model/text/CompositeParser.h; do
  test ! -e "$include/$h" || fail "internal header installed: $h"
done
(cd "$include" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') >"$work/all-headers.cpp"
"$cxx" -std=c++20 -fsyntax-only -I"$include" "$work/all-headers.cpp" || fail "the installed headers do not compile alone"

echo "== exports"
for lib in libkiv.so.0 libOku.so.0 libNtp.so.0; do
  test -e "$libdir/$lib" || fail "missing $lib"
  # Mangled names of std:: (St and the abbreviations Sa, Sb, Ss, Si, So,
  # Sd) and __gnu_cxx entities, as functions, data, type information,
  # vtables and local statics.
  std=$(nm -D --defined-only "$libdir/$lib" | awk '{print $3}' |
    grep -E '^_Z(TI|TS|TV|TT|GV)?Z?N?K?(S[abdiost]|9__gnu_cxx)' | c++filt | head -n 5 || true)
  test -z "$std" || fail "$lib exports the standard library's: $std"
  internal=$(nm -D --defined-only -C "$libdir/$lib" |
    grep -E 'Ntp::registry::(Config|Status)Adapter|Ntp::replication::(AgentBase|AdapterBase)<' | head -n 5 || true)
  test -z "$internal" || fail "$lib exports internal classes: $internal"
done

# The consumer must not list libOku itself, or the test would not show that
# libNtp finds it.
no_oku() {
  [[ $(readelf -d "$1") != *"Shared library: [libOku"* ]] || fail "$1 needs libOku itself"
}

echo "== find_package(Ntp)"
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]}" >/dev/null
cmake --build "$work/cmake" >/dev/null
no_oku "$work/cmake/consumer"
"$work/cmake/consumer"

echo "== pkg-config ntp"
version=$(pc --modversion ntp)
grep -qx 'License: Apache-2.0' "$pcdir/ntp.pc" || fail "ntp.pc names no Apache-2.0 licence"
# shellcheck disable=SC2046
"$cxx" "${ldflags[@]}" "$here/consumer/main.cpp" -DPACKAGE_VERSION="\"$version\"" $(pc --cflags --libs ntp) \
  -Wl,-rpath,"$libdir" -o "$work/pkgconfig-consumer"
no_oku "$work/pkgconfig-consumer"
"$work/pkgconfig-consumer"

echo "== the example, through pkg-config"
# shellcheck disable=SC2046
"$cxx" "${ldflags[@]}" "$source_dir/examples/ntp_example.cpp" $(pc --cflags --libs ntp) -Wl,-rpath,"$libdir" \
  -o "$work/ntp_example"
"$work/ntp_example" >"$work/ntp_example.out" || {
  cat "$work/ntp_example.out" >&2
  fail "the example built against the installed tree failed"
}

echo "== ntpmodel"
# The installed tool runs from the prefix alone: it finds the installed
# libraries through its RUNPATH, not through the environment or the build.
tool="$prefix/bin/ntpmodel"
test -x "$tool" || fail "ntpmodel not installed"
help=$("$tool" --help)
test "${help%%$'\n'*}" = "usage: ntpmodel COMMAND [OPTIONS] [OPERANDS]" || fail "ntpmodel --help: $help"
"$tool" types "$libdir/libNtp.so.0" | grep -x 'Ntp::SymmetricKey' >/dev/null
"$tool" schema Ntp::Server | grep '^Ntp::Server (value' >/dev/null

echo "== one version"
# The consumers compared the header, the library and the package files
# ($version); the tool and the SONAME must say the same.
test "$("$tool" --version)" = "ntpmodel $version" || fail "ntpmodel --version: $("$tool" --version), package $version"
for lib in libkiv libOku libNtp; do
  soname=$(readelf -d "$libdir/$lib.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  test "$soname" = "$lib.so.${version%%.*}" || fail "$lib: SONAME $soname for version $version"
  test -e "$libdir/$lib.so.$version" || fail "no $lib.so.$version"
done
test -f "$prefix/share/doc/ntp/LICENSE" || fail "no share/doc/ntp/LICENSE"
