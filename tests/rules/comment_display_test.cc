#include "rules/comment_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rules/check_fixtures.h"
#include "rules/picture_test_support.h"
#include "rules/stream_checks.h"

namespace korrin {
namespace {

using testing::checked;
using testing::codes_of;
using testing::facts_with;
using testing::field_of;
using testing::find_value;
using testing::picture_comment;
using testing::picture_fields;
using testing::stream_fixture;

checked display_of(const stream_fixture& stream, const extended_options& options = {}) {
  return testing::run_check(
      stream, [&](const stream_report& report, report_sink* sink, stream_additions* added) {
        return check_comment_display(report, options, sink, added);
      });
}

TEST(CheckCommentDisplay, PictureShownAsItsSummary) {
  picture_fields p;
  p.description = "Front";
  const std::vector<std::string> comments = {"TITLE=x", picture_comment(p)};
  const checked r = display_of(facts_with(comments));
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  ASSERT_EQ(r.has_comments, 1);
  ASSERT_EQ(r.comments.size(), 2u);
  EXPECT_EQ(r.comments[0], "TITLE=x");
  // The SHA-256 of the ten bytes 0xAB of the picture's data.
  const std::string sha = "b654aa13c719e8c9c097588cfafba8fd40b35bd1189ab2ae3a291f872f0db87b";
  EXPECT_EQ(field_of(r, "picture_sha256")->texts, std::vector<std::string>{sha});
  EXPECT_EQ(r.comments[1],
            "METADATA_BLOCK_PICTURE=picture type 3 (front cover), image/png, \"Front\", "
            "640x480x24, 10 bytes, sha256 " +
                sha);
  EXPECT_EQ(field_of(r, "picture_comment_index")->integers, std::vector<int64_t>{1});
  EXPECT_EQ(field_of(r, "picture_type")->integers, std::vector<int64_t>{3});
  EXPECT_EQ(field_of(r, "picture_type_name")->texts, std::vector<std::string>{"front cover"});
  EXPECT_EQ(field_of(r, "picture_mime")->texts, std::vector<std::string>{"image/png"});
  EXPECT_EQ(field_of(r, "picture_description")->texts, std::vector<std::string>{"Front"});
  EXPECT_EQ(field_of(r, "picture_width")->integers, std::vector<int64_t>{640});
  EXPECT_EQ(field_of(r, "picture_height")->integers, std::vector<int64_t>{480});
  EXPECT_EQ(field_of(r, "picture_depth")->integers, std::vector<int64_t>{24});
  EXPECT_EQ(field_of(r, "picture_colors")->integers, std::vector<int64_t>{0});
  EXPECT_EQ(field_of(r, "picture_data_bytes")->integers, std::vector<int64_t>{10});
  EXPECT_EQ(field_of(r, "long_comment_index"), nullptr);
}

TEST(CheckCommentDisplay, SameDataSameDigest) {
  picture_fields front;
  picture_fields back;
  back.type = 4;
  picture_fields other;
  other.data.assign(10, 0xAC);
  const std::vector<std::string> comments = {picture_comment(front),
                                             picture_comment(back, "metadata_block_picture"),
                                             picture_comment(other)};
  const checked r = display_of(facts_with(comments));
  ASSERT_EQ(r.result, 0);
  const std::vector<std::string>& sha = field_of(r, "picture_sha256")->texts;
  ASSERT_EQ(sha.size(), 3u);
  EXPECT_EQ(sha[0], sha[1]);
  EXPECT_NE(sha[0], sha[2]);
  EXPECT_EQ(field_of(r, "picture_type_name")->texts,
            (std::vector<std::string>{"front cover", "back cover", "front cover"}));
  EXPECT_EQ(r.comments[1].rfind("metadata_block_picture=picture type 4 (back cover)", 0), 0u);
}

TEST(CheckCommentDisplay, DamagedPictures) {
  picture_fields good;
  const std::string comment = picture_comment(good);
  picture_fields bad_type;
  bad_type.type = 21;
  const std::string truncated_block = [&] {
    std::vector<unsigned char> block = testing::picture_bytes(good);
    block.resize(block.size() - 3);
    return "METADATA_BLOCK_PICTURE=" + testing::base64_of(block);
  }();
  struct damage_case {
    const char* name;
    std::string comment;
    const char* code;
    std::string text;
  };
  const damage_case cases[] = {
      {"a character flipped into the alphabet's outside",
       comment.substr(0, 30) + "*" + comment.substr(31), "opus.picture.base64",
       "WARNING: METADATA_BLOCK_PICTURE in comment 0 (stream 1) is not valid base64: byte 0x2A "
       "at offset 7 is not a base64 character\n"},
      {"cut inside a quantum", comment.substr(0, comment.size() - 1), "opus.picture.base64",
       "WARNING: METADATA_BLOCK_PICTURE in comment 0 (stream 1) is not valid base64: length " +
           std::to_string(comment.size() - 24) + " is not a multiple of 4\n"},
      {"line breaks", comment.substr(0, 40) + "\r\n" + comment.substr(40), "opus.picture.base64",
       "WARNING: METADATA_BLOCK_PICTURE in comment 0 (stream 1) is not valid base64: byte 0x0D "
       "at offset 17 is not a base64 character\n"},
      {"empty value", "METADATA_BLOCK_PICTURE=", "opus.picture.block",
       "WARNING: the picture block in comment 0 (stream 1) is not well formed: the block ends "
       "inside the picture type\n"},
      {"truncated block", truncated_block, "opus.picture.block",
       "WARNING: the picture block in comment 0 (stream 1) is not well formed: data length 10 "
       "differs from the 7 bytes that remain\n"},
      {"undefined picture type", picture_comment(bad_type), "opus.picture.block",
       "WARNING: the picture block in comment 0 (stream 1) is not well formed: picture type 21 "
       "is not 0 to 20\n"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> comments = {c.comment};
    const checked r = display_of(facts_with(comments));
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(codes_of(r), std::vector<std::string>{c.code});
    ASSERT_EQ(r.findings.size(), 1u);
    EXPECT_EQ(r.findings[0].text, c.text);
    EXPECT_EQ(r.findings[0].severity, severity_warning);
    EXPECT_EQ(r.findings[0].offset, 47);
    EXPECT_EQ(r.findings[0].stream_number, 1);
    EXPECT_EQ(r.findings[0].serial, 0x1234u);
    EXPECT_EQ(find_value(r.findings[0].values, "field")->text, "METADATA_BLOCK_PICTURE");
    EXPECT_EQ(find_value(r.findings[0].values, "comment_index")->integer, 0);
    // The reason is the end of the message.
    const std::string reason = find_value(r.findings[0].values, "reason")->text;
    EXPECT_EQ(c.text.substr(c.text.size() - reason.size() - 1), reason + "\n");
    // A picture that is not valid is shown like any other comment, whole
    // when short.
    EXPECT_EQ(r.comments, comments);
    EXPECT_EQ(field_of(r, "picture_sha256"), nullptr);
  }
}

TEST(CheckCommentDisplay, LongCommentsCutUnlessAskedInFull) {
  struct long_case {
    const char* name;
    std::string comment;
    int cut;
    std::string shown;
    std::string field;
  };
  const std::string at_limit = "LYRICS=" + std::string(4096 - 7, 'a');
  const std::string over = "LYRICS=" + std::string(4096 - 6, 'a');
  // 255 bytes of field and value, then a two-byte character across byte 256.
  const std::string across = "X=" + std::string(253, 'b') + "\xc3\xa9" + std::string(4000, 'c');
  const std::string no_separator = std::string(5000, 'N');
  const long_case cases[] = {
      {"4096 bytes is shown whole", at_limit, 0, at_limit, ""},
      {"4097 bytes is cut", over, 1, over.substr(0, 256), "LYRICS"},
      {"the cut keeps whole characters", across, 1, across.substr(0, 255), "X"},
      {"no separator: the field is the comment", no_separator, 1, no_separator.substr(0, 256),
       no_separator.substr(0, 256)},
  };
  for (const long_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> comments = {"TITLE=t", c.comment};
    const checked r = display_of(facts_with(comments));
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(r.findings.empty());
    ASSERT_EQ(r.comments.size(), 2u);
    EXPECT_EQ(r.comments[0], "TITLE=t");
    EXPECT_EQ(r.comments[1], c.shown);
    if (c.cut) {
      EXPECT_EQ(field_of(r, "long_comment_index")->integers, std::vector<int64_t>{1});
      EXPECT_EQ(field_of(r, "long_comment_field")->texts, std::vector<std::string>{c.field});
      EXPECT_EQ(field_of(r, "long_comment_bytes")->integers,
                std::vector<int64_t>{static_cast<int64_t>(c.comment.size())});
    } else {
      EXPECT_EQ(field_of(r, "long_comment_index"), nullptr);
    }
    const checked full = display_of(facts_with(comments), extended_options{.full_comments = 1});
    ASSERT_EQ(full.result, 0);
    EXPECT_EQ(full.comments, comments);
    EXPECT_EQ(field_of(full, "long_comment_index"), nullptr);
  }
}

TEST(CheckCommentDisplay, LongDamagedPictureIsCutLikeAnyComment) {
  picture_fields p;
  p.data.assign(6000, 1);
  std::string comment = picture_comment(p);
  comment[100] = '!';
  const std::vector<std::string> comments = {comment};
  const checked r = display_of(facts_with(comments));
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(codes_of(r), std::vector<std::string>{"opus.picture.base64"});
  EXPECT_EQ(r.comments, std::vector<std::string>{comment.substr(0, 256)});
  EXPECT_EQ(field_of(r, "long_comment_field")->texts,
            std::vector<std::string>{"METADATA_BLOCK_PICTURE"});
}

TEST(CheckCommentDisplay, NothingWithoutACommentHeader) {
  checked r = display_of(stream_fixture{});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.has_comments, 0);
  EXPECT_TRUE(r.comments.empty());
  EXPECT_TRUE(r.fields.empty());
  const std::vector<std::string> comments = {"LYRICS=" + std::string(5000, 'l')};
  stream_fixture other = facts_with(comments);
  other.opus = 0;  // another type: no facts
  r = display_of(other);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.has_comments, 0);
  EXPECT_TRUE(r.fields.empty());
}

// The user comments of the first Opus stream of a real file, read with a
// plain page walk written here (no korrin code), so the checks meet the
// bytes an encoder wrote.
std::vector<std::string> real_comments(const std::string& path) {
  std::vector<unsigned char> file;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      file.insert(file.end(), chunk, chunk + n);
    std::fclose(f);
  }
  std::vector<std::vector<unsigned char>> packets(1);
  size_t at = 0;
  while (at + 27 <= file.size() && packets.size() < 3) {
    const size_t segments = file[at + 26];
    size_t body = at + 27 + segments;
    for (size_t i = 0; i < segments && body <= file.size(); ++i) {
      const size_t lace = file[at + 27 + i];
      packets.back().insert(packets.back().end(), file.begin() + body,
                            file.begin() + std::min(file.size(), body + lace));
      body += lace;
      if (lace < 255) packets.emplace_back();
    }
    at = body;
  }
  std::vector<std::string> comments;
  if (packets.size() < 3) return comments;
  const std::vector<unsigned char>& tags = packets[1];
  auto le32 = [&](size_t p) {
    return static_cast<size_t>(tags[p]) | static_cast<size_t>(tags[p + 1]) << 8 |
           static_cast<size_t>(tags[p + 2]) << 16 | static_cast<size_t>(tags[p + 3]) << 24;
  };
  size_t p = 12 + le32(8);
  const size_t count = le32(p);
  p += 4;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = le32(p);
    comments.emplace_back(tags.begin() + p + 4, tags.begin() + p + 4 + length);
    p += 4 + length;
  }
  return comments;
}

