#!/usr/bin/env bash
# Builds korrin in Release with the benchmarks, writes the input files of the
# memory and speed goals to a fresh scratch folder (the largest hostile inputs
# go through a named pipe from their generator instead), and prints each
# goal's figures, all measured in this one run, next to its target; the last
# three are korrin-check's: its cost over korrin's scan, its scaling with -j,
# and its decode against ffmpeg's and its scaling.
# Usage: bench/run.sh [BUILD_FOLDER]   (default: build-bench in the source tree)
# Set KORRIN_BENCH_DETAILS=0 to skip the full benchmark tables at the end.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source_dir/build-bench}

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORRIN_BENCH=ON -DKORRIN_TESTS=OFF >/dev/null
ninja -C "$build" korrin korrin-check korrin-fix korrin_bench_checksum korrin_bench_page_sync make_test_files \
  korrin_measure >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
echo "Writing the input files to $scratch ..."
"$build/bench/make_test_files" "$scratch"
printf '#include <stdio.h>\nint main(void) { puts("hello, world"); return 0; }\n' \
  >"$scratch/hello.c"
cc -O2 -o "$scratch/hello" "$scratch/hello.c"

korrin=$build/korrin
measure=$build/bench/korrin_measure

# field NAME LINE: the value of NAME=... in a line of korrin_measure output.
field() { printf '%s\n' "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
# verdict VALUE LIMIT: "met" when VALUE <= LIMIT.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? "met" : "NOT MET" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo
echo "1. Peak memory on hostile input (measured from outside with wait4; target < 16 MB = 15.3 MiB)"
# peak_of LABEL FILE: one run of korrin on FILE (a file, or a named pipe fed
# by a generator), its time and peak memory.
peak_of() {
  local line peak
  line=$("$measure" 1 /dev/null "$korrin" "$2")
  peak=$(field a_peak_kib "$line")
  printf '   %s: %ss, peak %s MiB: %s\n' "$1" "$(field a_median "$line")" "$(mib "$peak")" \
    "$(verdict "$peak" 15624)"
}
peak_of "never-ending packet, 157 MB file" "$scratch/endless-packet.opus"
mkfifo "$scratch/pipe"
"$build/bench/make_test_files" --endless-packet 3072 >"$scratch/pipe" &
peak_of "never-ending packet, 3 GiB through a pipe" "$scratch/pipe"
wait
peak_of "one 100 MB packet, Opus stream" "$scratch/single-packet-opus.opus"
peak_of "one 100 MB packet, stream of another type" "$scratch/single-packet-other.ogg"
peak_of "one 100 MB packet in each of two streams, pages in turn" "$scratch/single-packet-mux.ogg"

echo
echo "2. The packet store's size rule at its limit, through a pipe"
for size in 2147467520 2147467521; do
  "$build/bench/make_test_files" --long-packet "$size" >"$scratch/pipe" &
  "$korrin" "$scratch/pipe" >"$scratch/limit.txt" || true
  wait
  if grep -q 'stream 1 is empty' "$scratch/limit.txt"; then
    outcome="released (the stream yields no more packets)"
  else
    outcome="kept ($(grep -c 'WARNING' "$scratch/limit.txt" || true) warnings)"
  fi
  printf '   packet of %s bytes: %s\n' "$size" "$outcome"
done
echo "   (target: 2147467520 kept, 2147467521 released)"

echo
echo "3. Throughput: korrin on a 1 GiB page-cached file against cat (9 runs each, alternating)"
cat "$scratch/long.opus" >/dev/null
cat "$scratch/long.opus" >/dev/null
line=$("$measure" 9 /dev/null "$korrin" "$scratch/long.opus" --vs cat "$scratch/long.opus")
ratio=$(field ratio_median "$line")
peak=$(field a_peak_kib "$line")
printf '   korrin %ss, cat %ss (medians); best %ss against %ss\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$(field a_min "$line")" \
  "$(field b_min "$line")"
printf '   time ratio of medians %s (target <= 1.3): %s; of best times %s\n' "$ratio" \
  "$(verdict "$ratio" 1.3)" "$(field ratio_min "$line")"
printf '   peak memory %s MiB (target < 16 MB = 15.3 MiB): %s\n' "$(mib "$peak")" \
  "$(verdict "$peak" 15624)"

echo
echo "4. Checksum (median of 9 repetitions, in GB of 10^9 bytes per second)"
checksum_rate() {
  "$build/bench/korrin_bench_checksum" --benchmark_filter="^$1/$2\$" \
    --benchmark_repetitions=9 --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 ~ /_median"?$/ { printf "%.2f", $6 / 1e9 }'
}
# The form page_checksum takes here, as it chooses at run time.
# x86 lists its features as "flags", arm64 as "Features".
flags=$(grep -m1 -E '^(flags|Features)' /proc/cpuinfo || true)
has() { printf '%s\n' "$flags" | grep -qw "$1"; }
if has vpclmulqdq && has avx512f && has avx512bw && has avx512vl; then
  form="512-bit carry-less multiply, AVX-512 VPCLMULQDQ"
elif has vpclmulqdq && has avx2; then
  form="256-bit carry-less multiply, VPCLMULQDQ"
elif has pclmulqdq && has avx2; then
  form="AVX2 XOR reduction, then carry-less multiply"
elif has pclmulqdq; then
  form="carry-less multiply, PCLMULQDQ"
elif has pmull; then
  form="polynomial multiply, PMULL"
else
  form="16-byte table slicing"
fi
rates() { printf '%s GB/s on 4 KiB, %s GB/s on 64 KiB' "$(checksum_rate "$1" 4096)" \
  "$(checksum_rate "$1" 65536)"; }
printf '   page_checksum, as chosen here (%s): %s\n' "$form" "$(rates BM_ChecksumChosen)"
if has vpclmulqdq && has avx512f && has avx512bw && has avx512vl; then
  printf '   page_checksum_vpclmul512 (512-bit fold): %s\n' "$(rates BM_ChecksumVpclmul512)"
fi
if has vpclmulqdq && has avx2; then
  printf '   page_checksum_vpclmul (256-bit fold): %s\n' "$(rates BM_ChecksumVpclmul)"
fi
if has pclmulqdq && has avx2; then
  printf '   page_checksum_sparse (AVX2 XOR reduction): %s\n' "$(rates BM_ChecksumSparse)"
fi
if has pclmulqdq; then
  printf '   page_checksum_clmul (128-bit fold): %s\n' "$(rates BM_ChecksumClmul)"
fi
printf '   page_checksum_slicing16 (tables): %s\n' "$(rates BM_ChecksumSlicing16)"
printf '   flac_crc16, as chosen here (the same engine over x^16 times its polynomial): %s\n' \
  "$(rates BM_FlacCrc16Chosen)"

echo
echo "5. Start-up against a C hello-world (300 runs each, alternating)"
line=$("$measure" 300 /dev/null "$korrin" -V --vs "$scratch/hello")
ratio=$(field ratio_median "$line")
printf '   korrin -V %ss, hello %ss (medians): ratio %s (target <= 1.5): %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 1.5)"
line=$("$measure" 300 /dev/null "$korrin" "$scratch/short.opus" --vs "$scratch/hello")
ratio=$(field ratio_median "$line")
printf '   korrin on a 3-second file %ss, hello %ss (medians): ratio %s (target <= 1.5): %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 1.5)"

echo
echo "Earlier goals: many streams (report to /dev/null, 3 runs each)"
line=$("$measure" 3 /dev/null "$korrin" "$scratch/bos-200000.opus")
seconds=$(field a_median "$line")
peak=$(field a_peak_kib "$line")
printf '   200,000 beginning pages in a row: %ss (target < 1): %s; peak %s MiB (target < 200 MB = 190.7 MiB): %s\n' \
  "$seconds" "$(verdict "$seconds" 0.999999)" "$(mib "$peak")" "$(verdict "$peak" 195312)"
line=$("$measure" 3 /dev/null "$korrin" "$scratch/interleaved-100000.opus" \
  --vs "$korrin" "$scratch/interleaved-50000.opus")
ratio=$(field ratio_median "$line")
printf '   interleaved streams: 100,000 in %ss, 50,000 in %ss; ratio %s (target about 2, <= 2.2): %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 2.2)"

echo
echo "Ended streams: chained links of three pages each (1 run each, report to /dev/null)"
# What an ended stream costs is the growth of the peak from 1,000,000 links
# to 10,000,000, over the 9,000,000 more: the file's fixed costs cancel.
"$build/bench/make_test_files" --chained-links 1000000 "$scratch/chain-1000000.opus"
"$build/bench/make_test_files" --chained-links 10000000 "$scratch/chain-10000000.opus"
for program in korrin korrin-check; do
  small=$(field a_peak_kib "$("$measure" 1 /dev/null "$build/$program" "$scratch/chain-1000000.opus")")
  large=$(field a_peak_kib "$("$measure" 1 /dev/null "$build/$program" "$scratch/chain-10000000.opus")")
  each=$(awk -v s="$small" -v l="$large" 'BEGIN { printf "%.1f", (l - s) * 1024 / 9000000 }')
  printf '   %s: 1,000,000 links peak %s MiB, 10,000,000 links peak %s MiB: %s bytes per ended stream (target < 32): %s\n' \
    "$program" "$(mib "$small")" "$(mib "$large")" "$each" "$(verdict "$each" 31.999)"
done
rm -f "$scratch"/chain-*.opus

echo
echo "A comment header of 1 GiB (1,024 comments of about 1 MiB, text and cover pictures in turn; 1 run each)"
# korrin holds the header while it prints it; korrin-check holds it too and
# keeps only what its records show, and of files scanned side by side only
# two hold such headers at once.
"$build/bench/make_test_files" --large-header 1024 "$scratch/header-1.opus"
ln "$scratch/header-1.opus" "$scratch/header-2.opus"
ln "$scratch/header-1.opus" "$scratch/header-3.opus"
header_peak() { field a_peak_kib "$("$measure" 1 /dev/null "$@")"; }
own=$(header_peak "$korrin" "$scratch/header-1.opus")
printf '   korrin: peak %s MiB\n' "$(mib "$own")"
for form in jsonl text; do
  peak=$(header_peak "$build/korrin-check" -f "$form" "$scratch/header-1.opus")
  limit=$(awk -v k="$own" 'BEGIN { printf "%d", k * 1.1 }')
  printf '   korrin-check -f %s: peak %s MiB (target <= 1.1 x korrin'"'"'s): %s\n' "$form" \
    "$(mib "$peak")" "$(verdict "$peak" "$limit")"
done
peak=$(header_peak "$build/korrin-check" --full-comments "$scratch/header-1.opus")
printf '   korrin-check --full-comments (half the header shown whole): peak %s MiB\n' "$(mib "$peak")"
peak=$(header_peak "$build/korrin-check" -j 3 "$scratch"/header-[123].opus)
limit=$(awk -v k="$own" 'BEGIN { printf "%d", k * 2.2 }')
printf '   korrin-check -j 3 over three such files: peak %s MiB (target <= 2.2 x korrin'"'"'s): %s\n' \
  "$(mib "$peak")" "$(verdict "$peak" "$limit")"
rm -f "$scratch"/header-[123].opus

check=$build/korrin-check
echo
echo "6. korrin-check -f jsonl, then -f gcc, on the 1 GiB file against korrin's own scan (9 runs each, alternating)"
line=$("$measure" 9 /dev/null "$check" -f jsonl "$scratch/long.opus" --vs "$korrin" "$scratch/long.opus")
ratio=$(field ratio_median "$line")
printf '   korrin-check %ss, korrin %ss (medians): ratio %s (target <= 1.2): %s; of best times %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 1.2)" \
  "$(field ratio_min "$line")"

# -f gcc writes no stream record, so nothing of the audio is hashed: what is
# left over korrin's scan is the extended checks, every audio packet's
# framing among them.
line=$("$measure" 9 /dev/null "$check" -f gcc "$scratch/long.opus" --vs "$korrin" "$scratch/long.opus")
ratio=$(field ratio_median "$line")
printf '   -f gcc: korrin-check %ss, korrin %ss (medians): ratio %s (target <= 1.2): %s; of best times %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 1.2)" \
  "$(field ratio_min "$line")"

# check_vs_korrin FILE: korrin-check -f jsonl, then -f gcc, on FILE against
# korrin's own scan of it, with the 1.3 target.
check_vs_korrin() {
  local form line ratio
  cat "$1" >/dev/null
  for form in jsonl gcc; do
    line=$("$measure" 9 /dev/null "$check" -f "$form" "$1" --vs "$korrin" "$1")
    ratio=$(field ratio_median "$line")
    printf '   %s bytes, -f %s: korrin-check %ss, korrin %ss (medians): ratio %s (target <= 1.3): %s; of best times %s\n' \
      "$(stat -c %s "$1")" "$form" "$(field a_median "$line")" "$(field b_median "$line")" \
      "$ratio" "$(verdict "$ratio" 1.3)" "$(field ratio_min "$line")"
  done
}

# A Vorbis chain of about 1 GiB from Debian's ffmpeg (when it is there):
# korrin only names its streams, korrin-check analyses them, libvorbis sizing
# each packet. Twelve links of 14.5 minutes of white noise at 96 kHz and
# quality 10, encoded side by side, so the file is written in well under
# three minutes.
if command -v ffmpeg >/dev/null; then
  echo
  echo "6b. korrin-check -f jsonl, then -f gcc, on a 1 GiB chain of 12 Vorbis links against korrin's own scan (9 runs each, alternating)"
  for link in $(seq 1 12); do
    ffmpeg -nostdin -loglevel error -f lavfi \
      -i "anoisesrc=color=white:sample_rate=96000:duration=870:seed=$link" -ac 2 -c:a libvorbis \
      -q:a 10 -serial_offset $((1000 + link)) "$scratch/vorbis-link-$link.ogg" &
  done
  wait
  for link in $(seq 1 12); do
    cat "$scratch/vorbis-link-$link.ogg" >>"$scratch/vorbis-chain.ogg"
    rm "$scratch/vorbis-link-$link.ogg"
  done
  check_vs_korrin "$scratch/vorbis-chain.ogg"
  # What --audio-digest costs: SHA-256 over all of the audio.
  line=$("$measure" 9 /dev/null "$check" -f jsonl --audio-digest "$scratch/vorbis-chain.ogg" \
    --vs "$korrin" "$scratch/vorbis-chain.ogg")
  printf '   -f jsonl --audio-digest: korrin-check %ss, korrin %ss (medians): ratio %s (no target)\n' \
    "$(field a_median "$line")" "$(field b_median "$line")" "$(field ratio_median "$line")"
  rm "$scratch/vorbis-chain.ogg"
fi

# An Ogg FLAC stream of about 1 GiB from Debian's ffmpeg (when it is there):
# korrin only names it, korrin-check reads every frame's header and both
# checksums (the CRC-16 over every byte).
if command -v ffmpeg >/dev/null; then
  echo
  echo "6c. korrin-check -f jsonl, then -f gcc, on a 1 GiB Ogg FLAC stream of 137 minutes against korrin's own scan (9 runs each, alternating)"
  ffmpeg -nostdin -loglevel error -f lavfi \
    -i "anoisesrc=color=white:sample_rate=44100:duration=8200:amplitude=0.3" -ac 2 -c:a flac \
    -compression_level 0 -f ogg "$scratch/flac.oga"
  check_vs_korrin "$scratch/flac.oga"
  rm "$scratch/flac.oga"
fi

echo
echo "6d. korrin-check -f sarif against -f jsonl on the 1 GiB file, clean and with one byte damaged (9 runs each, alternating)"
# A file with a result to write is read a second time for its SHA-256; a
# clean one is not.
cp "$scratch/long.opus" "$scratch/long-damaged.opus"
printf '\377' | dd of="$scratch/long-damaged.opus" bs=1 seek=536870912 conv=notrunc 2>/dev/null
for name in long long-damaged; do
  line=$("$measure" 9 /dev/null "$check" -f sarif "$scratch/$name.opus" --vs "$check" -f jsonl \
    "$scratch/$name.opus")
  printf '   %s.opus: sarif %ss, jsonl %ss (medians): ratio %s; of best times %s\n' "$name" \
    "$(field a_median "$line")" "$(field b_median "$line")" "$(field ratio_median "$line")" \
    "$(field ratio_min "$line")"
done
rm -f "$scratch/long-damaged.opus"

echo
echo "6e. korrin-check -f html against -f jsonl on the 1 GiB file (9 runs each, alternating)"
line=$("$measure" 9 /dev/null "$check" -f html "$scratch/long.opus" --vs "$check" -f jsonl \
  "$scratch/long.opus")
ratio=$(field ratio_median "$line")
printf '   html %ss, jsonl %ss (medians): ratio %s (target <= 1.5): %s; of best times %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 1.5)" \
  "$(field ratio_min "$line")"
# The page stays a few megabytes however long the file: its strip and plots
# merge into bins.
# Each page is read back by html5lib as a browser parses it.
for name in long.opus bos-200000.opus interleaved-100000.opus chain-1000000.opus; do
  "$check" -f html "$scratch/$name" >"$scratch/page.html" || true
  bytes=$(wc -c <"$scratch/page.html")
  valid=$(/usr/bin/python3 -c 'import sys, html5lib
html5lib.HTMLParser(strict=True).parse(open(sys.argv[1], "rb").read()); print("valid")' \
    "$scratch/page.html" 2>/dev/null || echo "NOT VALID")
  printf '   -f html page of %s: %s MiB (target: a few), %s HTML5\n' "$name" \
    "$(mib $((bytes / 1024)))" "$valid"
done
rm -f "$scratch/page.html"

echo
processors=$(nproc)
echo "7. korrin-check on 2,000 small real files (copies of tests/data), -j 1 against -j $processors (11 runs each, alternating)"
# 2,000 copies of the test files in 20 folders, the real files' mix of
# clean, damaged and foreign input.
tree=$scratch/tree
mkdir -p "$tree"
set -- "$source_dir"/tests/data/*.*
n=0
while [ "$n" -lt 2000 ]; do
  for file in "$@"; do
    [ "$n" -lt 2000 ] || break
    folder=$tree/$((n % 20))
    mkdir -p "$folder"
    cp "$file" "$folder/$n-${file##*/}"
    n=$((n + 1))
  done
done
cat "$tree"/*/* >/dev/null
# Other programs running at the same time slow the many-thread run most:
# the load is printed with the figures, and the curve over -j 4 and -j 8
# shows whether the scaling bends before the processors run out.
printf '   load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
line=$("$measure" 11 /dev/null "$check" -j 1 -r "$tree" --vs "$check" -j "$processors" -r "$tree")
one=$(field a_median "$line")
speedup=$(field ratio_median "$line")
target=$(awk -v p="$processors" 'BEGIN { printf "%.1f", 0.6 * p }')
printf '   -j 1 %ss, -j %s %ss (medians of 11): %s times faster (target >= 0.6 x %s = %s): %s; of best times %s\n' \
  "$one" "$processors" "$(field b_median "$line")" "$speedup" "$processors" \
  "$target" "$(verdict "$target" "$speedup")" "$(field ratio_min "$line")"
# The same tree five times over: with a run five times as long, the start
# of the run and of each worker weigh a fifth as much.
five=$("$measure" 7 /dev/null "$check" -j 1 -r "$tree" "$tree" "$tree" "$tree" "$tree" \
  --vs "$check" -j "$processors" -r "$tree" "$tree" "$tree" "$tree" "$tree")
printf '   the tree five times over (10,000 inputs): -j 1 %ss, -j %s %ss (medians of 7): %s times faster\n' \
  "$(field a_median "$five")" "$processors" "$(field b_median "$five")" "$(field ratio_median "$five")"
curve=$("$measure" 11 /dev/null "$check" -j 4 -r "$tree" --vs "$check" -j 8 -r "$tree")
printf '   -j 4 %ss (%s times faster than -j 1), -j 8 %ss (%s times) (medians of 11)\n' \
  "$(field a_median "$curve")" "$(awk -v a="$one" -v b="$(field a_median "$curve")" 'BEGIN { printf "%.2f", a / b }')" \
  "$(field b_median "$curve")" "$(awk -v a="$one" -v b="$(field b_median "$curve")" 'BEGIN { printf "%.2f", a / b }')"
# The ceilings the machine itself sets, with programs that share nothing
# but the machine, all started at once. As many copies of the whole -j 1
# run as there are processors: the work the machine does in the time of
# one long run. The same 2,000 files shared out among as many -j 1 runs,
# each over its own share: what spreading this one short piece of work over
# the processors gives when nothing at all is shared, each share paying a
# cold start on a processor of its own, as a worker does.
copies=$("$measure" --copies "$processors" 11 /dev/null "$check" -j 1 -r "$tree" \
  --vs "$check" -j 1 -r "$tree")
printf '   %s copies of -j 1 at once %ss against one alone %ss: the machine does %s times the work of one run in the same time (medians of 11)\n' \
  "$processors" "$(field a_median "$copies")" "$(field b_median "$copies")" \
  "$(awk -v p="$processors" -v a="$(field a_median "$copies")" -v b="$(field b_median "$copies")" 'BEGIN { printf "%.2f", p * b / a }')"
shares=$scratch/shares
n=0
for file in "$tree"/*/*; do
  mkdir -p "$shares/$((n % processors))"
  ln "$file" "$shares/$((n % processors))/" 2>/dev/null || cp "$file" "$shares/$((n % processors))/"
  n=$((n + 1))
done
split=$("$measure" --copies "$processors" 21 /dev/null "$check" -j 1 -r "$shares/{copy}" \
  --vs "$check" -j 1 -r "$tree")
printf '   the 2,000 files shared out among %s runs of -j 1 at once %ss against one run over all %ss: %s times faster (medians of 21)\n' \
  "$processors" "$(field a_median "$split")" "$(field b_median "$split")" \
  "$(awk -v a="$(field a_median "$split")" -v b="$(field b_median "$split")" 'BEGIN { printf "%.2f", b / a }')"
# Trees whose walk is slower than their scans, as in a folder of many small
# or unreadable files: the workers wait on the walk for every input, and
# -j N must still not be slower than -j 1.
empty=$scratch/empty
mkdir -p "$empty/files"
(cd "$empty/files" && seq -f '%06g.opus' 1 100000 | xargs touch)
mkdir -p "$empty/folders"
(cd "$empty/folders" && seq -f 'f%05g' 1 20000 | xargs mkdir -p &&
  seq -f 'f%05g/a.opus' 1 20000 | xargs touch)
for kind in files folders; do
  line=$("$measure" 5 /dev/null "$check" -j 1 -r "$empty/$kind" --vs "$check" -j "$processors" -r "$empty/$kind")
  case $kind in
    files) what="100,000 empty files in one folder" ;;
    folders) what="20,000 folders of one empty file each" ;;
  esac
  printf '   %s: -j 1 %ss, -j %s %ss (medians of 5): %s times faster\n' "$what" \
    "$(field a_median "$line")" "$processors" "$(field b_median "$line")" "$(field ratio_median "$line")"
