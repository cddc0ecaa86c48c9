#!/usr/bin/env bash
# Undoing a killed installation: the built installer replaces an earlier installation of the system
# payload (20,000 real files under one folder, bench/make_system_payload.py), whose payload has one
# more top-level item (a small "MyApp Readme.txt") placed after the folder, and is killed outright while
# placing (NERETHIX_KILL_AT_STEP=3: after the earlier folder is set aside and the new folder of
# 20,000 files placed, before the readme is placed), so that the undo must take the whole placed
# folder back; the disk is mounted again, and the installer is started again and quit at its first
# window, which it shows once it has undone the run. Not a test: for each build
# and file system it prints, every round after dropping the page cache and mounting the disk again
# (cold), the time from that start to its first window, the time to the first window of a start
# with nothing to settle (the difference is the undo), and the time to read the 20,000 files' bytes
# once (find -exec cat), with the best and the median of the rounds and their ratios. Each round
# checks that the start put back exactly the earlier installation and left no name of the run.
# Needs root (loop devices, mounts, drop_caches), a built tree, python3, bsdtar (libarchive-tools),
# mkfs.exfat and mount.exfat-fuse (exfatprogs, exfat-fuse), mkfs.ext4 (e2fsprogs).
#
#   bench/undo_bench.sh [build-folder] [runs]          (runs: 3)
#
# NX_BENCH_BASELINE=<another build folder> runs that build (an earlier version) in the same rounds,
# the two taking turns, and prints the ratios. NX_BENCH_PAYLOADS=<folder> keeps the payload there
# and reuses it. NX_BENCH_FS="exfat ext4" (default both): exFAT mounted through FUSE from a loop
# device, ext4 on a loop device, each mounted as the Applications folder (the journal stays on the
# system's disk); the image files go in NX_BENCH_LOOP_DIR (default /var/tmp, a real disk).
# NX_BENCH_KILL_AT=<n> kills at another step (1: the earlier folder set aside, 2: the new folder
# placed, 3: the readme placed; 2 leaves nothing placed, the undo only removes the staging folder).
# A placing takes the top-level items in the order the staging folder lists them: on ext4 that is
# the order of their names' hashes, so the image is made again until the folder comes first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
baseline=${NX_BENCH_BASELINE:-}
kinds_fs=${NX_BENCH_FS:-exfat ext4}
loop_dir=${NX_BENCH_LOOP_DIR:-/var/tmp}
[ "$(id -u)" = 0 ] || { echo "mounts disk images and drops the page cache: run as root" >&2; exit 1; }
case "$(stat -f -c %T "$loop_dir")" in
  tmpfs|ramfs) echo "NX_BENCH_LOOP_DIR=$loop_dir is in memory; name a folder on a disk" >&2; exit 1 ;;
esac
for tool in "$build/bench/install_flow_bench" ${baseline:+"$baseline/bench/install_flow_bench"} bsdtar python3 \
            mkfs.exfat mount.exfat-fuse mkfs.ext4 losetup mount umount; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nxundo-XXXXXX")
images=$(mktemp -d "$loop_dir/nxundo-XXXXXX")
cleanup() {
  for at in "$work"/root-*/Applications; do
    [ -d "$at" ] || continue
    mountpoint -q "$at" && { umount "$at" 2>/dev/null || umount -l "$at"; }
  done
  for dev in $(cat "$work"/loop-* 2>/dev/null); do losetup -d "$dev" 2>/dev/null || true; done
  rm -rf "$work" "$images"
}
trap cleanup EXIT
payloads=${NX_BENCH_PAYLOADS:-$work}
mkdir -p "$payloads"
[ -s "$payloads/system.zip" ] || python3 bench/make_system_payload.py "$payloads/system.zip" 20000 300
# The readme first: exFAT through FUSE lists a folder's items newest first. exFAT ignores case in
# names, so of two names in one folder that differ only in case (the system's files hold some) the
# later is renamed "<name> (2)", in the new installation and the earlier one alike: the same files
# and bytes, and a copy onto exFAT that does not fail on "File exists".
python3 - "$payloads/system.zip" "$work/undo.zip" "$work/earlier.zip" <<'ZIP'
import copy, sys, zipfile
names, folded, renamed = {}, set(), 0
def spelled(path):
    # path with each of its names as this payload spells it, folders keeping their renamed names.
    global renamed
    parent = ""
    for name in path.rstrip("/").split("/"):
        if (parent, name) not in names:
            new, n = name, 1
            while (parent, new.upper()) in folded:
                n += 1
                new = f"{name} ({n})"
            renamed += new != name
            folded.add((parent, new.upper()))
            names[parent, name] = new
        parent += "/" + names[parent, name]
    return parent[1:] + ("/" if path.endswith("/") else "")
