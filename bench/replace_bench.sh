#!/usr/bin/env bash
# Replacing an installation: the built installer as a whole process, run unattended, installs the
# system payload (about 300 MiB in 20,000 real files, bench/make_system_payload.py) over an earlier
# installation of the same 20,000 files. Not a test: it prints the wall time of each build and the
# peak disk use during the run against the earlier installation + the new one + the archive.
# Needs a built tree, python3 and bsdtar (Debian package libarchive-tools).
#
#   bench/replace_bench.sh [build-folder] [runs]          (runs: 5)
#
# NX_BENCH_BASELINE=<another build folder> runs that build (an earlier version) in the same rounds,
# the two taking turns, and prints the ratio of the medians. NX_BENCH_PAYLOADS=<folder> keeps the
# payload there and reuses it. The installations go to a file system of their own (a tmpfs, when
# this user may mount one), so that the disk use read during the run is the run's alone; otherwise
# to the temporary folder's, where other processes' writes blur the peak.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
baseline=${NX_BENCH_BASELINE:-}
for tool in "$build/bench/install_flow_bench" ${baseline:+"$baseline/bench/install_flow_bench"} bsdtar python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxreplace-XXXXXX")
disk="$work/disk"
mkdir -p "$disk"
mounted=0
if mount -t tmpfs -o size=3g,mode=0700 nxreplace "$disk" 2>/dev/null; then mounted=1; fi
trap '[ $mounted = 1 ] && umount -l "$disk"; rm -rf "$work"' EXIT
payloads=${NX_BENCH_PAYLOADS:-$work}
mkdir -p "$payloads"
[ -s "$payloads/system.zip" ] || python3 bench/make_system_payload.py "$payloads/system.zip" 20000 300
mkdir -p "$work/earlier"
bsdtar -xf "$payloads/system.zip" -C "$work/earlier"
for kind in build ${baseline:+baseline}; do
  maker="$build/bench/install_flow_bench"
  [ "$kind" = baseline ] && maker="$baseline/bench/install_flow_bench"
  mkdir -p "$work/$kind"
  "$maker" bundle "$work/$kind" "$payloads/system.zip" 2>/dev/null | tail -n 1 >"$work/$kind/exe"
done

python3 -u - "$work" "$disk" "$runs" "$payloads/system.zip" "$mounted" ${baseline:+baseline} <<'PY'
import os, shutil, statistics, subprocess, sys, time
work, disk, runs, archive, mounted = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5] == "1"
kinds = ["build"] + sys.argv[6:]
def used():
    s = os.statvfs(disk)
    return (s.f_blocks - s.f_bfree) * s.f_frsize
apps = os.path.join(disk, "Applications")
times, peaks = {k: [] for k in kinds}, {k: [] for k in kinds}
earlier = new = 0
print(f"cores: {len(os.sched_getaffinity(0))}, {runs} rounds, installations on "
      f"{'a tmpfs of their own' if mounted else 'the temporary folder (peak blurred by other writers)'}")
for r in range(runs):
    for kind in (kinds if r % 2 == 0 else kinds[::-1]):
        shutil.rmtree(apps, ignore_errors=True)
        os.makedirs(apps)
        empty = used()
        subprocess.run(["cp", "-a", os.path.join(work, "earlier", "MyApp"), apps], check=True)
        os.sync()
        earlier = used() - empty
        exe = open(os.path.join(work, kind, "exe")).read().strip()
        flow = os.path.join(work, kind)
        env = dict(os.environ, NERETHIX_UNATTENDED="1", NERETHIX_MACOS_VERSION="14.0", NERETHIX_ROOT=disk,
                   HOME=os.path.join(flow, "home"), XDG_DESKTOP_DIR=os.path.join(flow, "home", "Desktop"),
                   TMPDIR=os.path.join(flow, "tmp"), QT_QPA_PLATFORM="offscreen")
        os.makedirs(env["TMPDIR"], exist_ok=True)
        peak = used()
        t0 = time.perf_counter()
        p = subprocess.Popen([exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        while p.poll() is None:
            peak = max(peak, used())
            time.sleep(0.005)
        t = time.perf_counter() - t0
        text = p.stdout.read().decode(errors="replace")
        if p.returncode != 0 or "exit: 0" not in text or not os.path.isdir(os.path.join(apps, "MyApp")):
            sys.exit(f"{kind}: the installer did not install:\n{text[-2000:]}")
        left = sorted(os.listdir(apps))
        if left != ["MyApp"]:
            sys.exit(f"{kind}: left beside the installation: {left}")
        new = used() - empty
        times[kind].append(t)
        peaks[kind].append(peak - empty)
mib = lambda b: b / (1 << 20)
limit = earlier + new + os.path.getsize(archive)
print(f"earlier installation {mib(earlier):.0f} MiB, new {mib(new):.0f} MiB, archive {mib(os.path.getsize(archive)):.0f} MiB:"
      f" limit {mib(limit):.0f} MiB")
for kind in kinds:
    print(f"  {kind:9s} {statistics.median(times[kind]):6.2f} s wall (best {min(times[kind]):.2f}, runs "
          f"{', '.join(f'{x:.2f}' for x in times[kind])}), peak disk {mib(max(peaks[kind])):.0f} MiB"
          f" ({max(peaks[kind]) / limit:.3f} of the limit, goal <= 1.000)")
if len(kinds) > 1:
    print(f"  ratio build / baseline: {statistics.median(times['build']) / statistics.median(times['baseline']):.3f}"
          f"   (goal <= 1.10)")
PY
