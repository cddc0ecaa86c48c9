#!/usr/bin/env bash
# Side-by-side timing of the installer's payload road against the usual zip tools. Not a test: it
# prints times, ratios, memory and the number of cores. Needs a built tree, python3, and the Debian
# packages libarchive-tools (bsdtar) and unzip.
#
#   bench/expansion_bench.sh [build-folder] [runs]        (runs: 5 unless given)
#
# Two payloads: about 300 MB in 20,000 small files, and about 1 GB in four large files. For each, the
# engine's road from the scrambled "Data2" to an installed folder (the archive written by one streamed
# copy-and-unscramble pass while the expansion, on every core and again held to two cores, reads
# "Data2" itself; the archive deleted afterwards) is timed against bsdtar -xf and unzip -q of the same
# archive unscrambled, and cp of "Data2". Every run goes into a fresh folder with the page cache warm
# (all inputs read beforehand; dropping caches needs root) and the disk synced before it. The tools
# take turns within each round, starting one later each round; the median of the runs is reported
# (best in brackets) with the load average of each round. NX_BENCH_PAYLOADS=<folder> keeps the
# generated payloads there and reuses them on the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
bench="$build/bench/expansion_bench"
for tool in "$bench" bsdtar unzip python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxexpand-XXXXXX")
trap 'rm -rf "$work"' EXIT
payloads=${NX_BENCH_PAYLOADS:-$work}
mkdir -p "$payloads"

[ -s "$payloads/large.Data2" ] || python3 - "$payloads" <<'PY'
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
  [ -s "$payloads/$name.Data2" ] || "$bench" scramble "$payloads/$name.zip" "$payloads/$name.Data2"
  cat "$payloads/$name.zip" "$payloads/$name.Data2" >/dev/null  # every tool reads from memory
done

python3 - "$work" "$runs" "$bench" "$payloads" <<'PY'
import os, resource, shutil, statistics, subprocess, sys, time
work, runs, bench, payloads = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
cores = os.cpu_count()
def cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime
def load():
    return os.getloadavg()[0]
out = os.path.join(work, "out")
two = ["taskset", "-c", "0,1"]
print(f"cores: {cores}, median of {runs} runs (best in brackets), load average before: {load():.1f}")
for name in ("small", "large"):
    zipf, data2 = os.path.join(payloads, name + ".zip"), os.path.join(payloads, name + ".Data2")
    tools = [
        (f"engine, {cores} threads", [bench, "install", data2, out, str(cores)]),
        ("engine, 2 cores", two + [bench, "install", data2, out, "2"]),
        ("bsdtar -xf", ["bsdtar", "-xf", zipf, "-C", out]),
        ("bsdtar -xf, 2 cores", two + ["bsdtar", "-xf", zipf, "-C", out]),
        ("unzip -q", ["unzip", "-q", "-o", zipf, "-d", out]),
        ("cp Data2", ["cp", data2, os.path.join(out, "copy")]),
    ]
    times, cpus, extra, loads = {}, {}, {}, []
    for r in range(runs):
        loads.append(load())
        for label, cmd in tools[r % len(tools):] + tools[:r % len(tools)]:  # a different tool goes first each round
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)
            os.sync()
            t0, c0 = time.perf_counter(), cpu()
            res = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True)
            t, c = time.perf_counter() - t0, cpu() - c0
            times.setdefault(label, []).append(t)
            cpus.setdefault(label, []).append(c)
            if label.startswith("engine"):
                total, copy, rss, entries = res.stdout.split()
                e = extra.setdefault(label, {"copy": [], "rss": 0, "entries": entries})
                e["copy"].append(float(copy))
                e["rss"] = max(e["rss"], int(rss))
    med = {label: statistics.median(v) for label, v in times.items()}
    print(f"\n== {name} payload (load average at each round: {', '.join(f'{x:.1f}' for x in loads)})")
    for label, _ in tools:
        note = ""
        if label in extra:
            e = extra[label]
            note = (f"archive copy done after {statistics.median(e['copy']):.2f} s, "
                    f"max RSS {e['rss']} MB, {e['entries']} entries")
        print(f"  {label:22s} {med[label]:7.2f} s wall ({min(times[label]):.2f}) "
              f"{statistics.median(cpus[label]):7.2f} s CPU  {note}")
    b, b2 = med["bsdtar -xf"], med["bsdtar -xf, 2 cores"]
    print(f"  ratio engine ({cores} threads) / bsdtar -xf: {med[f'engine, {cores} threads'] / b:.2f}   (goal <= 0.50)")
    print(f"  ratio engine (2 cores) / bsdtar -xf (2 cores): {med['engine, 2 cores'] / b2:.2f}   (goal <= 1.00)")
    print(f"  ratio engine ({cores} threads) / unzip -q: {med[f'engine, {cores} threads'] / med['unzip -q']:.2f}")
shutil.rmtree(out, ignore_errors=True)
copy_gbs, unscramble_gbs = map(float, subprocess.run([bench, "memory", "512"], check=True, stdout=subprocess.PIPE,
                                                      text=True).stdout.split())
print(f"\nload average after: {load():.1f}")
print(f"\n== unscrambling in memory (512 MB): memcpy {copy_gbs:.2f} GB/s, unscramble {unscramble_gbs:.2f} GB/s, "
      f"ratio {unscramble_gbs / copy_gbs:.2f} (goal >= 1.00)")
PY
