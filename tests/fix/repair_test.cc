// korrin-fix's repairs, held to the clean files they are made from: every
// kind of damage that can be undone is undone byte for byte, a cut end is
// left clean, a repair repeated changes nothing, and libopusfile decodes the
// repaired file to the clean file's samples.
#include "fix/repair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <opusfile.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "rules/sha256.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

bytes read_file(const std::string& path) {
  bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  unsigned char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    out.insert(out.end(), block, block + n);
  std::fclose(f);
  return out;
}

struct repaired_file {
  bytes data;
  std::vector<repair_change> changes;
  repair_outcome outcome;
  int32_t result = -1;
};

int32_t append_bytes(void* context, const unsigned char* data, size_t size) {
  static_cast<repaired_file*>(context)->data.insert(
      static_cast<repaired_file*>(context)->data.end(), data, data + size);
  return 0;
}

void keep_change(void* context, const repair_change& change) {
  static_cast<repaired_file*>(context)->changes.push_back(change);
}

// The repair of input, written to memory.
repaired_file repair(const bytes& input, repair_options options = {}) {
  repaired_file out;
  const std::string path = write_temp_file(input, "damaged.opus");
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  repair_output output{append_bytes, keep_change, &out};
  out.result = repair_file(fd, options, output, &out.outcome);
  close(fd);
  std::remove(path.c_str());
  return out;
}

// Every sample libopusfile decodes from the file, or nothing when it will
// not open it.
std::vector<float> decode(const bytes& file) {
  std::vector<float> samples;
  int error = 0;
  OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
  if (of == nullptr) return samples;
  float block[5760 * 2];
  for (;;) {
    const int n = op_read_float_stereo(of, block, 5760 * 2);
    if (n <= 0) break;
    samples.insert(samples.end(), block, block + 2 * n);
  }
  op_free(of);
  return samples;
}

// The audio digest worked out here from the clean page walk alone: every
// packet after the first two of the file's first stream, as its length in
// 4 bytes little-endian then its bytes.
std::string opus_audio_digest(const bytes& file) {
  bytes all;
  bytes packet;
  int64_t packets = 0;
  const uint32_t serial = serial_at(file, 0);
  for (const page_place& p : page_places(file)) {
    if (serial_at(file, p.offset) != serial) continue;
    const size_t segments = file[p.offset + 26];
    size_t body = p.offset + 27 + segments;
    for (size_t i = 0; i < segments; ++i) {
      const size_t value = file[p.offset + 27 + i];
      packet.insert(packet.end(), file.begin() + static_cast<std::ptrdiff_t>(body),
                    file.begin() + static_cast<std::ptrdiff_t>(body + value));
      body += value;
      if (value == 255) continue;
      if (packets++ >= 2) {
        const uint32_t n = static_cast<uint32_t>(packet.size());
        for (int k = 0; k < 4; ++k) all.push_back(static_cast<unsigned char>(n >> (8 * k)));
        all.insert(all.end(), packet.begin(), packet.end());
      }
      packet.clear();
    }
  }
  return sha256_hex(all.data(), static_cast<int64_t>(all.size()));
}

struct restore_case {
  const char* name;
  const char* clean;  // in tests/data
  std::function<bytes(const bytes&)> damage;
  const char* code;  // of the change that undoes it
  int32_t trust_payload = 0;
};

void PrintTo(const restore_case& c, std::ostream* out) { *out << c.name; }

const char* const stereo = "opus-stereo-48k-gstreamer.opus";
const char* const across = "layout-packets-across-pages-libogg.opus";
const char* const chained = "opus-chained-2links-libopusenc.opus";

