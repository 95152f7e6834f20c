// The audio digest of Opus stream records: SHA-256 over every packet after
// the two headers, each as its length in 4 bytes little-endian and then its
// bytes, held against the same bytes hashed here from the packets the test
// built; the record of korrin's own scan stays without it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "rules/sha256.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using json = nlohmann::json;
using namespace korrin::testing;

std::string digest_of(const std::vector<bytes>& packets) {
  bytes all;
  for (const bytes& packet : packets) {
    const size_t at = all.size();
    all.resize(at + 4);
    put_le32(all, at, static_cast<uint32_t>(packet.size()));
    all.insert(all.end(), packet.begin(), packet.end());
  }
  return sha256_hex(all.data(), static_cast<int64_t>(all.size()));
}

std::vector<json> stream_records(const std::string& path, bool digest = true) {
  std::vector<std::string> args = {"-f", "jsonl", "-S", "info", path};
  if (digest) args.push_back("--audio-digest");
  const run_result run = run_check(args, "");
  std::vector<json> records;
  size_t at = 0;
  while (at < run.out.size()) {
    size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    json record = json::parse(run.out.substr(at, end - at));
    if (record["type"] == "stream") records.push_back(record);
    at = end + 1;
  }
  return records;
}

// Packets of every size class: within one page, across a page boundary, of
// no bytes and with a bad TOC (both still packets of the stream), and one
// that spans three pages.
TEST(OpusAudioDigest, CoversEveryPacketAfterTheHeadersWhateverTheirPages) {
  const bytes a = audio_packet(40);
  const bytes b = audio_packet(700, 0x7C);
  bytes bad_toc = audio_packet(30, 0xFF);
  bad_toc[1] = 0;  // code 3 with no frames
  const bytes empty;
  const bytes long_packet = audio_packet(600);
  page_layout head = page_of({head_packet()}, 0, first_page_flag);
  page_layout tags = page_of({tags_packet()});
  page_layout one = page_of({a, a, b}, 2880);
  page_layout two =
      page_of({bad_toc, empty, bytes(long_packet.begin(), long_packet.begin() + 255)});
  two.last_unfinished = true;
  two.granule = 2880;
  page_layout three =
      page_of({bytes(long_packet.begin() + 255, long_packet.begin() + 510)}, -1, continued_flag);
  three.last_unfinished = true;
  page_layout four = page_of({bytes(long_packet.begin() + 510, long_packet.end()), a}, 4800,
                             continued_flag | last_page_flag);
  std::vector<page_layout> pages = {head, tags, one, two, three, four};
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i].serial = 7;
    pages[i].sequence = static_cast<uint32_t>(i);
  }
  const std::string path = write_temp_file(build_pages(pages), "digest.opus");
  const std::vector<json> records = stream_records(path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["audio_sha256"], digest_of({a, a, b, bad_toc, empty, long_packet, a}));

  // korrin's own scan gives no digest, nor does korrin-check unless asked.
  const capture own = capture_scan(build_pages(pages));
  ASSERT_EQ(own.streams.size(), 1u);
  EXPECT_EQ(find_value(own.streams[0].fields, "audio_sha256"), nullptr);
  const std::vector<json> unasked = stream_records(path, false);
  ASSERT_EQ(unasked.size(), 1u);
  EXPECT_FALSE(unasked[0].contains("audio_sha256"));
}

// The digest does not depend on how the packets are paged, and a stream
// that never reached its audio has none.
TEST(OpusAudioDigest, SamePacketsOtherPagesSameDigestAndNoneWithoutAudio) {
  const std::vector<bytes> audio = copies(6, audio_packet(90));
  auto file = [&](const std::vector<std::vector<bytes>>& groups) {
    std::vector<page_layout> pages = {page_of({head_packet()}, 0, first_page_flag),
                                      page_of({tags_packet()})};
    int64_t granule = 0;
    for (const std::vector<bytes>& group : groups) {
      granule += 960 * static_cast<int64_t>(group.size());
      pages.push_back(page_of(group, granule));
    }
    pages.back().flags |= last_page_flag;
    for (size_t i = 0; i < pages.size(); ++i) {
      pages[i].serial = 3;
      pages[i].sequence = static_cast<uint32_t>(i);
    }
    return build_pages(pages);
  };
  const std::vector<json> together =
      stream_records(write_temp_file(file({audio}), "together.opus"));
  const std::vector<json> apart = stream_records(write_temp_file(
      file({{audio[0]}, {audio[1], audio[2]}, {audio[3], audio[4], audio[5]}}), "apart.opus"));
  ASSERT_EQ(together.size(), 1u);
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_EQ(together[0]["audio_sha256"], digest_of(audio));
  EXPECT_EQ(apart[0]["audio_sha256"], together[0]["audio_sha256"]);

  page_layout head = page_of({head_packet()}, 0, first_page_flag | last_page_flag);
  head.serial = 3;
  const std::vector<json> headless =
      stream_records(write_temp_file(build_pages({head}), "headless.opus"));
  ASSERT_EQ(headless.size(), 1u);
  EXPECT_FALSE(headless[0].contains("audio_sha256"));
}

}  // namespace
}  // namespace korrin
