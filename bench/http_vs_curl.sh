#!/usr/bin/env bash
# A 200 MB download from the local test server: GlobalsNy::HttpGet against `curl -o`, side by side.
# Usage: bench/http_vs_curl.sh [megabytes] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v curl >/dev/null || { echo "curl is needed for the comparison"; exit 1; }
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j4 --target http_download_bench
build/bench/http/http_download_bench "${1:-200}" "${2:-3}"
