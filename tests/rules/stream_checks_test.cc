/*
 * Tests check_stream_report as a whole and the table of extended codes behind its findings.
 * opus_stream makes the end record of a stream, every_check_of runs the checks over it with
 * default options, and the result holds the findings, the added fields and the comments for
 * display. The tests then look at the order of the findings, at one finding in full detail, at a
 * stream that is not Opus, and at the rules that the names of the codes keep.
 */
#include "rules/stream_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "report/codes.h"
#include "rules/check_fixtures.h"
#include "rules/comment_display.h"
#include "rules/extended_codes.h"
#include "rules/picture_test_support.h"

namespace korrin {
namespace {

using testing::checked;
using testing::codes_of;
using testing::field_of;
using testing::find_value;
using testing::stream_fixture;

// An Opus stream's end record as korrin-check's scan hands it over: stream
// 3, with the header, playback length and comments given.
stream_fixture opus_stream(int32_t family, int32_t channels, const std::vector<int32_t>& mapping,
                           const std::vector<std::string>& comments) {
  stream_fixture f;
  f.stream_number = 3;
  f.serial = 0xABCD;
  f.facts.analysed = 1;
  f.facts.has_id_header = 1;
  f.facts.pre_skip = 312;
  // In Q7.8 the value is the gain times 256, so -256 is -1 dB.
  f.facts.output_gain_q78 = -256;
  f.facts.channels = channels;
  f.facts.input_rate = 48000;
  f.facts.mapping_family = family;
  // One uncoupled stream for each channel, so the mapping values 0 to channels - 1 are valid and
  // 255 marks a silent channel.
  f.facts.stream_count = channels;
  f.facts.coupled_count = 0;
  testing::set_mapping(&f.facts, mapping);
  f.facts.has_playback = 1;
  f.facts.playback_samples = 96000;
  f.facts.has_comments = 1;
  for (const std::string& c : comments) f.comments.push_back(testing::span(c));
  f.facts.id_header_offset = 0;
  // Findings about comments are expected to carry this offset.
  f.facts.comment_header_offset = 99;
  return f;
}

checked every_check_of(const stream_fixture& stream) {
  return testing::run_check(
      stream, [](const stream_report& report, report_sink* sink, stream_additions* added) {
        return check_stream_report(report, extended_options{}, sink, added);
      });
}

TEST(CheckStreamReport, AllChecksInOrder) {
  testing::picture_fields picture;
  // One comment for each outcome: an R128 gain that is not an integer, a good picture, a picture
  // whose base64 has a stray character, and a ReplayGain tag.
  const std::vector<std::string> comments = {
      "R128_TRACK_GAIN=1.5", testing::picture_comment(picture), "METADATA_BLOCK_PICTURE=AAAA!",
      "REPLAYGAIN_TRACK_GAIN=1"};
  // Nine channels are one more than mapping family 1 allows, and the last of them is mapped to
  // 255, which gives the two mapping findings.
  const checked r = every_check_of(opus_stream(1, 9, {0, 1, 2, 3, 4, 5, 6, 7, 255}, comments));
  ASSERT_EQ(r.result, 1);
  // The order is that of the checks, not of the comments: the ReplayGain tag comes last in the
  // list but is reported before the picture.
  EXPECT_EQ(codes_of(r),
            (std::vector<std::string>{"opus.r128.invalid", "opus.replaygain",
                                      "opus.mapping.family1_channels",
                                      "opus.mapping.silent_channel", "opus.picture.base64"}));
  std::vector<std::string> names;
  for (const testing::captured_value& v : r.fields) names.push_back(v.name);
  // The gain fields appear for track and album although there is no album tag. The picture fields
  // appear once, as the broken picture adds a finding but no fields.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "effective_track_gain_q78", "effective_track_gain_db",
                       "effective_album_gain_q78", "effective_album_gain_db",
                       "picture_comment_index", "picture_type", "picture_type_name", "picture_mime",
                       "picture_description", "picture_width", "picture_height", "picture_depth",
                       "picture_colors", "picture_data_bytes", "picture_sha256"}));
  // The invalid track gain adds nothing, so the header's output gain of -256 is left alone.
  EXPECT_EQ(field_of(r, "effective_track_gain_q78")->integer, -256);
  ASSERT_EQ(r.has_comments, 1);
  ASSERT_EQ(r.comments.size(), 4u);
  EXPECT_EQ(r.comments[2], "METADATA_BLOCK_PICTURE=AAAA!");
  // Every finding is of an entry of the extended table.
  for (const testing::captured_finding& f : r.findings) {
    ASSERT_NE(f.entry, nullptr);
    ASSERT_EQ(f.entry->origin, origin_extended) << f.code;
    // Compares addresses: row must lead back to the very entry the finding points to, not just to
    // one with equal contents.
    EXPECT_EQ(&code_entry(static_cast<extended_code>(f.entry->row)), f.entry) << f.code;
  }
}

