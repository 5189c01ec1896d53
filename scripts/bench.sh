#!/usr/bin/env bash
# Builds the benchmarks in Release mode, runs every one of them and prints
# each of our results beside its peer from the same run, as a ratio.
#
#   scripts/bench.sh [BENCHMARK_FILTER]
#
# Installs what the benchmarks need (Google Benchmark, Abseil, protobuf and
# its compiler, RapidJSON) when it is missing. The build goes to build-bench
# and the raw results, one JSON file per benchmark program, to
# build-bench/results/. The optional argument is a regular expression passed
# to --benchmark_filter, to run part of the set; the table then shows the
# pairs whose two halves both ran.
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_REPETITIONS
# (default 3): each benchmark runs that many times, the runs of the different
# benchmarks of a program in random interleaved order, and the table uses the
# medians. On a shared machine the load changes during a run; interleaving
# spreads that over ours and the peers alike instead of letting it fall on
# whichever ran at the wrong moment. The whole set takes about three minutes
# with the default.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
repetitions=${BENCH_REPETITIONS:-3}
filter=${1:-.}

# Debian package -> a file that shows it is installed.
declare -A needs=(
  [libbenchmark-dev]=/usr/include/benchmark/benchmark.h
  [libabsl-dev]=/usr/include/absl/container/flat_hash_map.h
  [libprotobuf-dev]=/usr/include/google/protobuf/text_format.h
  [protobuf-compiler]=/usr/bin/protoc
  [rapidjson-dev]=/usr/include/rapidjson/document.h
  [cmake]=/usr/bin/cmake
  [ninja-build]=/usr/bin/ninja
  [g++]=/usr/bin/g++
  [python3]=/usr/bin/python3
)
missing=()
for pkg in "${!needs[@]}"; do
  [[ -e ${needs[$pkg]} ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=
  ((EUID == 0)) || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNTP_BENCH=ON -DNTP_TESTS=OFF >/dev/null
# Every bench/<Name>Bench.cpp is a program of that name (bench/CMakeLists.txt).
programs=()
for src in "$root"/bench/*Bench.cpp; do programs+=("$(basename "$src" .cpp)"); done
cmake --build "$build" --target "${programs[@]}"

results=$build/results
mkdir -p "$results"
rm -f "$results"/*.json
for program in "${programs[@]}"; do
  echo "== $program"
  args=(--benchmark_filter="$filter" --benchmark_out="$results/$program.json" --benchmark_out_format=json)
  if ((repetitions > 1)); then
    args+=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
      --benchmark_enable_random_interleaving=true)
  fi
  "$build/bench/$program" "${args[@]}"
done

python3 - "$results" <<'EOF'
import json, os, sys

# Benchmarks are named GROUP/IMPL (Google Benchmark may append /manual_time
# and the like); "ours" is compared with every other IMPL of its GROUP.
# Targets: (group prefix, peer) -> (kind, bound); kind "max" means
# ours/peer time (or bytes) must be at most bound, "min" means our
# throughput over the peer's must be at least bound.
TARGETS = {
    ("setter.no_observers", "plain_store"): ("max", 1.2),
    ("setter.observers_", "shared_ptr_snapshot"): ("max", 1.0),
    ("collection.insert.", "std_unordered_map"): ("max", 1.0),
    ("collection.find_present.", "std_unordered_map"): ("max", 1.0),
    ("collection.find_absent.", "std_unordered_map"): ("max", 1.0),
    ("collection.find_after_churn.", "std_unordered_map"): ("max", 1.1),
    ("collection.iterate.", "std_unordered_map"): ("max", 1.5),
    ("collection.memory.", "std_unordered_map"): ("max", 1.2),
    ("pool.", "malloc"): ("max", 1.5),
    ("text.", "protobuf_textformat"): ("min", 3.0),
    ("text.", "rapidjson"): ("min", 0.5),
    ("wire.", "protobuf"): ("min", 2.0),
    ("wire.", "protobuf_arena"): ("min", 2.0),
    ("reflect.write_by_id", "typed"): ("max", 5.0),
    ("reflect.", "protobuf_reflection"): ("max", 1.0),
    ("replicate.one_change", "protobuf"): ("max", 1.0),
    ("replicate.initial_transfer", "protobuf"): ("min", 1.0),
    ("replicate.apply", "protobuf_unordered_map"): ("min", 1.0),
    ("entity.set_scalar", "typed"): ("max", 5.0),
    ("entity.add_delete_server", "typed"): ("max", 5.0),
    ("entity.iterate.", "typed"): ("max", 3.0),
    ("socket.initial_transfer", "plain_write_read"): ("min", 0.5),
    ("socket.initial_transfer", "protobuf"): ("min", 1.0),
}

def target(group, peer):
    for (prefix, p), t in TARGETS.items():
        if p == peer and group.startswith(prefix):
            return t
    return None

runs = {}
spreads = {}
order = []
for name in sorted(os.listdir(sys.argv[1])):
    with open(os.path.join(sys.argv[1], name)) as f:
        text = f.read()
    if not text.strip():
        continue  # a program of which the filter ran nothing
    data = json.loads(text)
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            print(f"ERROR {b['name']}: {b.get('error_message')}")
            continue
        parts = b.get("run_name", b["name"]).split("/")
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv":
            if len(parts) >= 2:
                spreads[(parts[0], parts[1])] = b["real_time"]
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if len(parts) < 2:
            continue
        group, impl = parts[0], parts[1]
        if group not in runs:
            runs[group] = {}
            order.append(group)
        runs[group][impl] = b

def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale

# A peer's figure of zero (no bytes held, say) makes no ratio: it shows as
# inf and fails a "max" target rather than stopping the table.
def ratio(o, q):
    return o / q if q else float("inf")

def fmt(v):
    return f"{v:.3g}" if v < 1000 else f"{v:,.0f}"

# Rows in a fixed order (the runs are interleaved): by program, then size,
# then operation; peers in the order below.
FAMILIES = ["setter", "collection", "pool", "text", "wire", "reflect", "replicate", "entity", "socket"]
OPS = ["no_observers", "observers", "insert", "find_present", "find_absent", "find_after_churn", "iterate",
       "delete", "memory", "threads_in_groups", "producer_consumer", "print", "parse", "encode", "decode",
       "write_by_id", "read_by_id", "write_by_name", "read_by_name", "construct", "one_change",
       "initial_transfer", "apply", "set_scalar", "add_delete_server"]
PEERS = ["plain_store", "plain_call", "shared_ptr_snapshot", "plain_loop", "std_unordered_map",
         "std_unordered_map_ref", "absl_flat_hash_map", "absl_flat_hash_map_absl_hash", "malloc",
         "protobuf_textformat", "rapidjson", "protobuf", "protobuf_arena", "memcpy", "typed",
         "protobuf_reflection", "protobuf_unordered_map", "typed_unobserved", "typed_copy", "plain_write_read"]

def rank(items, x):
    return items.index(x) if x in items else len(items)

def group_key(group):
    family, _, rest = group.partition(".")
    op, _, size = rest.partition(".")
    if op.startswith("observers_"):
        op, size = "observers", op[len("observers_"):]
    return (rank(FAMILIES, family), int(size) if size.isdigit() else 0, rank(OPS, op), group)

rows = []
for group in sorted(order, key=group_key):
    impls = runs[group]
    ours = impls.get("ours")
    if not ours:
        continue
    for peer in sorted(impls, key=lambda x: (rank(PEERS, x), x)):
        p = impls[peer]
        if peer == "ours":
            continue
        t = target(group, peer)
        # The spread: the larger coefficient of variation of the two sides'
        # repetitions, when there were several.
        cv = max(spreads.get((group, "ours"), 0.0), spreads.get((group, peer), 0.0))
        spread = f"{100 * cv:.0f}%" if (group, "ours") in spreads else "-"
        if group.startswith("collection.memory."):
            for counter, unit in (("bytes_per_member", "B/member first"), ("marginal_bytes_per_member", "B/member marginal")):
                o, q = ours[counter], p[counter]
                rows.append((group, peer, unit, fmt(o), fmt(q), ratio(o, q), "-", "ours/peer bytes", t))
        elif group.startswith("pool."):
            o, q = ours["held_per_peak_live"], p["held_per_peak_live"]
            rows.append((group, peer, "held B/peak live B", fmt(o), fmt(q), ratio(o, q), "-", "ours/peer bytes", t))
        elif group.startswith("wire."):
            o, q = ours["bytes_per_second"] / 1e6, p["bytes_per_second"] / 1e6
            rows.append((group, peer, "MB/s", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer MB/s", t))
            o, q = ours["items_per_second"] / 1e3, p["items_per_second"] / 1e3
            rows.append((group, peer, "k values/s", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer values/s", t))
        elif group.startswith("text."):
            # Values per second is the figure that counts: our text takes more
            # bytes per value than the peers', which flatters MB/s.
            o, q = ours["items_per_second"] / 1e3, p["items_per_second"] / 1e3
            rows.append((group, peer, "k values/s", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer values/s", t))
            o, q = ours["bytes_per_second"] / 1e6, p["bytes_per_second"] / 1e6
            rows.append((group, peer, "MB/s", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer MB/s", None))
        elif group.startswith(("replicate.initial_transfer", "replicate.apply", "socket.initial_transfer")):
            o, q = ours["items_per_second"] / 1e3, p["items_per_second"] / 1e3
            rows.append((group, peer, "k servers/s", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer servers/s", t))
            o, q = ours["bytes_per_second"] / 1e6, p["bytes_per_second"] / 1e6
            rows.append((group, peer, "MB/s", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer MB/s", None))
        elif "members" in ours:
            o, q = ns(ours) / ours["members"], ns(p) / p["members"]
            rows.append((group, peer, "ns/member", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer time", t))
        else:
            o, q = ns(ours), ns(p)
            rows.append((group, peer, "ns/op", fmt(o), fmt(q), ratio(o, q), spread, "ours/peer time", t))

header = ("benchmark", "peer", "unit", "ours", "peer", "ratio", "spread", "ratio is", "target", "met")
table = []
for group, peer, unit, o, q, value, spread, what, t in rows:
    if t is None:
        tt, met = "-", "-"
    elif t[0] == "max":
        tt, met = f"<= {t[1]:g}", "yes" if value <= t[1] else "NO"
    else:
        tt, met = f">= {t[1]:g}", "yes" if value >= t[1] else "NO"
    table.append((group, peer, unit, o, q, f"{value:.2f}", spread, what, tt, met))
widths = [max(len(str(r[i])) for r in [header] + table) for i in range(len(header))]
print()
for r in [header, tuple("-" * w for w in widths)] + table:
    print("  ".join(str(c).ljust(w) if i < 3 or i >= 7 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))))
print()
print("ratio: ours/peer time or bytes (lower is better); for text, wire, replicate.initial_transfer and")
print("replicate.apply, ours/peer throughput (higher is")
print("better; against memcpy it is the share of memcpy's speed that ours reaches).")
print("spread: the larger coefficient of variation of the two sides over the repetitions.")
print("pool: bytes the allocator holds (our pool's slabs; malloc's arena) per byte of the peak of live blocks.")
print("MB = 10^6 bytes. Memory: bytes held per member (pool blocks at their size class, heap blocks, bucket")
print("arrays; not the slack of partly used pool slabs): 'first' for the first container of N members on a")
print("thread, 'marginal' what further containers of N members add per member beside it.")
EOF
