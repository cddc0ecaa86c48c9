#!/usr/bin/env bash
# Replacing an installation: the built installer as a whole process, run unattended, installs the
# system payload (about 245 MiB in 20,000 real files, bench/make_system_payload.py) over an earlier
# installation of the same 20,000 files. Not a test: for each build it prints two times, from the
# start of the process to its completion page (the installer reports "open: <page>" on standard
# error, read as it arrives) and to the earlier installation's end (the process's end, or the last
# ".nxaside-*" item gone from the Applications folder, whichever is later), with their medians, and
# the peak disk use during the run against the earlier installation + the new one + the archive.
# Needs a built tree, python3 and bsdtar (Debian package libarchive-tools); NX_BENCH_FS=ext4 needs
# root, mkfs.ext4 (e2fsprogs) and loop devices.
#
#   bench/replace_bench.sh [build-folder] [runs]          (runs: 5)
#
# NX_BENCH_BASELINE=<another build folder> runs that build (an earlier version) in the same rounds,
# the two taking turns, and prints the ratios of the medians. NX_BENCH_PAYLOADS=<folder> keeps the
# payload there and reuses it. NX_BENCH_FS picks the installations' file system:
#   tmpfs (default)  a tmpfs of their own, when this user may mount one, so that the disk use read
#                    during the run is the run's alone; otherwise the temporary folder's, where other
#                    processes' writes blur the peak;
#   ext4             a 4 GiB sparse file on the real disk (in NX_BENCH_LOOP_DIR, default /var/tmp)
#                    formatted ext4 and loop-mounted, so that the installer's syncs are real writes
#                    to the disk; unmounted and removed at the end.
# Every round starts after a sync, so that the earlier installation's copy is not written meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
baseline=${NX_BENCH_BASELINE:-}
fs_kind=${NX_BENCH_FS:-tmpfs}
loop_dir=${NX_BENCH_LOOP_DIR:-/var/tmp}
need=("$build/bench/install_flow_bench" ${baseline:+"$baseline/bench/install_flow_bench"} bsdtar python3)
case "$fs_kind" in
  tmpfs) ;;
  ext4)
    need+=(mkfs.ext4 mount umount)
    [ "$(id -u)" = 0 ] || { echo "NX_BENCH_FS=ext4 mounts a loop file: run as root" >&2; exit 1; }
    # A loop file in memory would make the syncs free again.
    case "$(stat -f -c %T "$loop_dir")" in
      tmpfs|ramfs) echo "NX_BENCH_LOOP_DIR=$loop_dir is in memory; name a folder on a disk" >&2; exit 1 ;;
    esac ;;
  *) echo "NX_BENCH_FS=$fs_kind: tmpfs or ext4" >&2; exit 1 ;;
esac
for tool in "${need[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxreplace-XXXXXX")
disk="$work/disk"
mkdir -p "$disk"
mounted=0
loop=
cleanup() {
  if [ $mounted = 1 ]; then umount "$disk" 2>/dev/null || umount -l "$disk"; fi
  [ -z "$loop" ] || rm -f "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$fs_kind" = ext4 ]; then
  loop=$(mktemp "$loop_dir/nxreplace-XXXXXX.ext4")
  truncate -s 4G "$loop"
  # Inode tables and journal written now: a lazy initialisation would write in the background
  # during the rounds.
  mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0 "$loop"
  mount -o loop "$loop" "$disk"
  mounted=1
  chmod 0700 "$disk"
  where="ext4 on a loop file in $loop_dir ($(df --output=source "$loop_dir" | tail -n 1))"
elif mount -t tmpfs -o size=3g,mode=0700 nxreplace "$disk" 2>/dev/null; then
  mounted=1
  where="a tmpfs of their own"
else
  where="the temporary folder (peak blurred by other writers)"
fi
payloads=${NX_BENCH_PAYLOADS:-$work}
mkdir -p "$payloads"
[ -s "$payloads/system.zip" ] || python3 bench/make_system_payload.py "$payloads/system.zip" 20000 300
mkdir -p "$work/earlier"
bsdtar -xf "$payloads/system.zip" -C "$work/earlier"
# Reported, never opened: the page only marks the moment the user sees the installation done.
page=https://example.com/installed
for kind in build ${baseline:+baseline}; do
  maker="$build/bench/install_flow_bench"
  [ "$kind" = baseline ] && maker="$baseline/bench/install_flow_bench"
  mkdir -p "$work/$kind"
  if ! "$maker" bundle "$work/$kind" "$payloads/system.zip" "$page" 2>/dev/null | tail -n 1 >"$work/$kind/exe"; then
    # An earlier bench maker takes no page: its bundle gets the settings files of this build's, which
    # differ only by the page.
    echo "$kind: its install_flow_bench takes no completion page; its bundle gets this build's settings files"
    "$maker" bundle "$work/$kind" "$payloads/system.zip" 2>/dev/null | tail -n 1 >"$work/$kind/exe"
    for settings in Data TextData; do
      cp "$(dirname "$(dirname "$(cat "$work/build/exe")")")/Resources/$settings" \
         "$(dirname "$(dirname "$(cat "$work/$kind/exe")")")/Resources/$settings"
    done
  fi