done
printf '   load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "8. korrin-fix on the 1 GiB file with 4,117 bytes before its first page, against cat (5 runs each, alternating)"
fix=$build/korrin-fix
{ head -c 4117 /dev/zero; cat "$scratch/long.opus"; } >"$scratch/long-tagged.opus"
cat "$scratch/long-tagged.opus" >/dev/null
line=$("$measure" 5 /dev/null "$fix" -q "$scratch/long-tagged.opus" --vs cat "$scratch/long.opus")
ratio=$(field ratio_median "$line")
printf '   the plan: korrin-fix %ss, cat %ss (medians): ratio %s (target <= 3): %s; peak %s MiB (target < 16 MB = 15.3 MiB): %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 3)" \
  "$(mib "$(field a_peak_kib "$line")")" "$(verdict "$(field a_peak_kib "$line")" 15624)"
line=$("$measure" 5 /dev/null "$fix" -q --force -o "$scratch/long-repaired.opus" \
  "$scratch/long-tagged.opus" --vs cat "$scratch/long.opus")
ratio=$(field ratio_median "$line")
printf '   the repair, written, synced and proven: korrin-fix %ss, cat %ss (medians): ratio %s (target <= 3): %s; peak %s MiB: %s\n' \
  "$(field a_median "$line")" "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 3)" \
  "$(mib "$(field a_peak_kib "$line")")" "$(verdict "$(field a_peak_kib "$line")" 15624)"
