#!/usr/bin/env bash
# Runs each libFuzzer target for a while on one core at low priority, one target after another.
#   tests/fuzz/run.sh [minutes per target, default 10] [target ...]
# Targets: settings unicode_from_hex archive pixel_string_to_picture split_join copy_commands journal (default: all). Builds build-fuzz with clang first.
# New inputs stay in build-fuzz/fuzz-corpus/<target>; an input that makes a target fail is copied
# to tests/fuzz/crashes/<target>/ (commit it with its fix, so the replay test keeps it). A summary
# line per target (executions, executions per second) goes to build-fuzz/fuzz-summary.txt.
set -uo pipefail
cd "$(dirname "$0")/../.."
minutes=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings unicode_from_hex archive pixel_string_to_picture split_join copy_commands journal)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNX_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 19 cmake --build build-fuzz -j 2 --target $(printf 'fuzz_%s ' "${targets[@]}") || exit 1

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
status=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/fuzz-corpus/$t
  artefacts=build-fuzz/fuzz-artefacts/$t
  mkdir -p "$corpus" "$artefacts"
  log=build-fuzz/fuzz-$t.log
  echo "== $t for $minutes min"
  nice -n 19 "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time=$(awk "BEGIN{print int($minutes*60)}") -dict=tests/fuzz/nx.dict \
    -max_len=65536 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artefacts/" \
    "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  line="$t: exit $rc, ${runs:-?} executions, ${speed:-?} exec/s, $cov, $minutes min"
  echo "$line" | tee -a build-fuzz/fuzz-summary.txt
  # Slow units are reported, not kept: the replay test runs in CI on every build.
  for f in "$artefacts"/crash-* "$artefacts"/leak-* "$artefacts"/oom-* "$artefacts"/timeout-*; do
    [ -e "$f" ] || continue
    mkdir -p "tests/fuzz/crashes/$t"
    cp "$f" "tests/fuzz/crashes/$t/"
    echo "   kept $(basename "$f") in tests/fuzz/crashes/$t/"
    status=1
  done
  [ $rc -eq 0 ] || status=1
done
exit $status