TEST(CheckCommentDisplay, RealPictureFromTheEncoder) {
  const std::vector<std::string> comments =
      real_comments(KORRIN_TEST_DATA "/opus-tags-picture-libopusenc.opus");
  ASSERT_EQ(comments.size(), 2u);
  ASSERT_EQ(comments[1].size(), 137623u);
  const checked r = display_of(facts_with(comments));
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  // The PNG's own header says 280 x 174, 8-bit RGB.
  EXPECT_EQ(r.comments,
            (std::vector<std::string>{
                "TITLE=with picture",
                "METADATA_BLOCK_PICTURE=picture type 3 (front cover), image/png, \"corpus "
                "picture\", 280x174x24, 103143 bytes, sha256 "
                "01eb424dccf9ca5686f8cb35f9febe829dcd0789d50b64144dc40104e7a1e509"}));
  EXPECT_EQ(field_of(r, "picture_width")->integers, std::vector<int64_t>{280});
  EXPECT_EQ(field_of(r, "picture_height")->integers, std::vector<int64_t>{174});
  EXPECT_EQ(field_of(r, "picture_data_bytes")->integers, std::vector<int64_t>{103143});
  EXPECT_EQ(field_of(r, "long_comment_index"), nullptr);
}

// One run's findings, fields and comments as one text, to compare runs.
std::string rendered(const checked& r) {
  std::string out = "result " + std::to_string(r.result) + "\n";
  auto value_text = [](const testing::captured_value& v) {
    std::string t = v.name + ":" + std::to_string(v.kind) + ":" + std::to_string(v.integer) + ":" +
                    std::to_string(v.real) + ":" + v.text;
    for (const int64_t n : v.integers) t += "," + std::to_string(n);
    for (const std::string& x : v.texts) t += "|" + x;
    return t;
  };
  for (const testing::captured_finding& f : r.findings) {
    out += "finding " + f.code + " " + std::to_string(f.offset) + " " + f.text;
    for (const testing::captured_value& v : f.values) out += " " + value_text(v);
    out += "\n";
  }
  for (const testing::captured_value& v : r.fields) out += "field " + value_text(v) + "\n";
  out += "has_comments " + std::to_string(r.has_comments) + "\n";
  for (const std::string& c : r.comments) out += "comment " + c + "\n";
  return out;
}

