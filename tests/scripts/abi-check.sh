#!/usr/bin/env bash
# scripts/abi-check.sh against a baseline of a small library and changed
# builds of it: the same library and one that only adds a function pass;
# one whose exported member functions moved into an inline base (so their
# symbols are gone), one with a data member more and one with a virtual
# function more fail under the same SONAME, and the moved one passes with a
# bumped SONAME. $1 is the scratch directory, $2 the C++ compiler. Exits 77
# (skipped) without libabigail's tools.
set -euo pipefail
work=$1 cxx=$2
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts"
command -v abidiff >/dev/null && command -v abidw >/dev/null || {
  echo "abidiff/abidw not installed (abigail-tools); skipped"
  exit 77
}
rm -rf "$work"
mkdir -p "$work"
cat >"$work/fx.cpp" <<'CPP'
#define FX_EXPORT __attribute__((visibility("default")))
namespace fx {
#ifdef MOVED
template <class T>
struct Base {
  int get() const { return static_cast<T const*>(this)->v; }
};
class FX_EXPORT Counter : public Base<Counter> {
#else
class FX_EXPORT Counter {
#endif
 public:
  virtual ~Counter();
#ifdef VIRTUAL
  virtual int first();
#endif
  virtual int next();
#ifndef MOVED
  int get() const;
#endif
  int v = 0;
#ifdef MEMBER
  int step = 1;
#endif
};
Counter::~Counter() {}
#ifdef VIRTUAL
int Counter::first() { return 0; }
#endif
int Counter::next() { return ++v; }
#ifndef MOVED
int Counter::get() const { return v; }
#endif
#ifdef ADDED
FX_EXPORT int reset(Counter& c) { return c.v = 0; }
#endif
}  // namespace fx
CPP
# build NAME SONAME [FLAG...]: NAME/libfx.so from fx.cpp.
build() {
  local name=$1 soname=$2
  shift 2
  mkdir -p "$work/$name"
  "$cxx" -g -O1 -fPIC -shared -fvisibility=hidden "$@" -Wl,-soname,"$soname" "$work/fx.cpp" -o "$work/$name/libfx.so"
}
build baseline libfx.so.0
"$scripts/abi-baseline.sh" "$work/baseline" "$work/abi" fx >/dev/null

failures=0
# name, SONAME, flags, expected exit status of the check, a line its output
# must hold.
while IFS='|' read -r name soname flags expect line; do
  # shellcheck disable=SC2086
  build "$name" "$soname" $flags
  rc=0
  out=$("$scripts/abi-check.sh" "$work/$name" "$work/abi" 2>&1) || rc=$?
  if [ "$rc" != "$expect" ] || ! grep -qF -- "$line" <<<"$out"; then
    echo "FAIL $name: status $rc (expected $expect), output:" >&2
    printf '%s\n' "$out" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done <<'CASES'
same|libfx.so.0||0|libfx: as the baseline
added|libfx.so.0|-DADDED|0|libfx: compatible additions
moved|libfx.so.0|-DMOVED|1|incompatible ABI change under the same SONAME libfx.so.0
member|libfx.so.0|-DMEMBER|1|incompatible ABI change under the same SONAME libfx.so.0
virtual|libfx.so.0|-DVIRTUAL|1|incompatible ABI change under the same SONAME libfx.so.0
moved-bumped|libfx.so.1|-DMOVED|0|SONAME libfx.so.0 -> libfx.so.1
CASES
[ "$failures" -eq 0 ]
