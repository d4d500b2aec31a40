#!/usr/bin/env bash
# `vtctl scrub` of a FAT32 volume holding 20,000 files in 200 folders, half
# of them deleted (made with mkfs.fat and mtools), end to end, against
# `mdir -/` listing every folder of a copy of the same image. Each side works
# on fresh copies behind loop devices of their own with direct I/O: a round
# of a side is VOLUMES such volumes (default 36) one after another, and its
# time is the sum of the commands' times. mdir lists one volume in 60-100 ms,
# so it takes some 36 of them for its round to last seconds. One
# warm-up round, then ROUNDS rounds (default 3) in alternating order; prints
# the minimum and median of the per-round ratio (ours / mdir). Needs root.
#
# The goal is 2.5 x mdir on cached devices, 3.0 with direct I/O: the scrub
# writes and flushes every block it changes, where mdir only reads, so on a
# machine whose writes and closing flush take longer than mdir's whole run
# no scrub could meet mdir's own time twice over.
#
#   bash bench/scrub-fat.sh [BUILD_DIR] [FOLDERS] [FILES_PER_FOLDER] [ROUNDS] [VOLUMES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
bench_init scrub-fat "$(cd "${1:-build}" && pwd)"
folders=${2:-200}
per=${3:-100}
export MTOOLS_SKIP_CHECK=1

# The files are made in a folder tree first and copied in with one mcopy.
image=$bench_work/fat.img
tree=$bench_work/tree
for ((d = 0; d < folders; d++)); do
  mkdir -p "$tree/folder_$d"
  for ((i = 0; i < per; i++)); do
    printf 'file %d of folder %d\n' "$i" "$d" >"$tree/folder_$d/deleted_or_kept_name_$i.txt"
  done
done
truncate -s 512M "$image"
mkfs.fat -F 32 -n FATBENCH "$image" >/dev/null
mcopy -s -i "$image" "$tree"/* ::/
rm -rf "$tree"
for ((d = 0; d < folders; d++)); do
  names=()
  for ((i = 0; i < per; i += 2)); do names+=("::/folder_$d/deleted_or_kept_name_$i.txt"); done
  mdel -i "$image" "${names[@]}"
done

volumes=${5:-36}
# Direct I/O when the work folder takes it (vtloop falls back to the cache
# where it does not): the goal follows what the devices do.
goal=2.5 devices=cached
probe=$bench_work/probe.img
truncate -s 1M "$probe"
bench_attach "$probe"
[ "$(cat "/sys/block/${bench_loop#/dev/}/loop/dio" 2>/dev/null)" = 1 ] && goal=3.0 devices="direct I/O"
bench_detach "$bench_loop"
rm -f "$probe"

# The volumes of a round are all made before the first is timed.
bench_side() {
  local v loops=() t total=0
  for ((v = 0; v < volumes; v++)); do
    bench_fresh_copy "$image" "$1-$v"
    loops+=("$bench_loop")
  done
  for v in "${!loops[@]}"; do
    case $1 in
      ours) t=$(bench_time_scrub "${loops[$v]}") ;;
      mdir) t=$(bench_time sh -c 'mdir -/ -i "$1" :: >/dev/null' mdir "${loops[$v]}") ;;
    esac
    total=$(awk -v a="$total" -v b="$t" 'BEGIN { printf "%.4f", a + b }')
  done
  for v in "${!loops[@]}"; do
    bench_loop=${loops[$v]}
    bench_drop_copy "$1-$v"
  done
  side_time=$total
}

bench_rounds 1 "${4:-3}" ours mdir
bench_report "scrub FAT32 ($volumes volumes of $((folders * per)) files in $folders folders, half deleted, $devices) vs mdir -/" \
  "$goal" "${bench_times[ours]}" "${bench_times[mdir]}"
