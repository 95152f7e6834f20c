/*
 * Flattens one stream's facts into the ordered list of named values its end record carries,
 * leaving out groups whose presence flag or count says the stream never reached them.
 */
#include "report/opus_facts.h"

#include "report/values.h"

namespace korrin {

// The array is taken by reference with its exact size, so a buffer of another length does not
// compile. Entries past the returned count are left untouched.
int32_t opus_end_fields(const opus_facts& facts, report_value (&fields)[opus_end_field_limit]) {
  // Both the next free slot and the result. The fullest path fills the array exactly: 11 header
  // values for family 3, 4 for packets, 6 for pages and bytes, 5 for playback, 2 for texts and 2
  // offsets make 30, so another field needs a higher limit.
  int32_t count = 0;
  // Every path below adds at most opus_end_field_limit values.
  auto add = [&](const report_value& value) { fields[count++] = value; };
  // Must come first: the totals and offsets further down are added without a test of their own.
  if (!facts.analysed) return 0;
  if (facts.has_id_header) {
    add(integer_value("pre_skip", facts.pre_skip));
    add(integer_value("output_gain_q78", facts.output_gain_q78));
    // A gain of -384 gives -1.5; the divisor is a double so that the fraction survives.
    add(real_value("output_gain_db", facts.output_gain_q78 / 256.0));
    add(integer_value("channels", facts.channels));
    add(integer_value("input_rate", facts.input_rate));
    add(integer_value("mapping_family", facts.mapping_family));
    add(integer_value("stream_count", facts.stream_count));
    add(integer_value("coupled_count", facts.coupled_count));
    add(integer_list_value("channel_mapping", facts.channel_mapping, facts.channel_mapping_count));
    if (facts.mapping_family == 3) {
      add(integer_value("demixing_matrix_rows", facts.channels));
      // With 3 streams, 1 of them coupled, this gives 4.
      add(integer_value("demixing_matrix_columns", facts.stream_count + facts.coupled_count));
    }
  }
  // With no packets the extremes are only defaults, while a total and count of 0 are still true.
  if (facts.packet_count > 0) {
    add(integer_value("packet_samples_max", facts.packet_samples_max));
    add(integer_value("packet_samples_min", facts.packet_samples_min));
  }
  add(integer_value("packet_samples_total", facts.packet_samples_total));
  add(integer_value("packet_count", facts.packet_count));
  if (facts.page_count > 0) {
    add(integer_value("page_samples_max", facts.page_samples_max));
    add(integer_value("page_samples_min", facts.page_samples_min));
  }
  add(integer_value("page_samples_total", facts.page_samples_total));
  add(integer_value("page_count", facts.page_count));
  add(integer_value("data_bytes", facts.data_bytes));
  add(integer_value("overhead_bytes", facts.overhead_bytes));
  if (facts.has_playback) {
    add(integer_value("playback_samples", facts.playback_samples));
    add(real_value("playback_seconds", static_cast<double>(facts.playback_samples) / 48000.0));
    add(real_value("bitrate_kbps", facts.bitrate_kbps));
    add(real_value("bitrate_without_overhead_kbps", facts.bitrate_without_overhead_kbps));
    add(integer_value("hard_cbr", facts.hard_cbr));
  }
  // The flag decides, not the size, so a vendor string that was read but is empty still gets its
  // field.
  if (facts.has_vendor) add(text_value("vendor", facts.vendor.at, facts.vendor.size));
  if (facts.has_comments) add(text_list_value("comments", facts.comments, facts.comment_count));
  // Both offsets are written even for a header not reached, as -1.
  add(integer_value("id_header_offset", facts.id_header_offset));
  add(integer_value("comment_header_offset", facts.comment_header_offset));
  return count;
}

}  // namespace korrin
