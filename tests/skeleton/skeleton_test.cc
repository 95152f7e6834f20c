// korrin-check's Ogg Skeleton analyser: its fishead and fisbone parsers over
// a table of packets, its findings over the Skeleton files of tests/data
// (the muxers' draw none, each damaged copy of
// scripts/make_skeleton_damage.py draws its code), and the fisbone serials
// held to the streams of their own link through korrin-check's extended
// stage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "scan/scan_file.h"
#include "skeleton/skeleton_analyser.h"
#include "skeleton/skeleton_headers.h"
#include "stream/stream_codecs.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using namespace korrin::testing;

constexpr stream_codec skeleton_rows[] = {{"skeleton", attach_skeleton_analyser}};
constexpr stream_codecs skeleton_codecs{skeleton_rows, 1};

std::vector<std::string> flaw_codes_of(const std::string& path) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &skeleton_codecs;
  scan_file(path.c_str(), &sink);
  std::vector<std::string> codes;
  for (const captured_finding& f : flaws_of(c)) codes.push_back(f.code);
  return codes;
}

void put16(bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}
void put32(bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(bytes* b, size_t at, int64_t v) {
  for (int i = 0; i < 8; ++i)
    (*b)[at + i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
}

// A fishead of size bytes: the fields are written whole into 64 bytes, then
// cut to size.
bytes fishead(uint16_t major, size_t size) {
  bytes b(size < 64 ? 64 : size, 0);
  std::memcpy(b.data(), "fishead", 8);
  put16(&b, 8, major);
  put64(&b, 20, 1000);
  put64(&b, 36, 1000);
  b.resize(size);
  return b;
}

bytes fisbone(uint32_t serial, const std::string& fields = "Content-Type: audio/ogg\r\n") {
  bytes b(52, 0);
  std::memcpy(b.data(), "fisbone", 8);
  put32(&b, 8, 44);
  put32(&b, 12, serial);
  put32(&b, 16, 2);
  put64(&b, 20, 48000);
  put64(&b, 28, 1);
  b.insert(b.end(), fields.begin(), fields.end());
  return b;
}

TEST(SkeletonHeaders, FisheadIsReadToTheLengthItsVersionAsks) {
  const struct {
    const char* what;
    bytes packet;
    int32_t result;
  } rows[] = {
      {"version 3 in 64 bytes", fishead(3, 64), 64},
      {"version 4 in 80 bytes", fishead(4, 80), 80},
      {"version 4 in 64 bytes", fishead(4, 64), 0},
      {"version 3 in 63 bytes", fishead(3, 63), 0},
      {"no version", fishead(3, 11), -1},
      {"an unpublished version in 64 bytes", fishead(7, 64), 64},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    skeleton_fishead head;
    EXPECT_EQ(parse_skeleton_fishead(r.packet.data(), static_cast<int32_t>(r.packet.size()), &head),
              r.result);
    if (r.result > 0) EXPECT_EQ(head.presentation_denominator, 1000);
  }
}

TEST(SkeletonHeaders, FisboneFieldsBeginWhereItsOffsetSays) {
  bytes bone = fisbone(0x1234, "Role: audio/main\r\ncontent-type: audio/opus\r\n");
  skeleton_fisbone read;
  ASSERT_EQ(parse_skeleton_fisbone(bone.data(), static_cast<int32_t>(bone.size()), &read), 1);
  EXPECT_EQ(read.serial, 0x1234u);
  EXPECT_EQ(read.granulerate_numerator, 48000);
  EXPECT_EQ(read.fields_at, 52);
  EXPECT_EQ(read.fields_size, static_cast<int32_t>(bone.size()) - 52);
  // A field name in any case, at the start of any line.
  EXPECT_TRUE(skeleton_fields_have_content_type(bone.data() + 52, read.fields_size));
  const std::string not_at_line_start = "X-Content-Type: audio/opus\r\n";
  EXPECT_FALSE(skeleton_fields_have_content_type(
      reinterpret_cast<const unsigned char*>(not_at_line_start.data()),
      static_cast<int32_t>(not_at_line_start.size())));
  // An offset past the packet leaves no fields.
  put32(&bone, 8, 0xFFFFFFFF);
  ASSERT_EQ(parse_skeleton_fisbone(bone.data(), static_cast<int32_t>(bone.size()), &read), 1);
  EXPECT_EQ(read.fields_at, -1);
  EXPECT_EQ(parse_skeleton_fisbone(bone.data(), 51, &read), 0);
}

TEST(SkeletonFiles, MuxersFilesAreClean) {
  for (const char* name :
       {"mux-opus-skeleton-gstreamer.opus", "mux-opus-skeleton-small-gstreamer.opus",
        "mux-vorbis-skeleton-gstreamer.ogg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(flaw_codes_of(data_path(name)).empty());
    const run_result r = run_check({"-f", "gcc", name}, KORRIN_TEST_DATA);
    EXPECT_EQ(r.out, "");
  }
}

TEST(SkeletonFiles, EachDamagedCopyDrawsItsCode) {
  const struct {
    const char* name;
    const char* code;
  } cases[] = {
      {"damaged-skeleton-fishead-version.opus", "skeleton.fishead.version"},
      {"damaged-skeleton-fishead-denominator.opus", "skeleton.fishead.denominator"},
      {"damaged-skeleton-fisbone-serial.opus", "skeleton.fisbone.serial"},
      {"damaged-skeleton-fisbone-granulerate.opus", "skeleton.fisbone.granulerate"},
      {"damaged-skeleton-fisbone-content-type.opus", "skeleton.fisbone.content_type"},
      {"damaged-skeleton-fisbone-offset.opus", "skeleton.fisbone.short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Through korrin-check, whose extended stage holds the serials.
    const run_result r = run_check({"-f", "gcc", c.name}, KORRIN_TEST_DATA);
    EXPECT_NE(r.out.find(std::string("[") + c.code + "]"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
}

// A fisbone is held to the streams of its own link: the serial of a stream
// of the link before draws the warning, its own link's serial (the
// Skeleton's own, twice) does not, but the second fisbone for it does.
TEST(SkeletonFiles, FisboneSerialsAreThoseOfTheirOwnLink) {
  const uint32_t first_link = 0x100;
  const uint32_t skeleton = 0x200;
  const bytes file = build_pages({
      {.serial = first_link, .flags = first_page_flag, .packets = {fishead(3, 64)}},
      {.serial = first_link, .sequence = 1, .packets = {fisbone(first_link)}},
      {.serial = first_link, .sequence = 2, .flags = last_page_flag, .packets = {bytes{}}},
      {.serial = skeleton, .flags = first_page_flag, .packets = {fishead(3, 64)}},
      {.serial = skeleton,
       .sequence = 1,
       .packets = {fisbone(skeleton), fisbone(first_link), fisbone(skeleton)}},
      {.serial = skeleton, .sequence = 2, .flags = last_page_flag, .packets = {bytes{}}},
  });
  const std::string path = write_temp_file(file, "links.ogg");
  const run_result r = run_check({"-f", "gcc", path}, "");
  EXPECT_NE(r.out.find("fisbone for serial 00000100, which no stream of its link has"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[skeleton.fisbone.duplicate]"), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

}  // namespace
}  // namespace korrin
