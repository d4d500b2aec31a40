# Shared by the bench scripts (sourced, not run): a work folder of the run,
# loop devices with direct I/O over image files, timing, and the per-round
# ratio's minimum and median.
#
# The work folder is $VANTOREL_BENCH_TMP when scripts/run-benchmarks made
# one, else a temporary folder of the script's own; either is removed at
# the end. Loop devices go through the build's vtloop tool, the tests' own
# loop helper: attached with their partition nodes settled, and detached at
# exit only when this script attached them, and only while they are still
# over its image.

bench_loops=()
declare -A bench_loop_images
bench_mounts=()
bench_cached=()
bench_own_tmp=""

bench_cleanup() {
  local m l
  for m in "${bench_mounts[@]}"; do
    for _ in $(seq 50); do umount "$m" 2>/dev/null && break; mountpoint -q "$m" || break; sleep 0.1; done
  done
  for l in "${bench_loops[@]}"; do
    "$vtloop" detach "$l" "${bench_loop_images[$l]}" || true
  done
  if [ -n "$bench_own_tmp" ]; then rm -rf "$bench_own_tmp"; fi
  if [ -n "${bench_work:-}" ]; then rm -rf "$bench_work"; fi
}

# bench_init NAME BUILD_DIR: needs root, BUILD_DIR/bin/vtctl (in $vtctl)
# and BUILD_DIR/bin/vtloop (in $vtloop); sets bench_work (a fresh folder)
# and the exit trap.
bench_init() {
  local name=$1 parent
  vtctl=$2/bin/vtctl
  vtloop=$2/bin/vtloop
  if [ "$(id -u)" != 0 ]; then
    echo "$name: skipped (needs root for loop devices)"
    exit 0
  fi
  [ -x "$vtctl" ] || { echo "$name: skipped (no $vtctl)"; exit 0; }
  [ -x "$vtloop" ] || { echo "$name: skipped (no $vtloop)"; exit 0; }
  if [ -n "${VANTOREL_BENCH_TMP:-}" ] && [ -d "$VANTOREL_BENCH_TMP" ]; then
    parent=$VANTOREL_BENCH_TMP
  else
    bench_own_tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-bench.XXXXXX")
    parent=$bench_own_tmp
  fi
  bench_work=$(mktemp -d "$parent/$name.XXXXXX")
  trap bench_cleanup EXIT
}

# bench_attach IMAGE [-P] [--cached] [VTLOOP OPTIONS...]: a loop device with
# direct I/O over IMAGE, in $bench_loop (not to be called in a subshell: the
# exit trap must know it). The image's dirty pages are written first, so
# that no side pays for them. With -P its partitions get nodes too
# ($bench_loop"p1"...), there once this returns; --cached: without direct
# I/O (a device only written while a fixture is made); further options
# (--offset, --size-limit) go to `vtloop attach`.
bench_attach() {
  local image=$1 direct=--direct-io options=() a
  shift
  for a in "$@"; do
    case $a in
      -P) options+=(--partitions) ;;
      --cached) direct= ;;
      *) options+=("$a") ;;
    esac
  done
  sync "$image"
  bench_loop=$("$vtloop" attach ${direct:+"$direct"} "${options[@]}" "$image") || {
    echo "bench: no loop device over $image" >&2
    exit 1
  }
  bench_loops+=("$bench_loop")
  bench_loop_images[$bench_loop]=$image
}

# bench_detach LOOP: detaches a loop device bench_attach made.
bench_detach() {
  local loop=$1 i
  "$vtloop" detach "$loop" "${bench_loop_images[$loop]}" || { echo "bench: $loop stays attached" >&2; exit 1; }
  for i in "${!bench_loops[@]}"; do
    [ "${bench_loops[$i]}" = "$loop" ] && unset 'bench_loops[i]'
  done
  bench_loops=("${bench_loops[@]}")
  unset 'bench_loop_images[$loop]'
}

# bench_keep_cached FILE...: files a side reads as its source (dd's input,
# say): in the page cache at the start of every side.
bench_keep_cached() {
  bench_cached+=("$@")
}

# bench_settle: the state every side starts from, whatever the side before
# it left (write-back pending, a volume's metadata cached or, after a
# remount, not): everything written is on disk; the caches of the loop
# devices, of their partitions and of the images behind them are dropped,
# and so are the kernel's cached inodes and folder entries. The programs
# stay cached, and the files bench_keep_cached names are read back in.
bench_settle() {
  local l p f
  sync
  for l in "${bench_loops[@]}"; do
    for p in "$l" "$l"p*; do [ -b "$p" ] && blockdev --flushbufs "$p" 2>/dev/null || true; done
    dd if="${bench_loop_images[$l]}" iflag=nocache count=0 status=none 2>/dev/null || true
  done
  echo 2 >/proc/sys/vm/drop_caches 2>/dev/null || true
  for f in "${bench_cached[@]}"; do cat "$f" >/dev/null; done
}

