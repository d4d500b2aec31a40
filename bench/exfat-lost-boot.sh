#!/usr/bin/env bash
# What inferring an exFAT volume's geometry costs: `vtctl recover 0
# --engines exfat` over a 1 GiB disk (MBR, one exFAT partition from 1 MiB,
# 4 KiB clusters, FILES files (20,000 by default) in 100 folders written
# through exfat-fuse; the rest random bytes) whose MBR and whole boot region
# (the partition's sectors 0 to 23) are zeroed, against the same disk intact,
# in the same run; both must list every file. Then the root-directory
# guesses on an 8 GiB sparse disk holding only a root directory's label,
# bitmap and up-case entries near its end, against one plain read of that
# disk (`dd bs=4M`, holes read as zeros). One warm-up round, then ROUNDS
# rounds (default 3) in alternating order; prints the minimum and median of
# the per-round ratios.
#
#   bash bench/exfat-lost-boot.sh [BUILD_DIR] [FILES] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init exfat-lost-boot "$build"
files=${2:-20000}
rounds=${3:-3}
for need in mkfs.exfat mount.exfat-fuse sfdisk; do
  command -v "$need" >/dev/null || { echo "exfat-lost-boot: skipped (needs $need)"; exit 0; }
done

intact=$bench_work/intact.img
lost=$bench_work/lost.img
program=$bench_work/program
mkdir -p "$program"
bench_exfat_disk "$intact" "$files"
cp "$intact" "$lost"
dd if=/dev/zero of="$lost" bs=512 count=1 conv=notrunc status=none
dd if=/dev/zero of="$lost" bs=512 seek=2048 count=24 conv=notrunc status=none
sync "$intact" "$lost"

recover() {  # recover IMAGE: vtctl's listing
  VANTOREL_DISKS=$1 VANTOREL_PROGRAM_DIR=$program "$vtctl" recover 0 --engines exfat 2>/dev/null
}
for image in "$intact" "$lost"; do
  listed=$(recover "$image" | grep -c '^node' || true)
  echo "exfat-lost-boot: $(basename "$image"): $listed nodes listed"
  [ "$listed" -ge "$files" ] || { echo "exfat-lost-boot: $listed nodes for $files files" >&2; exit 1; }
done
echo "exfat-lost-boot: lost.img: $(recover "$lost" | grep '^partition' | head -n 3 | tr '\t' ' ')"

# The root directory's first sector of the filled volume, its three
# volume entries alone, 2 MiB before the end of 8 GiB of holes.
sparse=$bench_work/sparse.img
le32() { od -An -tu4 -j "$2" -N 4 --endian=little "$1" | tr -d ' '; }
part=$((2048 * 512))
spc=$((1 << $(od -An -tu1 -j $((part + 109)) -N 1 "$intact" | tr -d ' ')))
root=$((2048 + $(le32 "$intact" $((part + 88))) + ($(le32 "$intact" $((part + 96))) - 2) * spc))
truncate -s 8G "$sparse"
dd if="$intact" of="$sparse" bs=32 skip=$((root * 16)) count=3 seek=$(((8 * 1024 - 2) * 1024 * 1024 / 32)) \
  conv=notrunc status=none
recover "$sparse" | grep -q '^cap	exFAT root-directory guesses' ||
  { echo "exfat-lost-boot: no cap noted on the sparse disk" >&2; exit 1; }

bench_side() {
  case $1 in
    intact) side_time=$(VANTOREL_DISKS=$intact VANTOREL_PROGRAM_DIR=$program bench_time "$vtctl" recover 0 --engines exfat) ;;
    lost) side_time=$(VANTOREL_DISKS=$lost VANTOREL_PROGRAM_DIR=$program bench_time "$vtctl" recover 0 --engines exfat) ;;
    sparse) side_time=$(VANTOREL_DISKS=$sparse VANTOREL_PROGRAM_DIR=$program bench_time "$vtctl" recover 0 --engines exfat) ;;
    read) side_time=$(bench_time dd if="$sparse" of=/dev/null bs=4M status=none) ;;
  esac
}
bench_rounds 1 "$rounds" intact lost sparse read
bench_report "exFAT without its boot region, 1 GiB disk, $files files, vs the same disk intact" 1.5 \
  "${bench_times[lost]}" "${bench_times[intact]}"
bench_report "exFAT root guesses on an 8 GiB sparse disk, vs one plain read of it" 1.5 \
  "${bench_times[sparse]}" "${bench_times[read]}"
