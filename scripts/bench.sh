#!/usr/bin/env bash
# Builds the benchmarks in Release mode, runs every one of them and prints
# each of our results beside its peer from the same run, as a ratio; then
# runs the scaling probe (bench/ScalingProbe.cpp). A full run (no filter)
# writes both tables to docs/benchmarks.md.
#
#   scripts/bench.sh [BENCHMARK_FILTER]
#
# Installs what the benchmarks need (Google Benchmark, Abseil, protobuf and
# its compiler, RapidJSON) when it is missing. The build goes to build-bench
# and the raw results, one JSON file per benchmark program and kind of
# process, to build-bench/results/. The optional argument is a regular
# expression passed to --benchmark_filter, to run part of the set; the table
# then shows the pairs whose two halves both ran, and the probe does not run.
#
# Every program runs twice: in a process that has never started a thread,
# where libstdc++ and our counted objects count references without atomic
# operations, and in one that has started and joined a thread first
# (BenchMain.cpp), where all counting is atomic. The table gives the ratio
# from each.
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_REPETITIONS
# (default 5): each benchmark runs that many times, the runs of the different
# benchmarks of a program in random interleaved order, and the table uses the
# medians. On a shared machine the load changes during a run; interleaving
# spreads that over ours and the peers alike instead of letting it fall on
# whichever ran at the wrong moment. BENCH_CPU: a CPU list for taskset(1), to
# pin every run to it. The whole set takes about fifteen minutes with the
# defaults.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
repetitions=${BENCH_REPETITIONS:-5}
filter=${1:-.}
pin=()
[[ -n ${BENCH_CPU:-} ]] && pin=(taskset -c "$BENCH_CPU")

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
cmake --build "$build" --target "${programs[@]}" ScalingProbe

