#include "rules/stream_checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rules/check_fixtures.h"
#include "rules/extended_codes.h"
#include "rules/picture_test_support.h"
#include "report/codes.h"

namespace korrin {
namespace {

using testing::codes_of;
using testing::field_of;
using testing::span;

report_value integer(const char* name, int64_t v) {
  report_value r;
  r.name = name;
  r.kind = value_integer;
  r.integer = v;
  return r;
}

// An Opus stream's end record as korrin-check's scan hands it over.
struct report_fixture {
  std::vector<std::string> comment_texts;
  std::vector<text_span> comment_spans;
  std::vector<int64_t> mapping;
  std::vector<report_value> fields;
  stream_report report;

  report_fixture(int64_t family, int64_t channels, std::vector<int64_t> mapping_entries,
                 std::vector<std::string> comments)
      : comment_texts(std::move(comments)), mapping(std::move(mapping_entries)) {
    for (const std::string& c : comment_texts) comment_spans.push_back(span(c));
    fields = {integer("pre_skip", 312),          integer("output_gain_q78", -256),
              integer("channels", channels),     integer("input_rate", 48000),
              integer("mapping_family", family), integer("stream_count", channels),
              integer("coupled_count", 0)};
    report_value m;
    m.name = "channel_mapping";
    m.kind = value_integer_list;
    m.integers = mapping.data();
    m.count = static_cast<int32_t>(mapping.size());
    fields.push_back(m);
    fields.push_back(integer("playback_samples", 96000));
    report_value c;
    c.name = "comments";
    c.kind = value_text_list;
    c.texts = comment_spans.data();
    c.count = static_cast<int32_t>(comment_spans.size());
    fields.push_back(c);
    fields.push_back(integer("id_header_offset", 0));
    fields.push_back(integer("comment_header_offset", 99));
    report.stream_number = 3;
    report.serial = 0xABCD;
    report.type = "opus";
    report.offset = 0;
    report.fields = fields.data();
    report.field_count = static_cast<int32_t>(fields.size());
  }
};

TEST(StreamFactsFromReport, ReadsFieldsByName) {
  report_fixture fixture(1, 3, {0, 255, 2}, {"A=b", "C=d"});
  stream_facts facts;
  ASSERT_EQ(stream_facts_from_report(fixture.report, &facts), 1);
  EXPECT_EQ(facts.stream_number, 3);
  EXPECT_EQ(facts.serial, 0xABCDu);
  EXPECT_EQ(facts.has_id_header, 1);
  EXPECT_EQ(facts.channels, 3);
  EXPECT_EQ(facts.output_gain_q78, -256);
  EXPECT_EQ(facts.mapping_family, 1);
  EXPECT_EQ(facts.channel_mapping, (std::vector<int32_t>{0, 255, 2}));
  EXPECT_EQ(facts.has_comment_header, 1);
  ASSERT_EQ(facts.comments.size(), 2u);
  EXPECT_EQ(facts.comments[1].at, fixture.comment_spans[1].at);
  EXPECT_EQ(facts.id_header_offset, 0);
  EXPECT_EQ(facts.comment_header_offset, 99);
  EXPECT_EQ(facts.playback_samples, 96000);
  EXPECT_EQ(facts.demixing_matrix_bytes, -1);
}

TEST(StreamFactsFromReport, OtherTypesAndMissingFields) {
  report_fixture fixture(0, 2, {}, {});
  fixture.report.type = "vorbis";
  stream_facts facts;
  EXPECT_EQ(stream_facts_from_report(fixture.report, &facts), 0);
  EXPECT_EQ(facts.stream_number, 3);
  EXPECT_EQ(facts.has_id_header, 0);
  stream_report bare;
  bare.stream_number = 1;
  bare.type = "opus";
  EXPECT_EQ(stream_facts_from_report(bare, &facts), 1);
  EXPECT_EQ(facts.has_id_header, 0);
  EXPECT_EQ(facts.has_comment_header, 0);
  EXPECT_EQ(facts.playback_samples, -1);
  bare.type = nullptr;
  EXPECT_EQ(stream_facts_from_report(bare, &facts), 0);
}

TEST(StreamFactsFromReport, FamilyThreeMatrixFromItsSize) {
  report_fixture fixture(3, 4, {}, {});
  fixture.fields.push_back(integer("demixing_matrix_rows", 4));
  fixture.fields.push_back(integer("demixing_matrix_columns", 4));
  fixture.report.fields = fixture.fields.data();
  fixture.report.field_count = static_cast<int32_t>(fixture.fields.size());
  stream_facts facts;
  ASSERT_EQ(stream_facts_from_report(fixture.report, &facts), 1);
  EXPECT_EQ(facts.demixing_matrix_bytes, 32);
}

TEST(CheckStreamReport, AllChecksInOrder) {
  testing::picture_fields picture;
  report_fixture fixture(1, 9, {0, 1, 2, 3, 4, 5, 6, 7, 255},
                         {"R128_TRACK_GAIN=1.5", testing::picture_comment(picture),
                          "METADATA_BLOCK_PICTURE=AAAA!", "REPLAYGAIN_TRACK_GAIN=1"});
  extended_result r;
  ASSERT_EQ(check_stream_report(fixture.report, extended_options{}, &r), 1);
  EXPECT_EQ(codes_of(r),
            (std::vector<std::string>{"opus.r128.invalid", "opus.replaygain",
                                      "opus.mapping.family1_channels",
                                      "opus.mapping.silent_channel", "opus.picture.base64"}));
  std::vector<std::string> names;
  for (const owned_value& v : r.fields) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "effective_track_gain_q78", "effective_track_gain_db",
                       "effective_album_gain_q78", "effective_album_gain_db",
                       "picture_comment_index", "picture_type", "picture_type_name", "picture_mime",
                       "picture_description", "picture_width", "picture_height", "picture_depth",
                       "picture_colors", "picture_data_bytes", "picture_sha256"}));
  EXPECT_EQ(field_of(r, "effective_track_gain_q78")->integer, -256);
  ASSERT_EQ(r.comments.size(), 4u);
  EXPECT_EQ(r.comments[2], "METADATA_BLOCK_PICTURE=AAAA!");
  // Every finding is of an entry of the extended table.
  for (const extended_finding& f : r.findings) {
    ASSERT_NE(f.code, nullptr);
    ASSERT_EQ(f.code->origin, origin_extended) << f.code->name;
    EXPECT_EQ(&code_entry(static_cast<extended_code>(f.code->row)), f.code) << f.code->name;
  }
}

