#!/usr/bin/env bash
# Side-by-side timing of the installer's payload road against the usual zip tools. Not a test: it
# prints times, CPU time, ratios, memory, the number of cores and the load average. Needs a built
# tree, python3, and the Debian packages libarchive-tools (bsdtar) and unzip.
#
#   bench/expansion_bench.sh [build-folder] [runs] [payloads]   (runs: 5; payloads: "system small large")
#
# Payloads: "system", about 300 MiB in 20,000 files taken from the installed system's shared data,
# libraries and documentation (bench/make_system_payload.py: real text, binaries, images and
# already-compressed files); "small", 300 MB in 20,000 generated files; "large", 1 GB in four
# generated files. Generated data inflates much faster than real files, so the system payload is
# the one to judge by.
#
# Rows: the built installer as a whole process run unattended from a bundle whose "Data2" holds the
# payload (window, Install, expansion, exit; it includes the fixed 1 s wait after the archive's
# deletion), on every core and held to two cores (taskset); the installation road without the
# fixed waits (expansion_bench install: the archive written by one copy-and-unscramble pass while
# the expansion reads "Data2" itself, the archive deleted afterwards); the expansion alone of the
# plain zip; bsdtar -xf and unzip -q of the plain zip. Every run goes into a fresh folder with the
# page cache warm and the disk synced before it. The tools take turns within each round, starting
# one later each round; the median of the runs is reported (best in brackets) with the load
# average of each round, CPU time (user + system) and peak memory. NX_BENCH_PAYLOADS=<folder>
# keeps the generated payloads there and reuses them. NX_BENCH_BASELINE=<another build folder> adds
# the installer, road and expansion rows of that build (an earlier version) to the same rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
which_payloads=${3:-system small large}
bench="$build/bench/expansion_bench"
flow="$build/bench/install_flow_bench"
baseline=${NX_BENCH_BASELINE:-}
for tool in "$bench" "$flow" ${baseline:+"$baseline/bench/expansion_bench" "$baseline/bench/install_flow_bench"} \
  bsdtar unzip python3 taskset; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxexpand-XXXXXX")
trap 'rm -rf "$work"' EXIT
payloads=${NX_BENCH_PAYLOADS:-$work}
mkdir -p "$payloads"

case " $which_payloads " in *" system "*)
  [ -s "$payloads/system.zip" ] || python3 bench/make_system_payload.py "$payloads/system.zip" 20000 300 ;;
esac
case " $which_payloads " in *" small "*|*" large "*)
[ -s "$payloads/large.zip" ] && [ -s "$payloads/small.zip" ] || python3 - "$payloads" <<'PY'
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
        z.writestr(f"MyApp/Contents/Resources/d{i % 97}/f{i}.bin", data)