results=$build/results
for kind in one_thread started_thread; do
  mkdir -p "$results/$kind"
  rm -f "$results/$kind"/*.json
done
for program in "${programs[@]}"; do
  for kind in one_thread started_thread; do
    echo "== $program ($kind)"
    # The memory benchmarks measure on a thread of their own, which would
    # make the rest of a one-thread process multi-threaded; they count
    # bytes, which do not depend on the kind, and run in the other kind only.
    f=$filter
    [[ $kind == one_thread && $f == . ]] && f='-collection\.memory\.'
    args=(--benchmark_filter="$f" --benchmark_out="$results/$kind/$program.json" --benchmark_out_format=json)
    [[ $kind == started_thread ]] && args+=(--started_thread)
    if ((repetitions > 1)); then
      args+=(--benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true
        --benchmark_enable_random_interleaving=true)
    fi
    "${pin[@]}" "$build/bench/$program" "${args[@]}"
  done
done

doc=
scaling=
if [[ $filter == . ]]; then
  doc=$root/docs/benchmarks.md
  scaling=$results/scaling.md
  echo "== ScalingProbe"
  "${pin[@]}" "$build/bench/ScalingProbe" | tee "$scaling"
fi

python3 - "$results" "$repetitions" "$doc" "$scaling" <<'EOF'
import json, os, platform, re, subprocess, sys, time

results, repetitions, doc, scaling = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
KINDS = ["one_thread", "started_thread"]

# Benchmarks are named GROUP/IMPL (Google Benchmark may append /manual_time
# and the like); "ours" is compared with every other IMPL of its GROUP.
# Targets: (regular expression over the group, peer) -> (kind, bound,
# processes); kind "max" means ours/peer time (or bytes) must be at most
# bound, "min" means our throughput over the peer's must be at least bound;
# processes are the kinds of process the target holds in (the ratio of the
# others is reported only).
BOTH = tuple(KINDS)
TARGETS = {
    (r"setter\.no_observers", "plain_store"): ("max", 1.2, BOTH),
    (r"setter\.observers_\d+", "shared_ptr_snapshot"): ("max", 1.0, BOTH),
    (r"collection\.insert\..*", "std_unordered_map"): ("max", 1.0, BOTH),
    (r"collection\.find_present\..*", "std_unordered_map"): ("max", 1.0, BOTH),
    (r"collection\.find_absent\..*", "std_unordered_map"): ("max", 1.0, BOTH),
    (r"collection\.find_after_churn\..*", "std_unordered_map"): ("max", 1.1, BOTH),
    (r"collection\.iterate\..*", "std_unordered_map"): ("max", 1.5, ("one_thread",)),
    (r"collection\.memory\..*", "std_unordered_map"): ("max", 1.2, BOTH),
    (r"pool\..*", "malloc"): ("max", 1.5, BOTH),
    (r"text\..*", "protobuf_textformat"): ("min", 3.0, BOTH),
    (r"text\..*", "rapidjson"): ("min", 0.5, BOTH),
    (r"wire\..*", "protobuf"): ("min", 2.0, BOTH),
    (r"wire\..*", "protobuf_arena"): ("min", 2.0, BOTH),
    (r"reflect\.write_by_id", "typed"): ("max", 5.0, BOTH),
    (r"reflect\.read_by_id", "protobuf_reflection"): ("max", 2.5, BOTH),
    (r"reflect\..*", "protobuf_reflection"): ("max", 1.0, BOTH),
    (r"replicate\.one_change", "protobuf_keyed"): ("max", 1.5, BOTH),
    (r"replicate\.initial_transfer", "protobuf_keyed"): ("min", 1.5, BOTH),
    (r"replicate\.apply", "protobuf_unordered_map"): ("min", 4.0, BOTH),
    (r"entity\.set_scalar", "typed"): ("max", 5.0, BOTH),
    (r"entity\.add_delete_server", "typed"): ("max", 5.0, BOTH),
    (r"entity\.iterate\.1000", "protobuf_reflection"): ("max", 2.0, BOTH),
    (r"entity\.iterate\.100000", "protobuf_reflection"): ("max", 4.0, BOTH),
    (r"entity\.visit\.1000", "protobuf_reflection"): ("max", 2.0, BOTH),
    (r"entity\.visit\.100000", "protobuf_reflection"): ("max", 4.0, BOTH),
    (r"socket\.initial_transfer", "protobuf"): ("min", 3.0, BOTH),
    (r"socket\.initial_transfer", "in_process_apply"): ("min", 0.8, BOTH),
}

def target(group, peer):
    for (pattern, p), t in TARGETS.items():
        if p == peer and re.fullmatch(pattern, group):
            return t
    return None

# runs[kind][group][impl] = the median; spreads[kind][(group, impl)] = its
# coefficient of variation.
runs = {k: {} for k in KINDS}
spreads = {k: {} for k in KINDS}
order = []
for kind in KINDS:
    directory = os.path.join(results, kind)
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name)) as f:
            text = f.read()
        if not text.strip():
            continue  # a program of which the filter ran nothing
        data = json.loads(text)
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                print(f"ERROR {b['name']} ({kind}): {b.get('error_message')}")
                continue
            parts = b.get("run_name", b["name"]).split("/")
            if len(parts) < 2:
                continue
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv":
                spreads[kind][(parts[0], parts[1])] = b["real_time"]
                continue
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            group, impl = parts[0], parts[1]
            if group not in order:
                order.append(group)
            runs[kind].setdefault(group, {})[impl] = b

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
       "write_by_id", "read_by_id", "read_unboxed", "write_by_name", "read_by_name", "construct", "one_change",
       "initial_transfer", "apply", "set_scalar", "add_delete_server", "visit"]
PEERS = ["plain_store", "plain_call", "shared_ptr_snapshot", "plain_loop", "std_unordered_map",
         "std_unordered_map_ref", "absl_flat_hash_map", "absl_flat_hash_map_absl_hash", "malloc",
         "protobuf_textformat", "rapidjson", "protobuf_keyed", "protobuf", "protobuf_arena", "protobuf_vector",
         "protobuf_serialize", "memcpy", "protobuf_reflection", "typed", "typed_copy", "protobuf_unordered_map",
         "typed_unobserved", "in_process_apply", "plain_write_read"]

def rank(items, x):
    return items.index(x) if x in items else len(items)

def group_key(group):
    family, _, rest = group.partition(".")
    op, _, size = rest.partition(".")
    if op.startswith("observers_"):
        op, size = "observers", op[len("observers_"):]
    return (rank(FAMILIES, family), int(size) if size.isdigit() else 0, rank(OPS, op), group)

# The figures of one pair in one kind of process: (unit, ours, peer, ratio
# is, whether the row carries the target) for each figure shown.
def figures(group, ours, p):
    if group.startswith("collection.memory."):
        for counter, unit in (("bytes_per_member", "B/member first"), ("marginal_bytes_per_member", "B/member marginal")):
            yield unit, ours[counter], p[counter], "ours/peer bytes", True
    elif group.startswith("pool."):
        yield "held B/peak live B", ours["held_per_peak_live"], p["held_per_peak_live"], "ours/peer bytes", True
    elif group.startswith("wire."):
        yield "MB/s", ours["bytes_per_second"] / 1e6, p["bytes_per_second"] / 1e6, "ours/peer MB/s", True
        yield "k values/s", ours["items_per_second"] / 1e3, p["items_per_second"] / 1e3, "ours/peer values/s", True
    elif group.startswith("text."):
        # Values per second is the figure that counts: our text takes more
        # bytes per value than the peers', which flatters MB/s.
        yield "k values/s", ours["items_per_second"] / 1e3, p["items_per_second"] / 1e3, "ours/peer values/s", True
        yield "MB/s", ours["bytes_per_second"] / 1e6, p["bytes_per_second"] / 1e6, "ours/peer MB/s", False
    elif group.startswith(("replicate.initial_transfer", "replicate.apply", "socket.initial_transfer")):
        yield "k servers/s", ours["items_per_second"] / 1e3, p["items_per_second"] / 1e3, "ours/peer servers/s", True
        yield "MB/s", ours["bytes_per_second"] / 1e6, p["bytes_per_second"] / 1e6, "ours/peer MB/s", False
    elif "members" in ours:
        yield "ns/member", ns(ours) / ours["members"], ns(p) / p["members"], "ours/peer time", True
    else:
        yield "ns/op", ns(ours), ns(p), "ours/peer time", True

TIMED = ("collection.memory.", "pool.")

# The verdict of one ratio: met, missed, or undecided when the spread is
# wider than the ratio's relative distance to the bound (the noise could put
# it on either side).
def verdict(t, value, cv):
    kind, bound, _ = t
    ok = value <= bound if kind == "max" else value >= bound
    if cv is not None and abs(value - bound) / bound < cv:
        return "undecided"
    return "yes" if ok else "NO"

rows = []
for group in sorted(order, key=group_key):
    base = runs["one_thread"].get(group) or runs["started_thread"].get(group)
    if "ours" not in base:
        continue
    for peer in sorted(base, key=lambda x: (rank(PEERS, x), x)):
        if peer == "ours":
            continue
        t = target(group, peer)
        per_kind = {}
        for kind in KINDS:
            impls = runs[kind].get(group, {})
            if "ours" not in impls or peer not in impls:
                continue
            cv = None
            if not group.startswith(TIMED) and (group, "ours") in spreads[kind]:
                # The larger coefficient of variation of the two sides.
                cv = max(spreads[kind].get((group, "ours"), 0.0), spreads[kind].get((group, peer), 0.0))
            per_kind[kind] = (list(figures(group, impls["ours"], impls[peer])), cv)
        if not per_kind:
            continue
        first = per_kind.get("one_thread") or per_kind["started_thread"]
        for i, (unit, o, q, what, carries) in enumerate(first[0]):
            cells = []
            met = []
            for kind in KINDS:
                if kind not in per_kind:
                    cells += ["-", "-"]
                    met.append("-")
                    continue
                figs, cv = per_kind[kind]
                value = ratio(figs[i][1], figs[i][2])
                cells += [f"{value:.2f}", f"{100 * cv:.0f}%" if cv is not None else "-"]
                if t is None or not carries or kind not in t[2]:
                    met.append("-")
                else:
                    met.append(verdict(t, value, cv))
            tt = "-" if t is None or not carries else f"{'<=' if t[0] == 'max' else '>='} {t[1]:g}"
            rows.append((group, peer, unit, fmt(o), fmt(q), *cells, what, tt, *met))

header = ("benchmark", "peer", "unit", "ours", "peer", "ratio 1T", "spread 1T", "ratio MT", "spread MT",
          "ratio is", "target", "met 1T", "met MT")
widths = [max(len(str(r[i])) for r in [header] + rows) for i in range(len(header))]
print()
for r in [header, tuple("-" * w for w in widths)] + rows:
    print("  ".join(str(c).ljust(w) if i < 3 or i >= 9 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths))))

NOTES = f"""\
1T: a process that has never started a thread; MT: one that has started and joined a thread before the
benchmarks (every reference count atomic). ours and peer are the medians of the 1T run.
ratio: ours/peer time or bytes (lower is better); for text, wire, replicate.initial_transfer,
replicate.apply and socket, ours/peer throughput (higher is better; against memcpy it is the share of
memcpy's speed that ours reaches, against in_process_apply the share of the in-process apply rate that the
socket transfer reaches).
spread: the larger coefficient of variation of the two sides over the {repetitions} repetitions.
met: yes or NO; undecided when the spread is wider than the ratio's relative distance to its target.
pool: bytes the allocator holds (our pool's slabs; malloc's arena) per byte of the peak of live blocks.
MB = 10^6 bytes. Memory: bytes held per member (pool blocks at their size class, heap blocks, bucket
arrays; not the slack of partly used pool slabs): 'first' for the first container of N members on a
thread, 'marginal' what further containers of N members add per member beside it."""
print()
print(NOTES)

if doc:
    def cpu():
        try:
            with open("/proc/cpuinfo") as f:
                for line in f:
                    if line.startswith("model name"):
                        return line.split(":", 1)[1].strip()
        except OSError:
            pass
        return platform.processor()
    try:
        compiler = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        compiler = "g++"
    out = []
    out.append("# Benchmark results")
    out.append("")
    out.append("Written by `scripts/bench.sh` (a full run, Release build) on "
               f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, on {os.cpu_count()} CPUs "
               f"({cpu()}), {compiler}; medians of {repetitions} interleaved repetitions. Each ratio "
               "compares ours with a peer measured in the same run. bench/*.cpp say what each "
               "benchmark and each peer does.")
    out.append("")
    out.append("## Ratios against the peers")
    out.append("")
    out.append("| " + " | ".join(header) + " |")
    out.append("|" + "---|" * len(header))
    for r in rows:
        out.append("| " + " | ".join(str(c) for c in r) + " |")
    out.append("")
    for line in NOTES.split("\n"):
        out.append(line)
    out.append("")
    if scaling and os.path.exists(scaling):
        with open(scaling) as f:
            out.append(f.read().rstrip("\n"))
        out.append("")
    with open(doc, "w") as f:
        f.write("\n".join(out))
    print(f"\nwrote {doc}")
EOF
