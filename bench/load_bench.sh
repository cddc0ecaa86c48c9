#!/usr/bin/env bash
# Memory under load: a payload of many small files and one of a single very large file. Each is
# expanded through the ditto helper (which runs the archive module in-process), then installed
# through the installer's whole main expansion from a bundle whose "Data2" holds the payload:
# once with ExpandFolder called in-process, once by the built installer run unattended (its whole
# road: window, Install, folder, expansion, exit). Then a file of that size is unscrambled. Prints
# each step's time and peak memory, and checks every installed folder: file count, sizes, and
# checksums (a sample of the small files, the whole large file), and nothing left beside it.
# Not a test. Needs python3 and GNU time, and about 4 times the large payload in free disk space.
#
#   bench/load_bench.sh [build-folder] [small files, default 100000] [large file GiB, default 4]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
files=${2:-100000}
gib=${3:-4}
ditto="$build/helpers/ditto"
flow="$build/bench/install_flow_bench"
for tool in "$ditto" "$flow" "$build/bench/scrambler_bench" python3 /usr/bin/time; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/nxload-XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() {  # label, command...
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, peak %M KiB" "$@" 2>&1 >/dev/null | tail -n 1
}

installed="$work/flow/root/Applications/MyApp"

# Installs the zip both ways from one bundle, running check (a shell function) after each.
install_both() {  # label, zip, check
  rm -rf "$work/flow"
  local exe
  exe=$("$flow" bundle "$work/flow" "$2" 2>/dev/null)
  /usr/bin/time -f "$1, ExpandFolder in-process: %e s, peak %M KiB" "$flow" install "$work/flow" 2>&1 |
    grep -v -e QStandardPaths -e '^ExpandFolder:'
  $3
  rm -rf "$installed"
  mkdir -p "$work/flow/tmp"
  NERETHIX_UNATTENDED=1 NERETHIX_MACOS_VERSION=14.0 NERETHIX_ROOT="$work/flow/root" HOME="$work/flow/home" \
    XDG_DESKTOP_DIR="$work/flow/home/Desktop" TMPDIR="$work/flow/tmp" QT_QPA_PLATFORM=offscreen \
    /usr/bin/time -f "$1, installer run unattended: %e s, peak %M KiB" "$exe" 2>&1 |
    grep -e '^message:' -e '^exit:' -e 'peak'
  $3
  rm -rf "$work/flow"
}

left_beside() {
  echo "  left beside it: $(ls -A "$(dirname "$installed")" | grep -cv '^MyApp$') items (archive, temporary files)"
}

python3 - "$work/small.zip" "$files" <<'PY'
import sys, zipfile
path, n = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(n):
        z.writestr(f"MyApp/d{i // 1000:03d}/f{i:06d}.txt", f"file {i}\n" * (1 + i % 40))
PY
echo "small.zip: $files files, $(du -h "$work/small.zip" | cut -f1)"
measure "expand $files small files (ditto)" "$ditto" -xk "$work/small.zip" "$work/small"
echo "  files written: $(find "$work/small" -type f | wc -l)"
rm -rf "$work/small"

check_small() {
  python3 - "$installed" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
found = sum(len(f) for _, _, f in os.walk(root))
name = lambda i: f"{root}/d{i // 1000:03d}/f{i:06d}.txt"
text = lambda i: (f"file {i}\n" * (1 + i % 40)).encode()
bad = [i for i in range(n) if not os.path.isfile(name(i)) or os.path.getsize(name(i)) != len(text(i))]
sample = range(0, n, 997)
wrong = [i for i in sample if not os.path.isfile(name(i)) or open(name(i), "rb").read() != text(i)]
print(f"  check: {found} files (expected {n}), {len(bad)} missing or of wrong size, {len(wrong)} of {len(sample)} sampled with wrong content")
sys.exit(1 if found != n or bad or wrong else 0)
PY
  left_beside
}
install_both "install $files small files" "$work/small.zip" check_small
rm -f "$work/small.zip"

# One large file: blocks of pseudo-random words, so deflate has work to do but stays quick.
sum=$(python3 - "$work/large.zip" "$gib" <<'PY'
import hashlib, random, sys, zipfile
path, gib = sys.argv[1], int(sys.argv[2])
rnd = random.Random(3)
block = bytes(rnd.getrandbits(8) & 0x3F | 0x40 for _ in range(1 << 20))
h = hashlib.sha256()
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1, allowZip64=True) as z:
    with z.open("MyApp/large.bin", "w", force_zip64=True) as f:
        for i in range(gib << 10):
            piece = block[i % 7:] + block[:i % 7]
            h.update(piece)
            f.write(piece)
print(h.hexdigest())
PY
)
echo "large.zip: one file of $gib GiB, $(du -h "$work/large.zip" | cut -f1)"
measure "expand one $gib GiB file (ditto)" "$ditto" -xk "$work/large.zip" "$work/large"
echo "  size written: $(stat -c %s "$work/large/MyApp/large.bin") bytes"
rm -rf "$work/large"

check_large() {
  local size got
  size=$(stat -c %s "$installed/large.bin" 2>/dev/null || echo 0)
  got=$(sha256sum "$installed/large.bin" 2>/dev/null | cut -d' ' -f1)
  echo "  check: $size bytes (expected $((gib << 30))), sha256 $([ "$got" = "$sum" ] && echo matches || echo DIFFERS)"
  left_beside
  [ "$size" -eq $((gib << 30)) ] && [ "$got" = "$sum" ]
}
install_both "install one $gib GiB file" "$work/large.zip" check_large
rm -f "$work/large.zip"

measure "unscramble $gib GiB" "$build/bench/scrambler_bench" "$work" $((gib << 10))