done

python3 -u - "$work" "$disk" "$runs" "$payloads/system.zip" "$where" "$page" ${baseline:+baseline} <<'PY'
import os, shutil, statistics, subprocess, sys, threading, time
work, disk, runs, archive, where, page = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
kinds = ["build"] + sys.argv[7:]
def used():
    s = os.statvfs(disk)
    return (s.f_blocks - s.f_bfree) * s.f_frsize
apps = os.path.join(disk, "Applications")
shown, gone, peaks = ({k: [] for k in kinds} for _ in range(3))
earlier = new = 0

def watch(p, t0, out):
    # Beside the reading of the installer's output: the disk use and the earlier installation's
    # set-aside items, every 2 ms until the process has ended.
    peak, seen, cleared = used(), False, None
    while p.poll() is None:
        peak = max(peak, used())
        aside = any(n.startswith(".nxaside-") for n in os.listdir(apps))
        now = time.perf_counter() - t0
        if aside:
            seen, cleared = True, None
        elif seen and cleared is None:
            cleared = now
        time.sleep(0.002)
    out.update(peak=peak, cleared=cleared)

print(f"cores: {len(os.sched_getaffinity(0))}, {runs} rounds, installations on {where}")
for r in range(runs):
    for kind in (kinds if r % 2 == 0 else kinds[::-1]):
        shutil.rmtree(apps, ignore_errors=True)
        os.makedirs(apps)
        os.sync()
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
        t0 = time.perf_counter()
        p = subprocess.Popen([exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        watched = {}
        watcher = threading.Thread(target=watch, args=(p, t0, watched))
        watcher.start()
        lines, page_at = [], None
        for raw in p.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            lines.append(line)
            if page_at is None and line == f"open: {page}":
                page_at = time.perf_counter() - t0
        p.wait()
        ended = time.perf_counter() - t0
        watcher.join()
        text = "\n".join(lines)
        if p.returncode != 0 or "exit: 0" not in lines or not os.path.isdir(os.path.join(apps, "MyApp")):
            sys.exit(f"{kind}: the installer did not install:\n{text[-2000:]}")
        left = sorted(os.listdir(apps))
        if left != ["MyApp"]:
            sys.exit(f"{kind}: left beside the installation: {left}")
        new = used() - empty
        if page_at is not None:
            shown[kind].append(page_at)
        gone[kind].append(max(ended, watched["cleared"] or 0.0))
        peaks[kind].append(watched["peak"] - empty)

mib = lambda b: b / (1 << 20)
med = statistics.median
runs_of = lambda xs: ", ".join(f"{x:.2f}" for x in xs)
limit = earlier + new + os.path.getsize(archive)
print(f"earlier installation {mib(earlier):.0f} MiB, new {mib(new):.0f} MiB, archive {mib(os.path.getsize(archive)):.0f} MiB:"
      f" limit {mib(limit):.0f} MiB")
for kind in kinds:
    if len(shown[kind]) == len(gone[kind]):
        print(f"  {kind:9s} completion page {med(shown[kind]):6.2f} s (best {min(shown[kind]):.2f}, runs {runs_of(shown[kind])})")
    else:
        print(f"  {kind:9s} completion page not reported in {len(gone[kind]) - len(shown[kind])} of {len(gone[kind])} runs")
    print(f"  {'':9s} earlier gone    {med(gone[kind]):6.2f} s (best {min(gone[kind]):.2f}, runs {runs_of(gone[kind])}),"
          f" peak disk {mib(max(peaks[kind])):.0f} MiB ({max(peaks[kind]) / limit:.3f} of the limit, goal <= 1.000)")
if len(kinds) > 1:
    if all(len(shown[k]) == len(gone[k]) for k in kinds):
        print(f"  ratio build / baseline, completion page: {med(shown['build']) / med(shown['baseline']):.3f}   (goal <= 1.15)")
    else:
        print("  ratio build / baseline, completion page: not comparable (a build did not report its page)")
    print(f"  ratio build / baseline, earlier gone:    {med(gone['build']) / med(gone['baseline']):.3f}   (goal <= 1.10)")
PY
