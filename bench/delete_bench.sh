#!/usr/bin/env bash
# Side-by-side timing of the installer's tree removal (ViewConst::DeleteFolderOrApp, the routine
# that removes an earlier installation) against rm -rf of the same tree. Not a test: it prints
# medians and ratios. Needs a built tree (target delete_bench) and tar.
#
#   bench/delete_bench.sh [build-folder] [runs]        (runs: 5 unless given)
#
# Trees of 10,000 and of 100,000 files, each in two kinds: generated (an application bundle of
# small resource files with framework links) and real (files copied from /usr/share and /usr/lib,
# under 64 KiB, as many as the system has up to that count), on the disk of $TMPDIR and in memory (/dev/shm,
# where the file system's own cost is least and the routine's overhead shows most). Every run
# deletes a fresh copy of the tree, made after the disk was synced; NX_BENCH_SYNC=1 also syncs the
# copy itself before the clock starts (the disk's write speed then decides both times). The two
# tools take turns, the one going first changing every round. Whole processes are timed; the
# driver's own in-process time is shown beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
bench="$build/bench/delete_bench"
for tool in "$bench" tar; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

places=("disk:$(mktemp -d "${TMPDIR:-/tmp}/nxdelete-XXXXXX")")
if [ -d /dev/shm ] && [ -w /dev/shm ]; then places+=("memory:$(mktemp -d /dev/shm/nxdelete-XXXXXX)"); fi
cleanup() { for p in "${places[@]}"; do rm -rf "${p#*:}"; done; }
trap cleanup EXIT

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR % 2) print a[(NR+1)/2]; else printf "%.0f\n", (a[NR/2]+a[NR/2+1])/2}'; }

# One timed deletion of a fresh copy of $1 by $2 ("rm" or "ours"); prints wall ms [inner ms].
timed() {
  local template=$1 tool=$2 victim="$work/victim" start end inner=""
  sync
  cp -a "$template" "$victim"
  [ "${NX_BENCH_SYNC:-0}" = 1 ] && sync
  start=$(now)
  if [ "$tool" = rm ]; then
    rm -rf "$victim"
  else
    inner=$("$bench" delete "$victim") || { echo "the installer's removal left items behind" >&2; exit 1; }
  fi
  end=$(now)
  [ ! -e "$victim" ] || { echo "$tool left $victim behind" >&2; exit 1; }
  echo "$(( (end - start) / 1000000 )) $inner"
}

make_real() {  # $1 folder, $2 files
  mkdir -p "$1"
  find /usr/share /usr/lib -xdev -type f -readable -size -64k 2>/dev/null | head -n "$2" |
    tar -cf - -T - 2>/dev/null | tar -xf - -C "$1" || true
}

printf '%-7s %-7s %-10s %8s %10s %10s %11s %7s\n' where tree kind files "rm -rf ms" "ours ms" "ours inner" ratio
for place in "${places[@]}"; do
where=${place%%:*} work=${place#*:}
for files in 10000 100000; do
  for kind in generated real; do
    template="$work/$kind-$files"
    if [ "$kind" = generated ]; then "$bench" generate "$template" "$files"; else make_real "$template" "$files"; fi
    count=$(find "$template" -type f | wc -l)
    rm_times=() our_times=() inner_times=()
    for ((round = 0; round < runs; round++)); do
      if ((round % 2)); then order="ours rm"; else order="rm ours"; fi
      for tool in $order; do
        read -r wall inner < <(timed "$template" "$tool")
        if [ "$tool" = rm ]; then rm_times+=("$wall"); else our_times+=("$wall"); inner_times+=("${inner%.*}"); fi
      done
    done
    rm_med=$(printf '%s\n' "${rm_times[@]}" | median)
    our_med=$(printf '%s\n' "${our_times[@]}" | median)
    inner_med=$(printf '%s\n' "${inner_times[@]}" | median)
    ratio=$(awk -v a="$our_med" -v b="$rm_med" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
    printf '%-7s %-7s %-10s %8s %10s %10s %11s %7s\n' "$where" "$files" "$kind" "$count" "$rm_med" "$our_med" "$inner_med" "${ratio}x"
    rm -rf "$template"
  done
done
done
echo "medians of $runs runs each; ratio = ours / rm -rf (goal: at most 2x)"
