#!/usr/bin/env bash
# Memory and time of an option download: a stored zip of one large file (default 3 GiB) served by a
# local server that makes it as it sends it (nothing of it is stored), once with Content-Length and
# once without. For each, side by side:
#   curl -o                 the download alone, by the tool a user would otherwise use;
#   download road           GlobalsNy::HttpGetToFile into a temporary file beside, in a process of
#                           its own (what DownloadURL does before the expansion);
#   installer, unattended   the built installer run as a user would, every option ticked: window,
#                           Install, folder, main payload, the option's download, its expansion, exit.
# Prints each one's time and peak memory (GNU time's maximum resident set size) and checks what the
# installer left: the option's file at its full size and nothing else beside it.
# Not a test. Needs curl, GNU time and about 2.2 times the archive's size in free disk space.
#
#   bench/option_download_bench.sh [build-folder, default build] [GiB, default 3] [rounds, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
gib=${2:-3}
rounds=${3:-1}
for tool in curl /usr/bin/time cmake; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j4 --target option_download_bench installer_app >/dev/null
bench="$build/bench/http/option_download_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/nxoption-XXXXXX")
server_pid=
cleanup() {
  exec 9>&- 2>/dev/null || true
  [ -n "$server_pid" ] && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server runs until its standard input closes (at the end of this script).
mkfifo "$work/serve.in"
QT_QPA_PLATFORM=offscreen "$bench" serve "$gib" <"$work/serve.in" >"$work/serve.out" 2>/dev/null &
server_pid=$!
exec 9>"$work/serve.in"
for _ in $(seq 1 600); do
  [ -s "$work/serve.out" ] && break
  sleep 0.1
done
read -r base length size <"$work/serve.out"
echo "archive: $length bytes, one stored file of $size bytes, served by $base"

timed() {  # label, command...: prints "label: seconds s, peak KiB"
  local label=$1
  shift
  /usr/bin/time -o "$work/time" -f "%e %M" "$@" >"$work/out" 2>&1 || { echo "$label: FAILED"; cat "$work/out"; return 1; }
  read -r seconds peak <"$work/time"
  printf '%-42s %7.2f s   peak %8d KiB (%d MiB)\n' "$label:" "$seconds" "$peak" $((peak / 1024))
}

for round in $(seq 1 "$rounds"); do
for kind in announced unannounced; do
  url="${base}${kind}/Big.zip"
  echo "--- $kind length, round $round"
  timed "curl -o" curl -s -o "$work/curl.zip" "$url"
  echo "  size: $(stat -c %s "$work/curl.zip") bytes"
  rm -f "$work/curl.zip"

  mkdir -p "$work/get"
  timed "download road (HttpGetToFile)" env QT_QPA_PLATFORM=offscreen "$bench" get "$url" "$work/get"
  echo "  $(grep -o '^[0-9-]* bytes' "$work/out"), left in its folder: $(ls -A "$work/get" | wc -l) items"
  rm -rf "$work/get"

  rm -rf "$work/flow"
  mkdir -p "$work/flow/root/Applications" "$work/flow/home" "$work/flow/tmp"
  exe=$(QT_QPA_PLATFORM=offscreen "$bench" bundle "$work/flow" "$url" 2>/dev/null)
  timed "installer run unattended (download+expand)" env NERETHIX_UNATTENDED=1 NERETHIX_UNATTENDED_TICK=1 \
    NERETHIX_MACOS_VERSION=14.0 NERETHIX_ROOT="$work/flow/root" HOME="$work/flow/home" \
    XDG_DESKTOP_DIR="$work/flow/home/Desktop" TMPDIR="$work/flow/tmp" QT_QPA_PLATFORM=offscreen "$exe"
  grep -e '^message:' -e '^exit:' "$work/out" | sed 's/^/  /'
  installed="$work/flow/root/Applications/MyApp"
  got=$(stat -c %s "$installed/MyOption/big.bin" 2>/dev/null || echo 0)
  echo "  installed: $got bytes (expected $size) $([ "$got" -eq "$size" ] && echo ok || echo WRONG)"
  echo "  beside it: $(ls -A "$installed" | tr '\n' ' ')(expected: MyOption readme.txt)"
  rm -rf "$work/flow"
done
done
