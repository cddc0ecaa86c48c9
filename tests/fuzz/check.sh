#!/usr/bin/env bash
# Runs every libFuzzer target at once for a short while on its seeds, so that a target that cannot run,
# or an input that makes one fail, fails the test command.
#   tests/fuzz/check.sh [seconds per target, default 30]
# Builds build-fuzz with clang first (warnings as errors, as the test command builds). The seeds are copied to a temporary folder, so the repository's
# corpus is never written; an input that makes a target fail stays in build-fuzz/fuzz-check/<target>/.
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-30}
targets=(settings unicode_from_hex archive pixel_string_to_picture split_join copy_commands journal)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNX_FUZZ=ON -DNX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build build-fuzz -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") || exit 1

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf build-fuzz/fuzz-check
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "build-fuzz/fuzz-check/$t"
  cp tests/fuzz/corpus/"$t"/* "$work/$t/"
  "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -dict=tests/fuzz/nx.dict -max_len=65536 -timeout=60 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="build-fuzz/fuzz-check/$t/" "$work/$t" \
    >"build-fuzz/fuzz-check/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}"
  rc=$?
  log=build-fuzz/fuzz-check/$t.log
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  echo "fuzz_$t: exit $rc, ${runs:-?} executions, ${speed:-?} exec/s in ${seconds} s"
  if [ $rc -ne 0 ]; then
    status=1
    tail -n 30 "$log"
    echo "(whole log: $log; the failing input: build-fuzz/fuzz-check/$t/)"
  fi
done
exit $status
