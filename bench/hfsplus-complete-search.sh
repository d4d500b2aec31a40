#!/usr/bin/env bash
# The HFS+ complete search, end to end: `vtctl recover 0 --engines hfsplus`
# (only that search registered) over a 1 GiB disk of real bytes holding, at
# sector 2048 under an MBR entry, a journaled HFS+ volume made by hfsgen
# with FILES files (20,000 by default) in 100 folders, against
# `dd if=IMAGE of=/dev/null bs=4M iflag=direct` (the read floor), in the
# same rounds: one warm-up round, then ROUNDS (default 3); prints the ratio.
# No testdisk line: testdisk's search steps over the extent of a partition
# whose boot record it finds (it reads a fraction of the disk), and once
# every boot record is lost this search finds no files either, so the two
# never do the same work.
#
#   bash bench/hfsplus-complete-search.sh [BUILD_DIR] [FILES] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init hfsplus-complete-search "$build"
files=${2:-20000}
vtctl=$build/bin/vtctl
gen=$build/bin/hfsgen
for need in "$vtctl" "$gen" sfdisk; do
  command -v "$need" >/dev/null || { echo "hfsplus-complete-search: skipped (needs $need)"; exit 0; }
done

volume=$bench_work/hfs.img
manifest=$bench_work/manifest
bench_hfs_manifest "$files" 256M 4096 4M >"$manifest"
"$gen" -o "$volume" -m "$manifest"
image=$bench_work/disk.img
# Real bytes, not holes: a sparse image would read faster than a disk.
head -c 1G /dev/urandom >"$image"
printf 'label: dos\nstart=2048, size=524288, type=af\n' | sfdisk -q "$image"
dd if="$volume" of="$image" bs=1M seek=1 conv=notrunc status=none
rm -f "$volume" "$manifest"
sync "$image"
bench_search_lists "$image" hfsplus "$files" hfsplus-complete-search
bench_search_vs_dd "$image" hfsplus "HFS+ complete search, 1 GiB disk, $files files" "${3:-3}"
