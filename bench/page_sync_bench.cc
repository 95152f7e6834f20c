// Bytes per second of the synchroniser on a long clean Opus stream and on
// noise dense with the letter O, fed in chunks of several sizes, and of the
// whole scan of an in-memory file with its report sent to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "ogg/page_sync.h"
#include "random_packets.h"
#include "report/sink.h"
#include "scan/scan_file.h"

namespace korrin {
namespace {

// About 16 MiB of one stereo stream: pages of 50 packets of 20 ms.
const bench::bytes& clean_stream() {
  static const bench::bytes stream = [] {
    bench::bytes out;
    bench::random_bits random;
    bench::append_page(out, 1, 0, 0, page_flag_first, {testing::head_packet()});
    bench::append_page(out, 1, 1, 0, 0, {testing::tags_packet("korrin bench", {})});
    std::vector<bench::bytes> packets;
    for (uint32_t sequence = 2; out.size() < (size_t{16} << 20); ++sequence) {
      packets.clear();
      for (int i = 0; i < 50; ++i) packets.push_back(bench::random_audio_packet(random));
      bench::append_page(out, 1, sequence, 50 * bench::samples_per_packet * (sequence - 1), 0,
                         packets);
    }
    return out;
  }();
  return stream;
}

// 4 MiB in which every fourth byte on average is an O, and every so often a
// capture pattern starts a header whose checksum is wrong.
const bench::bytes& noise() {
  static const bench::bytes data = [] {
    bench::bytes out(size_t{4} << 20);
    bench::random_bits random;
    for (auto& b : out) {
      uint32_t r = random.next();
      b = r % 4 == 0 ? 'O' : static_cast<unsigned char>(r >> 8);
    }
    for (size_t at = 0; at + 64 < out.size(); at += 997) std::memcpy(&out[at], "OggS", 4);
    return out;
  }();
  return data;
}

// Feeds the input in chunks of chunk bytes, as the file scan does, and
// takes every page out; returns the pages found.
int64_t synchronise(const bench::bytes& input, int32_t chunk) {
  page_sync sync;
  page_sync_init(&sync);
  page_view page;
  int64_t pages = 0;
  size_t fed = 0;
  for (;;) {
    const int32_t found = page_sync_seek(&sync, &page);
    if (found > 0) {
      ++pages;
      continue;
    }
    if (found < 0) continue;
    if (fed == input.size()) break;
    const int32_t count =
        static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), input.size() - fed));
    unsigned char* room = page_sync_reserve(&sync, chunk);
    if (room == nullptr) break;
    std::memcpy(room, input.data() + fed, static_cast<size_t>(count));
    (void)page_sync_commit(&sync, count);
    fed += static_cast<size_t>(count);
  }
  page_sync_release(&sync);
  return pages;
}

void BM_SyncCleanStream(benchmark::State& state) {
  const bench::bytes& input = clean_stream();
  for (auto _ : state)
    benchmark::DoNotOptimize(synchronise(input, static_cast<int32_t>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_SyncCleanStream)->Arg(512)->Arg(4500)->Arg(65536);

void BM_SyncNoise(benchmark::State& state) {
  const bench::bytes& input = noise();
  for (auto _ : state)
    benchmark::DoNotOptimize(synchronise(input, static_cast<int32_t>(state.range(0))));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_SyncNoise)->Arg(512)->Arg(4500)->Arg(65536);

// The whole scan: reading, synchroniser, registry, packet assembler and Opus
// analyser, with korrin's text sink writing to /dev/null.
void BM_ScanCleanStream(benchmark::State& state) {
  const bench::bytes& input = clean_stream();
  std::FILE* null_out = std::fopen("/dev/null", "w");
  text_sink_state text_state;
  text_state.out = null_out;
  report_sink sink = text_sink(&text_state);
  for (auto _ : state) {
    std::FILE* file = fmemopen(const_cast<unsigned char*>(input.data()), input.size(), "rb");
    scan_stream(file, "clean.opus", &sink);
    std::fclose(file);
  }
  if (null_out != nullptr) std::fclose(null_out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ScanCleanStream)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korrin

BENCHMARK_MAIN();