// What korrin-check keeps of each comment while the header is read
// (reduce_comment) gives the extended checks the same findings, fields and
// comments shown as the comments whole, with and without --full-comments,
// and keeps a long comment or a picture in a few kilobytes.
TEST(ReduceComment, KeptCommentsAreCheckedAsTheWholeOnes) {
  picture_fields valid;
  valid.description = std::string(300, 'd') + "\xC3\xA9";  // cut unless shown in full
  valid.data.assign(200000, 0x5A);
  picture_fields bad_block = valid;
  bad_block.type = 99;
  std::string bad_base64 = picture_comment(valid);
  bad_base64[5000] = '*';
  const std::string long_text = "COMMENT=" + std::string(100000, 'x');
  const std::string long_name(5000, 'N');
  const std::vector<std::vector<std::string>> cases = {
      {"TITLE=short", "ARTIST=\xC3\xA9t\xC3\xA9"},
      {picture_comment(valid), "TITLE=x", picture_comment(valid, "metadata_block_picture")},
      {picture_comment(bad_block), bad_base64, "METADATA_BLOCK_PICTURE=QUJD"},
      {long_text, long_name + "=value", long_name, std::string(4097, 'y'), std::string(4096, 'z')},
      {"R128_TRACK_GAIN=" + std::string(6000, '1'), "R128_TRACK_GAIN=-256", "R128_ALBUM_GAIN=12",
       "R128_ALBUM_GAIN=x"},
      {"COMMENT=" + std::string(4200, 'a') + "\xE2\x82\xAC" + std::string(10, 'b'),
       std::string(250, 'a') + "\xE2\x82\xAC" + std::string(5000, 'b')},
  };
  for (const int32_t full : {0, 1}) {
    const extended_options options{.full_comments = full};
    for (const std::vector<std::string>& comments : cases) {
      SCOPED_TRACE(comments.front().substr(0, 40) + (full ? " (full)" : ""));
      const checked whole = testing::run_check(
          facts_with(comments),
          [&](const stream_report& report, report_sink* sink, stream_additions* added) {
            return check_stream_report(report, options, sink, added);
          });
      std::vector<std::string> kept;
      std::vector<int64_t> sizes;
      std::vector<unsigned char> digested;
      for (const std::string& c : comments) {
        std::string k;
        int32_t d = 0;
        const int32_t reduced = reduce_comment(&options, testing::span(c), &k, &d);
        ASSERT_GE(reduced, 0);
        kept.push_back(reduced == 1 ? k : c);
        digested.push_back(reduced == 1 && d ? 1 : 0);
        sizes.push_back(static_cast<int64_t>(c.size()));
        if (reduced == 1 && !full) EXPECT_LE(kept.back().size(), 5000u);
      }
      stream_fixture fixture = facts_with(kept);
      fixture.facts.comment_sizes = sizes.data();
      fixture.facts.comment_digested = digested.data();
      const checked from_kept = testing::run_check(
          fixture, [&](const stream_report& report, report_sink* sink, stream_additions* added) {
            return check_stream_report(report, options, sink, added);
          });
      EXPECT_EQ(rendered(from_kept), rendered(whole));
    }
  }
}

}  // namespace
}  // namespace korrin