const restore_case restore_cases[] = {
    {"tag_before", stereo, [](const bytes& c) { return damage_bytes_before(c, 4117); }, "ogg.hole"},
    {"junk_between", stereo, [](const bytes& c) { return damage_bytes_between(c, 7, 300); },
     "ogg.hole"},
    {"false_start_before_the_last_pages", stereo,
     [](const bytes& c) { return damage_false_start(c, 20); }, "ogg.hole"},
    {"junk_after", stereo, [](const bytes& c) { return damage_bytes_after(c, 61); }, "ogg.hole"},
    {"page_repeated", stereo, [](const bytes& c) { return damage_repeat_page(c, 9); },
     "ogg.sequence_gap"},
    {"page_repeated_with_the_end_flag", stereo,
     [](const bytes& c) { return damage_end_flag_mid_stream(damage_repeat_page(c, 9), 10); },
     "ogg.sequence_gap"},
    {"header_page_repeated", stereo, [](const bytes& c) { return damage_repeat_page(c, 1); },
     "ogg.sequence_gap"},
    {"start_flag_missing", stereo, [](const bytes& c) { return damage_clear_start_flag(c); },
     "stream.bos_missing"},
    {"start_flag_mid_stream", stereo,
     [](const bytes& c) { return damage_start_flag_mid_stream(c, 12); }, "stream.bos_mid_stream"},
    {"end_flag_mid_stream", stereo,
     [](const bytes& c) { return damage_end_flag_mid_stream(c, 12); }, "stream.after_eos"},
    {"end_flag_missing", stereo, [](const bytes& c) { return damage_clear_end_flag(c); },
     "stream.eos_missing"},
    {"sequence_broken", stereo, [](const bytes& c) { return damage_sequence(c, 8, 4000); },
     "ogg.sequence_gap"},
    {"sequence_of_second_page", stereo, [](const bytes& c) { return damage_sequence(c, 1, 7); },
     "ogg.sequence_gap"},
    {"granule_zero", stereo, [](const bytes& c) { return damage_granule(c, 10, 0); },
     "opus.granule.nonpositive"},
    {"granule_ahead", stereo, [](const bytes& c) { return damage_granule(c, 10, 9999999); },
     "opus.granule.behind"},
    {"granule_on_page_of_no_packet", across,
     [](const bytes& c) { return damage_granule(c, 5, 1920); }, "opus.granule.no_packet"},
    {"granule_across_pages", across, [](const bytes& c) { return damage_granule(c, 6, 100); },
     "opus.granule.ahead"},
    {"end_flag_missing_on_a_chain_link", chained,
     [](const bytes& c) {
       bytes out = c;
       const size_t at = page_places(out)[4].offset;
       set_flags(out, at, static_cast<unsigned char>(out[at + 5] & ~last_page_flag));
       return out;
     },
     "stream.eos_missing"},
    {"serial_shared_by_links", chained, [](const bytes& c) { return damage_shared_serial(c, 5); },
     "stream.after_eos"},
    {"checksum_of_sound_page", stereo, [](const bytes& c) { return damage_checksum(c, 6); },
     "ogg.hole", 1},
    {"checksum_of_header_page", stereo, [](const bytes& c) { return damage_checksum(c, 1); },
     "ogg.hole", 1},
    // Header pages laid out against RFC 7845 section 3.
    {"identification_header_sharing_its_page", stereo,
     [](const bytes& c) { return damage_merge_pages(c, 0); }, "opus.layout.id_page_shared"},
    {"audio_on_the_comment_header_page", stereo,
     [](const bytes& c) { return damage_merge_pages(c, 1); }, "opus.layout.comment_page_audio"},
    {"every_header_and_audio_on_one_page", stereo,
     [](const bytes& c) { return damage_merge_pages(damage_merge_pages(c, 1), 0); },
     "opus.layout.id_page_shared"},
    {"audio_on_the_comment_page_of_a_second_link", chained,
     [](const bytes& c) { return damage_merge_pages(c, 6); }, "opus.layout.comment_page_audio"},
    // One flipped bit, in each part of a page.
    {"bit_of_capture_pattern", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 1, 2); },
     "ogg.hole"},
    {"bit_of_first_page_capture_pattern", stereo,
     [](const bytes& c) { return damage_flip_bit(c, 0, 0, 6); }, "ogg.hole"},
    {"bit_of_version", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 4, 0); },
     "ogg.hole"},
    {"bit_of_flags", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 5, 2); },
     "ogg.hole"},
    {"bit_of_granule", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 9, 5); },
     "ogg.hole"},
    {"bit_of_serial", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 16, 7); },
     "ogg.hole"},
    {"bit_of_sequence", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 18, 1); },
     "ogg.hole"},
    {"bit_of_checksum_field", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 24, 4); },
     "ogg.hole"},
    {"bit_of_segment_count", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 26, 0); },
     "ogg.hole"},
    {"bit_of_lacing", stereo, [](const bytes& c) { return damage_flip_bit(c, 6, 28, 3); },
     "ogg.hole"},
    {"bit_of_last_body_byte", stereo,
     [](const bytes& c) { return damage_flip_bit(c, 6, page_places(c)[6].size - 1, 7); },
     "ogg.hole"},
    {"bit_of_comment_header", stereo,
     [](const bytes& c) { return damage_flip_bit(c, 1, page_places(c)[1].size / 2, 3); },
     "ogg.hole"},
    {"bit_of_last_page", stereo,
     [](const bytes& c) {
       const size_t last = page_places(c).size() - 1;
       return damage_flip_bit(c, last, 40, 1);
     },
     "ogg.hole"},
    {"bit_of_second_link", chained, [](const bytes& c) { return damage_flip_bit(c, 5, 60, 0); },
     "ogg.hole"},
};

