// The Opus facts and the end record written from them: for the real files
// of tests/data, every field of every Opus stream's record against the
// member of its facts it comes from (and the header's fields against the
// file's own bytes, read here with no korrin code); streams of other types
// carry no facts; and a part a stream never reached leaves its fields out.
#include "report/opus_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report/sink.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"

namespace korrin::testing {
namespace {

captured_value integer(int64_t v) {
  captured_value c;
  c.kind = value_integer;
  c.integer = v;
  return c;
}

captured_value real(double v) {
  captured_value c;
  c.kind = value_real;
  c.real = v;
  return c;
}

std::string text_of(const text_span& t) {
  return t.size > 0 ? std::string(reinterpret_cast<const char*>(t.at), static_cast<size_t>(t.size))
                    : std::string();
}

// Each field of an Opus stream's record, in the documented order: whether
// the stream reached it, and the value it must hold, from the facts.
struct facts_field {
  const char* name;
  bool (*reached)(const opus_facts& f);
  captured_value (*value)(const opus_facts& f);
};

bool header(const opus_facts& f) { return f.has_id_header; }
bool always(const opus_facts&) { return true; }
bool playback(const opus_facts& f) { return f.has_playback; }

const facts_field facts_fields[] = {
    {"pre_skip", header, [](const opus_facts& f) { return integer(f.pre_skip); }},
    {"output_gain_q78", header, [](const opus_facts& f) { return integer(f.output_gain_q78); }},
    {"output_gain_db", header, [](const opus_facts& f) { return real(f.output_gain_q78 / 256.0); }},
    {"channels", header, [](const opus_facts& f) { return integer(f.channels); }},
    {"input_rate", header, [](const opus_facts& f) { return integer(f.input_rate); }},
    {"mapping_family", header, [](const opus_facts& f) { return integer(f.mapping_family); }},
    {"stream_count", header, [](const opus_facts& f) { return integer(f.stream_count); }},
    {"coupled_count", header, [](const opus_facts& f) { return integer(f.coupled_count); }},
    {"channel_mapping", header,
     [](const opus_facts& f) {
       captured_value c;
       c.kind = value_integer_list;
       c.integers.assign(f.channel_mapping, f.channel_mapping + f.channel_mapping_count);
       return c;
     }},
    {"demixing_matrix_rows",
     [](const opus_facts& f) { return f.has_id_header && f.mapping_family == 3; },
     [](const opus_facts& f) { return integer(f.channels); }},
    {"demixing_matrix_columns",
     [](const opus_facts& f) { return f.has_id_header && f.mapping_family == 3; },
     [](const opus_facts& f) { return integer(f.stream_count + f.coupled_count); }},
    {"packet_samples_max", [](const opus_facts& f) { return f.packet_count > 0; },
     [](const opus_facts& f) { return integer(f.packet_samples_max); }},
    {"packet_samples_min", [](const opus_facts& f) { return f.packet_count > 0; },
     [](const opus_facts& f) { return integer(f.packet_samples_min); }},
    {"packet_samples_total", always,
     [](const opus_facts& f) { return integer(f.packet_samples_total); }},
    {"packet_count", always, [](const opus_facts& f) { return integer(f.packet_count); }},
    {"page_samples_max", [](const opus_facts& f) { return f.page_count > 0; },
     [](const opus_facts& f) { return integer(f.page_samples_max); }},
    {"page_samples_min", [](const opus_facts& f) { return f.page_count > 0; },
     [](const opus_facts& f) { return integer(f.page_samples_min); }},
    {"page_samples_total", always,
     [](const opus_facts& f) { return integer(f.page_samples_total); }},
    {"page_count", always, [](const opus_facts& f) { return integer(f.page_count); }},
    {"data_bytes", always, [](const opus_facts& f) { return integer(f.data_bytes); }},
    {"overhead_bytes", always, [](const opus_facts& f) { return integer(f.overhead_bytes); }},
    {"playback_samples", playback, [](const opus_facts& f) { return integer(f.playback_samples); }},
    {"playback_seconds", playback,
     [](const opus_facts& f) { return real(static_cast<double>(f.playback_samples) / 48000.0); }},
    {"bitrate_kbps", playback, [](const opus_facts& f) { return real(f.bitrate_kbps); }},
    {"bitrate_without_overhead_kbps", playback,
     [](const opus_facts& f) { return real(f.bitrate_without_overhead_kbps); }},
    {"hard_cbr", playback, [](const opus_facts& f) { return integer(f.hard_cbr); }},
    {"vendor", [](const opus_facts& f) { return f.has_vendor != 0; },
     [](const opus_facts& f) {
       captured_value c;
       c.kind = value_text;
       c.text = text_of(f.vendor);
       return c;
     }},
    {"comments", [](const opus_facts& f) { return f.has_comments != 0; },
     [](const opus_facts& f) {
       captured_value c;
       c.kind = value_text_list;
       for (int32_t i = 0; i < f.comment_count; ++i) c.texts.push_back(text_of(f.comments[i]));
       return c;
     }},
    {"id_header_offset", always, [](const opus_facts& f) { return integer(f.id_header_offset); }},
    {"comment_header_offset", always,
     [](const opus_facts& f) { return integer(f.comment_header_offset); }},
};

// What a sink saw of one stream's end record while it was valid.
struct seen_stream {
  std::string type;
  int32_t has_facts = 0;
  opus_facts facts;  // a copy, its views cleared
  std::vector<std::string> names;
  std::vector<std::string> faults;  // fields that differ from their member
};

void check_record(report_sink* sink, const stream_report& stream) {
  seen_stream seen;
  seen.type = stream.type != nullptr ? stream.type : "";
  const std::vector<captured_value> fields = capture_values(stream.fields, stream.field_count);
  for (const captured_value& v : fields) seen.names.push_back(v.name);
  if (stream.opus != nullptr) {
    const opus_facts& f = *stream.opus;
    seen.has_facts = 1;
    size_t at = 0;
    for (const facts_field& expected : facts_fields) {
      if (!expected.reached(f)) continue;
      if (at >= fields.size() || fields[at].name != expected.name) {
        seen.faults.push_back(std::string(expected.name) + " missing or out of place");
        continue;
      }
      const captured_value want = expected.value(f);
      const captured_value& got = fields[at++];
      if (got.kind != want.kind || got.integer != want.integer || got.real != want.real ||
          got.text != want.text || got.integers != want.integers || got.texts != want.texts) {
        seen.faults.push_back(std::string(expected.name) + " differs from its member");
      }
    }
    if (at != fields.size()) seen.faults.push_back("fields beyond those the facts give");
    seen.facts = f;
    seen.facts.vendor = text_span{};
    seen.facts.comments = nullptr;
  }
  static_cast<std::vector<seen_stream>*>(sink->context)->push_back(std::move(seen));
}

std::vector<seen_stream> records_of(const std::string& name) {
  std::vector<seen_stream> seen;
  report_sink sink;
  sink.end_stream = check_record;
  sink.context = &seen;
  scan_file((std::string(KORRIN_TEST_DATA) + "/" + name).c_str(), &sink);
  return seen;
}

std::vector<unsigned char> file_bytes(const std::string& name) {
  std::vector<unsigned char> bytes;
  if (std::FILE* f = std::fopen((std::string(KORRIN_TEST_DATA) + "/" + name).c_str(), "rb")) {
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return bytes;
}

TEST(OpusFacts, EndRecordIsWrittenFromTheFacts) {
  struct file_case {
    const char* name;
    std::vector<std::string> types;
  };
  const file_case cases[] = {
      {"opus-tags-picture-libopusenc.opus", {"opus"}},
      {"opus-ambisonic-family3-libopusenc.opus", {"opus"}},
      {"opus-stereo-family1-ffmpeg-libopus.opus", {"opus"}},
      {"opus-headers-only-ffmpeg-libopus.opus", {"opus"}},
      {"opus-chained-2links-libopusenc.opus", {"opus", "opus"}},
      {"mux-opus-vorbis-ffmpeg.ogg", {"vorbis", "opus"}},  // in the order they end
      {"mux-opus-skeleton-gstreamer.opus", {"skeleton", "opus"}},
      {"vorbis-gstreamer.ogg", {"vorbis"}},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<seen_stream> seen = records_of(c.name);
    std::vector<std::string> types;
    for (const seen_stream& s : seen) types.push_back(s.type);
    EXPECT_EQ(types, c.types);
    for (const seen_stream& s : seen) {
      SCOPED_TRACE(s.type);
      EXPECT_TRUE(s.faults.empty()) << s.faults[0];
      // Opus streams carry their facts, and no other stream carries any.
      EXPECT_EQ(s.has_facts, s.type == "opus" ? 1 : 0);
      if (s.type == "opus") {
        EXPECT_EQ(s.facts.analysed, 1);
        EXPECT_EQ(s.facts.has_id_header, 1);
      } else {
        EXPECT_TRUE(s.names.empty());
      }
    }
  }
}

// The header's fields against the file's first page, an identification
// header whose layout is read here byte by byte.
TEST(OpusFacts, HeaderFactsAreTheFilesBytes) {
  for (const char* name :
       {"opus-tags-picture-libopusenc.opus", "opus-ambisonic-family3-libopusenc.opus",
        "opus-stereo-family1-ffmpeg-libopus.opus", "opus-gain-plus3db-libopusenc.opus"}) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> file = file_bytes(name);
    ASSERT_GT(file.size(), 27u);
    const size_t body = 27 + file[26];
    ASSERT_GT(file.size(), body + 21);
    const unsigned char* head = file.data() + body;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(head), 8), "OpusHead");
    const std::vector<seen_stream> seen = records_of(name);
    ASSERT_EQ(seen.size(), 1u);
    const opus_facts& f = seen[0].facts;
    EXPECT_EQ(f.channels, head[9]);
    EXPECT_EQ(f.pre_skip, head[10] | head[11] << 8);
    EXPECT_EQ(f.input_rate, static_cast<uint32_t>(head[12] | head[13] << 8 | head[14] << 16 |
                                                  static_cast<uint32_t>(head[15]) << 24));
    EXPECT_EQ(f.output_gain_q78, static_cast<int16_t>(head[16] | head[17] << 8));
    EXPECT_EQ(f.mapping_family, head[18]);
    EXPECT_EQ(f.id_header_offset, 0);
    if (head[18] == 0) {
      EXPECT_EQ(f.channel_mapping_count, 0);
      continue;
    }
    EXPECT_EQ(f.stream_count, head[19]);
    EXPECT_EQ(f.coupled_count, head[20]);
    if (head[18] == 3) {
      // First-order ambisonics: a 4 x 4 matrix of 16-bit entries.
      EXPECT_EQ(f.channel_mapping_count, 0);
      EXPECT_EQ(f.demixing_matrix_bytes, 2 * head[9] * (head[19] + head[20]));
      EXPECT_EQ(f.demixing_matrix_bytes, 32);
    } else {
      ASSERT_EQ(f.channel_mapping_count, head[9]);
      for (int32_t i = 0; i < head[9]; ++i) EXPECT_EQ(f.channel_mapping[i], head[21 + i]);
      EXPECT_EQ(f.demixing_matrix_bytes, -1);
    }
  }
}

