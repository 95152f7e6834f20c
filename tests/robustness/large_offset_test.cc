// Offsets and counters past 4 GiB: a valid stream after more than 4 GiB of
// bytes that hold no page, and a stream of more than 4 GiB; and packets on
// either side of the largest size the packet store allows. Each is fed
// through a pipe so nothing lands on disk. Slow, so they run only when
// KORRIN_LONG_TESTS=1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ogg/page.h"
#include "robustness/in_process_scan.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

bool long_tests_enabled() {
  const char* value = std::getenv("KORRIN_LONG_TESTS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t written = write(fd, p, n);
    if (written <= 0) return false;
    p += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// Writes size bytes without the letter 'O' (so no capture pattern can start
// among them), then tail, then closes fd.
void write_garbage_then(int fd, uint64_t size, const bytes& tail) {
  std::vector<unsigned char> block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) {
    const auto b = static_cast<unsigned char>(i * 7 + i / 251);
    block[i] = b == 'O' ? 'P' : b;
  }
  for (uint64_t left = size; left > 0;) {
    const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
    if (!write_all(fd, block.data(), n)) break;
    left -= n;
  }
  write_all(fd, tail.data(), tail.size());
  close(fd);
}

struct hole_tally {
  int64_t holes = 0;
  int64_t bytes = 0;
  long long last_offset = -1;
  std::vector<std::string> other_lines;
};

hole_tally tally_report(std::FILE* report) {
  hole_tally tally;
  char* line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; (n = getline(&line, &capacity, report)) > 0;) {
    int dropped = 0;
    long long offset = 0;
    if (std::sscanf(line,
                    "WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes.",
                    &dropped, &offset) == 2) {
      tally.holes += 1;
      tally.bytes += dropped;
      tally.last_offset = offset;
    } else {
      tally.other_lines.emplace_back(line, static_cast<size_t>(n));
    }
  }
  std::free(line);
  return tally;
}

TEST(LargeOffsets, StreamAfterFourGibibytesKeepsItsOffsetsAndTotals) {
  if (!long_tests_enabled()) GTEST_SKIP() << "set KORRIN_LONG_TESTS=1 to run";
  const bytes stream = read_test_file("opus-mono-8k-ffmpeg-libopus.opus");
  // Not a multiple of the read chunk size, so the stream starts inside a chunk.
  const uint64_t garbage = (uint64_t{1} << 32) + 12345;
  constexpr int64_t chunk = 4500;

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer(write_garbage_then, ends[1], garbage, stream);
  std::FILE* input = fdopen(ends[0], "rb");
  ASSERT_NE(input, nullptr);
  std::setvbuf(input, nullptr, _IONBF, 0);
  hole_tally tally;
  // The exact places: the holes cover the garbage byte for byte, and the
  // stream starts right after it.
  int64_t hole_end = 0;
  int64_t hole_bytes = 0;
  int64_t stream_start = -1;
  const int flawed = scan_streaming(
      input, "input.opus", [&](std::FILE* report) { tally = tally_report(report); },
      [&](const finding& found) {
        if (std::strcmp(found.code->name, "ogg.hole") == 0) {
          EXPECT_EQ(found.offset, hole_end);
          hole_end = found.offset + found.length;
          hole_bytes += found.length;
        }
        if (std::strcmp(found.code->name, "stream.start") == 0) stream_start = found.offset;
      });
  writer.join();
  EXPECT_EQ(hole_bytes, static_cast<int64_t>(garbage));
  EXPECT_EQ(stream_start, static_cast<int64_t>(garbage));
  std::fclose(input);

  // Every chunk of garbage is one hole, reported when the chunk has been
  // read; the last one ends where the stream's first page begins.
  const int64_t chunks_with_garbage = (static_cast<int64_t>(garbage) + chunk - 1) / chunk;
  EXPECT_EQ(tally.holes, chunks_with_garbage);
  EXPECT_EQ(tally.bytes, static_cast<int64_t>(garbage));
  EXPECT_EQ(tally.last_offset, chunks_with_garbage * chunk);
  EXPECT_GT(tally.last_offset, int64_t{1} << 32);
  EXPECT_EQ(flawed, 1);

  // Past the holes, the stream is reported as on its own, totals included.
  const scan_outcome alone = scan_in_process(stream);
  std::vector<std::string> expected_lines;
  for (const std::string& line : split_lines(alone.out)) expected_lines.push_back(line + "\n");
  EXPECT_EQ(tally.other_lines, expected_lines);
  bool has_total = false;
  for (const std::string& line : tally.other_lines) {
    has_total = has_total || line.rfind("\tTotal data length: 7483 bytes", 0) == 0;
  }
  EXPECT_TRUE(has_total);
  std::printf("last hole at offset %lld after %" PRId64 " holes of %" PRId64 " bytes in all\n",
              tally.last_offset, tally.holes, tally.bytes);
  for (const std::string& line : tally.other_lines) std::printf("  %s", line.c_str());
}

