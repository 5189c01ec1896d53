#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz and runs each of them for
# the given number of seconds (default 20), starting from a scratch copy of
# its committed seeds in fuzz/corpus/<target>, so that the seeds themselves
# are never changed. Fails if any target finds a failing input; the input is
# left in build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
case $seconds in
  '' | *[!0-9]*) echo "usage: $0 [seconds-per-target]" >&2; exit 2 ;;
esac

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DNTP_FUZZ=ON -DNTP_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for src in fuzz/*Fuzz.cpp; do
  name=$(basename "$src" Fuzz.cpp)
  targets+=("$name")
done
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

work="$build/corpus-work"
artifacts="$build/artifacts"
rm -rf "$work"
mkdir -p "$work" "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for name in "${targets[@]}"; do
  echo "== fuzz_$name, ${seconds}s"
  mkdir -p "$work/$name"
  if [ -d "fuzz/corpus/$name" ]; then cp -R "fuzz/corpus/$name/." "$work/$name/"; fi
  if ! "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work/$name" 2>"$work/$name.log"; then
    tail -n 40 "$work/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/$name.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "all ${#targets[@]} fuzz targets ran ${seconds}s clean"