// Facts set part by part: each part not reached leaves out its fields.
TEST(OpusFacts, PartsNotReachedAreLeftOut) {
  const text_span comment{reinterpret_cast<const unsigned char*>("A=b"), 3};
  opus_facts full;
  full.analysed = 1;
  full.has_id_header = 1;
  full.mapping_family = 3;
  full.packet_count = 1;
  full.page_count = 1;
  full.has_playback = 1;
  full.has_vendor = 1;
  full.has_comments = 1;
  full.comments = &comment;
  full.comment_count = 1;
  struct part_case {
    const char* name;
    void (*cut)(opus_facts* f);
    std::vector<std::string> absent;
  };
  const part_case cases[] = {
      {"everything", [](opus_facts*) {}, {}},
      {"no analysis", [](opus_facts* f) { f->analysed = 0; }, {"packet_count", "id_header_offset"}},
      {"no identification header",
       [](opus_facts* f) { f->has_id_header = 0; },
       {"pre_skip", "channel_mapping", "demixing_matrix_rows"}},
      {"family 1",
       [](opus_facts* f) { f->mapping_family = 1; },
       {"demixing_matrix_rows", "demixing_matrix_columns"}},
      {"no packets",
       [](opus_facts* f) { f->packet_count = 0; },
       {"packet_samples_max", "packet_samples_min"}},
      {"no pages",
       [](opus_facts* f) { f->page_count = 0; },
       {"page_samples_max", "page_samples_min"}},
      {"no playback",
       [](opus_facts* f) { f->has_playback = 0; },
       {"playback_samples", "playback_seconds", "bitrate_kbps", "hard_cbr"}},
      {"no vendor", [](opus_facts* f) { f->has_vendor = 0; }, {"vendor"}},
      {"no comments", [](opus_facts* f) { f->has_comments = 0; }, {"comments"}},
  };
  for (const part_case& c : cases) {
    SCOPED_TRACE(c.name);
    opus_facts f = full;
    c.cut(&f);
    report_value fields[opus_end_field_limit];
    const int32_t count = opus_end_fields(f, fields);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) names.push_back(fields[i].name);
    if (!f.analysed) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    for (const std::string& absent : c.absent)
      EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
    // The rest stay, in the documented order.
    std::vector<std::string> want;
    for (const facts_field& expected : facts_fields) {
      if (expected.reached(f)) want.push_back(expected.name);
    }
    EXPECT_EQ(names, want);
  }
  report_value fields[opus_end_field_limit];
  EXPECT_EQ(opus_end_fields(full, fields), opus_end_field_limit);
}

}  // namespace
}  // namespace korrin::testing
