#!/usr/bin/env bash
# The Ext2 complete search, end to end: `vtctl recover 0 --engines ext2`
# (only that search registered) over a 1 GiB disk of real bytes holding, at
# sector 2048, an ext4 file system (Debian's defaults) with FILES files
# (50,000 by default) in 100 folders, against `dd if=IMAGE of=/dev/null
# bs=4M iflag=direct` (the read floor), in the same run. Before each side
# the image's cached pages are dropped. One warm-up round, then ROUNDS
# rounds (default 3) in alternating order; prints the minimum and median of
# the per-round ratio.
# No testdisk line: testdisk's search steps over the extent of a partition
# whose superblock it finds (it reads a fraction of the disk), and once
# every superblock is lost this search finds no files either, so the two
# never do the same work.
#
#   bash bench/ext2-complete-search.sh [BUILD_DIR] [FILES] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init ext2-complete-search "$build"
files=${2:-50000}
vtctl=$build/bin/vtctl
for need in "$vtctl" mke2fs; do
  command -v "$need" >/dev/null || { echo "ext2-complete-search: skipped (needs $need)"; exit 0; }
done

src=$bench_work/src
fs=$bench_work/ext4.img
image=$bench_work/disk.img
bench_many_files "$src" "$files"
truncate -s 512M "$fs"
mke2fs -q -F -t ext4 -T default -N $((files + 4096)) -d "$src" "$fs"
rm -rf "$src"
# Real bytes, not holes: a sparse image would read faster than a disk.
head -c 1G /dev/urandom >"$image"
dd if="$fs" of="$image" bs=1M seek=1 conv=notrunc status=none
rm -f "$fs"
sync "$image"
bench_search_lists "$image" ext2 "$files" ext2-complete-search
bench_search_vs_dd "$image" ext2 "complete search 1 GiB, ext4 with $files files" "${3:-3}"