// Writes one Opus stream of at least size bytes: the two header pages, then
// audio pages of one 64000-byte packet (a 20 ms TOC) each, the last with the
// end-of-stream flag, then closes fd. Returns the stream's length through
// written.
void write_long_stream(int fd, uint64_t size, uint64_t* written) {
  const bytes head =
      build_page({.serial = 9, .flags = first_page_flag, .packets = {head_packet()}});
  const bytes tags = build_page({.serial = 9, .sequence = 1, .packets = {tags_packet()}});
  bytes page = build_page({.serial = 9, .sequence = 2, .packets = {audio_packet(64000)}});
  uint64_t total = head.size() + tags.size();
  write_all(fd, head.data(), head.size());
  write_all(fd, tags.data(), tags.size());
  for (uint32_t sequence = 2;; ++sequence) {
    const bool last = total + page.size() >= size;
    page[5] = last ? last_page_flag : 0;
    put_le32(page, 18, sequence);
    const int64_t granule = 312 + int64_t{960} * (sequence - 1);
    put_le32(page, 6, static_cast<uint32_t>(granule));
    put_le32(page, 10, static_cast<uint32_t>(granule >> 32));
    // The library's own checksum: the bit-at-a-time reference is far too
    // slow for 4 GiB.
    put_le32(page, 22, 0);
    put_le32(page, 22, page_checksum(0, page.data(), page.size()));
    if (!write_all(fd, page.data(), page.size())) break;
    total += page.size();
    if (last) break;
  }
  *written = total;
  close(fd);
}

