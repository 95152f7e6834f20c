// The extended checks on large comments: strict base64 decoding, and the
// whole cover-picture check (decode, parse, SHA-256, summary) on pictures of
// 64 KiB to 8 MiB, the sizes cover art comes in (bytes are those of the
// comment text); and what the checks add to the scan of the real files of
// tests/data, each read from memory (Arg 0: the scan alone, 1: with every
// stream's end record checked).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report/opus_facts.h"
#include "report/sink.h"
#include "rules/base64.h"
#include "rules/comment_display.h"
#include "rules/stream_additions.h"
#include "rules/stream_checks.h"
#include "scan/scan_file.h"

namespace {

// Builds synthetic cover-picture comments and loads real test files, then times three levels of
// work on them: decoding alone, the comment check, and a whole scan. The picture benchmarks
// prepare their text before the timed loop, so only the decoder or the check is measured. In the
// scan benchmark the sink's context pointer carries one counter through the end-of-stream callback
// into the finding callback, and its argument decides whether that callback is installed.
void put_be32(std::vector<unsigned char>* b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<unsigned char>(v >> shift));
}

// A METADATA_BLOCK_PICTURE comment whose picture data is size bytes.
std::string picture_comment(size_t size) {
  std::vector<unsigned char> block;
  put_be32(&block, 3);
  const std::string mime = "image/jpeg";
  put_be32(&block, static_cast<uint32_t>(mime.size()));
  block.insert(block.end(), mime.begin(), mime.end());
  put_be32(&block, 0);
  for (uint32_t v : {1200u, 1200u, 24u, 0u, static_cast<uint32_t>(size)}) put_be32(&block, v);
  // 131 is odd, so the low byte takes all 256 values in every 256 bytes, and the data is the same
  // on every run.
  for (size_t i = 0; i < size; ++i) block.push_back(static_cast<unsigned char>(i * 131 + 7));
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "METADATA_BLOCK_PICTURE=";
  for (size_t i = 0; i < block.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes; missing bytes count as zero and their
    // characters become '='. The fields before the data take 42 bytes, so a 65536-byte picture
    // gives a 65578-byte block: 21859 full groups and one byte over, ending in "==".
    uint32_t v = static_cast<uint32_t>(block[i]) << 16;
    if (i + 1 < block.size()) v |= static_cast<uint32_t>(block[i + 1]) << 8;
    if (i + 2 < block.size()) v |= block[i + 2];
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += i + 1 < block.size() ? alphabet[(v >> 6) & 63] : '=';
    text += i + 2 < block.size() ? alphabet[v & 63] : '=';
  }
  return text;
}

void BM_Base64DecodeStrict(benchmark::State& state) {
  const std::string comment = picture_comment(static_cast<size_t>(state.range(0)));
  // 23 is the length of "METADATA_BLOCK_PICTURE=", as the decoder takes only the base64 text.
  const auto* text = reinterpret_cast<const unsigned char*>(comment.data()) + 23;
  const int64_t size = static_cast<int64_t>(comment.size()) - 23;
  std::vector<unsigned char> out;
  std::string reason;
  for (auto _ : state) {
    benchmark::DoNotOptimize(korrin::base64_decode_strict(text, size, &out, &reason));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_Base64DecodeStrict)->Arg(64 << 10)->Arg(2 << 20)->Arg(8 << 20);

// Where the checks' findings go: counted, each formatted as korrin-check's
// output would have it.
void count_finding(korrin::report_sink* sink, const korrin::finding&) {
  // The context must point to an int64_t, as it does in both places that install this callback.
  ++*static_cast<int64_t*>(sink->context);
}

void BM_PictureCheck(benchmark::State& state) {
  const std::string comment = picture_comment(static_cast<size_t>(state.range(0)));
  const korrin::text_span text{reinterpret_cast<const unsigned char*>(comment.data()),
                               static_cast<int64_t>(comment.size())};
  korrin::opus_facts facts;
  facts.analysed = 1;
  facts.has_comments = 1;
  // Pointers are chained from stream to facts to text to the comment's characters, so all of these
  // must outlive the loop.
  facts.comments = &text;
  facts.comment_count = 1;
  korrin::stream_report stream;
  stream.stream_number = 1;
  stream.type = "opus";
  stream.opus = &facts;
  int64_t findings = 0;
  korrin::report_sink sink;
  sink.on_finding = count_finding;
  sink.context = &findings;
  for (auto _ : state) {
    // A new object for each pass keeps additions from piling up across iterations; its
    // construction and destruction are timed too.
    korrin::stream_additions added;
    benchmark::DoNotOptimize(
        korrin::check_comment_display(stream, korrin::extended_options{}, &sink, &added));
  }
  benchmark::DoNotOptimize(findings);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(comment.size()));
}
BENCHMARK(BM_PictureCheck)->Arg(64 << 10)->Arg(2 << 20)->Arg(8 << 20);

std::vector<std::vector<char>> test_files() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(KORRIN_TEST_DATA)) {
    // Subfolders are not entered, and Markdown notes are left out.
    if (entry.is_regular_file() && entry.path().extension() != ".md") paths.push_back(entry.path());
  }
  std::vector<std::vector<char>> files;
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

void check_end_stream(korrin::report_sink* sink, const korrin::stream_report& stream) {
  // Findings and added fields go into the same counter, which the caller's sink owns.
  int64_t* counted = static_cast<int64_t*>(sink->context);
  korrin::report_sink findings;
  findings.on_finding = count_finding;
  findings.context = counted;
  korrin::stream_additions added;
  korrin::check_stream_report(stream, korrin::extended_options{}, &findings, &added);
  *counted += static_cast<int64_t>(added.fields.size());
}

void BM_TestDataScan(benchmark::State& state) {
  std::vector<std::vector<char>> files = test_files();
  int64_t bytes = 0;
  for (const auto& f : files) bytes += static_cast<int64_t>(f.size());
  int64_t fields = 0;
  korrin::report_sink sink;
  sink.context = &fields;
  if (state.range(0) != 0) sink.end_stream = check_end_stream;
  for (auto _ : state) {
    for (auto& f : files) {
      // fmemopen may refuse a size of zero, in which case the empty file is skipped.
      std::FILE* in = fmemopen(f.empty() ? nullptr : f.data(), f.size(), "rb");
      if (in == nullptr) continue;
      korrin::scan_stream(in, "bench", &sink);
      // This closes only the stream; the bytes stay in files for the next iteration.
      std::fclose(in);
    }
  }
  benchmark::DoNotOptimize(fields);
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_TestDataScan)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
