// The end-of-stream summary of an Opus stream: timing checks, header fields,
// durations, lengths and bitrates.
#include "cli/report.h"
#include "opus/opus_analyser.h"
#include "opus/wrapping.h"

namespace korrin {

void summarise_opus_stream(stream_record* record) {
  report_info("Opus stream %d:\n", record->stream_number);
  const opus_stream_stats* s = record->analysis.get();
  if (s == nullptr || s->audio_packets <= 0) {
    report_warning("\tWARNING: stream %d is empty\n", record->stream_number);
    record->analysis.reset();
    return;
  }
  const opus_id_header& h = s->id_header;
  const int64_t span = wrapping_sub(s->granule_last, s->granule_base);
  const int64_t duration = wrapping_sub(span, h.pre_skip);
  double seconds = static_cast<double>(duration) / 48000.0;
  if (seconds <= 0) seconds = 0;
  // Minutes, seconds and milliseconds each truncate; 64-bit so that a huge
  // duration prints its true minutes.
  const int64_t minutes = static_cast<int64_t>(seconds) / 60;
  const int64_t whole_seconds = static_cast<int64_t>(seconds - 60.0 * minutes);
  const int64_t milliseconds =
      static_cast<int64_t>((seconds - 60.0 * minutes - whole_seconds) * 1000.0);

  if (span < h.pre_skip) {
    report_error("\tERROR: stream %d has a negative duration: %lld-%lld-%d=%lld\n",
                 record->stream_number, static_cast<long long>(s->granule_last),
                 static_cast<long long>(s->granule_base), h.pre_skip,
                 static_cast<long long>(duration));
  }
  if (wrapping_sub(s->sample_total, s->page_samples_last) > span) {
    report_error("\tERROR: stream %d has interior holes or more than one page of end trimming\n",
                 record->stream_number);
  }
  const int32_t last_page_trim = static_cast<int32_t>(
      static_cast<uint32_t>(s->page_samples_last) - static_cast<uint32_t>(s->packet_samples_last));
  if (s->page_eos_flag &&
      last_page_trim > wrapping_sub(s->granule_last, s->granule_before_last)) {
    report_warning("\tWARNING: stream %d has more than one packet of end trimming\n",
                   record->stream_number);
  }
  if (s->page_samples_max > 239999)
    report_warning("\tWARNING: stream %d has high muxing delay\n", record->stream_number);

  report_info("\tPre-skip: %d\n", h.pre_skip);
  report_info("\tPlayback gain: %g dB\n", h.output_gain / 256.0);
  report_info("\tChannels: %d\n", h.channel_count);
  if (h.input_rate != 0) report_info("\tOriginal sample rate: %uHz\n", h.input_rate);
  if (h.stream_count > 1)
    report_info("\tStreams: %d, Coupled: %d\n", h.stream_count, h.coupled_count);
  if (h.mapping_family == 3) {
    // An ambisonic stream has no mapping table; its matrix mixes every
    // decoded channel into every output channel.
    report_info("\tChannel Mapping family: 3 Demixing matrix: %dx%d\n", h.channel_count,
                h.stream_count + h.coupled_count);
  } else if (h.mapping_family > 0) {
    report_info("\tChannel Mapping family: %d Map:", h.mapping_family);
    for (int32_t i = 0; i < h.channel_count; ++i) {
      report_info("%s%d%s", i == 0 ? " [" : ", ", h.channel_mapping[i],
                  i == h.channel_count - 1 ? "]\n" : "");
    }
  }
  if (s->audio_packets != 0) {
    report_info("\tPacket duration: %6.1fms (max), %6.1fms (avg), %6.1fms (min)\n",
                s->packet_samples_max / 48.0,
                static_cast<double>(s->sample_total) / static_cast<double>(s->audio_packets) / 48.0,
                s->packet_samples_min / 48.0);
  }
  if (s->audio_pages != 0) {
    report_info("\tPage duration: %8.1fms (max), %6.1fms (avg), %6.1fms (min)\n",
                s->page_samples_max / 48.0,
                static_cast<double>(s->sample_total) / static_cast<double>(s->audio_pages) / 48.0,
                s->page_samples_min / 48.0);
  }
  report_info("\tTotal data length: %lld bytes (overhead: %0.3g%%)\n",
              static_cast<long long>(s->byte_total),
              static_cast<double>(s->overhead_total) / static_cast<double>(s->byte_total) * 100.0);
  report_info("\tPlayback length: %lldm:%02lld.%03llds\n", static_cast<long long>(minutes),
              static_cast<long long>(whole_seconds), static_cast<long long>(milliseconds));
  const double bitrate =
      seconds == 0 ? 0 : static_cast<double>(wrapping_mul(s->byte_total, 8)) / seconds / 1000.0;
  const double payload_bitrate =
      seconds == 0 ? 0
                   : static_cast<double>(wrapping_mul(
                         wrapping_sub(s->byte_total, s->overhead_total), 8)) /
                         seconds / 1000.0;
  const bool hard_cbr = s->packet_samples_min == s->packet_samples_max &&
                        s->packet_size_min == s->packet_size_max;
  report_info("\tAverage bitrate: %0.4g kb/s, w/o overhead: %.04g kb/s%s\n", bitrate,
              payload_bitrate, hard_cbr ? " (hard-CBR)" : "");
  record->analysis.reset();
}

}  // namespace korrin