with zipfile.ZipFile(sys.argv[1]) as source, \
     zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as out, \
     zipfile.ZipFile(sys.argv[3], "w", zipfile.ZIP_DEFLATED, compresslevel=6) as earlier:
    out.writestr("MyApp Readme.txt", "read me\n")
    for info in source.infolist():
        data = source.read(info)
        info.filename = spelled(info.filename)
        # Each archive records where the entry starts in it: a copy of the entry for each.
        out.writestr(copy.copy(info), data, zipfile.ZIP_DEFLATED, 6)
        earlier.writestr(copy.copy(info), data, zipfile.ZIP_DEFLATED, 6)
if renamed:
    print(f"{renamed} names that differ only in case from another in their folder renamed \"<name> (2)\"")
ZIP
mkdir -p "$work/earlier"
bsdtar -xf "$work/earlier.zip" -C "$work/earlier"
for kind in build ${baseline:+baseline}; do
  maker="$build/bench/install_flow_bench"
  [ "$kind" = baseline ] && maker="$baseline/bench/install_flow_bench"
  mkdir -p "$work/$kind"
  "$maker" bundle "$work/$kind" "$work/undo.zip" 2>/dev/null | tail -n 1 >"$work/$kind/exe"
done
for fs in $kinds_fs; do
  image="$images/$fs.img"
  truncate -s 2G "$image"
  dev=$(losetup -f --show "$image")
  echo "$dev" >"$work/loop-$fs"
  mkdir -p "$work/root-$fs/Applications"
  for try in 1 2 3 4 5 6 7 8 9 10; do
    case "$fs" in
      exfat) mkfs.exfat "$dev" >/dev/null; mount.exfat-fuse "$dev" "$work/root-$fs/Applications" >/dev/null ;;
      ext4) mkfs.ext4 -q -F -m 0 -E lazy_itable_init=0,lazy_journal_init=0 "$dev"; mount "$dev" "$work/root-$fs/Applications" ;;
      *) echo "NX_BENCH_FS: exfat or ext4, not $fs" >&2; exit 1 ;;
    esac
    probe="$work/root-$fs/Applications/probe"
    mkdir "$probe"
    : >"$probe/MyApp Readme.txt"
    mkdir "$probe/MyApp"
    first=$(python3 -c 'import os, sys; print(os.listdir(sys.argv[1])[0])' "$probe")
    rm -rf "$probe"
    umount "$work/root-$fs/Applications"
    [ "$first" = MyApp ] && break
    [ $try = 10 ] && { echo "$fs: the folder never listed first" >&2; exit 1; }
  done
done

python3 -u - "$work" "$runs" "$kinds_fs" "${NX_BENCH_KILL_AT:-}" "$loop_dir" ${baseline:+baseline} <<'PY'
import os, statistics, subprocess, sys, time
work, runs, filesystems, kill_at, loop_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4], sys.argv[5]
kinds = ["build"] + sys.argv[6:]

# The disk is mounted as the Applications folder: the user's private runs folder, where the journal
# goes, stays on the system's disk (on exFAT it could not be private).
def mount(fs):
    dev, at = open(f"{work}/loop-{fs}").read().strip(), f"{work}/root-{fs}/Applications"
    if fs == "exfat":
        subprocess.run(["mount.exfat-fuse", "-o", "nosuid,nodev", dev, at], check=True, stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["mount", "-o", "nosuid,nodev", dev, at], check=True)
    return at

def cold(fs):
    # The disk as after a replug and the page cache empty: what a start after a crash meets.
    subprocess.run(["umount", f"{work}/root-{fs}/Applications"], check=True)
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")
    mount(fs)

def tree(top):
    # Every item under top with its kind and size: what the undo must have put back.
    seen = {}
    for folder, folders, files in os.walk(top):
        for n in folders + files:
            p = os.path.join(folder, n)
            st = os.lstat(p)
            seen[os.path.relpath(p, top)] = (st.st_mode >> 12, 0 if os.path.isdir(p) else st.st_size)
    return seen

def env_of(kind, disk, extra):
    flow = os.path.join(work, kind)
    env = dict(os.environ, NERETHIX_UNATTENDED="1", NERETHIX_MACOS_VERSION="14.0", NERETHIX_ROOT=disk,
               HOME=os.path.join(flow, "home"), XDG_DESKTOP_DIR=os.path.join(flow, "home", "Desktop"),
               TMPDIR=os.path.join(flow, "tmp"), QT_QPA_PLATFORM="offscreen", **extra)
    os.makedirs(env["TMPDIR"], exist_ok=True)
    return env