TEST(LargeOffsets, StreamOfMoreThanFourGibibytesCountsAllItsBytes) {
  if (!long_tests_enabled()) GTEST_SKIP() << "set KORRIN_LONG_TESTS=1 to run";
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  uint64_t written = 0;
  std::thread writer(write_long_stream, ends[1], (uint64_t{1} << 32) + 100000, &written);
  std::FILE* input = fdopen(ends[0], "rb");
  ASSERT_NE(input, nullptr);
  std::setvbuf(input, nullptr, _IONBF, 0);
  std::string report;
  int64_t end_offset = -1;
  int64_t end_length = -1;
  const int flawed = scan_streaming(
      input, "input.opus", [&](std::FILE* out) { report = read_to_end(out); },
      [&](const finding& found) {
        if (std::strcmp(found.code->name, "stream.end") == 0) {
          end_offset = found.offset;
          end_length = found.length;
        }
      });
  writer.join();
  std::fclose(input);
  ASSERT_GT(written, uint64_t{1} << 32);
  // The last page, past 4 GiB, is placed exactly: it ends the input.
  EXPECT_GT(end_offset, int64_t{1} << 32);
  EXPECT_EQ(end_offset + end_length, static_cast<int64_t>(written));
  EXPECT_NE(report.find("\tTotal data length: " + std::to_string(written) + " bytes"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("WARNING"), std::string::npos) << report;
  EXPECT_EQ(flawed, 0);
  std::printf("%s", report.c_str());
}

// Writes one Opus stream: an identification header page, a comment header
// page (vendor "big", no comments: 19 bytes), one audio packet of size bytes
// carried in pages of 255 segments of 255 bytes and ending on a shorter page
// with granule position 960, then three pages of 50 audio packets of 20 ms,
// the last ending the stream; then closes fd. Returns the stream's length
// through written.
void write_long_packet_stream(int fd, int64_t size, int64_t* written) {
  const uint32_t serial = 0x4C6F6E67;
  bytes out = build_pages({{.serial = serial, .flags = first_page_flag, .packets = {head_packet()}},
                           {.serial = serial, .sequence = 1, .packets = {tags_packet("big")}}});
  bytes full = build_page({.serial = serial,
                           .granule = -1,
                           .raw_lacing = std::vector<unsigned char>(255, 255),
                           .raw_body = filled(65025, 0x5A)});
  full[27 + 255] = 0xFC;  // the packet's TOC byte: 20 ms, one frame
  int64_t total = 0;
  auto send = [&](const bytes& b) {
    total += static_cast<int64_t>(b.size());
    return write_all(fd, b.data(), b.size());
  };
  bool ok = send(out);
  uint32_t sequence = 2;
  int64_t left = size;
  for (; ok && left > 65024; left -= 65025, ++sequence) {
    full[5] = sequence == 2 ? 0 : continued_flag;
    put_le32(full, 18, sequence);
    // The library's own checksum: the bit-at-a-time reference is far too
    // slow for 2 GiB.
    put_le32(full, 22, 0);
    put_le32(full, 22, page_checksum(0, full.data(), full.size()));
    ok = send(full);
  }
  if (ok) {
    ok = send(build_page({.serial = serial,
                          .sequence = sequence++,
                          .granule = 960,
                          .flags = continued_flag,
                          .packets = {filled(static_cast<size_t>(left), 0xA5)}}));
  }
  for (int k = 0; ok && k < 3; ++k) {
    page_layout audio = second_of_audio(960 + 48000 * (k + 1), k == 2 ? last_page_flag : 0);
    audio.serial = serial;
    audio.sequence = sequence++;
    ok = send(build_page(audio));
  }
  *written = total;
  close(fd);
}

std::string scan_long_packet_stream(int64_t size, int64_t* written, int* flawed) {
  int ends[2];
  if (pipe(ends) != 0) return "pipe failed";
  std::thread writer(write_long_packet_stream, ends[1], size, written);
  std::FILE* input = fdopen(ends[0], "rb");
  std::setvbuf(input, nullptr, _IONBF, 0);
  std::string report;
  *flawed = scan_streaming(input, "input.opus", [&](std::FILE* out) { report = read_to_end(out); });
  writer.join();
  std::fclose(input);
  return report;
}

// The packet store starts at 16384 bytes and grows by a page's body plus
// 1024 bytes whenever the body does not fit beside what it holds; a stream
// whose store would pass 2147483647 bytes is released and yields no more
// packets. With the body pages of this stream the largest packet that is
// kept is 2,147,467,520 bytes.
TEST(LongPackets, LargestPacketTheStoreAllowsIsKept) {
  if (!long_tests_enabled()) GTEST_SKIP() << "set KORRIN_LONG_TESTS=1 to run";
  int64_t written = 0;
  int flawed = -1;
  const std::string report = scan_long_packet_stream(2147467520, &written, &flawed);
  EXPECT_EQ(report,
            "Processing file \"input.opus\"...\n"
            "\n"
            "New logical stream (#1, serial: 4c6f6e67): type opus\n"
            "Encoded with big\n"
            "Opus stream 1:\n"
            "\tPre-skip: 312\n"
            "\tPlayback gain: 0 dB\n"
            "\tChannels: 2\n"
            "\tOriginal sample rate: 48000Hz\n"
            "\tPacket duration:   20.0ms (max),   20.0ms (avg),   20.0ms (min)\n"
            "\tPage duration:   1000.0ms (max),    0.1ms (avg),    0.0ms (min)\n"
            "\tTotal data length: " +
                std::to_string(written) +
                " bytes (overhead: 0.432%)\n"
                "\tPlayback length: 0m:03.013s\n"
                "\tAverage bitrate: 5.726e+06 kb/s, w/o overhead: 5.701e+06 kb/s\n"
                "Logical stream 1 ended\n");
  EXPECT_EQ(flawed, 0);
}

// One byte more and the store is released on the way: neither that packet
// nor any later one comes out, and the pages that follow are pages without
// a completed packet.
TEST(LongPackets, OneByteMoreReleasesTheStream) {
  if (!long_tests_enabled()) GTEST_SKIP() << "set KORRIN_LONG_TESTS=1 to run";
  int64_t written = 0;
  int flawed = -1;
  const std::string report = scan_long_packet_stream(2147467521, &written, &flawed);
  EXPECT_EQ(report,
            "Processing file \"input.opus\"...\n"
            "\n"
            "New logical stream (#1, serial: 4c6f6e67): type opus\n"
            "Encoded with big\n"
            "WARNING: Page with positive granpos (960) on a page with no completed packets in "
            "stream 1\n"
            "WARNING: Sample count behind granule (48000>0) in stream 1\n"
            "WARNING: Page with positive granpos (48960) on a page with no completed packets in "
            "stream 1\n"
            "WARNING: Sample count behind granule (96000>0) in stream 1\n"
            "WARNING: Page with positive granpos (96960) on a page with no completed packets in "
            "stream 1\n"
            "WARNING: Sample count behind granule (144000>0) in stream 1\n"
            "WARNING: Page with positive granpos (144960) on a page with no completed packets in "
            "stream 1\n"
            "Opus stream 1:\n"
            "\tWARNING: stream 1 is empty\n"
            "Logical stream 1 ended\n");
  EXPECT_EQ(flawed, 1);
}

}  // namespace
}  // namespace korrin::testing
