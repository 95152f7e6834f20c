// Bytes per second of each form of the page checksum and of the FLAC frame
// checksum, over buffers from 64 bytes to 256 KiB, and of the whole-page
// checksum on a typical audio page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "flac/flac_crc16.h"
#include "flac/flac_format.h"
#include "ogg/page.h"
#include "random_packets.h"

namespace korrin {
namespace {

std::vector<unsigned char> random_buffer(size_t size) {
  bench::random_bits random;
  std::vector<unsigned char> buffer(size);
  for (auto& b : buffer) b = static_cast<unsigned char>(random.next());
  return buffer;
}

// Each call continues the register of the one before: a page checksum form,
// or a FLAC frame checksum form.
template <typename crc_type>
void run_checksum(benchmark::State& state,
                  crc_type (*checksum)(crc_type, const unsigned char*, size_t)) {
  const auto buffer = random_buffer(static_cast<size_t>(state.range(0)));
  crc_type crc = 0;
  for (auto _ : state) {
    crc = checksum(crc, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ChecksumBytewise(benchmark::State& state) { run_checksum(state, page_checksum_bytewise); }
void BM_ChecksumSlicing8(benchmark::State& state) { run_checksum(state, page_checksum_slicing); }
void BM_ChecksumSlicing16(benchmark::State& state) { run_checksum(state, page_checksum_slicing16); }
void BM_ChecksumClmul(benchmark::State& state) {
  if (!page_checksum_clmul_supported()) {
    state.SkipWithError("no carry-less multiply on this processor");
    return;
  }
  run_checksum(state, page_checksum_clmul);
}
void BM_ChecksumVpclmul(benchmark::State& state) {
  if (!page_checksum_vpclmul_supported()) {
    state.SkipWithError("no VPCLMULQDQ and AVX2 on this processor");
    return;
  }
  run_checksum(state, page_checksum_vpclmul);
}
void BM_ChecksumVpclmul512(benchmark::State& state) {
  if (!page_checksum_vpclmul512_supported()) {
    state.SkipWithError("no AVX-512 and VPCLMULQDQ on this processor");
    return;
  }
  run_checksum(state, page_checksum_vpclmul512);
}
void BM_ChecksumSparse(benchmark::State& state) {
  if (!page_checksum_sparse_supported()) {
    state.SkipWithError("no AVX2 and carry-less multiply on this processor");
    return;
  }
  run_checksum(state, page_checksum_sparse);
}
void BM_ChecksumPmull(benchmark::State& state) {
  if (!page_checksum_pmull_supported()) {
    state.SkipWithError("no PMULL on this processor");
    return;
  }
  run_checksum(state, page_checksum_pmull);
}
// The form the synchroniser uses, chosen for this processor.
void BM_ChecksumChosen(benchmark::State& state) { run_checksum(state, page_checksum); }

#define KORRIN_SIZES \
  ->Arg(64)->Arg(256)->Arg(1024)->Arg(4096)->Arg(16384)->Arg(32768)->Arg(65536)->Arg(262144)
BENCHMARK(BM_ChecksumBytewise) KORRIN_SIZES;
BENCHMARK(BM_ChecksumSlicing8) KORRIN_SIZES;
BENCHMARK(BM_ChecksumSlicing16) KORRIN_SIZES;
BENCHMARK(BM_ChecksumClmul) KORRIN_SIZES;
BENCHMARK(BM_ChecksumVpclmul) KORRIN_SIZES;
BENCHMARK(BM_ChecksumVpclmul512) KORRIN_SIZES;
BENCHMARK(BM_ChecksumSparse) KORRIN_SIZES;
BENCHMARK(BM_ChecksumPmull) KORRIN_SIZES;
BENCHMARK(BM_ChecksumChosen) KORRIN_SIZES;

// The FLAC frame checksum: the same engine over another polynomial, each
// fold run where the processor can run it.
void run_crc16_fold(benchmark::State& state, flac_crc16_function crc16, bool usable) {
  if (!usable) {
    state.SkipWithError("this fold cannot run on this processor");
    return;
  }
  run_checksum(state, crc16);
}
void BM_FlacCrc16Tables(benchmark::State& state) { run_checksum(state, flac_crc16_forms.tables); }
void BM_FlacCrc16Clmul(benchmark::State& state) {
  run_crc16_fold(state, flac_crc16_forms.clmul, checksum_fold_clmul_usable());
}
void BM_FlacCrc16Vpclmul(benchmark::State& state) {
  run_crc16_fold(state, flac_crc16_forms.vpclmul, checksum_fold_vpclmul_usable());
}
void BM_FlacCrc16Vpclmul512(benchmark::State& state) {
  run_crc16_fold(state, flac_crc16_forms.vpclmul512, checksum_fold_vpclmul512_usable());
}
void BM_FlacCrc16Pmull(benchmark::State& state) {
  run_crc16_fold(state, flac_crc16_forms.pmull, checksum_fold_pmull_usable());
}
// What the FLAC analyser calls on each frame, through the choice made here.
void BM_FlacCrc16Chosen(benchmark::State& state) {
  const auto buffer = random_buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(flac_crc16(buffer.data(), static_cast<int64_t>(buffer.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FlacCrc16Tables) KORRIN_SIZES;
BENCHMARK(BM_FlacCrc16Clmul) KORRIN_SIZES;
BENCHMARK(BM_FlacCrc16Vpclmul) KORRIN_SIZES;
BENCHMARK(BM_FlacCrc16Vpclmul512) KORRIN_SIZES;
BENCHMARK(BM_FlacCrc16Pmull) KORRIN_SIZES;
BENCHMARK(BM_FlacCrc16Chosen) KORRIN_SIZES;

// A page of 50 packets of 20 ms, as in the long benchmark file: header and
// body checked the way the synchroniser checks them.
void BM_PageComputeChecksum(benchmark::State& state) {
  bench::random_bits random;
  std::vector<bench::bytes> packets;
  for (int i = 0; i < 50; ++i) packets.push_back(bench::random_audio_packet(random));
  bench::bytes page;
  bench::append_page(page, 1, 2, 48000, 0, packets);
  page_view view{page.data(), page_min_header_size + page[26], nullptr, 0};
  view.body_at = page.data() + view.header_size;
  view.body_size = static_cast<int32_t>(page.size()) - view.header_size;
  for (auto _ : state) benchmark::DoNotOptimize(page_compute_checksum(view));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_PageComputeChecksum);

}  // namespace
}  // namespace korrin

BENCHMARK_MAIN();
