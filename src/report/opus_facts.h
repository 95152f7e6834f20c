// An Opus stream's facts, as its end record carries them: the
// identification header's fields, the audio figures, the comment header's
// texts and where the two headers end, each part with whether the stream
// reached it. The Opus layer fills it at the stream's end; the record's named
// fields are written from it by opus_end_fields alone, so the two cannot
// drift; korrin-check's rules read it instead of the named fields.
#ifndef KORRIN_REPORT_OPUS_FACTS_H_
#define KORRIN_REPORT_OPUS_FACTS_H_

#include <cstdint>

#include "report/finding.h"

namespace korrin {

// The members come in the order of the record's fields and each is written
// as the field of its name. Four fields are worked out from members instead:
// output_gain_db (output_gain_q78 / 256), playback_seconds (playback_samples
// / 48000, exact), demixing_matrix_rows (channels) and
// demixing_matrix_columns (stream_count + coupled_count). A part the stream
// never reached keeps its defaults and its fields are left out.
// demixing_matrix_bytes is a fact for the rules, not a field. Owns nothing:
// vendor and comments view bytes that stay valid only as long as the record
// they come with.
struct opus_facts {
  // The stream's analysis ran (its state could be allocated). Without it
  // nothing below holds, and the record has no fields at all.
  int32_t analysed = 0;

  // The identification header was parsed: pre_skip to demixing_matrix_bytes
  // hold.
  int32_t has_id_header = 0;
  int32_t pre_skip = 0;         // 0 to 65535
  int32_t output_gain_q78 = 0;  // -32768 to 32767
  int32_t channels = 0;
  uint32_t input_rate = 0;  // 0 when not given
  int32_t mapping_family = 0;
  int32_t stream_count = 0;
  int32_t coupled_count = 0;
  // The decoded channel (255: silence) of each output channel: channels
  // entries for families other than 0 and 3, none for those two.
  int64_t channel_mapping[255] = {};
  int32_t channel_mapping_count = 0;
  // Family 3: bytes of demixing matrix the header holds after its counts
  // (one the parser accepted holds it whole: 2 x channels x (stream_count +
  // coupled_count)); -1 for the other families, or when not known.
  int64_t demixing_matrix_bytes = -1;

  // The audio figures, all at 48 kHz. The largest and smallest packet
  // durations are written only when packet_count is not 0, those of pages
  // only when page_count is not 0.
  int32_t packet_samples_max = 0;
  int32_t packet_samples_min = 0;
  int64_t packet_samples_total = 0;
  int64_t packet_count = 0;
  int32_t page_samples_max = 0;
  int32_t page_samples_min = 0;
  int64_t page_samples_total = 0;
  int64_t page_count = 0;
  int64_t data_bytes = 0;      // header and body bytes of every page
  int64_t overhead_bytes = 0;  // header pages whole, page headers of audio pages

  // The stream had audio, so its playback length and bitrates were worked
  // out: playback_samples to hard_cbr hold.
  int32_t has_playback = 0;
  int64_t playback_samples = 0;
  double bitrate_kbps = 0;
  double bitrate_without_overhead_kbps = 0;
  int32_t hard_cbr = 0;

  // The comment header's vendor string was read.
  int32_t has_vendor = 0;
  text_span vendor;
  // Its comment count was valid: comments views every comment read, in
  // header order, as it stands.
  int32_t has_comments = 0;
  const text_span* comments = nullptr;
  int32_t comment_count = 0;
  // Where the scan kept less than every comment whole (comment_keeping in
  // report/sink.h): each comment's whole length, and 1 where what comments
  // views is the program's digest of the comment, not its bytes; null when
  // every comment was kept whole.
  const int64_t* comment_sizes = nullptr;
  const unsigned char* comment_digested = nullptr;

  // Of the pages that end the two header packets; -1 if not reached.
  int64_t id_header_offset = -1;
  int64_t comment_header_offset = -1;

  // Facts for the rules, not fields: a header page that holds other packets
  // too. The page that ends the identification header when any other packet
  // ends or begins on it, and the page that ends the comment header when any
  // packet ends or begins on it after the header: each page's offset (-1
  // when the layout is sound, or the header was not reached), its length,
  // and how many such packets it holds (one that goes on to a later page
  // counted too).
  int64_t id_page_shared_offset = -1;
  int64_t id_page_shared_length = 0;
  int32_t id_page_other_packets = 0;
  int64_t comment_page_shared_offset = -1;
  int64_t comment_page_shared_length = 0;
  int32_t comment_page_other_packets = 0;

  // Fields that a program's reader of the audio packets adds (see
  // opus_audio_reader in opus/opus_analyser.h), written after those of
  // opus_end_fields; korrin's scan adds none. At most
  // opus_reader_field_limit, valid as long as the facts are.
  const report_value* reader_fields = nullptr;
  int32_t reader_field_count = 0;
};

// The most fields opus_end_fields writes.
inline constexpr int32_t opus_end_field_limit = 30;
// The most fields an audio reader adds after them.
inline constexpr int32_t opus_reader_field_limit = 16;

// Writes the end record's fields for facts into fields, in the documented
// order (see stream_report), every part the stream did not reach left out.
// Returns how many were written, 0 when the analysis did not run. The
// values point into facts (channel_mapping, vendor, comments) and are valid
// while it is and its views are.
int32_t opus_end_fields(const opus_facts& facts, report_value (&fields)[opus_end_field_limit]);

}  // namespace korrin

#endif  // KORRIN_REPORT_OPUS_FACTS_H_