class Restore : public ::testing::TestWithParam<restore_case> {};

TEST_P(Restore, GivesTheCleanFileBackByteForByte) {
  const restore_case& c = GetParam();
  const bytes clean = read_file(data_path(c.clean));
  ASSERT_FALSE(clean.empty());
  const bytes damaged = c.damage(clean);
  ASSERT_NE(damaged, clean);
  repair_options options;
  options.trust_payload = c.trust_payload;
  const repaired_file fixed = repair(damaged, options);
  ASSERT_EQ(fixed.result, 0);
  EXPECT_TRUE(fixed.data == clean)
      << "repaired " << fixed.data.size() << " bytes, clean " << clean.size();
  ASSERT_FALSE(fixed.changes.empty());
  // The output grows only by the page headers of header pages laid out
  // anew, and by what the outcome says.
  if (std::string(c.code).rfind("opus.layout.", 0) == 0) {
    EXPECT_EQ(fixed.outcome.header_growth,
              static_cast<int64_t>(clean.size()) - static_cast<int64_t>(damaged.size()));
  } else {
    EXPECT_EQ(fixed.outcome.header_growth, 0);
    EXPECT_LE(fixed.data.size(), damaged.size());
  }
  bool answered = false;
  for (const repair_change& change : fixed.changes) {
    if (std::string(change.code) == c.code) answered = true;
  }
  EXPECT_TRUE(answered) << "no change answers " << c.code << "; first: " << fixed.changes[0].code;
  // Repeated, the repair changes nothing.
  const repaired_file again = repair(fixed.data, options);
  EXPECT_TRUE(again.data == fixed.data);
  EXPECT_TRUE(again.changes.empty());
  // The audio as libopusfile decodes it, and the digest.
  EXPECT_EQ(decode(fixed.data), decode(clean));
  EXPECT_FALSE(decode(clean).empty());
  if (c.clean != chained) {
    ASSERT_FALSE(fixed.outcome.input_streams.empty());
    EXPECT_EQ(fixed.outcome.input_streams[0].audio_sha256, opus_audio_digest(clean));
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, Restore, ::testing::ValuesIn(restore_cases),
                         [](const ::testing::TestParamInfo<restore_case>& info) {
                           return std::string(info.param.name);
                         });

TEST(Restore, AChecksumIsNotTrustedWithoutTheOption) {
  const bytes clean = read_file(data_path(stereo));
  const bytes damaged = damage_checksum(clean, 6);
  const repaired_file fixed = repair(damaged);
  ASSERT_EQ(fixed.result, 0);
  EXPECT_TRUE(fixed.data == damaged);
  ASSERT_EQ(fixed.changes.size(), 1u);
  EXPECT_NE(fixed.changes[0].action.find("--trust-payload"), std::string::npos);
}

// The plan names the bit it corrects by its place in the input; two
// flipped bits in one page are no single flip, and the page stays a hole.
TEST(Restore, OneFlippedBitIsNamedAndTwoAreLeft) {
  const bytes clean = read_file(data_path(stereo));
  const page_place p = page_places(clean)[6];
  const repaired_file one = repair(damage_flip_bit(clean, 6, 100, 3));
  ASSERT_EQ(one.changes.size(), 1u);
  EXPECT_EQ(one.changes[0].action, "correct bit 3 of byte " +
                                       with_separators(static_cast<int64_t>(p.offset) + 100) +
                                       " (checksum syndrome, unique in the page)");
  EXPECT_EQ(one.changes[0].offset, static_cast<int64_t>(p.offset));
  EXPECT_EQ(one.changes[0].length, static_cast<int64_t>(p.size));
  struct two_flips {
    size_t first, second;
  };
  for (const two_flips t : {two_flips{100, 101}, two_flips{30, p.size - 1}, two_flips{9, 24}}) {
    SCOPED_TRACE(t.first);
    const bytes damaged = damage_flip_bit(damage_flip_bit(clean, 6, t.first, 2), 6, t.second, 5);
    const repaired_file fixed = repair(damaged);
    for (const repair_change& change : fixed.changes) {
      EXPECT_EQ(change.action.find("correct bit"), std::string::npos) << change.action;
    }
    EXPECT_FALSE(fixed.data == clean);
  }
}

// A cut end: the cut page goes, the unfinished packet goes, the stream's new
// last page gets the end flag and the granule its packets give; libopusfile
// decodes exactly the start of the clean file's samples.
TEST(Restore, ACutEndIsLeftCleanWithTheAudioBeforeIt) {
  const bytes clean = read_file(data_path(stereo));
  const std::vector<page_place> places = page_places(clean);
  const std::vector<float> full = decode(clean);
  struct cut {
    size_t size;
    size_t losses;
  };
  const cut cuts[] = {
      {places[12].offset + 100, 1},  // in a page's body
      {places[12].offset + 20, 1},   // in a page's header
      {places[12].offset, 0},        // at a page's end: nothing lost, only the end flag
  };
  for (const cut& c : cuts) {
    SCOPED_TRACE(c.size);
    const repaired_file fixed = repair(damage_cut(clean, c.size));
    ASSERT_EQ(fixed.result, 0);
    EXPECT_EQ(fixed.outcome.losses.size(), c.losses);
    const std::vector<page_place> left = page_places(fixed.data);
    ASSERT_EQ(left.size(), 12u);
    EXPECT_EQ(left.back().offset + left.back().size, fixed.data.size());
    EXPECT_NE(fixed.data[left.back().offset + 5] & last_page_flag, 0);
    const std::vector<float> samples = decode(fixed.data);
    ASSERT_FALSE(samples.empty());
    ASSERT_LE(samples.size(), full.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), full.begin()));
    EXPECT_TRUE(repair(fixed.data).changes.empty());
  }
}

