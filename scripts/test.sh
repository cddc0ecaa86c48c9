#!/usr/bin/env bash
# Builds the project with warnings as errors and runs every test: the unit tests of the platform layer,
# the foundation and the installer under AddressSanitizer and UndefinedBehaviorSanitizer first, then
# each fuzz program for a short while (built with clang), then the whole suite through ctest, whose
# summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."

# Time limits in seconds: a part that hangs is killed (with all it started) and named, and the command
# fails long before CI stops it at 90 minutes. A clean run takes about 16 min on 8 cores; the plain
# build alone is about 15 min of work for 2 cores. Each limit is some three times what its part takes
# on 2 cores, and no part runs past the whole command's limit, whatever its own.
limit_total=4500      # the whole command, counted from its start under the session bus
limit_build=2700      # each build: the plain tree, the sanitized tree
limit_sanitized=1500  # each part of the sanitized unit tests (they run at once)
limit_fuzz=1200       # tests/fuzz/check.sh: its clang build and 30 s of each fuzz program
limit_ctest=1800      # the whole ctest run; each test within it has 300
kill_after=30         # a part still running this long after it was told to end is killed outright

# Runs a part under its limit: limited <name> <seconds> <command...>; the part's exit code.
limited() {
  local name=$1 limit=$2 left=$((limit_total - SECONDS)) begun=$SECONDS rc=0
  shift 2
  [ "$limit" -le "$left" ] || limit=$left
  if [ "$limit" -le 0 ]; then
    echo "== $name: not run, the test command's $limit_total s are spent" >&2
    return 124
  fi
  timeout --kill-after="$kill_after" "$limit" "$@" || rc=$?
  if { [ $rc -eq 124 ] || [ $rc -eq 137 ]; } && [ $((SECONDS - begun)) -ge "$limit" ]; then
    echo "== $name: timed out after $limit s" >&2
  fi
  return $rc
}

bash scripts/install-deps.sh
# Apple events travel over the session bus; without one, every test runs on a private bus.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- bash "$PWD/scripts/test.sh" "$@"; fi
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNX_WERROR=ON
limited "the plain build (build)" "$limit_build" cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNX_SANITIZE=ON -DNX_WERROR=ON
asan_tests=(platform_tests foundation_tests installer_tests)
limited "the sanitized build (build-asan)" "$limit_build" cmake --build build-asan -j "$jobs" --target "${asan_tests[@]}"
(
  # Leak detection is off: Qt and fontconfig keep process-lifetime allocations that LSan reports.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export QT_QPA_PLATFORM=offscreen
  # All at once, the platform tests (the longest) in six shards and the installer tests in two:
  # each part's lines are shown once it ends, and any failure fails the test command.
  declare -A shards=([platform_tests]=6 [foundation_tests]=1 [installer_tests]=2)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  parts=() pids=()
  for t in "${asan_tests[@]}"; do
    bin=$(find build-asan -type f -name "$t" -perm -u+x | head -n 1)
    for ((i = 0; i < shards[$t]; i++)); do
      GTEST_TOTAL_SHARDS=${shards[$t]} GTEST_SHARD_INDEX=$i \
        limited "$t (AddressSanitizer, UndefinedBehaviorSanitizer), part $((i + 1)) of ${shards[$t]}" \
        "$limit_sanitized" "$bin" --gtest_brief=1 >"$work/$t.$i" 2>&1 &
      parts+=("$t.$i") pids+=($!)
    done
  done
  status=0
  for i in "${!parts[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    echo "== ${parts[$i]%.*} (AddressSanitizer, UndefinedBehaviorSanitizer), part $((${parts[$i]##*.} + 1)) of ${shards[${parts[$i]%.*}]}: exit $rc"
    cat "$work/${parts[$i]}"
    [ $rc -eq 0 ] || status=1
  done
  exit $status
)

# All fuzz programs at once, about 30 s: one that cannot run, or crashes, fails the test command.
fuzz_status=0
limited "the fuzz check (tests/fuzz/check.sh)" "$limit_fuzz" bash tests/fuzz/check.sh 30 || fuzz_status=1

limited ctest "$limit_ctest" ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
[ $fuzz_status -eq 0 ] || { echo "A fuzz program failed: see its lines above (fuzz_<name>: exit ...)." >&2; exit 1; }
