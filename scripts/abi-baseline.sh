#!/usr/bin/env bash
# Writes the ABI baseline that scripts/abi-check.sh compares the built
# libraries with: for each library LIB (default kiv, Oku and Ntp) the ABI of
# BUILD/libLIB.so (its ELF symbols and the debug information's types) as
# OUT/libLIB.abi, libabigail's XML form, with its SONAME inside.
#
#   scripts/abi-baseline.sh [BUILD [OUT [LIB...]]]    (defaults: build abi)
#
# BUILD is a g++ build with debug information, the default RelWithDebInfo
# of the README's build command (the one .ci/run checks). The files hold no
# paths or source positions, so that the same libraries give the same files
# wherever they were built. When to run it: docs/versioning.md.
set -euo pipefail
build=${1:-build}
out=${2:-abi}
shift $(($# < 2 ? $# : 2))
libs=("$@")
[ ${#libs[@]} -gt 0 ] || libs=(kiv Oku Ntp)
. "$(dirname "$0")/abi-common.sh"
abi_need abidw
mkdir -p "$out"
for lib in "${libs[@]}"; do
  abi_library "$build" "lib$lib"
  so="$build/lib$lib.so"
  abidw --no-corpus-path --no-show-locs --no-comp-dir-path --type-id-style hash "$so" --out-file "$out/lib$lib.abi"
  echo "abi-baseline: $out/lib$lib.abi ($(abi_soname "$so"))"
done