def first_window(kind, disk):
    # Seconds from the start to its first window; the start is then quit (SIGTERM).
    exe = open(os.path.join(work, kind, "exe")).read().strip()
    t0 = time.perf_counter()
    p = subprocess.Popen([exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         env=env_of(kind, disk, {"NERETHIX_UNATTENDED_ANSWER": "0"}))
    lines = []
    for raw in p.stderr:
        line = raw.decode(errors="replace").rstrip("\n")
        lines.append(line)
        if line.startswith("window: TolvStubWindow"):
            took = time.perf_counter() - t0
            p.terminate()
            p.communicate(timeout=120)
            return took
    p.wait()
    sys.exit(f"{kind}: no first window:\n" + "\n".join(lines[-30:]))

files = sum(1 for _, _, fs in os.walk(os.path.join(work, "earlier")) for _ in fs)
step = int(kill_at) if kill_at else 3
settle, plain, read = ({(fs, k): [] for fs in filesystems for k in kinds} for _ in range(3))
print(f"cores: {len(os.sched_getaffinity(0))}, load {open('/proc/loadavg').read().split()[:3]}; {files} files; "
      f"killed at step {step}; {runs} rounds, cold (mounted again, page cache dropped); images in {loop_dir}")
for fs in filesystems:
    apps = mount(fs)
    disk = os.path.dirname(apps)
    for r in range(runs):
        for kind in (kinds if r % 2 == 0 else kinds[::-1]):
            # The two builds share the folder: each round starts with no runs folder (journals, locks).
            subprocess.run(["rm", "-rf", os.path.join(disk, "tmp")], check=True)
            # Emptied, not removed: it is the mount point.
            subprocess.run(["find", apps, "-mindepth", "1", "-maxdepth", "1", "-exec", "rm", "-rf", "{}", "+"], check=True)
            # exFAT keeps no owners or modes: only the times are kept.
            subprocess.run(["cp", "-R", "--preserve=timestamps", os.path.join(work, "earlier", "MyApp"), apps], check=True)
            os.sync()
            earlier = tree(apps)
            exe = open(os.path.join(work, kind, "exe")).read().strip()
            k = subprocess.run([exe], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=1800,
                               env=env_of(kind, disk, {"NERETHIX_KILL_AT_STEP": str(step)}))
            if k.returncode != -9:
                sys.exit(f"{fs} {kind}: the run was not killed at step {step} (exit {k.returncode}):\n"
                         + k.stderr.decode(errors="replace")[-2000:])
            left = os.listdir(apps)
            if not any(n.startswith(".nxstage") for n in left) or not any(n.startswith(".nxaside") for n in left):
                sys.exit(f"{fs} {kind}: no staging folder or earlier folder set aside after the kill: {left}")
            if step == 3 and (not os.path.isdir(os.path.join(apps, "MyApp")) or "MyApp Readme.txt" in left):
                sys.exit(f"{fs} {kind}: killed at step 3 but the new folder is not the only item placed: {left}")
            cold(fs)
            settle[fs, kind].append(first_window(kind, disk))
            after = tree(apps)
            hidden = [p for p in after if os.path.basename(p).startswith(".nx")]
            if after != earlier or hidden:
                sys.exit(f"{fs} {kind}: the start did not put back the earlier installation "
                         f"({len(set(after) ^ set(earlier))} items differ, {len(hidden)} hidden, e.g. {sorted(set(after) ^ set(earlier))[:3] or hidden[:3]})")
            cold(fs)
            plain[fs, kind].append(first_window(kind, disk))
            cold(fs)
            t0 = time.perf_counter()
            subprocess.run(f"find '{apps}/MyApp' -type f -exec cat {{}} + > /dev/null", shell=True, check=True)
            read[fs, kind].append(time.perf_counter() - t0)
            print(f"  {fs:5s} {kind:8s} round {r + 1}: settling start {settle[fs, kind][-1]:6.2f} s, "
                  f"start with nothing to settle {plain[fs, kind][-1]:5.2f} s, reading the files {read[fs, kind][-1]:5.2f} s"
                  f"   (load {open('/proc/loadavg').read().split()[0]})")
    subprocess.run(["umount", apps], check=True)

med = statistics.median
print(f"after: load {open('/proc/loadavg').read().split()[:3]}")
for fs in filesystems:
    for kind in kinds:
        s, p, rd = settle[fs, kind], plain[fs, kind], read[fs, kind]
        undo = [a - b for a, b in zip(s, p)]
        print(f"{fs:5s} {kind:8s} settling start best {min(s):.2f} median {med(s):.2f};"
              f" nothing to settle best {min(p):.2f} median {med(p):.2f};"
              f" undo (difference) best {min(undo):.2f} median {med(undo):.2f};"
              f" reading best {min(rd):.2f} median {med(rd):.2f}")
        print(f"{'':15s} undo / reading: best {min(undo) / min(rd):.2f}, median {med(undo) / med(rd):.2f};"
              f" whole settling start / reading: best {min(s) / min(rd):.2f}, median {med(s) / med(rd):.2f}")
    if len(kinds) > 1:
        ub = [a - b for a, b in zip(settle[fs, 'build'], plain[fs, 'build'])]
        ua = [a - b for a, b in zip(settle[fs, 'baseline'], plain[fs, 'baseline'])]
        print(f"{fs:5s} ratio build / baseline: undo best {min(ub) / min(ua):.2f}, median {med(ub) / med(ua):.2f};"
              f" settling start best {min(settle[fs, 'build']) / min(settle[fs, 'baseline']):.2f},"
              f" median {med(settle[fs, 'build']) / med(settle[fs, 'baseline']):.2f}")
PY