cmp -s "$scratch/long-repaired.opus" "$scratch/long.opus" && echo "   the repair is the file without the bytes before it, byte for byte"
rm -f "$scratch/long-tagged.opus" "$scratch/long-repaired.opus"
for input in endless-packet.opus single-packet-opus.opus single-packet-other.ogg interleaved-50000.opus; do
  line=$("$measure" 1 /dev/null "$fix" -q "$scratch/$input")
  printf '   korrin-fix on %s: %ss, peak %s MiB (target < 16 MB = 15.3 MiB): %s\n' "$input" \
    "$(field a_median "$line")" "$(mib "$(field a_peak_kib "$line")")" \
    "$(verdict "$(field a_peak_kib "$line")" 15624)"
done

echo
echo "9. korrin-check --decode: libopus on every packet"
# A real Opus stream of 1 GiB from Debian's ffmpeg with libopus (pink noise
# at 510 kb/s, some 5 hours 20 minutes), decoded by korrin-check -j 1 and by
# ffmpeg with libopus as its decoder, whose output goes nowhere; 3 runs each,
# alternating, since one takes about a minute.
if command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -loglevel error -f lavfi \
    -i "anoisesrc=color=pink:sample_rate=48000:duration=19000:seed=8" -ac 2 -c:a libopus \
    -b:a 510k -compression_level 0 -fs 1073741824 "$scratch/decode-long.opus"
  line=$("$measure" 3 /dev/null "$check" --decode -j 1 "$scratch/decode-long.opus" \
    --vs ffmpeg -nostdin -v error -c:a libopus -i "$scratch/decode-long.opus" -f null -)
  ratio=$(field ratio_median "$line")
  printf '   %s bytes: korrin-check --decode -j 1 %ss, ffmpeg -c:a libopus -f null %ss (medians of 3): ratio %s (target <= 1): %s; peak %s MiB\n' \
    "$(stat -c %s "$scratch/decode-long.opus")" "$(field a_median "$line")" \
    "$(field b_median "$line")" "$ratio" "$(verdict "$ratio" 1)" "$(mib "$(field a_peak_kib "$line")")"
  rm "$scratch/decode-long.opus"