// A packet across pages cut before its end: it is removed from the page it
// began on, whose lacing is rewritten, and the pages holding only it go.
TEST(Restore, AnUnfinishedPacketIsRemovedFromThePageItBeganOn) {
  const bytes clean = read_file(data_path(across));
  const std::vector<page_place> places = page_places(clean);
  // Pages 5 (no packet ends) and 6 (the packet ends); cut page 6 short, so
  // the packet begun on page 5 is unfinished.
  const repaired_file fixed = repair(damage_cut(clean, places[6].offset + 30));
  ASSERT_EQ(fixed.result, 0);
  const std::vector<page_place> left = page_places(fixed.data);
  ASSERT_EQ(left.size(), 5u);  // pages 0 to 4
  EXPECT_NE(fixed.data[left.back().offset + 5] & last_page_flag, 0);
  EXPECT_EQ(granule_at(fixed.data, left.back().offset), granule_at(clean, places[4].offset));
  EXPECT_EQ(fixed.outcome.losses.size(), 2u);  // the cut page and the unfinished packet
  const std::vector<float> samples = decode(fixed.data);
  const std::vector<float> full = decode(clean);
  ASSERT_FALSE(samples.empty());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), full.begin()));
  EXPECT_TRUE(repair(fixed.data).changes.empty());
}

