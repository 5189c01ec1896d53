# What scripts/abi-baseline.sh and scripts/abi-check.sh share; sourced.

# abi_need TOOL: fails unless libabigail's TOOL is installed.
abi_need() {
  command -v "$1" >/dev/null || {
    echo "$(basename "$0"): $1 not found (apt-get install abigail-tools)" >&2
    exit 1
  }
}

# abi_library BUILD NAME: checks that BUILD/NAME.so (NAME as libNtp) exists
# and has debug information, which the types of the comparison come from.
abi_library() {
  local so="$1/$2.so"
  test -e "$so" || {
    echo "$(basename "$0"): no $so" >&2
    exit 1
  }
  # (Read whole: grep -q would stop early, and the writer's SIGPIPE fail
  # the pipeline under pipefail.)
  [[ $(readelf -S "$so") == *.debug_info* ]] || {
    echo "$(basename "$0"): $so has no debug information" >&2
    exit 1
  }
}

# abi_soname FILE: the SONAME of the library FILE.
abi_soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
