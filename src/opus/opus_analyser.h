// The Opus analyser: the handler set of Opus streams. It checks the two
// header packets, every audio packet and every page's granule position, and
// summarises the stream at its end.
#ifndef KORRIN_OPUS_OPUS_ANALYSER_H_
#define KORRIN_OPUS_OPUS_ANALYSER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ogg/page.h"
#include "opus/opus_id_header.h"
#include "stream/stream_record.h"

namespace korrin {

// The header phase of an Opus stream: which packet comes next.
inline constexpr int32_t expect_id_header = 0;
inline constexpr int32_t expect_comment_header = 1;
inline constexpr int32_t expect_audio = 2;

// The comment header as the stream's end record shows it: the vendor string
// and every comment read, in header order, as they stand or as the sink's
// comment_keeping reduced them.
struct opus_kept_tags {
  std::string vendor;
  int32_t comments_read = 0;  // the comment count was valid
  std::vector<std::string> comments;
  // Filled beside comments where the sink's comment_keeping reduces them:
  // each comment's whole length, and 1 where what is kept is a digest.
  std::vector<int64_t> sizes;
  std::vector<unsigned char> digested;
};

// The bytes a stream keeps of its comment header for its end record.
int64_t opus_kept_bytes(const opus_kept_tags& tags);

// A reader of an Opus stream's audio packets that a program above the scan
// binds (korrin-check's packet checks and audio digest); korrin binds none,
// and then reads audio packets only as far as their TOC. on_packet sees
// every packet after the two headers, whatever the analyser made of it,
// after the analyser's own checks of it, read as far as keep_bytes
// (packet_view::content_held says how far); the packet and its page are
// valid only during the call. on_end is called once as the stream is
// summarised, before its end record goes to the sink, and may set fields
// for the end record (after the stream's own; at most
// opus_reader_field_limit, pointing into state). release frees state with
// the stream's statistics. Every callback may be null.
struct opus_audio_reader {
  void (*on_packet)(void* state, stream_record* record, const packet_view& packet,
                    const page_view& page) = nullptr;
  void (*on_end)(void* state, stream_record* record) = nullptr;
  void (*release)(void* state) = nullptr;
  void* state = nullptr;
  int32_t keep_bytes = 0;
  // Sees the identification header once it is parsed (id_header is then
  // filled), read as far as id_keep_bytes when that is more than the
  // parser reads (a family 3 header's demixing matrix); valid only during
  // the call. May be null.
  void (*on_id_header)(void* state, stream_record* record, const packet_view& packet) = nullptr;
  int32_t id_keep_bytes = 0;
  const report_value* fields = nullptr;
  int32_t field_count = 0;
};

// Per-stream state. All sample counts are at 48 kHz.
struct opus_stream_stats {
  opus_id_header id_header;
  int64_t byte_total = 0;      // header and body bytes of every page handled
  int64_t overhead_total = 0;  // header pages whole, page headers of audio pages
  int64_t granule_before_last = 0;
  int64_t granule_last = 0;   // latest positive granule position of an audio page
  int64_t granule_base = -1;  // granule minus samples counted; -1 until fixed
  int64_t sample_total = 0;
  int64_t audio_packets = 0;
  int64_t audio_pages = 0;
  int32_t packet_samples_last = 0;
  int32_t page_samples_last = 0;  // latest audio page whose sum was not 0
  int32_t page_samples_max = 0;
  int32_t page_samples_min = 1468800;  // 255 packets of 5760 samples
  int32_t packet_samples_max = 0;
  int32_t packet_samples_min = 5760;
  int32_t packet_size_max = 0;
  int32_t packet_size_min = 2147483647;
  int32_t page_eos_flag = 0;  // page_ends_stream of the latest page handled
  int32_t header_packets = expect_id_header;
  // Kept for the stream's end record, only where the sink takes end
  // records; null until the comment header's vendor string is read.
  std::unique_ptr<opus_kept_tags> kept_tags;
  // Set while the stream holds a large comment header (comment_keeping's
  // hold_large), to be let go when the statistics are released.
  void (*hold_large)(void* context, int32_t hold) = nullptr;
  void* large_context = nullptr;
  // Offsets of the pages that end the two header packets; -1 until met.
  int64_t id_header_offset = -1;
  int64_t comment_header_offset = -1;
  // The header pages' layout: the page that ends the identification header
  // when another packet also ends or begins on it, and the page that ends
  // the comment header when a packet ends or begins on it after the header;
  // each page's offset and length, and how many such packets (one that goes
  // on to a later page counted too); offsets -1 while none was met.
  int64_t id_page_shared_offset = -1;
  int64_t id_page_shared_length = 0;
  int32_t id_page_other_packets = 0;
  int64_t comment_page_shared_offset = -1;
  int64_t comment_page_shared_length = 0;
  int32_t comment_page_other_packets = 0;
  opus_audio_reader audio_reader;
};

// Binds the record to the Opus analyser and gives it fresh statistics. When
// they cannot be allocated the stream is analysed as empty.
void attach_opus_analyser(stream_record* record);

// The on_page handler of Opus streams. Reports to record->sink.
void analyse_opus_page(stream_record* record, const page_view& page);

// The on_end handler of Opus streams: reports the summary and the stream's
// end record (with every figure of the summary, the vendor and the
// comments) to record->sink, and releases the statistics.
void summarise_opus_stream(stream_record* record);

// The statistics behind the record, or null (none, or not an Opus stream's).
opus_stream_stats* opus_stats_of(stream_record* record);

}  // namespace korrin

#endif  // KORRIN_OPUS_OPUS_ANALYSER_H_
