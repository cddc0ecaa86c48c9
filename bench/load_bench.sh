#!/usr/bin/env bash
# Memory under load: expands a zip of many small files and a zip of one very large file through
# the ditto helper (which runs the archive module in-process), unscrambles a file of that size,
# and prints each step's time and peak memory. Not a test. Needs python3 and GNU time.
#
#   bench/load_bench.sh [build-folder] [small files, default 100000] [large file GiB, default 4]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-100000}
gib=${3:-4}
ditto="$build/helpers/ditto"
for tool in "$ditto" "$build/bench/scrambler_bench" python3 /usr/bin/time; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/nxload-XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, peak %M KiB" "$@" 2>&1 >/dev/null | tail -n 1
}

python3 - "$work/small.zip" "$files" <<'PY'
import sys, zipfile
path, n = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(n):
        z.writestr(f"App.app/Contents/Resources/d{i // 1000:03d}/f{i:06d}.txt", f"file {i}\n" * (1 + i % 40))
PY
echo "small.zip: $files files, $(du -h "$work/small.zip" | cut -f1)"
measure "expand $files small files" "$ditto" -xk "$work/small.zip" "$work/small"
echo "  files written: $(find "$work/small" -type f | wc -l)"
rm -rf "$work/small"

# One large file: blocks of pseudo-random words, so deflate has work to do but stays quick.
python3 - "$work/large.zip" "$gib" <<'PY'
import random, sys, zipfile
path, gib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(3)
block = bytes(rnd.getrandbits(8) & 0x3F | 0x40 for _ in range(1 << 20))
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1, allowZip64=True) as z:
    with z.open("App.app/Contents/Resources/large.bin", "w", force_zip64=True) as f:
        for i in range(gib << 10):
            f.write(block[i % 7:] + block[:i % 7])
PY
echo "large.zip: one file of $gib GiB, $(du -h "$work/large.zip" | cut -f1)"
measure "expand one $gib GiB file" "$ditto" -xk "$work/large.zip" "$work/large"
echo "  size written: $(stat -c %s "$work/large/App.app/Contents/Resources/large.bin") bytes"
rm -rf "$work/large" "$work/large.zip"
measure "unscramble $gib GiB" "$build/bench/scrambler_bench" "$work" $((gib << 10))
