#!/usr/bin/env bash
# The Ext2 listing of a volume the kernel filled: a 1 GiB image of real bytes
# (a sparse image would read faster than a disk; mke2fs is kept from
# discarding them, and its inode tables are zeroed) made ext4 with Debian's
# defaults (TYPE ext4; or ext2) and filled through a mount of a loop device
# with FILES small files (50,000 by default) in 8 top-level folders of 25
# folders each, which the kernel's allocator spreads
# over the block groups. Three sides in the same rounds, the image's cached
# pages dropped before each:
#  - the quick search's full node stream (build/bench/ext2_quick_search)
#    against sleuthkit's `fls -r -p` of the image (goal: at most 2 x fls);
#  - the complete search `vtctl recover 0 --engines ext2`, which reads the
#    whole disk, against `dd if=IMAGE of=/dev/null bs=4M iflag=direct` (the
#    read floor; goal 2, as the other complete searches).
# Both listings must name every file fls names. One warm-up round, then
# ROUNDS rounds (default 3) in alternating order; prints the minimum and
# median of the per-round ratios.
#
#   bash bench/ext2-spread-listing.sh [BUILD_DIR] [FILES] [ROUNDS] [TYPE]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init ext2-spread-listing "$build"
files=${2:-50000}
type=${4:-ext4}
tool=$build/bench/ext2_quick_search
for need in "$tool" mke2fs fls; do
  command -v "$need" >/dev/null || { echo "ext2-spread-listing: skipped (needs $need)"; exit 0; }
done

image=$bench_work/$type.img
mnt=$bench_work/mnt
mkdir -p "$mnt"
head -c 1G /dev/urandom >"$image"
# The inode tables are zeroed now, as the kernel's background pass zeroes
# them after the first mount: left to that pass, a table it had not reached
# yet holds random bytes, which fls's orphan scan reads as inodes (once it
# took minutes and gigabytes).
mke2fs -q -F -t "$type" -T default -E nodiscard,lazy_itable_init=0 "$image"
bench_attach "$image" --cached
mount "$bench_loop" "$mnt"
bench_mounts+=("$mnt")
for ((t = 0; t < 8; t++)); do
  for ((d = 0; d < 25; d++)); do mkdir -p "$mnt/top$t/dir$d"; done
done
for ((i = 0; i < files; i++)); do
  printf 'file %d\n' "$i" >"$mnt/top$((i % 8))/dir$((i / 8 % 25))/file-$i.txt"
done
umount "$mnt"
bench_detach "$bench_loop"
sync "$image"
if ! dd if="$image" of=/dev/null bs=4M count=1 iflag=direct status=none 2>/dev/null; then
  echo "ext2-spread-listing: skipped (the work folder takes no direct I/O)"
  exit 0
fi

program=$bench_work/program
mkdir -p "$program"
listed=$(fls -r -p "$image" | grep -c '^r/r' || true)
nodes=$(VANTOREL_DISKS=$image "$tool")
complete=$(VANTOREL_DISKS=$image VANTOREL_PROGRAM_DIR=$program "$vtctl" recover 0 --engines ext2 |
  awk -F'\t' '$1 == "node" && $3 == "f" && $4 == "live"' | wc -l)
echo "ext2-spread-listing: fls lists $listed files; the quick search gives $nodes nodes, the complete search lists $complete files"
[ "$listed" -ge "$files" ] || { echo "ext2-spread-listing: fls lists $listed of $files files" >&2; exit 1; }
[ "$complete" -ge "$listed" ] && [ "$nodes" -ge "$listed" ] || {
  echo "ext2-spread-listing: files are missing from the listings" >&2
  exit 1
}

bench_side() {
  dd if="$image" iflag=nocache count=0 status=none
  case $1 in
    quick) side_time=$(VANTOREL_DISKS=$image bench_time "$tool") ;;
    fls) side_time=$(bench_time fls -r -p "$image") ;;
    complete) side_time=$(VANTOREL_DISKS=$image VANTOREL_PROGRAM_DIR=$program bench_time "$vtctl" recover 0 --engines ext2) ;;
    dd) side_time=$(bench_time dd if="$image" of=/dev/null bs=4M iflag=direct status=none) ;;
  esac
}

bench_rounds 1 "${3:-3}" quick fls complete dd
bench_report "quick search of a kernel-filled 1 GiB $type with $files files, vs fls -r -p" 2.0 \
  "${bench_times[quick]}" "${bench_times[fls]}"
bench_report "complete search of the same 1 GiB disk, vs dd iflag=direct" 2.0 \
  "${bench_times[complete]}" "${bench_times[dd]}"
