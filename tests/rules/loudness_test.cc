/*
 * Tests the loudness check at two levels: the parser that turns the text of an R128 gain tag into
 * a Q7.8 integer, and the whole check run over a prepared stream. Stream tests build facts from a
 * list of comments and an optional header gain, run the check through one helper, then read back
 * the result code, the findings and the named output fields. Gains are integers in 1/256 dB, so
 * each expected dB value is the integer divided by 256. Bad, repeated or ReplayGain tags show up
 * as findings while the result stays 0.
 */
#include "rules/loudness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/codes.h"
#include "rules/check_fixtures.h"

namespace korrin {
namespace {

using testing::checked;
using testing::codes_of;
using testing::facts_with;
using testing::field_of;
using testing::find_value;
using testing::span;
using testing::stream_fixture;

// Binds check_loudness to the shared fixture runner, so each test below sees findings and fields
// captured from a single run.
checked loudness_of(const stream_fixture& stream) {
  return testing::run_check(stream, check_loudness);
}

TEST(ParseR128Gain, BoundariesOfTheSyntax) {
  struct gain_case {
    const char* value;
    int valid;
    // Compared only when valid is 1; the zeros in the rejected rows are placeholders.
    int32_t q78;
  };
  // The six-character limit counts the sign and leading zeros, not the size of the number:
  // "+00123" has six and parses as 123, while "0000001" has seven and fails although it means 1.
  // Range is a separate limit, so "32768" fails with only five characters.
  const gain_case cases[] = {
      {"0", 1, 0},
      {"-32768", 1, -32768},
      {"32767", 1, 32767},
      {"+32767", 1, 32767},
      {"+00123", 1, 123},
      {"000123", 1, 123},  // 6 characters
      {"-00001", 1, -1},
      {"-0", 1, 0},
      {"+0", 1, 0},
      {"-573", 1, -573},
      {"32768", 0, 0},
      {"-32769", 0, 0},
      {"99999", 0, 0},
      {"1.5", 0, 0},
      {" 12", 0, 0},
      {"12 ", 0, 0},
      {"-0000001", 0, 0},  // 8 characters, though the
                           // number is small
      {"0000001", 0, 0},   // 7 characters
      {"+000123", 0, 0},   // 7 characters
      {"", 0, 0},
      {"+", 0, 0},
      {"-", 0, 0},
      {"--1", 0, 0},
      {"+-1", 0, 0},
      {"1-", 0, 0},
      {"0x10", 0, 0},
      {"1e3", 0, 0},
      {"\xd9\xa1", 0, 0},  // ARABIC-INDIC DIGIT ONE: digits are ASCII only
  };
  for (const gain_case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string value = c.value;
    // A value no row expects, set afresh for each row. It must survive a failed parse, which
    // proves that the parser writes its output only on success.
    int32_t q78 = 4242;
    EXPECT_EQ(parse_r128_gain(span(value), &q78), c.valid);
    EXPECT_EQ(q78, c.valid ? c.q78 : 4242);
  }
}

TEST(CheckLoudness, ValidTagsGiveGainsAndNoFinding) {
  const std::vector<std::string> comments = {"TITLE=x", "R128_TRACK_GAIN=-573",
                                             "r128_album_gain=+00256"};
  // The header gain 768 is 3 dB, and each tag is added to it: 768 - 573 = 195 for the track, 768 +
  // 256 = 1024, or 4 dB, for the album.
  const checked r = loudness_of(facts_with(comments, 768));
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  // Asserted, not expected, because the next line dereferences the pointer.
  ASSERT_NE(field_of(r, "r128_track_gain_q78"), nullptr);
  EXPECT_EQ(field_of(r, "r128_track_gain_q78")->integer, -573);
  EXPECT_DOUBLE_EQ(field_of(r, "r128_track_gain_db")->real, -573 / 256.0);
  EXPECT_EQ(field_of(r, "r128_album_gain_q78")->integer, 256);
  EXPECT_DOUBLE_EQ(field_of(r, "r128_album_gain_db")->real, 1.0);
  EXPECT_EQ(field_of(r, "effective_track_gain_q78")->integer, 768 - 573);
  EXPECT_DOUBLE_EQ(field_of(r, "effective_track_gain_db")->real, (768 - 573) / 256.0);
  EXPECT_EQ(field_of(r, "effective_album_gain_q78")->integer, 1024);
  EXPECT_DOUBLE_EQ(field_of(r, "effective_album_gain_db")->real, 4.0);
}

TEST(CheckLoudness, WithoutTagsTheEffectiveGainsAreTheHeaderGain) {
  const std::vector<std::string> comments = {"TITLE=x"};
  const checked r = loudness_of(facts_with(comments, -384));
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  // A missing tag leaves its field out altogether instead of reporting 0, so a reader can tell "no
  // tag" from "a gain of 0". The effective gains are still reported: -384 / 256 = -1.5 dB.
  EXPECT_EQ(field_of(r, "r128_track_gain_q78"), nullptr);
  EXPECT_EQ(field_of(r, "r128_album_gain_q78"), nullptr);
  EXPECT_EQ(field_of(r, "effective_track_gain_q78")->integer, -384);
  EXPECT_DOUBLE_EQ(field_of(r, "effective_album_gain_db")->real, -1.5);
}

TEST(CheckLoudness, EffectiveGainIsHeldToSixteenBits) {
  const std::vector<std::string> up = {"R128_TRACK_GAIN=32767"};
  // The plain sum would be 65534, so the result saturates at 32767 instead of wrapping to -2. The
  // album case below does the same at the other end, where -65536 becomes -32768.
  checked r = loudness_of(facts_with(up, 32767));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(field_of(r, "effective_track_gain_q78")->integer, 32767);
  const std::vector<std::string> down = {"R128_ALBUM_GAIN=-32768"};
  r = loudness_of(facts_with(down, -32768));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(field_of(r, "effective_album_gain_q78")->integer, -32768);
}

TEST(CheckLoudness, FindingsPerComment) {
  struct loudness_case {
    const char* name;
    std::vector<std::string> comments;
    // Compared as an ordered list, so both the sequence of findings and their number matter.
    std::vector<std::string> codes;
  };
  // Names match whole and without regard to case. A repeated tag gives one duplicate finding
  // however often it recurs, as the three album tags show, whereas each ReplayGain tag gives its
  // own. A comment without "=" is passed over.
  const loudness_case cases[] = {
      {"decimal point", {"R128_TRACK_GAIN=1.5"}, {"opus.r128.invalid"}},
      {"leading space", {"R128_ALBUM_GAIN= 12"}, {"opus.r128.invalid"}},
      {"out of range", {"R128_TRACK_GAIN=32768"}, {"opus.r128.invalid"}},
      {"eight characters", {"R128_TRACK_GAIN=-0000001"}, {"opus.r128.invalid"}},
      {"seven characters", {"R128_TRACK_GAIN=0000001"}, {"opus.r128.invalid"}},
      {"empty value", {"R128_TRACK_GAIN="}, {"opus.r128.invalid"}},
      {"lower-case name", {"r128_track_gain=abc"}, {"opus.r128.invalid"}},
      {"duplicated track tag", {"R128_TRACK_GAIN=1", "R128_TRACK_GAIN=1"}, {"opus.r128.duplicate"}},
      {"duplicated in mixed case",
       {"R128_ALBUM_GAIN=1", "R128_Album_Gain=2", "r128_album_gain=3"},
       {"opus.r128.duplicate"}},
      {"duplicate and invalid",
       {"R128_TRACK_GAIN=x", "R128_TRACK_GAIN=2"},
       {"opus.r128.invalid", "opus.r128.duplicate"}},
      {"one of each is fine", {"R128_TRACK_GAIN=1", "R128_ALBUM_GAIN=1"}, {}},
      {"replaygain track gain", {"REPLAYGAIN_TRACK_GAIN=-3.2 dB"}, {"opus.replaygain"}},
      {"every replaygain tag",
       {"replaygain_track_gain=1", "REPLAYGAIN_TRACK_PEAK=1", "ReplayGain_Album_Gain=1",
        "REPLAYGAIN_ALBUM_PEAK=1"},
       {"opus.replaygain", "opus.replaygain", "opus.replaygain", "opus.replaygain"}},
      {"similar names are other tags",
       {"R128_TRACK_GAINS=x", "XR128_TRACK_GAIN=x", "REPLAYGAIN_REFERENCE_LOUDNESS=89"},
       {}},
      {"no separator", {"R128_TRACK_GAIN"}, {}},
  };
  for (const loudness_case& c : cases) {
    SCOPED_TRACE(c.name);
    const checked r = loudness_of(facts_with(c.comments));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(codes_of(r), c.codes);
    for (const testing::captured_finding& f : r.findings) {
      EXPECT_EQ(f.offset, 47);  // the comment header's page
      EXPECT_EQ(f.length, -1);
      EXPECT_EQ(f.stream_number, 1);
      EXPECT_EQ(f.serial, 0x1234u);
      EXPECT_EQ(f.has_page, 0);
      // ReplayGain tags are only a note; invalid and duplicate R128 tags are warnings.
      EXPECT_EQ(f.severity, f.code == "opus.replaygain" ? severity_info : severity_warning);
    }
  }
}

TEST(CheckLoudness, MessagesAndValues) {
  // The unrelated "x=y" takes index 1, which shows that the reported indexes count every comment
  // from 0. The repeat at index 2 is a duplicate even though the value at index 0 could not be
  // parsed.
  const std::vector<std::string> comments = {"R128_TRACK_GAIN=1.5", "x=y", "R128_TRACK_GAIN=7",
                                             "REPLAYGAIN_ALBUM_PEAK=0.9"};
  const checked r = loudness_of(facts_with(comments));
  ASSERT_EQ(r.result, 0);
  // Stops the test here on a wrong count, since the lines below index into the findings.
  ASSERT_EQ(r.findings.size(), 3u);
  EXPECT_EQ(r.findings[0].text,
            "WARNING: R128_TRACK_GAIN in comment 0 (stream 1) is not an integer from -32768 to "
            "32767 of at most 6 characters: \"1.5\"\n");
  EXPECT_EQ(find_value(r.findings[0].values, "value")->text, "1.5");
  EXPECT_EQ(find_value(r.findings[0].values, "comment_index")->integer, 0);
  EXPECT_EQ(r.findings[1].text,
            "WARNING: R128_TRACK_GAIN occurs more than once in the comment header of stream 1 "
            "(comments 0 and 2)\n");
  EXPECT_EQ(find_value(r.findings[1].values, "first_comment_index")->integer, 0);
  EXPECT_EQ(find_value(r.findings[1].values, "comment_index")->integer, 2);
  EXPECT_EQ(r.findings[2].text,
            "Note: REPLAYGAIN_ALBUM_PEAK in comment 3 (stream 1) is a ReplayGain tag, which an "
            "Opus comment header should not carry\n");
  // The first value that can be read is the one a player applies.
  EXPECT_EQ(field_of(r, "r128_track_gain_q78")->integer, 7);
}

TEST(CheckLoudness, LongValueIsQuotedShort) {
  const std::vector<std::string> comments = {"R128_TRACK_GAIN=" + std::string(5000, '9')};
  const checked r = loudness_of(facts_with(comments));
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.findings.size(), 1u);
  // Only the first 64 of the 5000 characters are kept in the finding, which bounds the report's
  // size whatever the tag holds.
  EXPECT_EQ(find_value(r.findings[0].values, "value")->text, std::string(64, '9'));
}

TEST(CheckLoudness, NothingWithoutHeadersOrFacts) {
  stream_fixture bare;
  checked r = loudness_of(bare);
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.fields.empty());
  const std::vector<std::string> comments = {"R128_TRACK_GAIN=x"};
  stream_fixture other = facts_with(comments);
  // The comment would give an invalid-value finding, so clearing this flag alone must be what
  // silences the check. The result is still 0: having nothing to check is not a failure.
  other.opus = 0;
  r = loudness_of(other);
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.fields.empty());
}

}  // namespace
}  // namespace korrin
