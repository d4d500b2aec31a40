#!/usr/bin/env bash
# The RAW search end to end: `vtctl recover 0 --raw-only --extract-carved DIR`
# over a 2 GiB image against photorec with every file type
# (`photorec /log /d DIR/r /cmd DISK partition_none,fileopt,everything,enable,search`),
# in the same run, both reading the image through one loop device with
# direct I/O and both writing their files into the same file system. The
# image holds the samples of the carving corpus (tests/fixtures/make-carving-
# corpus.sh), all of them after each of 32 regions of zeros and of random
# bytes: random sectors make every key-less analyser look, and some 5,000
# files to write make the writing count as it does on a full disk. One warm-up round, then ROUNDS
# rounds (default 3) in alternating order; prints both throughputs in MB/s
# and the minimum and median of the per-round time ratio (ours / photorec);
# then one more run of each under GNU time gives both file counts and both
# peak memory sizes (maximum resident set) and their ratio (goal 1.5).
#
#   bash bench/carve-raw.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/bench-lib.sh"
build=$(cd "${1:-build}" && pwd)
bench_init carve-raw "$build"
for need in photorec convert exiftool cjpeg tiffcp mkfs.fat mcopy python3 /usr/bin/time; do
  command -v "$need" >/dev/null || { echo "carve-raw: skipped (needs $need)"; exit 0; }
done

corpus=$bench_work/corpus
bash "$here/../tests/fixtures/make-carving-corpus.sh" "$corpus" "$here/../tests/fixtures/carving-corpus.manifest" \
  >/dev/null
mapfile -t samples < <(awk '{ print $3 }' "$corpus/samples.list")

# 32 slices of 64 MiB: zeros and random bytes in turn, then every sample at
# the next 4 KiB boundary; zeros to 2 GiB.
image=$bench_work/disk.img
samples_bytes=0
for s in "${samples[@]}"; do samples_bytes=$((samples_bytes + ($(stat -c %s "$corpus/samples/$s") + 4095) / 4096 * 4096)); done
region=$(((64 << 20) - samples_bytes - 4096))
if ((region < (1 << 20))); then
  echo "carve-raw: skipped (the corpus no longer fits a 64 MiB slice)"
  exit 0
fi
: >"$image"
for ((r = 0; r < 32; r++)); do
  if ((r % 2)); then head -c "$region" /dev/urandom >>"$image"; else head -c "$region" /dev/zero >>"$image"; fi
  for s in "${samples[@]}"; do
    size=$(stat -c %s "$image")
    head -c $(((4096 - size % 4096) % 4096)) /dev/zero >>"$image"
    cat "$corpus/samples/$s" >>"$image"
  done
done
size=$(stat -c %s "$image")
head -c $(((1 << 31) - size)) /dev/zero >>"$image"
bytes=$(stat -c %s "$image")
rm -rf "$corpus"
bench_attach "$image"
disk=$bench_loop
if ! dd if="$disk" of=/dev/null bs=4M count=1 iflag=direct status=none 2>/dev/null; then
  echo "carve-raw: skipped (the loop device takes no direct I/O)"
  exit 0
fi
progdir=$bench_work/program
mkdir -p "$progdir"

# One run of a side; with `measure` set, under GNU time, its peak resident
# memory (KiB) left in $bench_work/rss-SIDE.
measure=()
bench_side() {
  local out=$bench_work/out-$1
  rm -rf "$out"
  mkdir -p "$out"
  case $1 in
    ours)
      side_time=$(VANTOREL_DISKS=$disk VANTOREL_PROGRAM_DIR=$progdir bench_time "${measure[@]}" \
        "$bench_work/rss-$1" "$vtctl" recover 0 --raw-only --extract-carved "$out") ;;
    photorec)
      side_time=$( (cd "$out" && bench_time "${measure[@]}" "$bench_work/rss-$1" photorec /log /d "$out/r" \
        /cmd "$disk" partition_none,fileopt,everything,enable,search)) ;;
  esac
  side_files=$(find "$out" -type f ! -name report.xml ! -name photorec.log | wc -l)
}

# The rounds run both sides bare: `bare` drops the file name in front.
bare() {
  shift
  "$@"
}
measure=(bare)
bench_rounds 1 "${2:-3}" ours photorec
measure=(/usr/bin/time -f %M -o)
declare -A rss
for side in ours photorec; do
  bench_side "$side"
  rss[$side]=$(tail -n 1 "$bench_work/rss-$side")
  echo "carve-raw: $side carved $side_files files, peak memory $((rss[$side] / 1024)) MiB"
done
awk -v a="${rss[ours]}" -v b="${rss[photorec]}" \
  'BEGIN { printf "carve-raw: peak memory ours / photorec %.2f (goal <= 1.5)\n", a / b }'
rm -rf "$bench_work/out-ours" "$bench_work/out-photorec"
for side in ours photorec; do
  awk -v side="$side" -v bytes="$bytes" -v times="${bench_times[$side]}" 'BEGIN {
    n = split(times, t, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && t[j - 1] > t[j]; j--) { x = t[j]; t[j] = t[j - 1]; t[j - 1] = x }
    m = n % 2 ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
    printf "carve-raw: %s %.1f MB/s (median of %d rounds, %.3f s for %.0f bytes)\n", side, bytes / m / 1e6, n, m, bytes
  }'
done
bench_report "RAW search of a 2 GiB image with the carving corpus, vs photorec with every file type" 1.0 \
  "${bench_times[ours]}" "${bench_times[photorec]}"
