#!/usr/bin/env bash
# The exFAT complete search end to end: `vtctl recover 0 --engines exfat`
# over a 1 GiB disk (MBR, one exFAT partition from 1 MiB, 4 KiB clusters,
# holding FILES files (20,000 by default) in 100 folders written through
# exfat-fuse; the rest of the disk random bytes), with only the exFAT
# searches registered, against `dd if=IMAGE of=/dev/null bs=4M
# iflag=direct`, in the same run. One warm-up round, then ROUNDS rounds
# (default 3) in alternating order; prints the minimum and median of the
# per-round ratio.
# No testdisk line: testdisk's search steps over the extent of a partition
# whose boot record it finds (it reads a fraction of the disk), and once
# every boot record is lost this search finds no files either, so the two
# never do the same work.
#
#   bash bench/exfat-search.sh [BUILD_DIR] [FILES] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init exfat-search "$build"
files=${2:-20000}
for need in mkfs.exfat mount.exfat-fuse sfdisk; do
  command -v "$need" >/dev/null || { echo "exfat-search: skipped (needs $need)"; exit 0; }
done

image=$bench_work/disk.img
bench_exfat_disk "$image" "$files"
bench_search_lists "$image" exfat "$files" exfat-search
bench_search_vs_dd "$image" exfat "exFAT complete search, 1 GiB disk, $files files" "${3:-3}"
