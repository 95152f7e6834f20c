// The end-of-stream summary of an Opus stream: timing checks, header fields,
// durations, lengths and bitrates, and the stream's end record with the same
// figures as numbers.
#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "base/wrapping.h"
#include "opus/opus_analyser.h"
#include "report/opus_facts.h"
#include "report/values.h"

namespace korrin {
namespace {

// Everything the summary computed, for the end record.
struct summary_figures {
  // Stays 0 on the path of a stream without audio packets, which makes fill_facts leave out
  // playback, bitrates and hard_cbr altogether instead of sending zeros.
  int32_t computed = 0;  // the stream had audio, so the figures below hold
  // Granule span less the pre-skip, in 48 kHz samples. It is not clamped, so it is negative when
  // the span is shorter than the pre-skip.
  int64_t playback_samples = 0;
  // In kb/s, as is payload_bitrate; both are 0 when the duration is zero or negative.
  double bitrate = 0;
  double payload_bitrate = 0;
  int32_t hard_cbr = 0;
};

// The facts of the stream's end record; facts->comments views *comments,
// which views the kept comments.
void fill_facts(const opus_stream_stats& s, const summary_figures& figures,
                std::vector<text_span>* comments, opus_facts* facts) {
  facts->analysed = 1;
  const opus_id_header& h = s.id_header;
  // Until the state has moved past expect_id_header, the header struct may hold only defaults or
  // the part read before a failed check, so none of it goes out.
  if (s.header_packets != expect_id_header) {
    facts->has_id_header = 1;
    facts->pre_skip = h.pre_skip;
    facts->output_gain_q78 = h.output_gain;
    facts->channels = h.channel_count;
    facts->input_rate = h.input_rate;
    facts->mapping_family = h.mapping_family;
    facts->stream_count = h.stream_count;
    facts->coupled_count = h.coupled_count;
    // Family 0 carries no table in the packet, although the parser fills two entries for it, and
    // family 3 leaves the table unread. The mapping goes out for the other families, with
    // channel_count (1 to 255) as its length.
    if (h.mapping_family != 0 && h.mapping_family != 3) {
      for (int32_t i = 0; i < h.channel_count; ++i)
        facts->channel_mapping[i] = h.channel_mapping[i];
      facts->channel_mapping_count = h.channel_count;
    }
    // The parser accepts a family-3 header only with its matrix whole.
    if (h.mapping_family == 3) {
      // Two bytes per gain, one gain for each pair of output and decoded channel: 4 channels from
      // 2 streams, 2 of them coupled, give 2 * 4 * (2 + 2) = 32 bytes.
      facts->demixing_matrix_bytes =
          2 * int64_t{h.channel_count} * (h.stream_count + h.coupled_count);
    }
  }
  // These counters go out even when there was no audio. The minima then still hold their starting
  // values, such as 5760 for packets, above a maximum of 0, so a reader should look at the counts
  // first.
  facts->packet_samples_max = s.packet_samples_max;
  facts->packet_samples_min = s.packet_samples_min;
  facts->packet_samples_total = s.sample_total;
  facts->packet_count = s.audio_packets;
  facts->page_samples_max = s.page_samples_max;
  facts->page_samples_min = s.page_samples_min;
  // The same total serves packets and pages; only the count it is divided by differs.
  facts->page_samples_total = s.sample_total;
  facts->page_count = s.audio_pages;
  facts->data_bytes = s.byte_total;
  facts->overhead_bytes = s.overhead_total;
  // Keeps a stream with a real playback length of 0 distinct from one whose length was never
  // worked out.
  if (figures.computed) {
    facts->has_playback = 1;
    facts->playback_samples = figures.playback_samples;
    facts->bitrate_kbps = figures.bitrate;
    facts->bitrate_without_overhead_kbps = figures.payload_bitrate;
    facts->hard_cbr = figures.hard_cbr;
  }
  // The vendor and comment views set from here point into the statistics, so the facts must be
  // used before record->analysis is reset.
  const opus_kept_tags* tags = s.kept_tags.get();
  if (tags != nullptr) {
    facts->has_vendor = 1;
    facts->vendor = text_span{reinterpret_cast<const unsigned char*>(tags->vendor.data()),
                              static_cast<int64_t>(tags->vendor.size())};
  }
  // Tested apart from the vendor, since the vendor string may have been read while the comment
  // count after it was not valid.
  if (tags != nullptr && tags->comments_read) {
    try {
      // Reserving the whole size first means the push_back calls need no further memory, so a
      // failed allocation shows up here, before any view is stored.
      comments->reserve(tags->comments.size());
      for (const std::string& c : tags->comments)
        comments->push_back(text_span{reinterpret_cast<const unsigned char*>(c.data()),
                                      static_cast<int64_t>(c.size())});
    } catch (const std::bad_alloc&) {
      comments->clear();  // without memory the list goes out empty
    }
    // Set for an empty list too, so that a header with zero comments differs from one whose
    // comments were not read.
    facts->has_comments = 1;
    facts->comments = comments->data();
    facts->comment_count = static_cast<int32_t>(comments->size());
    // The sizes are empty unless the sink reduces comments. The length test also drops both side
    // arrays when the list was cleared for lack of memory, since they would no longer match it
    // entry for entry.
    if (tags->sizes.size() == comments->size() && !comments->empty()) {
      facts->comment_sizes = tags->sizes.data();
      facts->comment_digested = tags->digested.data();
    }
  }
  // Offsets that were never met go out as -1, their starting value.
  facts->id_header_offset = s.id_header_offset;
  facts->comment_header_offset = s.comment_header_offset;
  facts->id_page_shared_offset = s.id_page_shared_offset;
  facts->id_page_shared_length = s.id_page_shared_length;
  facts->id_page_other_packets = s.id_page_other_packets;
  facts->comment_page_shared_offset = s.comment_page_shared_offset;
  facts->comment_page_shared_length = s.comment_page_shared_length;
  facts->comment_page_other_packets = s.comment_page_other_packets;
}

// The stream's end record, its fields written from its facts; a stream
// without statistics has facts that hold nothing, and no fields.
void report_end_record(stream_record* record, const opus_stream_stats* s,
                       const summary_figures& figures) {
  // The audio reader's last word comes before the end record, whether or
  // not the sink takes end records.
  if (s != nullptr && s->audio_reader.on_end != nullptr)
    s->audio_reader.on_end(s->audio_reader.state, record);
  // A sink that takes no end records is spared building one.
  if (record->sink == nullptr || record->sink->end_stream == nullptr) return;
  stream_report report = plain_stream_report(*record);
  // The report points at facts, comments and fields, all local here, so they have to live until
  // report_end_stream returns.
  opus_facts facts;
  std::vector<text_span> comments;
  // The vector is filled before its data pointer is taken and must not change after this call, or
  // facts.comments would dangle.
  if (s != nullptr) fill_facts(*s, figures, &comments, &facts);
  report_value own[opus_end_field_limit];
  const int32_t own_count = opus_end_fields(facts, own);
  report_value fields[opus_end_field_limit + opus_reader_field_limit];
  // The stream's own fields come first and the reader's follow from index own_count.
  std::copy(own, own + own_count, fields);
  // Read after on_end has run, because that callback is where the reader may set its fields.
  if (s != nullptr && s->audio_reader.field_count > 0) {
    facts.reader_fields = s->audio_reader.fields;
    // Clamped to the room left in the fields array; a reader offering more loses the ones at the
    // end.
    facts.reader_field_count = std::min(s->audio_reader.field_count, opus_reader_field_limit);
    std::copy(facts.reader_fields, facts.reader_fields + facts.reader_field_count,
              fields + own_count);
  }
  report.fields = fields;
  // The sum relies on reader_field_count being 0 in fresh facts when no reader supplied fields.
  report.field_count = own_count + facts.reader_field_count;
  report.opus = &facts;
  report_end_stream(record->sink, report);
}

}  // namespace

// Findings go out first, in a fixed order, then the end record built from the same figures, and
// last the statistics are released. A stream without audio packets takes a short path: a warning,
// an end record without playback figures, and the release.
void summarise_opus_stream(stream_record* record) {
  report_sink* sink = record->sink;
  const report_value stream_values[] = {integer_value("stream", record->stream_number)};
  report_finding(sink,
                 with_values(stream_finding(*record, report_code::opus_summary), stream_values),
                 "Opus stream %d:\n", record->stream_number);
  const opus_stream_stats* s = opus_stats_of(record);
  summary_figures figures;
  // Returning here also guarantees a packet count above 0 for the average packet duration below.
  if (s == nullptr || s->audio_packets <= 0) {
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_empty), stream_values),
        "\tWARNING: stream %d is empty\n", record->stream_number);
    report_end_record(record, s, figures);
    record->analysis.reset();
    return;
  }
  const opus_id_header& h = s->id_header;
  // Granule positions come from the file and can be any 64-bit value, so the subtractions wrap
  // instead of overflowing, which is undefined for signed integers. With base 0, last granule
  // 48312 and pre-skip 312, span is 48312 and duration 48000, one second.
  const int64_t span = wrapping_sub(s->granule_last, s->granule_base);
  const int64_t duration = wrapping_sub(span, int64_t{h.pre_skip});
  double seconds = static_cast<double>(duration) / 48000.0;
  // A negative length is shown as zero time and gives zero bitrates, while duration keeps its sign
  // for the findings and the end record.
  if (seconds <= 0) seconds = 0;
  // Minutes, seconds and milliseconds each truncate; 64-bit so that a huge
  // duration prints its true minutes.
  const int64_t minutes = static_cast<int64_t>(seconds) / 60;
  // For 125.5 seconds, minutes is 2, the remainder 5.5 gives 5 whole seconds, and the last 0.5
  // gives 500 milliseconds.
  const int64_t whole_seconds = static_cast<int64_t>(seconds - 60.0 * minutes);
  const int64_t milliseconds =
      static_cast<int64_t>((seconds - 60.0 * minutes - whole_seconds) * 1000.0);

  // Compares span itself and not the sign of duration, which could have wrapped to a positive
  // value. A span of 200 with a pre-skip of 312 gives -112 and is reported; equal values give
  // length 0 and pass.
  if (span < h.pre_skip) {
    const report_value values[] = {
        integer_value("stream", record->stream_number), integer_value("granule", s->granule_last),
        integer_value("granule_base", s->granule_base), integer_value("pre_skip", h.pre_skip),
        integer_value("duration", duration)};
    report_finding(
        sink,
        with_values(stream_finding(*record, report_code::opus_summary_negative_duration), values),
        "\tERROR: stream %d has a negative duration: %lld-%lld-%d=%lld\n", record->stream_number,
        static_cast<long long>(s->granule_last), static_cast<long long>(s->granule_base),
        h.pre_skip, static_cast<long long>(duration));
  }
  // End trimming may cut into the last page at most, so the samples of all earlier pages must fit
  // in the span. With 96000 samples counted and 48000 of them on the last page, a span of 40000 is
  // reported, since 48000 > 40000.
  if (wrapping_sub(s->sample_total, int64_t{s->page_samples_last}) > span) {
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_holes), stream_values),
        "\tERROR: stream %d has interior holes or more than one page of end trimming\n",
        record->stream_number);
  }
  // The samples of the last page without its final packet. For three packets of 960 this is 1920:
  // a granule advance of 1920 trims the whole last packet and passes, while 1500 cuts into the
  // packet before it and is reported.
  const int32_t last_page_trim = wrapping_sub(s->page_samples_last, s->packet_samples_last);
  // Judged only when the latest page ends the stream, because a stream that merely breaks off has
  // no end trimming to measure.
  if (s->page_eos_flag && last_page_trim > wrapping_sub(s->granule_last, s->granule_before_last)) {
    report_finding(
        sink,
        with_values(stream_finding(*record, report_code::opus_summary_end_trimming), stream_values),
        "\tWARNING: stream %d has more than one packet of end trimming\n", record->stream_number);
  }
  // 240000 samples are 5 seconds at 48 kHz, so a page holding that much audio or more sets this
  // off.
  if (s->page_samples_max > 239999) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("page_samples_max", s->page_samples_max)};
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_muxing_delay), values),
        "\tWARNING: stream %d has high muxing delay\n", record->stream_number);
  }

  {
    const report_value values[] = {integer_value("pre_skip", h.pre_skip)};
    report_finding(sink,
                   with_values(stream_finding(*record, report_code::opus_summary_pre_skip), values),
                   "\tPre-skip: %d\n", h.pre_skip);
  }
  {
    // The header stores the gain in steps of 1/256 dB: -768 is -3 dB. The raw integer goes out
    // beside it so that no precision is lost.
    const report_value values[] = {real_value("gain_db", h.output_gain / 256.0),
                                   integer_value("gain_q78", h.output_gain)};
    report_finding(sink,
                   with_values(stream_finding(*record, report_code::opus_summary_gain), values),
                   "\tPlayback gain: %g dB\n", h.output_gain / 256.0);
  }
  {
    const report_value values[] = {integer_value("channels", h.channel_count)};
    report_finding(sink,
                   with_values(stream_finding(*record, report_code::opus_summary_channels), values),
                   "\tChannels: %d\n", h.channel_count);
  }
  // A rate of 0 means the header gave none, so there is nothing to print.
  if (h.input_rate != 0) {
    const report_value values[] = {integer_value("input_rate", h.input_rate)};
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_input_rate), values),
        "\tOriginal sample rate: %uHz\n", h.input_rate);
  }
  // Family 0 has exactly one stream, so this line appears only for other families with several
  // streams.
  if (h.stream_count > 1) {
    const report_value values[] = {integer_value("stream_count", h.stream_count),
                                   integer_value("coupled_count", h.coupled_count)};
    report_finding(sink,
                   with_values(stream_finding(*record, report_code::opus_summary_streams), values),
                   "\tStreams: %d, Coupled: %d\n", h.stream_count, h.coupled_count);
  }
  if (h.mapping_family == 3) {
    // An ambisonic stream has no mapping table; its matrix mixes every
    // decoded channel into every output channel.
    const int32_t decoded_channels = h.stream_count + h.coupled_count;
    const report_value values[] = {integer_value("mapping_family", h.mapping_family),
                                   integer_value("demixing_matrix_rows", h.channel_count),
                                   integer_value("demixing_matrix_columns", decoded_channels)};
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_demixing), values),
        "\tChannel Mapping family: 3 Demixing matrix: %dx%d\n", h.channel_count, decoded_channels);
  } else if (h.mapping_family > 0) {
    // The table as one text, ", " between entries: at most 255 entries of
    // at most 3 digits.
    char map[255 * 5 + 1];
    // The channel count is read from one byte, so 255 entries are enough here and in map.
    int64_t mapping[255];
    int32_t used = 0;
    map[0] = '\0';
    for (int32_t i = 0; i < h.channel_count; ++i) {
      // snprintf returns the length without the terminator, so the next entry overwrites the
      // terminator and continues the text. Entries 0, 1 and 255 become "0, 1, 255".
      used += std::snprintf(map + used, sizeof map - static_cast<size_t>(used), "%s%d",
                            i == 0 ? "" : ", ", h.channel_mapping[i]);
      mapping[i] = h.channel_mapping[i];
    }
    const report_value values[] = {integer_value("mapping_family", h.mapping_family),
                                   integer_list_value("channel_mapping", mapping, h.channel_count)};
    report_finding(sink,
                   with_values(stream_finding(*record, report_code::opus_summary_mapping), values),
                   "\tChannel Mapping family: %d Map: [%s]\n", h.mapping_family, map);
  }
  // Dividing by 48 turns 48 kHz samples into milliseconds: 48000 samples in 50 packets average 20
  // ms.
  const double packet_average =
      static_cast<double>(s->sample_total) / static_cast<double>(s->audio_packets) / 48.0;
  {
    const report_value values[] = {real_value("max_ms", s->packet_samples_max / 48.0),
                                   real_value("average_ms", packet_average),
                                   real_value("min_ms", s->packet_samples_min / 48.0)};
    report_finding(
        sink,
        with_values(stream_finding(*record, report_code::opus_summary_packet_duration), values),
        "\tPacket duration: %6.1fms (max), %6.1fms (avg), %6.1fms (min)\n",
        s->packet_samples_max / 48.0, packet_average, s->packet_samples_min / 48.0);
  }
  // Audio pages are counted apart from audio packets, so the check on packets above does not rule
  // out a division by zero here.
  if (s->audio_pages != 0) {
    const double page_average =
        static_cast<double>(s->sample_total) / static_cast<double>(s->audio_pages) / 48.0;
    const report_value values[] = {real_value("max_ms", s->page_samples_max / 48.0),
                                   real_value("average_ms", page_average),
                                   real_value("min_ms", s->page_samples_min / 48.0)};
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_page_duration), values),
        "\tPage duration: %8.1fms (max), %6.1fms (avg), %6.1fms (min)\n",
        s->page_samples_max / 48.0, page_average, s->page_samples_min / 48.0);
  }
  {
    // Overhead covers header pages whole and the page headers of audio pages: 2000 of 100000 bytes
    // is 2 percent.
    const double overhead_percent =
        static_cast<double>(s->overhead_total) / static_cast<double>(s->byte_total) * 100.0;
    const report_value values[] = {integer_value("data_bytes", s->byte_total),
                                   integer_value("overhead_bytes", s->overhead_total),
                                   real_value("overhead_percent", overhead_percent)};
    report_finding(
        sink, with_values(stream_finding(*record, report_code::opus_summary_data_length), values),
        "\tTotal data length: %lld bytes (overhead: %0.3g%%)\n",
        static_cast<long long>(s->byte_total), overhead_percent);
  }
  {
    // The sample count is signed and unclamped, but the time parts come from the clamped seconds:
    // -112 samples go out with 0 minutes, 0 seconds and 0 milliseconds.
    const report_value values[] = {
        integer_value("playback_samples", duration), integer_value("minutes", minutes),
        integer_value("seconds", whole_seconds), integer_value("milliseconds", milliseconds)};
    report_finding(
        sink,
        with_values(stream_finding(*record, report_code::opus_summary_playback_length), values),
        "\tPlayback length: %lldm:%02lld.%03llds\n", static_cast<long long>(minutes),
        static_cast<long long>(whole_seconds), static_cast<long long>(milliseconds));
  }
  // The exact test against 0 is enough, since seconds was clamped above and one sample already
  // gives 1/48000. A total of 160000 bytes over 10 seconds is 128 kb/s.
  const double bitrate =
      seconds == 0 ? 0 : static_cast<double>(wrapping_mul(s->byte_total, 8)) / seconds / 1000.0;
  // The same rate over the bytes left after overhead: with 4000 of those 160000 bytes as overhead,
  // 124.8 kb/s.
  const double payload_bitrate =
      seconds == 0
          ? 0
          : static_cast<double>(wrapping_mul(wrapping_sub(s->byte_total, s->overhead_total), 8)) /
                seconds / 1000.0;
  // Both the duration and the size of packets must be constant; equal sizes with mixed durations
  // do not count.
  const bool hard_cbr =
      s->packet_samples_min == s->packet_samples_max && s->packet_size_min == s->packet_size_max;
  {
    const report_value values[] = {real_value("bitrate_kbps", bitrate),
                                   real_value("bitrate_without_overhead_kbps", payload_bitrate),
                                   integer_value("hard_cbr", hard_cbr ? 1 : 0)};
    report_finding(sink,
                   with_values(stream_finding(*record, report_code::opus_summary_bitrate), values),
                   "\tAverage bitrate: %0.4g kb/s, w/o overhead: %.04g kb/s%s\n", bitrate,
                   payload_bitrate, hard_cbr ? " (hard-CBR)" : "");
  }
  // Set once every figure is known, so the end record carries the same unrounded numbers as the
  // findings above.
  figures.computed = 1;
  figures.playback_samples = duration;
  figures.bitrate = bitrate;
  figures.payload_bitrate = payload_bitrate;
  figures.hard_cbr = hard_cbr ? 1 : 0;
  report_end_record(record, s, figures);
  // Has to come last: s, h and the text views in the end record all refer to the statistics freed
  // here.
  record->analysis.reset();
}

}  // namespace korrin