fi
# Peak memory with decoding on hostile input: 50,000 streams side by side,
# each asking for a decoder, which the scan's bound of 8 MiB turns away; what
# the decode adds to the run without it is the bound and a few dozen bytes
# a stream.
for count in 50000; do
  with=$("$measure" 1 /dev/null "$check" --decode -j 1 -f gcc "$scratch/interleaved-$count.opus")
  without=$("$measure" 1 /dev/null "$check" -j 1 -f gcc "$scratch/interleaved-$count.opus")
  added=$(($(field a_peak_kib "$with") - $(field a_peak_kib "$without")))
  printf '   %s interleaved streams: --decode %ss, peak %s MiB; without it %s MiB: the decode adds %s MiB (target <= 8 MiB and 64 bytes a stream = %s MiB): %s\n' \
    "$count" "$(field a_median "$with")" "$(mib "$(field a_peak_kib "$with")")" \
    "$(mib "$(field a_peak_kib "$without")")" "$(mib "$added")" \
    "$(mib $((8192 + count * 64 / 1024)))" "$(verdict "$added" $((8192 + count * 64 / 1024)))"
done
# The 2,000 files of 7, decoded: decoding is compute-bound, so -j N should
# come near N times faster.
printf '   load average before: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
line=$("$measure" 5 /dev/null "$check" --decode -j 1 -r "$tree" --vs "$check" --decode -j "$processors" -r "$tree")
speedup=$(field ratio_median "$line")
target=$(awk -v p="$processors" 'BEGIN { printf "%.1f", 0.8 * p }')
printf '   2,000 files, --decode: -j 1 %ss, -j %s %ss (medians of 5): %s times faster (target >= 0.8 x %s = %s): %s\n' \
  "$(field a_median "$line")" "$processors" "$(field b_median "$line")" "$speedup" "$processors" \
  "$target" "$(verdict "$target" "$speedup")"
printf '   load average after: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${KORRIN_BENCH_DETAILS:-1}" != 0 ]; then
  echo
  echo "Details: every checksum form and size, the synchroniser and the whole scan"
  "$build/bench/korrin_bench_checksum" 2>/dev/null
  "$build/bench/korrin_bench_page_sync" 2>/dev/null
fi