with zipfile.ZipFile(os.path.join(work, "large.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(4):
        size = 256 << 20
        with z.open(f"MyApp/Contents/Resources/big{i}.bin", "w", force_zip64=True) as f:
            for _ in range(size >> 22):
                f.write(os.urandom(4 << 20) if i % 2 else text(4 << 20))
for name in ("small", "large"):
    zf = zipfile.ZipFile(os.path.join(work, name + ".zip"))
    files = zf.infolist()
    print(f"{name}: {len(files)} files, {sum(f.file_size for f in files) >> 20} MiB expanded, "
          f"{os.path.getsize(os.path.join(work, name + '.zip')) >> 20} MiB archive")
PY
;; esac
for name in $which_payloads; do
  [ -s "$payloads/$name.Data2" ] || "$bench" scramble "$payloads/$name.zip" "$payloads/$name.Data2"
  # An installer bundle of each build, its executable copied from that build's template bundle.
  for kind in build ${baseline:+baseline}; do
    maker=$flow
    [ "$kind" = baseline ] && maker="$baseline/bench/install_flow_bench"
    mkdir -p "$work/$name.$kind"
    "$maker" bundle "$work/$name.$kind" "$payloads/$name.zip" 2>/dev/null | tail -n 1 >"$work/$name.$kind/exe"
  done
  cat "$payloads/$name.zip" "$payloads/$name.Data2" >/dev/null  # every tool reads from memory
done

python3 -u - "$work" "$runs" "$bench" "$payloads" "$which_payloads" "${baseline:+$baseline/bench/expansion_bench}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, runs, bench, payloads, names, base_bench = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5].split(), sys.argv[6]
cores = len(os.sched_getaffinity(0))
def load():
    return os.getloadavg()[0]
out = os.path.join(work, "out")
two = ["taskset", "-c", "0,1"]
# Peak memory and CPU time of each child, through wait4.
def run_measured(cmd, env=None):
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    data = p.stdout.read()
    _, status, ru = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    t = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {' '.join(cmd)}\n{data.decode(errors='replace')[-2000:]}")
    return t, ru.ru_utime + ru.ru_stime, ru.ru_maxrss >> 10, data.decode(errors="replace")
print(f"cores: {cores}, median of {runs} runs (best in brackets), load average before: {load():.1f}")
for name in names:
    zipf, data2 = os.path.join(payloads, name + ".zip"), os.path.join(payloads, name + ".Data2")
    def rows(kind, tool, prefix):
        flow = os.path.join(work, f"{name}.{kind}")
        exe = open(os.path.join(flow, "exe")).read().strip()
        root = os.path.join(flow, "root")
        env = dict(os.environ, NERETHIX_UNATTENDED="1", NERETHIX_MACOS_VERSION="14.0", NERETHIX_ROOT=root,
                   HOME=os.path.join(flow, "home"), XDG_DESKTOP_DIR=os.path.join(flow, "home", "Desktop"),
                   TMPDIR=os.path.join(flow, "tmp"), QT_QPA_PLATFORM="offscreen")
        os.makedirs(env["TMPDIR"], exist_ok=True)
        installed = os.path.join(root, "Applications", "MyApp")
        return [
            (f"{prefix}installer process, {cores} cores", [exe], env, installed),
            (f"{prefix}installer process, 2 cores", two + [exe], env, installed),
            (f"{prefix}road without waits, {cores} cores", [tool, "install", data2, out, "0"], None, out),
            (f"{prefix}road without waits, 2 cores", two + [tool, "install", data2, out, "0"], None, out),
            (f"{prefix}expansion alone, {cores} cores", [tool, "expand", zipf, out, "0"], None, out),
        ]
    tools = rows("build", bench, "") + (rows("baseline", base_bench, "baseline: ") if base_bench else []) + [
        ("bsdtar -xf", ["bsdtar", "-xf", zipf, "-C", out], None, out),
        ("bsdtar -xf, 2 cores", two + ["bsdtar", "-xf", zipf, "-C", out], None, out),
        ("unzip -q", ["unzip", "-q", "-o", zipf, "-d", out], None, out),
    ]
    times, cpus, rss, loads = {}, {}, {}, []
    for r in range(runs):
        loads.append(load())
        for label, cmd, e, target in tools[r % len(tools):] + tools[:r % len(tools)]:
            for folder in (out, target):
                shutil.rmtree(folder, ignore_errors=True)
            os.mkdir(out)
            os.sync()
            t, c, m, text = run_measured(cmd, e)
            if e is not None and ("exit: 0" not in text or not os.path.isdir(target)):
                sys.exit(f"the installer did not install:\n{text[-2000:]}")
            times.setdefault(label, []).append(t)
            cpus.setdefault(label, []).append(c)
            rss[label] = max(rss.get(label, 0), m)
    med = {label: statistics.median(v) for label, v in times.items()}
    cpu = {label: statistics.median(v) for label, v in cpus.items()}
    print(f"\n== {name} payload (load average at each round: {', '.join(f'{x:.1f}' for x in loads)})")
    for label, *_ in tools:
        print(f"  {label:40s} {med[label]:6.2f} s wall ({min(times[label]):.2f}) {cpu[label]:6.2f} s CPU "
              f"{rss[label]:5d} MB max RSS")
    b, b2 = med["bsdtar -xf"], med["bsdtar -xf, 2 cores"]
    print(f"  installer process without its fixed 1 s wait: {med[f'installer process, {cores} cores'] - 1:.2f} s "
          f"({cores} cores), {med['installer process, 2 cores'] - 1:.2f} s (2 cores)")
    print(f"  ratio road ({cores} cores) / bsdtar -xf: {med[f'road without waits, {cores} cores'] / b:.2f}   (goal <= 0.20)")
    print(f"  ratio road (2 cores) / bsdtar -xf (2 cores): {med['road without waits, 2 cores'] / b2:.2f}   (goal <= 0.45)")
    print(f"  ratio CPU expansion / bsdtar -xf: {cpu[f'expansion alone, {cores} cores'] / cpu['bsdtar -xf']:.2f}   (goal <= 0.80)")
    print(f"  ratio road ({cores} cores) / unzip -q: {med[f'road without waits, {cores} cores'] / med['unzip -q']:.2f}")
    if base_bench:
        for what in (f"installer process, {cores} cores", "installer process, 2 cores",
                     f"road without waits, {cores} cores", "road without waits, 2 cores"):
            print(f"  baseline {what} / bsdtar -xf{', 2 cores' if '2 cores' in what else ''}: "
                  f"{med['baseline: ' + what] / (b2 if '2 cores' in what else b):.2f}")
        print(f"  baseline CPU expansion / bsdtar -xf: "
              f"{cpu[f'baseline: expansion alone, {cores} cores'] / cpu['bsdtar -xf']:.2f}")
for folder in (out,):
    shutil.rmtree(folder, ignore_errors=True)
print(f"\nload average after: {load():.1f}")
copy_gbs, unscramble_gbs = map(float, subprocess.run([bench, "memory", "512"], check=True, stdout=subprocess.PIPE,
                                                      text=True).stdout.split())
print(f"\n== unscrambling in memory (512 MB): memcpy {copy_gbs:.2f} GB/s, unscramble {unscramble_gbs:.2f} GB/s, "
      f"ratio {unscramble_gbs / copy_gbs:.2f} (goal >= 1.00)")
PY
