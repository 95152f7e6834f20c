/*
 * Turns the channel count and mapping family of an Opus identification header into report fields
 * and findings. Two lookups that keep no state do the groundwork: one finds a named speaker
 * layout, the other splits an ambisonic count into order and stereo pair. The check runs them
 * against one stream's facts, appends what they yield to the additions and sends a finding to the
 * sink for each rule that is broken or worth a note. The family decides which of its blocks apply.
 */
#include "rules/channel_layout.h"

#include <new>
#include <vector>

#include "report/opus_facts.h"
#include "report/values.h"
#include "rules/comment_field.h"

namespace korrin {
namespace {

// The speakers array carries no length of its own: it has as many entries as the channel count
// that selects the layout.
struct layout {
  const char* name;
  const char* const* speakers;
};

// The speaker orders of family 1, one layout per channel count; family 0
// uses the first two.
constexpr const char* mono[] = {"mono"};
constexpr const char* stereo[] = {"left", "right"};
constexpr const char* linear[] = {"left", "center", "right"};
constexpr const char* quad[] = {"front left", "front right", "rear left", "rear right"};
constexpr const char* surround50[] = {"front left", "front center", "front right", "rear left",
                                      "rear right"};
constexpr const char* surround51[] = {"front left", "front center", "front right",
                                      "rear left",  "rear right",   "LFE"};
constexpr const char* surround61[] = {"front left", "front center", "front right", "side left",
                                      "side right", "rear center",  "LFE"};
constexpr const char* surround71[] = {"front left", "front center", "front right", "side left",
                                      "side right", "rear left",    "rear right",  "LFE"};

// Indexed by channel count minus one, so the order of the entries matters: 6 channels select entry
// 5, "5.1 surround".
constexpr layout family1_layouts[] = {
    {"mono", mono},
    {"stereo", stereo},
    {"linear surround", linear},
    {"quadraphonic", quad},
    {"5.0 surround", surround50},
    {"5.1 surround", surround51},
    {"6.1 surround", surround61},
    {"7.1 surround", surround71},
};

}  // namespace

int32_t speaker_layout(int32_t family, int32_t channels, const char** name,
                       const char* const** speakers) {
  // A family other than 0 and 1 gets a limit of 0, which the next test turns into "no layout" for
  // any count. The same test keeps the table index within 0 to 7.
  const int32_t most = family == 0 ? 2 : family == 1 ? 8 : 0;
  if (channels < 1 || channels > most) return 0;
  *name = family1_layouts[channels - 1].name;
  *speakers = family1_layouts[channels - 1].speakers;
  return channels;
}

int32_t ambisonic_order(int32_t channels, int32_t* order, int32_t* nondiegetic) {
  // A count matches at most one order, since neighbouring squares are at least 3 apart and full +
  // 2 never reaches the next one. For example 16 gives order 3 without the stereo pair, 18 gives
  // order 3 with it, and 17 matches nothing. The largest counts accepted are 225 and 227.
  for (int32_t n = 0; n <= 14; ++n) {
    const int32_t full = (n + 1) * (n + 1);
    if (channels == full || channels == full + 2) {
      *order = n;
      *nondiegetic = channels == full + 2 ? 1 : 0;
      return 1;
    }
  }
  return 0;
}

int32_t check_channel_layout(const stream_report& stream, report_sink* sink,
                             stream_additions* added) {
  if (stream.opus == nullptr || !stream.opus->has_id_header) return 0;
  const opus_facts& facts = *stream.opus;
  try {
    const int32_t family = facts.mapping_family;
    const int32_t channels = facts.channels;
    const char* name = nullptr;
    const char* const* speakers = nullptr;
    // Nonzero only for a defined layout of family 0 or 1, so name and speakers are read only once
    // they have been set.
    if (const int32_t count = speaker_layout(family, channels, &name, &speakers)) {
      std::vector<text_span> names;
      for (int32_t i = 0; i < count; ++i) {
        names.push_back(span_of_string(speakers[i]));
      }
      added->fields.push_back(text_value("channel_layout", name));
      // The list of spans is local to this block, so it is handed over to added, where the field
      // can go on referring to it.
      added->fields.push_back(kept_text_list_value(added, "speakers", std::move(names)));
    }
    if (family == 1 && channels > 8) {
      // with_values stores a pointer to this array, so it has to be a named local that lives until
      // report_finding returns. The findings below follow the same pattern.
      const report_value values[] = {integer_value("channels", channels)};
      report_finding(
          sink,
          with_values(stream_check_finding(stream, extended_code::opus_mapping_family1_channels,
                                           facts.id_header_offset),
                      values),
          "WARNING: stream %d has %d channels in channel mapping family 1, which is defined for 1 "
          "to 8\n",
          stream.stream_number, channels);
    }
    if (family == 2 || family == 3) {
      int32_t order = 0;
      int32_t nondiegetic = 0;
      if (ambisonic_order(channels, &order, &nondiegetic)) {
        added->fields.push_back(integer_value("ambisonic_order", order));
        added->fields.push_back(integer_value("nondiegetic_stereo", nondiegetic));
      } else {
        const report_value values[] = {integer_value("channels", channels),
                                       integer_value("mapping_family", family)};
        report_finding(
            sink,
            with_values(stream_check_finding(stream, extended_code::opus_ambisonics_channels,
                                             facts.id_header_offset),
                        values),
            "WARNING: stream %d has %d channels in ambisonic channel mapping family %d, which "
            "needs (n+1)^2 or (n+1)^2+2 for an order n from 0 to 14\n",
            stream.stream_number, channels, family);
      }
    }
    if (family == 3) {
      // The matrix has a row for each output channel and a column for each decoded channel; a
      // coupled stream decodes to two, hence streams plus coupled streams. Entries take 2 bytes: 4
      // channels from 2 streams, both coupled, make a 4x4 matrix of 32 bytes. The product is
      // widened to 64 bits before it is multiplied out.
      const int32_t decoded = facts.stream_count + facts.coupled_count;
      const int64_t needed = 2 * static_cast<int64_t>(channels) * decoded;
      added->fields.push_back(
          kept_text_value(added, "demixing_matrix_size", text_printf("%dx%d", channels, decoded)));
      added->fields.push_back(integer_value("demixing_matrix_bytes", needed));
      // A negative byte count skips the comparison, and a matrix with more bytes than needed gives
      // no finding. Both size fields have been added by now either way.
      if (facts.demixing_matrix_bytes >= 0 && facts.demixing_matrix_bytes < needed) {
        const report_value values[] = {integer_value("got", facts.demixing_matrix_bytes),
                                       integer_value("expected", needed)};
        report_finding(
            sink,
            with_values(stream_check_finding(stream, extended_code::opus_ambisonics_matrix,
                                             facts.id_header_offset),
                        values),
            "WARNING: stream %d holds %lld bytes of its %dx%d demixing matrix, which needs %lld\n",
            stream.stream_number, static_cast<long long>(facts.demixing_matrix_bytes), channels,
            decoded, static_cast<long long>(needed));
      }
    }
    // 255 is left out because the Opus mapping does define it, for channels without a set meaning.
    if (family >= 4 && family <= 254) {
      const report_value values[] = {integer_value("mapping_family", family)};
      report_finding(
          sink,
          with_values(stream_check_finding(stream, extended_code::opus_mapping_undefined_family,
                                           facts.id_header_offset),
                      values),
          "Note: stream %d uses channel mapping family %d, which no published standard defines\n",
          stream.stream_number, family);
    }
    // Only these two families are searched for silent channels. Family 0 carries no mapping table,
    // and family 3 has its matrix in that place.
    if (family == 1 || family == 2) {
      // Bounded by both the entries held and the channel count, so neither a short table nor
      // surplus entries are misread. Each silent channel gets its own finding, numbered from 0:
      // the mapping 0, 255, 1 reports channel 1.
      for (int32_t i = 0; i < facts.channel_mapping_count && i < channels; ++i) {
        if (facts.channel_mapping[i] != 255) continue;
        const report_value values[] = {integer_value("channel", i)};
        report_finding(
            sink,
            with_values(stream_check_finding(stream, extended_code::opus_mapping_silent_channel,
                                             facts.id_header_offset),
                        values),
            "Note: output channel %d of stream %d is silent (mapping entry 255)\n", i,
            stream.stream_number);
      }
    }
  } catch (const std::bad_alloc&) {
    // Findings reported before memory ran out have already gone to the sink and are not taken
    // back.
    return -1;
  }
  return 0;
}

}  // namespace korrin
