#!/usr/bin/env bash
# The NTFS complete search over a 1 GiB disk whose partition table is lost:
# one NTFS partition (from sector 2048) holding FILES files (100,000 by
# default) in 100 folders, its MBR zeroed. The disk holds bytes everywhere,
# as a disk does: random ones before the partition and zeros in its free
# space, written out (the holes of a sparse image read at memory speed, and
# a floor measured over them is no read of a disk at all). `vtctl recover
# DISK --engines ntfs` (the scan, the settlement and the tree of the
# partition) is timed in the same run against `dd if=IMG of=/dev/null bs=4M
# iflag=direct` (the floor any scan pays; goal at most 2). Then the tree
# build of the found partition alone (the time the run log gives it)
# against `fls -r -p -o 2048` of the same disk. Last, the boot sector and
# its backup are lost too, and the search for the partition (the run
# without its tree build, which testdisk has no part of) is timed against
# testdisk's deeper search of that disk
# (`partition_i386,analyze,search,search`): with no boot record to step
# over, testdisk reads every sector, as ours does, and ours still finds the
# partition by its file records. Each
# comparison: one warm-up round, then ROUNDS rounds (default 3) in
# alternating order; prints the minimum and median of the per-round ratio.
#
#   bash bench/ntfs-complete-search.sh [BUILD_DIR] [FILES] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init ntfs-complete-search "$build"
files=${2:-100000}
for need in "$vtctl" mkntfs ntfs-3g sfdisk testdisk fls; do
  command -v "$need" >/dev/null || { echo "ntfs-complete-search: skipped (needs $need)"; exit 0; }
done
[ -e /dev/fuse ] || { echo "ntfs-complete-search: skipped (needs /dev/fuse)"; exit 0; }

image=$bench_work/disk.img
volume=$bench_work/volume.img
mnt=$bench_work/mnt
truncate -s 1023M "$volume"
mkntfs -q -F -Q -c 4096 -L Bench "$volume" >/dev/null
mkdir -p "$mnt"
ntfs-3g "$volume" "$mnt"
bench_mounts+=("$mnt")
for ((d = 0; d < 100; d++)); do mkdir "$mnt/dir$d"; done
for ((i = 0; i < files; i++)); do printf 'file %d\n' "$i" >"$mnt/dir$((i % 100))/file-$i.txt"; done
umount "$mnt"
head -c 1G /dev/urandom >"$image"
printf 'label: dos\nstart=2048, type=7\n' | sfdisk -q "$image" >/dev/null
dd if="$volume" of="$image" bs=1M seek=1 conv=notrunc status=none
rm -f "$volume"
# The partition table is lost.
dd if=/dev/zero of="$image" bs=512 count=1 conv=notrunc status=none
sync "$image"

listed=$(VANTOREL_DISKS=$image "$vtctl" recover 0 --engines ntfs | awk -F'\t' '$1 == "node" && $2 == 1' | wc -l)
[ "$listed" -ge "$files" ] || { echo "ntfs-complete-search: $listed nodes for $files files" >&2; exit 1; }

bench_search_vs_dd "$image" ntfs "NTFS complete search, 1 GiB, $files files" "${3:-3}"

# The tree build alone: the run log's time of the phase after the scan.
bench_side() {
  case $1 in
    tree)
      VANTOREL_DISKS=$image bench_time "$vtctl" --log-stderr recover 0 --engines ntfs >/dev/null
      side_time=$(bench_tree_seconds) ;;
    fls) side_time=$(bench_time fls -r -p -o 2048 "$image") ;;
  esac
}
bench_rounds 1 "${3:-3}" tree fls
bench_report "NTFS tree build of the found partition, $files files, vs fls -r -p" - \
  "${bench_times[tree]}" "${bench_times[fls]}"

# The boot sector (at the partition's start) and its backup (the volume's
# last sector) are lost as well.
volume_sectors=$(( (1023 << 20) / 512 ))
for sector in 2048 $((2048 + volume_sectors - 1)); do
  dd if=/dev/zero of="$image" bs=512 seek="$sector" count=1 conv=notrunc status=none
done
sync "$image"
bench_search_vs_testdisk_deep "$image" ntfs "NTFS partition search, 1 GiB, $files files, boot sectors lost" "${3:-3}" \
  "$files"
