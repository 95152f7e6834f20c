/*
 * Walks the comment list of an Opus stream once, reporting repeated or malformed R128 tags and
 * ReplayGain tags as it meets them. The first readable value of each R128 tag is kept on the way.
 * After the walk those values, alone and summed with the header's output gain, are appended to the
 * stream's added fields in Q7.8 and in dB.
 */
#include "rules/loudness.h"

#include <iterator>
#include <new>
#include <string>

#include "report/opus_facts.h"
#include "report/values.h"
#include "rules/comment_field.h"

namespace korrin {
namespace {

// Longest value quoted in a message; a tag value may be any length.
constexpr int64_t quoted_value_limit = 64;

// Q7.8 has 256 steps to the dB, so -1280 becomes -5.0. The division is exact in a double for the
// 16-bit range used here.
double q78_to_db(int64_t q78) { return static_cast<double>(q78) / 256.0; }

// Takes 64 bits so that the sum of two gains arrives whole and is limited here rather than
// wrapping.
int32_t clamp_gain(int64_t q78) {
  if (q78 > 32767) return 32767;
  if (q78 < -32768) return -32768;
  return static_cast<int32_t>(q78);
}

// One of the two R128 tags, as found in the comment list.
struct r128_tag {
  const char* field;
  // Counts each occurrence, readable or not, while q78 stays 0 until a valid value is found.
  int32_t count = 0;
  int32_t first_index = -1;
  int32_t has_value = 0;
  int32_t q78 = 0;
};

// Adds the same gain twice, under a Q7.8 name and a dB name. push_back may throw, which
// check_loudness catches.
void add_gain_fields(stream_additions* added, const char* q78_name, const char* db_name,
                     int32_t q78) {
  added->fields.push_back(integer_value(q78_name, q78));
  added->fields.push_back(real_value(db_name, q78_to_db(q78)));
}

}  // namespace

int32_t parse_r128_gain(const text_span& value, int32_t* q78) {
  // The size limit comes first: "-32768" just fits in 6 characters, while "0000005" is refused
  // although its number is in range.
  if (value.at == nullptr || value.size < 1 || value.size > 6) return 0;
  int64_t p = 0;
  bool negative = false;
  if (value.at[0] == '+' || value.at[0] == '-') {
    negative = value.at[0] == '-';
    p = 1;
  }
  if (p == value.size) return 0;  // a sign alone
  int64_t magnitude = 0;          // at most 6 digits: no overflow
  for (; p < value.size; ++p) {
    const unsigned char c = value.at[p];
    if (c < '0' || c > '9') return 0;
    magnitude = magnitude * 10 + (c - '0');
  }
  const int64_t v = negative ? -magnitude : magnitude;
  // The range is tested after the sign is applied, because it is not symmetric: "-32768" passes
  // and "+32768" fails.
  if (v < -32768 || v > 32767) return 0;
  *q78 = static_cast<int32_t>(v);
  return 1;
}

int32_t check_loudness(const stream_report& stream, report_sink* sink, stream_additions* added) {
  if (stream.opus == nullptr) return 0;
  const opus_facts& facts = *stream.opus;
  try {
    // The order matters: the code after the loop takes index 0 as the track gain and index 1 as
    // the album gain.
    r128_tag tags[2] = {{"R128_TRACK_GAIN"}, {"R128_ALBUM_GAIN"}};
    static constexpr const char* replaygain_fields[] = {
        "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
        "REPLAYGAIN_ALBUM_PEAK"};
    // With no comment header the loop is skipped, but the effective gains below are still added
    // from the output gain.
    const int32_t n = facts.has_comments ? facts.comment_count : 0;
    for (int32_t i = 0; i < n; ++i) {
      text_span name;
      text_span value;
      // A comment that does not split into name and value is passed over without a finding.
      if (split_comment(facts.comments[i], &name, &value) == 0) continue;
      for (r128_tag& tag : tags) {
        if (!field_name_is(name, tag.field)) continue;
        ++tag.count;
        // The name as written (it is the tag's, so it holds no NUL),
        // NUL-terminated for the message.
        const std::string field = span_text(name);
        if (tag.count == 1) {
          tag.first_index = i;
        } else if (tag.count == 2) {
          // One finding per tag, at its first repetition: the rule is about
          // the header, not about each extra copy.
          const report_value values[] = {text_value("field", field.data(), std::ssize(field)),
                                         integer_value("first_comment_index", tag.first_index),
                                         integer_value("comment_index", i)};
          report_finding(
              sink,
              with_values(stream_check_finding(stream, extended_code::opus_r128_duplicate,
                                               facts.comment_header_offset),
                          values),
              "WARNING: %s occurs more than once in the comment header of stream %d "
              "(comments %d and %d)\n",
              field.c_str(), stream.stream_number, tag.first_index, i);
        }
        // Each copy is parsed, so a malformed second copy yields both the duplicate finding and
        // the invalid one. An unreadable first copy leaves room for a later one to supply the
        // gain.
        int32_t q78 = 0;
        if (parse_r128_gain(value, &q78)) {
          // A player takes the first value it can read.
          if (!tag.has_value) {
            tag.has_value = 1;
            tag.q78 = q78;
          }
        } else {
          const std::string shown = span_prefix(value, quoted_value_limit);
          const report_value values[] = {text_value("field", field.data(), std::ssize(field)),
                                         integer_value("comment_index", i),
                                         text_value("value", shown.data(), std::ssize(shown))};
          report_finding(
              sink,
              with_values(stream_check_finding(stream, extended_code::opus_r128_invalid,
                                               facts.comment_header_offset),
                          values),
              "WARNING: %s in comment %d (stream %d) is not an integer from -32768 to 32767 of "
              "at most 6 characters: \"%s\"\n",
              field.c_str(), i, stream.stream_number, shown.c_str());
        }
      }
      // Unlike the duplicate check, this reports each matching comment, repeats included.
      for (const char* replaygain : replaygain_fields) {
        if (!field_name_is(name, replaygain)) continue;
        const std::string field = span_text(name);
        const report_value values[] = {text_value("field", field.data(), std::ssize(field)),
                                       integer_value("comment_index", i)};
        report_finding(
            sink,
            with_values(stream_check_finding(stream, extended_code::opus_replaygain,
                                             facts.comment_header_offset),
                        values),
            "Note: %s in comment %d (stream %d) is a ReplayGain tag, which an Opus comment header "
            "should not carry\n",
            field.c_str(), i, stream.stream_number);
      }
    }
    if (tags[0].has_value) {
      add_gain_fields(added, "r128_track_gain_q78", "r128_track_gain_db", tags[0].q78);
    }
    if (tags[1].has_value) {
      add_gain_fields(added, "r128_album_gain_q78", "r128_album_gain_db", tags[1].q78);
    }
    if (facts.has_id_header) {
      const int64_t header = facts.output_gain_q78;
      // A tag without a valid value contributes its initial 0, leaving the output gain alone. With
      // a header of -512 and a track tag of 256 the result is -256, or -1.0 dB; 32000 plus 1000 is
      // held to 32767.
      add_gain_fields(added, "effective_track_gain_q78", "effective_track_gain_db",
                      clamp_gain(header + tags[0].q78));
      add_gain_fields(added, "effective_album_gain_q78", "effective_album_gain_db",
                      clamp_gain(header + tags[1].q78));
    }
  } catch (const std::bad_alloc&) {
    // Findings already sent and fields already added are not taken back.
    return -1;
  }
  return 0;
}

}  // namespace korrin