TEST(CheckStreamReport, ViewsForTheSinks) {
  report_fixture fixture(0, 2, {}, {"R128_ALBUM_GAIN=x", "LIST=" + std::string(5000, 'l')});
  extended_result r;
  ASSERT_EQ(check_stream_report(fixture.report, extended_options{}, &r), 1);
  ASSERT_EQ(r.findings.size(), 1u);
  value_views views;
  view_values(r.findings[0].values, &views);
  const finding f = view_finding(r.findings[0], views, 3, 0xABCD);
  EXPECT_STREQ(f.code->name, "opus.r128.invalid");
  EXPECT_EQ(f.code->severity, severity_warning);
  EXPECT_EQ(f.offset, 99);
  EXPECT_EQ(f.stream_number, 3);
  EXPECT_EQ(f.serial, 0xABCDu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.text.at), f.text.size), r.findings[0].text);
  ASSERT_EQ(f.value_count, 3);
  EXPECT_STREQ(f.values[0].name, "field");
  EXPECT_EQ(f.values[1].integer, 0);  // comment_index
  value_views fields;
  view_values(r.fields, &fields);
  ASSERT_EQ(fields.values.size(), r.fields.size());
  const report_value* field = nullptr;
  for (const report_value& v : fields.values) {
    if (std::string(v.name) == "long_comment_field") field = &v;
  }
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->kind, value_text_list);
  ASSERT_EQ(field->count, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(field->texts[0].at), field->texts[0].size),
            "LIST");
}

TEST(CheckStreamReport, OtherTypesAreNotChecked) {
  report_fixture fixture(0, 2, {}, {"R128_TRACK_GAIN=x"});
  fixture.report.type = "vorbis";
  extended_result r;
  EXPECT_EQ(check_stream_report(fixture.report, extended_options{}, &r), 0);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.fields.empty());
}

TEST(ExtendedCodes, UniqueAndApartFromTheReportCodes) {
  std::set<std::string> report;
  for (const code_info& c : report_codes) report.insert(c.name);
  std::set<std::string> seen;
  for (const code_info& c : extended_codes) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(seen.insert(c.name).second);
    EXPECT_EQ(report.count(c.name), 0u);
    EXPECT_NE(c.rule, nullptr);
    EXPECT_TRUE(c.severity == severity_info || c.severity == severity_warning);
    EXPECT_EQ(std::string(c.name).rfind("opus.", 0), 0u);
  }
  EXPECT_EQ(code_entry(report_code::ogg_hole).rule, nullptr);
  EXPECT_STREQ(code_entry(extended_code::opus_r128_invalid).name, "opus.r128.invalid");
  EXPECT_EQ(code_entry(extended_code::opus_r128_invalid).severity, severity_warning);
}

}  // namespace
}  // namespace korrin
