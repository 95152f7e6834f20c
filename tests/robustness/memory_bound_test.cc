// What a stream keeps of packets that go on for hundreds of pages: the Opus
// analyser keeps what it reads (the first bytes of an audio packet, an
// identification header as far as its parser reads), the handler of other
// streams keeps nothing. Each stream's handlers are driven directly, page by
// page, as the file scan would, and its assembler's storage is looked at
// after every page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "ogg/packet_assembler.h"
#include "scan/stream_registry.h"
#include "scan/stream_type.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// Sends standard output to /dev/null while it lives: the handlers report.
class quiet_stdout {
 public:
  quiet_stdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~quiet_stdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;

 private:
  int saved_;
};

// The first page of a stream, then pages continuing one packet that begins
// on the page after it and never ends: pages of 255 segments of 255 bytes.
struct endless_stream {
  std::vector<bytes> pages;
};

endless_stream endless_after(const std::vector<bytes>& header_packets) {
  endless_stream s;
  uint32_t sequence = 0;
  for (const bytes& packet : header_packets) {
    s.pages.push_back(build_page({.serial = 4,
                                  .sequence = sequence,
                                  .flags = static_cast<unsigned char>(sequence == 0 ? 0x02 : 0),
                                  .packets = {packet}}));
    ++sequence;
  }
  bytes body = filled(65025, 0x33);
  body[0] = 0xFC;
  for (int i = 0; i < 300; ++i, ++sequence) {
    s.pages.push_back(build_page({.serial = 4,
                                  .sequence = sequence,
                                  .granule = -1,
                                  .flags = static_cast<unsigned char>(i == 0 ? 0 : continued_flag),
                                  .raw_lacing = std::vector<unsigned char>(255, 255),
                                  .raw_body = body}));
  }
  return s;
}

// Types the stream from its first page and hands every page to its handler,
// as the file scan does; returns the largest store the assembler had.
int32_t largest_store(const endless_stream& s, const char* expected_type) {
  stream_record record;
  record.stream_number = 1;
  int32_t largest = 0;
  {
    quiet_stdout quiet;
    detect_stream_type(&record, view_of(s.pages[0]));
    for (const bytes& page : s.pages) {
      record.on_page(&record, view_of(page));
      largest = std::max(largest, record.assembler.store_capacity);
    }
    if (record.on_end != nullptr) record.on_end(&record);
  }
  EXPECT_STREQ(record.stream_type, expected_type);
  packet_assembler_release(&record.assembler);
  return largest;
}

TEST(MemoryBound, OpusAudioPacketKeepsItsFirstBytes) {
  const int32_t largest = largest_store(endless_after({head_packet(), tags_packet()}), "opus");
  EXPECT_LE(largest, 64);
}

TEST(MemoryBound, PacketReadAsIdentificationHeaderKeepsWhatTheParserReads) {
  // A first packet that starts like an identification header but does not
  // parse: every later packet is read as one again.
  head_fields bad{.version = 0x10};
  const int32_t largest = largest_store(endless_after({head_packet(bad)}), "opus");
  EXPECT_LE(largest, 512);
}

TEST(MemoryBound, OtherStreamKeepsNothing) {
  bytes speex = filled(80, 0);
  for (int i = 0; i < 8; ++i) speex[i] = static_cast<unsigned char>("Speex   "[i]);
  const int32_t largest = largest_store(endless_after({speex}), "speex");
  EXPECT_EQ(largest, 0);
}

}  // namespace
}  // namespace korrin::testing
