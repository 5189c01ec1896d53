#!/usr/bin/env bash
# Compares the built libraries with the ABI baseline (scripts/abi-baseline.sh)
# and fails on a change that breaks programs built against the baseline
# while the SONAME stays the same.
#
#   scripts/abi-check.sh [BUILD [BASELINE]]    (defaults: build abi)
#
# For each BASELINE/libLIB.abi, BUILD/libLIB.so is compared with abidiff
# (libabigail):
#   - the same SONAME and nothing but added functions and variables: passes
#     (the additions are listed; a new MINOR, docs/versioning.md);
#   - the same SONAME and any other change (a removed or changed function,
#     a changed type, layout or vtable): fails, with abidiff's report;
#   - another SONAME: passes, as the bump that such changes need; the
#     baseline is then regenerated.
# Changes judged harmless may be suppressed, each with its reason, in
# BASELINE/suppressions.abignore (libabigail's suppression format).
set -euo pipefail
build=${1:-build}
base=${2:-abi}
. "$(dirname "$0")/abi-common.sh"
abi_need abidiff
suppress=()
[ -f "$base/suppressions.abignore" ] && suppress=(--suppressions "$base/suppressions.abignore")
shopt -s nullglob
baselines=("$base"/lib*.abi)
[ ${#baselines[@]} -gt 0 ] || {
  echo "abi-check: no baseline in $base (scripts/abi-baseline.sh)" >&2
  exit 1
}
failed=0
for abi in "${baselines[@]}"; do
  name=$(basename "$abi" .abi)
  abi_library "$build" "$name"
  so="$build/$name.so"
  old=$(sed -n "1s/.* soname='\([^']*\)'.*/\1/p" "$abi")
  new=$(abi_soname "$so")
  if [ "$old" != "$new" ]; then
    echo "abi-check: $name: SONAME $old -> $new; regenerate the baseline (scripts/abi-baseline.sh)"
    continue
  fi
  rc=0
  report=$(abidiff --no-added-syms "${suppress[@]}" "$abi" "$so") || rc=$?
  if [ $((rc & 3)) -ne 0 ]; then
    echo "abi-check: abidiff failed on $name ($rc)" >&2
    printf '%s\n' "$report" >&2
    exit 1
  fi
  if [ "$rc" -ne 0 ]; then
    echo "abi-check: $name: incompatible ABI change under the same SONAME $new:" >&2
    printf '%s\n' "$report" >&2
    failed=1
    continue
  fi
  rc=0
  report=$(abidiff "${suppress[@]}" "$abi" "$so") || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "abi-check: $name: compatible additions:"
    printf '%s\n' "$report" | sed 's/^/  /'
  else
    echo "abi-check: $name: as the baseline"
  fi
done
exit "$failed"
