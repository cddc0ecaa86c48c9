#!/usr/bin/env bash
# Builds the project with warnings as errors and runs every test: the unit tests of the platform layer,
# the foundation and the installer under AddressSanitizer and UndefinedBehaviorSanitizer first, then
# each fuzz program for a short while (built with clang), then the whole suite through ctest, whose
# summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Apple events travel over the session bus; without one, every test runs on a private bus.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- bash "$PWD/scripts/test.sh" "$@"; fi
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNX_WERROR=ON
cmake --build build -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNX_SANITIZE=ON -DNX_WERROR=ON
asan_tests=(platform_tests foundation_tests installer_tests)
cmake --build build-asan -j "$jobs" --target "${asan_tests[@]}"
(
  # Leak detection is off: Qt and fontconfig keep process-lifetime allocations that LSan reports.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export QT_QPA_PLATFORM=offscreen
  for t in "${asan_tests[@]}"; do
    bin=$(find build-asan -type f -name "$t" -perm -u+x | head -n 1)
    echo "== $t (AddressSanitizer, UndefinedBehaviorSanitizer)"
    "$bin" --gtest_brief=1
  done
)

# All fuzz programs at once, about 30 s: one that cannot run, or crashes, fails the test command.
fuzz_status=0
bash tests/fuzz/check.sh 30 || fuzz_status=1

ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
[ $fuzz_status -eq 0 ] || { echo "A fuzz program failed: see its lines above (fuzz_<name>: exit ...)." >&2; exit 1; }
