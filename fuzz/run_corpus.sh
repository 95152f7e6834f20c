#!/bin/sh
# Builds the fuzz programs with clang and runs each over the committed
# corpus for a fixed time. New inputs go to a scratch folder, never into
# fuzz/corpus; a crashing input is kept in the build folder.
#   $1                     seconds per fuzz program (default 20)
#   KORRIN_FUZZ_BUILD_DIR  build folder (default build-fuzz-ci)
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-20}"
build="${KORRIN_FUZZ_BUILD_DIR:-build-fuzz-ci}"
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORRIN_FUZZ=ON -DKORRIN_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KORRIN_JOBS:-$(nproc)}" --target korrin_scan_fuzzer \
  korrin_scan_fuzzer_any_checksum korrin_check_fuzzer korrin_read_ahead_fuzzer korrin_vorbis_fuzzer \
  korrin_flac_fuzzer korrin_speex_skeleton_fuzzer korrin_decode_fuzzer
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/fuzz-artifacts"
for fuzzer in korrin_scan_fuzzer korrin_scan_fuzzer_any_checksum korrin_check_fuzzer \
  korrin_read_ahead_fuzzer korrin_vorbis_fuzzer korrin_flac_fuzzer korrin_speex_skeleton_fuzzer \
  korrin_decode_fuzzer; do
  corpus=fuzz/corpus
  # The extended checks' parsers have a corpus of their own.
  [ "$fuzzer" = korrin_check_fuzzer ] && corpus=fuzz/check_corpus
  [ "$fuzzer" = korrin_vorbis_fuzzer ] && corpus=fuzz/vorbis_corpus
  [ "$fuzzer" = korrin_flac_fuzzer ] && corpus=fuzz/flac_corpus
  # Read ahead, FLAC's CRC-16s are folded by the readers.
  [ "$fuzzer" = korrin_read_ahead_fuzzer ] && corpus="fuzz/corpus fuzz/flac_corpus"
  [ "$fuzzer" = korrin_speex_skeleton_fuzzer ] && corpus=fuzz/speex_skeleton_corpus
  mkdir "$scratch/$fuzzer"
  "$build/fuzz/$fuzzer" -max_total_time="$seconds" -max_len=200000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/" \
    "$scratch/$fuzzer" $corpus
done
