#!/usr/bin/env bash
# Side-by-side timing of the installer's payload road against the usual zip tools. Not a test: it
# prints times, ratios, memory and the number of cores. Needs a built tree, python3, and the Debian
# packages libarchive-tools (bsdtar) and unzip.
#
#   bench/expansion_bench.sh [build-folder] [runs]
#
# Two payloads: about 300 MB in 20,000 small files, and about 1 GB in four large files. For each, the
# engine's road from the scrambled "Data2" to an installed folder (one streamed copy-and-unscramble
# pass, then the expansion on every core, and again held to two cores) is timed against bsdtar -xf
# and unzip -q of the same archive unscrambled, and cp of "Data2". Best wall time of the runs, each
# into a fresh folder, with the page cache warm and the disk synced before every run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
bench="$build/bench/expansion_bench"
for tool in "$bench" bsdtar unzip python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxexpand-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, sys, zipfile
work = sys.argv[1]
rnd = random.Random(7)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(2000)]
block = b" ".join(rnd.choice(words) for _ in range(800_000))  # about 4.5 MB of text-like bytes
def text(n, at=0):
    out = bytearray()
    while len(out) < n:
        start = rnd.randrange(len(block) - 1)
        out += block[start:start + n - len(out)]
    return bytes(out)
with zipfile.ZipFile(os.path.join(work, "small.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(20_000):
        size = rnd.randint(1_000, 29_000)
        data = os.urandom(size) if i % 2 else text(size)
        z.writestr(f"Bench.app/Contents/Resources/d{i % 97}/f{i}.bin", data)
with zipfile.ZipFile(os.path.join(work, "large.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(4):
        size = 256 << 20
        with z.open(f"Bench.app/Contents/Resources/big{i}.bin", "w", force_zip64=True) as f:
            for _ in range(size >> 22):
                f.write(os.urandom(4 << 20) if i % 2 else text(4 << 20))
for name in ("small", "large"):
    zf = zipfile.ZipFile(os.path.join(work, name + ".zip"))
    files = zf.infolist()
    print(f"{name}: {len(files)} files, {sum(f.file_size for f in files) >> 20} MiB expanded, "
          f"{os.path.getsize(os.path.join(work, name + '.zip')) >> 20} MiB archive")
PY
for name in small large; do
  "$bench" scramble "$work/$name.zip" "$work/$name.Data2"
  cat "$work/$name.zip" "$work/$name.Data2" >/dev/null  # every tool reads from memory
done

python3 - "$work" "$runs" "$bench" <<'PY'
import os, resource, shutil, subprocess, sys, time
work, runs, bench = sys.argv[1], int(sys.argv[2]), sys.argv[3]
cores = os.cpu_count()
def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime
out = os.path.join(work, "out")
two = ["taskset", "-c", "0,1"]
print(f"cores: {cores}, best of {runs} runs, load average before: {os.getloadavg()[0]:.1f}")
for name in ("small", "large"):
    zipf, data2 = os.path.join(work, name + ".zip"), os.path.join(work, name + ".Data2")
    tools = [
        (f"engine, {cores} threads", [bench, "install", data2, out, str(cores)]),
        ("engine, 2 cores", two + [bench, "install", data2, out, "2"]),
        ("bsdtar -xf", ["bsdtar", "-xf", zipf, "-C", out]),
        ("bsdtar -xf, 2 cores", two + ["bsdtar", "-xf", zipf, "-C", out]),
        ("unzip -q", ["unzip", "-q", "-o", zipf, "-d", out]),
        ("cp Data2", ["cp", data2, os.path.join(out, "copy")]),
    ]
    best, extra, cpus = {}, {}, {}
    for r in range(runs):
        for label, cmd in tools:  # interleaved, so a slow moment of the machine hits every tool alike
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            os.sync()
            t0, c0 = time.perf_counter(), cpu()
            res = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True)
            t, c = time.perf_counter() - t0, cpu() - c0
            cpus[label] = min(cpus.get(label, 1e9), c)
            if t < best.get(label, 1e9):
                best[label] = t
                if label.startswith("engine"):
                    total, copy, rss, entries = res.stdout.split()
                    extra[label] = f"copy+unscramble {float(copy):.2f} s, max RSS {rss} MB, {entries} entries"
    print(f"\n== {name} payload")
    for label, _ in tools:
        print(f"  {label:22s} {best[label]:7.2f} s wall {cpus[label]:7.2f} s CPU  {extra.get(label, '')}")
    b, b2 = best["bsdtar -xf"], best["bsdtar -xf, 2 cores"]
    print(f"  ratio engine ({cores} threads) / bsdtar -xf: {best[f'engine, {cores} threads'] / b:.2f}   (goal <= 0.50)")
    print(f"  ratio engine (2 cores) / bsdtar -xf (2 cores): {best['engine, 2 cores'] / b2:.2f}   (goal <= 1.00)")
    print(f"  ratio engine ({cores} threads) / unzip -q: {best[f'engine, {cores} threads'] / best['unzip -q']:.2f}")
shutil.rmtree(out, ignore_errors=True)
copy_gbs, unscramble_gbs = map(float, subprocess.run([bench, "memory", "512"], check=True, stdout=subprocess.PIPE,
                                                      text=True).stdout.split())
print(f"\nload average after: {os.getloadavg()[0]:.1f}")
print(f"\n== unscrambling in memory (512 MB): memcpy {copy_gbs:.2f} GB/s, unscramble {unscramble_gbs:.2f} GB/s, "
      f"ratio {unscramble_gbs / copy_gbs:.2f} (goal >= 1.00)")
PY