// Pages really lost are not hidden by renumbering: the file stays as it
// is, and the loss is told with the samples the granules say it held.
TEST(Restore, ARealLossStaysAndIsToldWithItsDuration) {
  const bytes clean = read_file(data_path(stereo));
  const std::vector<page_place> places = page_places(clean);
  for (const size_t lost : {size_t{3}, size_t{13}}) {
    SCOPED_TRACE(lost);
    const bytes damaged = damage_drop_page(clean, lost);
    const repaired_file fixed = repair(damaged);
    ASSERT_EQ(fixed.result, 0);
    EXPECT_TRUE(fixed.data == damaged);
    EXPECT_TRUE(fixed.changes.empty());
    ASSERT_EQ(fixed.outcome.losses.size(), 1u);
    const repair_loss& loss = fixed.outcome.losses[0];
    EXPECT_EQ(loss.stream, 1);
    EXPECT_EQ(loss.offset, static_cast<int64_t>(places[lost].offset));
    EXPECT_EQ(loss.samples,
              granule_at(clean, places[lost].offset) - granule_at(clean, places[lost - 1].offset));
  }
}

// A stray page after the end of a later stream of a serial (files joined
// with cat) keeps following that stream, under the serial it is given: as
// it was, a second repair took it for the first stream going on.
TEST(Repair, AStrayPageFollowsItsStreamsNewSerial) {
  auto page = [](uint32_t sequence, unsigned char flags, const bytes& packet) {
    page_layout layout;
    layout.serial = 0x20;
    layout.sequence = sequence;
    layout.flags = flags;
    layout.packets = {packet};
    return build_page(layout);
  };
  const bytes input = concat({page(0, first_page_flag, head_packet()),
                              page(0, first_page_flag, head_packet({.channels = 1})),
                              page(1, last_page_flag, audio_packet(40)),
                              page(1, last_page_flag, audio_packet(41))});
  const repaired_file once = repair(input);
  ASSERT_EQ(once.result, 0);
  const std::vector<page_place> places = page_places(once.data);
  ASSERT_EQ(places.size(), 4u);
  EXPECT_EQ(serial_at(once.data, places[0].offset), 0x20u);
  EXPECT_EQ(serial_at(once.data, places[1].offset), 0x21u);
  EXPECT_EQ(serial_at(once.data, places[2].offset), 0x21u);
  EXPECT_EQ(serial_at(once.data, places[3].offset), 0x21u);
  EXPECT_TRUE(repair(once.data).data == once.data);
}

TEST(Repair, SeparatesThousandsAsKorrinPrintsThem) {
  struct row {
    int64_t n;
    const char* text;
  };
  for (const row& r : {row{0, "0"}, row{999, "999"}, row{1000, "1,000"}, row{88102, "88,102"},
                       row{-4117, "-4,117"}, row{1234567890, "1,234,567,890"},
                       row{INT64_MIN, "-9,223,372,036,854,775,808"}}) {
    EXPECT_EQ(with_separators(r.n), r.text);
  }
}

// Every clean file of tests/data and of the fuzz corpus whose repair finds
// nothing to change is written back byte for byte, and a second repair of
// any file changes nothing.
TEST(Repair, IsIdempotentOnEveryTestFile) {
  for (const corpus_case& c : corpus_cases()) {
    SCOPED_TRACE(c.name);
    const bytes input = read_file(data_path(c.name));
    const repaired_file once = repair(input);
    if (once.result != 0) continue;
    if (once.changes.empty()) EXPECT_TRUE(once.data == input);
    EXPECT_LE(once.data.size(), input.size());
    const repaired_file twice = repair(once.data);
    EXPECT_TRUE(twice.data == once.data);
  }
}

}  // namespace
}  // namespace korrin::testing