bench_now() { date +%s.%N; }

# bench_time CMD...: runs CMD (output dropped) and prints its seconds; a
# failing command fails the bench.
bench_time() {
  local t0 t1
  t0=$(bench_now)
  if ! "$@" >"$bench_work/last.log" 2>&1; then
    echo "bench: failed: $*" >&2
    cat "$bench_work/last.log" >&2
    exit 1
  fi
  t1=$(bench_now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# bench_report LABEL GOAL OURS_TIMES PEER_TIMES: one line with both sides'
# median times and the minimum and median of the per-round ratio (GOAL "-":
# a ratio reported without a goal).
bench_report() {
  local label=$1 goal=$2 ours=$3 peer=$4
  awk -v label="$label" -v goal="$goal" -v ours="$ours" -v peer="$peer" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    BEGIN {
      n = split(ours, o, " "); split(peer, p, " ")
      for (i = 1; i <= n; i++) { r[i] = o[i] / p[i]; oo[i] = o[i]; pp[i] = p[i] }
      mo = median(oo, n); mp = median(pp, n); mr = median(r, n)
      min = r[1]; for (i = 2; i <= n; i++) if (r[i] < min) min = r[i]
      printf "%s: ours %.3f s, peer %.3f s (medians of %d rounds); ratio ours/peer min %.2f, median %.2f%s\n",
             label, mo, mp, n, min, mr, goal == "-" ? "" : " (goal <= " goal ")"
    }'
}

# bench_letter VTCTL NODE: the letter vtctl gives the volume on NODE.
bench_letter() {
  VANTOREL_DISKS=$2 "$1" letters | awk -v p="$2" 'index($0, p) { print substr($0, 1, 1); exit }'
}

# bench_rounds WARMUP ROUNDS KIND...: WARMUP uncounted rounds, then ROUNDS
# counted ones; each runs `bench_side KIND` (the script's, which sets
# $side_time) for every kind, in turn forwards and backwards, so that no
# side always runs first, and each side after bench_settle, so that none
# pays for what the one before it left (write-back, a full page cache). The
# counted times land in bench_times[KIND] (emptied first; space-separated,
# round by round); with VANTOREL_BENCH_VERBOSE set, every side's time goes
# to stderr too.
declare -A bench_times
bench_rounds() {
  local warmup=$1 rounds=$2 round kind order
  shift 2
  # A kind timed in an earlier comparison starts afresh.
  for kind in "$@"; do bench_times[$kind]=""; done
  for ((round = 1; round <= warmup + rounds; round++)); do
    order=("$@")
    if [ $((round % 2)) = 0 ]; then
      order=()
      for kind in "$@"; do order=("$kind" "${order[@]}"); done
    fi
    for kind in "${order[@]}"; do
      bench_settle
      bench_side "$kind"
      [ "$round" -le "$warmup" ] || bench_times[$kind]+=" $side_time"
      [ -z "${VANTOREL_BENCH_VERBOSE:-}" ] || echo "bench: round $round: $kind $side_time s" >&2
    done
  done
}

# bench_fresh_copy IMAGE NAME: a fresh copy of IMAGE behind a loop device of
# its own ($bench_loop); bench_drop_copy NAME lets it go.
bench_fresh_copy() {
  cp --sparse=always "$1" "$bench_work/$2.img"
  bench_attach "$bench_work/$2.img"
}
bench_drop_copy() {
  bench_detach "$bench_loop"
  rm -f "$bench_work/$1.img"
}

# bench_time_scrub NODE: the seconds `vtctl scrub` of the volume on NODE takes.
bench_time_scrub() {
  local letter
  letter=$(bench_letter "$vtctl" "$1")
  [ -n "$letter" ] || { echo "bench: no letter for $1" >&2; exit 1; }
  VANTOREL_DISKS=$1 bench_time "$vtctl" scrub "$letter"
}

# bench_fat_fill IMAGE FILES: FILES small files in folders of 200 ("folder
# D/bench file F.txt"), a tenth of each folder deleted, written by mtools
# into the FAT volume IMAGE (which may be "disk.img@@OFFSET").
bench_fat_fill() {
  local image=$1 files=$2 src=$bench_work/src per=200 d f
  export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0
  # mtools slows down with the size of the folder it writes into: 200 a folder.
  for ((d = 0; d < files / per; d++)); do
    rm -rf "$src"
    mkdir -p "$src"
    for ((f = 0; f < per; f++)); do echo "file $d $f" >"$src/bench file $f.txt"; done
    mmd -i "$image" "::/folder $d"
    mcopy -i "$image" "$src"/* "::/folder $d/"
    local gone=()
    for ((f = 0; f < per; f += 10)); do gone+=("::/folder $d/bench file $f.txt"); done
    mdel -i "$image" "${gone[@]}"
  done
  rm -rf "$src"
}

# bench_many_files DIR FILES: FILES small text files spread over 100
# folders below DIR (made), for the file-system searches' benchmarks.
bench_many_files() {
  local dir=$1 files=$2 d i
  mkdir -p "$dir"
  for ((d = 0; d < 100; d++)); do mkdir "$dir/dir$d"; done
  for ((i = 0; i < files; i++)); do printf 'file %d\n' "$i" >"$dir/dir$((i % 100))/file-$i.txt"; done
}

# bench_hfs_manifest FILES SIZE BLOCKSIZE JOURNAL: an hfsgen manifest on
# standard output: a volume "Bench" of SIZE with FILES small text files in
# 100 folders and 20 files deleted since the journal's transactions.
bench_hfs_manifest() {
  local files=$1 d i
  echo "name Bench"
  echo "size $2"
  echo "blocksize $3"
  echo "journal $4"
  for ((d = 0; d < 100; d++)); do echo "folder /dir$d"; done
  for ((i = 0; i < files; i++)); do echo "text /dir$((i % 100))/file-$i.txt file $i"; done
  for ((i = 0; i < 20; i++)); do echo "deleted-text /dir$i/gone-$i.txt gone $i"; done
}

# bench_search_lists IMAGE ENGINES FILES NAME: `vtctl recover 0 --engines
# ENGINES` over IMAGE lists at least FILES nodes, or the benchmark NAME
# ends with an error.
bench_search_lists() {
  local listed
  listed=$(VANTOREL_DISKS=$1 VANTOREL_PROGRAM_DIR=$bench_work "$vtctl" recover 0 --engines "$2" 2>/dev/null |
    grep -c '^node' || true)
  echo "$4: $listed nodes listed"
  [ "$listed" -ge "$3" ] || { echo "$4: $listed nodes for $3 files" >&2; exit 1; }
}

# bench_search_vs_dd IMAGE ENGINES LABEL ROUNDS: the complete search `vtctl
# recover 0 --engines ENGINES` over the disk IMAGE (real bytes, not holes)
# against `dd if=IMAGE of=/dev/null bs=4M iflag=direct` (the read floor any
# search pays), in the same rounds: one warm-up round, then ROUNDS; prints
# the ratio (goal 2). Skips when the work folder takes no direct I/O.
bench_search_vs_dd() {
  local image=$1 engines=$2 label=$3 rounds=$4
  if ! dd if="$image" of=/dev/null bs=4M count=1 iflag=direct status=none 2>/dev/null; then
    echo "$label: skipped (the work folder takes no direct I/O)"
    return 0
  fi
  local program=$bench_work/program
  mkdir -p "$program"
  bench_side() {
    # The image's cached pages go: a side that reads through the page cache
    # must not find the disk there.
    dd if="$image" iflag=nocache count=0 status=none
    case $1 in
      ours)
        side_time=$(VANTOREL_DISKS=$image VANTOREL_PROGRAM_DIR=$program bench_time "$vtctl" recover 0 --engines "$engines") ;;
      dd) side_time=$(bench_time dd if="$image" of=/dev/null bs=4M iflag=direct status=none) ;;
    esac
  }
  bench_rounds 1 "$rounds" ours dd
  bench_report "$label, vs dd iflag=direct" 2.0 "${bench_times[ours]}" "${bench_times[dd]}"
}

# bench_tree_seconds: the seconds the last run's log (a `vtctl --log-stderr
# recover` timed by bench_time) gives the file trees of the partitions it
# found; fails the bench when the log has no such line.
bench_tree_seconds() {
  local seconds
  seconds=$(awk '/complete recovery: trees of [1-9][0-9]* partitions built after/ {
                   for (i = 1; i < NF; i++) if ($i == "after") { printf "%.4f\n", $(i + 1) / 1000; exit } }' \
              "$bench_work/last.log")
  [ -n "$seconds" ] || { echo "bench: no tree-build time in the run log" >&2; exit 1; }
  echo "$seconds"
}

# bench_search_vs_testdisk_deep IMAGE ENGINES LABEL ROUNDS FILES: the
# complete search against testdisk's deeper search (`testdisk /log /cmd
# IMAGE partition_i386,analyze,search,search`) of the same disk, which the
# caller has made lose its partition table and every boot record of its
# file system. Only then does testdisk read every sector: where it finds a
# boot record it steps over the partition's extent, and a search that reads
# a fraction of the disk is no peer of ours, which reads all of it. The
# line is printed only when both sides did the work: testdisk's log says it
# found no partition, and ours still lists FILES nodes; otherwise a line
# says why nothing was compared. Ours is timed without the phase testdisk
# has no part of: the file trees of the partitions found, which the run log
# times on its own (and the tree-build line compares with fls); the rest of
# the run, the listing of every file included, stays in.
bench_search_vs_testdisk_deep() {
  local image=$1 engines=$2 label=$3 rounds=$4 files=$5
  local program=$bench_work/program tdwork=$bench_work/testdisk listed
  mkdir -p "$program" "$tdwork"
  label="$label, vs testdisk deeper search"
  listed=$(VANTOREL_DISKS=$image VANTOREL_PROGRAM_DIR=$program "$vtctl" recover 0 --engines "$engines" 2>/dev/null |
    grep -c '^node' || true)
  if [ "$listed" -lt "$files" ]; then
    echo "$label: not compared (ours lists $listed nodes for $files files once the boot records are lost)"
    return 0
  fi
  rm -f "$tdwork/testdisk.log"
  (cd "$tdwork" && testdisk /log /cmd "$image" partition_i386,analyze,search,search >/dev/null 2>&1) || true
  if ! grep -q 'No partition found' "$tdwork/testdisk.log" 2>/dev/null; then
    echo "$label: not compared (testdisk found a partition, so it did not read every sector)"
    return 0
  fi
  bench_side() {
    # The image's cached pages go: a side that reads through the page cache
    # must not find the disk there.
    dd if="$image" iflag=nocache count=0 status=none
    case $1 in
      ours)
        local total tree
        total=$(VANTOREL_DISKS=$image VANTOREL_PROGRAM_DIR=$program bench_time "$vtctl" --log-stderr recover 0 \
          --engines "$engines")
        tree=$(bench_tree_seconds)
        side_time=$(awk -v a="$total" -v b="$tree" 'BEGIN { printf "%.4f\n", a - b }') ;;
      testdisk)
        side_time=$(cd "$tdwork" && bench_time testdisk /log /cmd "$image" partition_i386,analyze,search,search) ;;
    esac
  }
  bench_rounds 1 "$rounds" ours testdisk
  bench_report "$label" 1.0 "${bench_times[ours]}" "${bench_times[testdisk]}"
}

# bench_exfat_fill LOOP MOUNT FILES: mkfs.exfat (4 KiB clusters) on the loop
# device LOOP, then FILES small files in 100 folders written through
# exfat-fuse at MOUNT, which is unmounted again.
bench_exfat_fill() {
  local loop=$1 mnt=$2 files=$3 d i
  mkfs.exfat -c 4096 "$loop" >/dev/null
  mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1
  bench_mounts+=("$mnt")
  for ((d = 0; d < 100; d++)); do mkdir "$mnt/dir$d"; done
  for ((i = 0; i < files; i++)); do printf 'file %d\n' "$i" >"$mnt/dir$((i % 100))/file-$i.txt"; done
  fusermount -u "$mnt"
}

# bench_exfat_disk IMAGE FILES: a 1 GiB disk of random bytes (a sparse
# image would read faster than a disk) with an MBR and one exFAT partition
# from sector 2048 to the end, filled by bench_exfat_fill.
bench_exfat_disk() {
  local image=$1 files=$2 loop
  mkdir -p "$bench_work/mnt"
  head -c 1G /dev/urandom >"$image"
  printf 'label: dos\nstart=2048, size=1048576, type=7\n' | sfdisk -q "$image"
  # exfat-fuse run by root mounts block devices only: the partition is made
  # and filled on a loop device over its extent.
  bench_attach "$image" --cached --offset $((2048 * 512)) --size-limit $((1048576 * 512))
  loop=$bench_loop
  bench_exfat_fill "$loop" "$bench_work/mnt" "$files"
  bench_detach "$loop"
  sync "$image"
}
