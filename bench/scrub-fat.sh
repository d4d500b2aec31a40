#!/usr/bin/env bash
# `vtctl scrub` of FAT volumes holding 20,000 files in 200 folders, every
# other one deleted (made with mkfs.fat and mtools), end to end, against
# `mdir -/` listing every folder of a copy of the same image. Each side works
# on fresh copies behind loop devices of their own with direct I/O: a round
# of a side is VOLUMES such volumes (default 36) one after another, and its
# time is the sum of the commands' times. mdir lists one volume in 60-100 ms,
# so it takes some 36 of them for its round to last seconds. One
# warm-up round, then ROUNDS rounds (default 3) in alternating order; prints
# the minimum and median of the per-round ratio (ours / mdir), one line per
# layout: a 512 MiB FAT32 of 4 KiB clusters, a 600 MB one, a FAT32 whose
# data area starts off a 4 KiB boundary (33 reserved sectors, 512-byte
# clusters: no table or folder read is page-aligned) and a FAT16 with its
# fixed root folder. LAYOUTS picks some of them by name (512M, 600M,
# unaligned, fat16). Needs root.
#
# The goal is 2.5 x mdir on cached devices, 3.0 with direct I/O: the scrub
# writes and flushes every block it changes, where mdir only reads, so on a
# machine whose writes and closing flush take longer than mdir's whole run
# no scrub could meet mdir's own time twice over.
#
#   bash bench/scrub-fat.sh [BUILD_DIR] [FOLDERS] [FILES_PER_FOLDER] [ROUNDS] [VOLUMES] [LAYOUTS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
bench_init scrub-fat "$(cd "${1:-build}" && pwd)"
folders=${2:-200}
per=${3:-100}
export MTOOLS_SKIP_CHECK=1

# The files are made in a folder tree first and copied in with one mcopy,
# into each layout's image.
tree=$bench_work/tree
for ((d = 0; d < folders; d++)); do
  mkdir -p "$tree/folder_$d"
  for ((i = 0; i < per; i++)); do
    printf 'file %d of folder %d\n' "$i" "$d" >"$tree/folder_$d/deleted_or_kept_name_$i.txt"
  done
done

# make_layout NAME IMAGE: the volume of layout NAME, filled, every other
# file deleted.
make_layout() {
  local image=$2 d i names
  rm -f "$image"
  case $1 in
    512M) truncate -s 512M "$image" && mkfs.fat -F 32 -n FATBENCH "$image" >/dev/null ;;
    600M) truncate -s 600M "$image" && mkfs.fat -F 32 -n FATBENCH "$image" >/dev/null ;;
    unaligned) truncate -s 512M "$image" && mkfs.fat -F 32 -R 33 -s 1 -n FATBENCH "$image" >/dev/null ;;
    fat16) truncate -s 512M "$image" && mkfs.fat -F 16 -n FATBENCH "$image" >/dev/null ;;
    *) echo "scrub-fat: no layout $1" >&2; exit 1 ;;
  esac
  mcopy -s -i "$image" "$tree"/* ::/
  for ((d = 0; d < folders; d++)); do
    names=()
    for ((i = 0; i < per; i += 2)); do names+=("::/folder_$d/deleted_or_kept_name_$i.txt"); done
    mdel -i "$image" "${names[@]}"
  done
}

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

image=$bench_work/fat.img
for layout in ${6:-512M 600M unaligned fat16}; do
  make_layout "$layout" "$image"
  bench_rounds 1 "${4:-3}" ours mdir
  bench_report "scrub FAT ($layout: $volumes volumes of $((folders * per)) files in $folders folders, half deleted, $devices) vs mdir -/" \
    "$goal" "${bench_times[ours]}" "${bench_times[mdir]}"
done
rm -rf "$tree"
