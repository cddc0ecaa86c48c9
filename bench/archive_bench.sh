#!/usr/bin/env bash
# Side-by-side timing of the zip expansion (through the ditto helper, which calls the archive
# module) against bsdtar -xf and unzip -q on one generated archive. Not a test: it prints times and
# ratios. Needs the Debian packages libarchive-tools and unzip, python3, and a built tree.
#
#   bench/archive_bench.sh [build-folder] [megabytes] [runs] [app|small]
# "app" (default) mixes many small files with some large ones; "small" has only files under 40 KB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
megabytes=${2:-256}
runs=${3:-5}
shape=${4:-app}
ditto="$build/helpers/ditto"
for tool in "$ditto" bsdtar unzip python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxbench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A payload shaped like an application: many small text-like files, some medium ones and a few
# large binaries, half compressible and half not.
python3 - "$work/payload.zip" "$megabytes" "$shape" <<'PY'
import os, random, sys, zipfile
path, total, shape = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(2000)]
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + b" "
    return bytes(out[:n])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    written, i = 0, 0
    while written < total:
        kind = 0 if shape == "small" else i % 100
        if kind < 90:
            size = rnd.randint(200, 40_000)
        elif kind < 98:
            size = rnd.randint(100_000, 2_000_000)
        else:
            size = rnd.randint(8_000_000, 24_000_000)
        size = min(size, total - written)
        data = os.urandom(size) if i % 2 else text(size)
        z.writestr(f"Bench.app/Contents/Resources/d{i % 37}/f{i}.bin", data)
        written += size
        i += 1
print(f"archive: {i} files, {total >> 20} MiB expanded, {os.path.getsize(path) >> 20} MiB compressed")
PY
cat "$work/payload.zip" >/dev/null  # warm the page cache so every tool reads from memory

# Best wall time of each tool over the runs, each run into a fresh folder.
python3 - "$work" "$runs" "$ditto" <<'PY'
import os, shutil, subprocess, sys, time
work, runs, ditto = sys.argv[1], int(sys.argv[2]), sys.argv[3]
archive, out = os.path.join(work, "payload.zip"), os.path.join(work, "out")
tools = [
    ("archive module (ditto -x -k)", [ditto, "-x", "-k", archive, out]),
    ("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", out]),
    ("unzip -q", ["unzip", "-q", "-o", archive, "-d", out]),
]
best = {}
for r in range(runs):
    for name, cmd in tools:  # interleaved, so a slow moment of the machine hits every tool alike
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        os.sync()
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        t = time.perf_counter() - t0
        best[name] = min(best.get(name, t), t)
        if r == 0 and name == tools[0][0]:
            print("files written by the module:", sum(len(f) for _, _, f in os.walk(out)))
for name, _ in tools:
    print(f"{name:30s} {best[name]:8.3f} s")
m = best[tools[0][0]]
print(f"ratio module / bsdtar: {m / best['bsdtar -xf']:.2f}")
print(f"ratio module / unzip:  {m / best['unzip -q']:.2f}")
PY