TEST(CheckStreamReport, FindingsAsTheSinkGetsThem) {
  // The first comment causes the only finding. The second is merely long, which shows in a field
  // and in the shortened display but is not reported as a fault.
  const std::vector<std::string> comments = {"R128_ALBUM_GAIN=x", "LIST=" + std::string(5000, 'l')};
  const checked r = every_check_of(opus_stream(0, 2, {}, comments));
  ASSERT_EQ(r.result, 1);
  ASSERT_EQ(r.findings.size(), 1u);
  const testing::captured_finding& f = r.findings[0];
  EXPECT_EQ(f.code, "opus.r128.invalid");
  EXPECT_EQ(f.severity, severity_warning);
  EXPECT_EQ(f.offset, 99);
  EXPECT_EQ(f.length, -1);
  EXPECT_EQ(f.stream_number, 3);
  EXPECT_EQ(f.serial, 0xABCDu);
  EXPECT_EQ(f.has_page, 0);
  EXPECT_EQ(f.text,
            "WARNING: R128_ALBUM_GAIN in comment 0 (stream 3) is not an integer from -32768 to "
            "32767 of at most 6 characters: \"x\"\n");
  ASSERT_EQ(f.values.size(), 3u);
  EXPECT_EQ(f.values[0].name, "field");
  EXPECT_EQ(f.values[0].text, "R128_ALBUM_GAIN");
  EXPECT_EQ(f.values[1].integer, 0);  // comment_index
  const testing::captured_value* field = field_of(r, "long_comment_field");
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->kind, value_text_list);
  EXPECT_EQ(field->texts, std::vector<std::string>{"LIST"});
  // The display keeps 256 bytes of the comment: 5 for "LIST=" and 251 of its value.
  EXPECT_EQ(r.comments[1], "LIST=" + std::string(251, 'l'));
}

TEST(CheckStreamReport, OtherTypesAreNotChecked) {
  const std::vector<std::string> comments = {"R128_TRACK_GAIN=x"};
  stream_fixture other = opus_stream(0, 2, {}, comments);
  // The bad gain would be a finding in an Opus stream. Here the result is 0 and nothing is added,
  // not even comments for display.
  other.opus = 0;
  const checked r = every_check_of(other);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.fields.empty());
  EXPECT_EQ(r.has_comments, 0);
}

TEST(ExtendedCodes, UniqueAndApartFromTheReportCodes) {
  std::set<std::string> report;
  for (const code_info& c : report_codes) report.insert(c.name);
  std::set<std::string> seen;
  for (const code_info& c : extended_codes) {
    SCOPED_TRACE(c.name);
    // insert reports false in second when the name is already in the set, so a duplicate fails
    // here.
    EXPECT_TRUE(seen.insert(c.name).second);
    EXPECT_EQ(report.count(c.name), 0u);
    EXPECT_NE(c.rule, nullptr);
    EXPECT_TRUE(c.severity == severity_info || c.severity == severity_warning);
    // Each code begins with its codec's name, naming. for a file's name
    // against its content, or decode. for what the decoders of --decode find.
    const std::string name = c.name;
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_TRUE(name.rfind("opus.", 0) == 0 || name.rfind("vorbis.", 0) == 0 ||
                name.rfind("flac.", 0) == 0 || name.rfind("speex.", 0) == 0 ||
                name.rfind("skeleton.", 0) == 0 || name.rfind("theora.", 0) == 0 ||
                name.rfind("naming.", 0) == 0 || name.rfind("decode.", 0) == 0);
  }
  // A rule belongs to the extended codes only; this code of the report table has none.
  EXPECT_EQ(code_entry(report_code::ogg_hole).rule, nullptr);
  EXPECT_STREQ(code_entry(extended_code::opus_r128_invalid).name, "opus.r128.invalid");
  EXPECT_EQ(code_entry(extended_code::opus_r128_invalid).severity, severity_warning);
}

}  // namespace
}  // namespace korrin
