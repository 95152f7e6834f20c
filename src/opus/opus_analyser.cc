#include "opus/opus_analyser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/byte_order.h"
#include "base/wrapping.h"
#include "ogg/packet_assembler.h"
#include "opus/comment.h"
#include "opus/toc.h"
#include "report/sink.h"
#include "report/values.h"

namespace korrin {
namespace {

void release_stats(void* state) {
  auto* stats = static_cast<opus_stream_stats*>(state);
  if (stats != nullptr && stats->hold_large != nullptr) stats->hold_large(stats->large_context, 0);
  if (stats != nullptr && stats->audio_reader.release != nullptr)
    stats->audio_reader.release(stats->audio_reader.state);
  delete stats;
}

// The sink's comment_keeping, or null.
const comment_keeping* keeping_of(const stream_record* record) {
  return record->sink != nullptr ? record->sink->keeping : nullptr;
}

// Before a page of the comment header is stored: a header about to grow
// past large_header_bytes waits, where the sink says so, until it may be
// held (comment_keeping's hold_large), and is let go with the statistics.
void hold_if_large(const stream_record* record, opus_stream_stats* stats, const page_view& page) {
  const comment_keeping* keeping = keeping_of(record);
  if (keeping == nullptr || keeping->hold_large == nullptr || stats->hold_large != nullptr) return;
  if (int64_t{record->assembler.store_end} + page.body_size <= large_header_bytes) return;
  keeping->hold_large(keeping->large_context, 1);
  stats->hold_large = keeping->hold_large;
  stats->large_context = keeping->large_context;
}

// What one call of the page handler has seen of its page.
struct page_tally {
  int64_t page_sample_sum = 0;      // samples of the valid audio packets completed on the page
  int32_t page_packet_count = 0;    // every packet taken out, whatever became of it
  int32_t packet_samples_min = -1;  // of the valid audio packets; -1: none
  int32_t packet_samples_max = -1;
};

// The audio packet checks read the TOC byte and, for code 3, the frame count
// byte after it.
constexpr int32_t opus_audio_read_limit = 2;

int32_t le32_signed(const unsigned char* p) { return static_cast<int32_t>(load_le32(p)); }

void read_id_header(stream_record* record, opus_stream_stats* stats, const packet_view& packet,
                    const page_view& page) {
  if (parse_opus_id_header(packet.content_at, packet.content_size, &stats->id_header) != 1) {
    const report_value values[] = {integer_value("packet", stats->header_packets),
                                   integer_value("stream", record->stream_number)};
    report_finding(
        record->sink,
        with_values(page_finding(*record, page, report_code::opus_id_header_invalid), values),
        "WARNING: Could not decode Opus header packet %d - invalid Opus stream (%d)\n",
        stats->header_packets, record->stream_number);
    return;
  }
  stats->id_header_offset = packet.page_offset;
  if (stats->audio_reader.on_id_header != nullptr)
    stats->audio_reader.on_id_header(stats->audio_reader.state, record, packet);
  if (stats->id_header.pre_skip < 120) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("pre_skip", stats->id_header.pre_skip)};
    report_finding(
        record->sink,
        with_values(page_finding(*record, page, report_code::opus_id_header_low_preskip), values),
        "WARNING: Implausibly low preskip in Opus stream (%d)\n", record->stream_number);
  }
  stats->header_packets = expect_comment_header;
}

// The warning of a comment header whose lengths run past its end.
void report_corrupted_comments(stream_record* record, const page_view& page) {
  const report_value values[] = {integer_value("stream", record->stream_number)};
  report_finding(
      record->sink,
      with_values(page_finding(*record, page, report_code::opus_comment_header_corrupted), values),
      "Invalid/corrupted comments in stream %d\n", record->stream_number);
}

// Keeps a comment for the stream's end record: whole, or what the sink's
// comment_keeping reduces it to; without memory for it the record goes
// without the comment, and the stream is marked as one memory ran out for
// (told by the scan as the shortage it is), so that the record's missing
// comments never pass for a header that held none.
void keep_comment(stream_record* record, opus_stream_stats* stats, const unsigned char* comment,
                  int32_t length) {
  opus_kept_tags* tags = stats->kept_tags.get();
  if (tags == nullptr) return;
  const comment_keeping* keeping = keeping_of(record);
  const size_t count = tags->comments.size();
  try {
    if (keeping == nullptr || keeping->reduce == nullptr) {
      tags->comments.emplace_back(reinterpret_cast<const char*>(comment),
                                  static_cast<size_t>(length));
      return;
    }
    std::string kept;
    int32_t digested = 0;
    const int32_t reduced =
        keeping->reduce(keeping->reduce_context, text_span{comment, length}, &kept, &digested);
    if (reduced < 0) return;
    if (reduced == 0) {
      kept.assign(reinterpret_cast<const char*>(comment), static_cast<size_t>(length));
      digested = 0;
    }
    tags->comments.push_back(std::move(kept));
    tags->sizes.push_back(length);
    tags->digested.push_back(digested ? 1 : 0);
  } catch (const std::bad_alloc&) {
    record->out_of_memory = 1;
    // The three lists stay in step.
    tags->comments.resize(std::min(tags->comments.size(), count));
    tags->sizes.resize(std::min(tags->sizes.size(), count));
    tags->digested.resize(std::min(tags->digested.size(), count));
  }
}

// Comment header: "OpusTags", vendor length V, vendor, comment count N, then
// N times a length and the comment. Lengths are signed 32-bit little-endian,
// so one with its top bit set counts as negative.
void read_comment_header(stream_record* record, opus_stream_stats* stats, const packet_view& packet,
                         const page_view& page) {
  const unsigned char* p = packet.content_at;
  const int32_t length = packet.content_size;
  if (length < 8 || std::memcmp(p, "OpusTags", 8) != 0) {
    const report_value values[] = {integer_value("packet", stats->header_packets),
                                   integer_value("stream", record->stream_number)};
    report_finding(
        record->sink,
        with_values(page_finding(*record, page, report_code::opus_comment_header_invalid), values),
        "WARNING: Could not decode OpusTags header packet %d - invalid Opus stream (%d)\n",
        stats->header_packets, record->stream_number);
    return;
  }
  stats->comment_header_offset = packet.page_offset;
  if (length < 16) {
    report_corrupted_comments(record, page);
    return;
  }
  const int32_t vendor_length = le32_signed(p + 8);
  if (vendor_length < 0 || vendor_length > length - 16) {
    report_corrupted_comments(record, page);
    return;
  }
  // Printed up to its first NUL byte, as a copy with a NUL appended would be;
  // the value and the end record keep every byte.
  const report_value vendor_values[] = {text_value("vendor", p + 12, vendor_length)};
  report_finding(record->sink,
                 with_values(page_finding(*record, page, report_code::opus_vendor), vendor_values),
                 "Encoded with %.*s\n", vendor_length, reinterpret_cast<const char*>(p + 12));
  const comment_keeping* keeping = keeping_of(record);
  if (record->sink != nullptr && record->sink->end_stream != nullptr &&
      (keeping == nullptr || keeping->keep)) {
    try {
      stats->kept_tags = std::make_unique<opus_kept_tags>();
      stats->kept_tags->vendor.assign(reinterpret_cast<const char*>(p + 12),
                                      static_cast<size_t>(vendor_length));
    } catch (const std::bad_alloc&) {
      stats->kept_tags.reset();  // the end record goes without them
      record->out_of_memory = 1;
    }
  }
  const int32_t count = le32_signed(p + 12 + vendor_length);
  int32_t remaining = length - 16 - vendor_length;
  if (count < 0 || count > remaining / 4) {
    report_corrupted_comments(record, page);
    return;
  }
  if (stats->kept_tags != nullptr) stats->kept_tags->comments_read = 1;
  if (count != 0) {
    const report_value values[] = {integer_value("count", count)};
    report_finding(record->sink,
                   with_values(page_finding(*record, page, report_code::opus_comments), values),
                   "User comments section follows...\n");
  }
  int32_t position = 16 + vendor_length;
  std::vector<unsigned char> comment;
  for (int32_t j = 0; j < count; ++j) {
    if (remaining < 4) {
      report_corrupted_comments(record, page);
      break;
    }
    const int32_t comment_length = le32_signed(p + position);
    position += 4;
    remaining -= 4;
    if (comment_length < 0 || comment_length > remaining) {
      report_corrupted_comments(record, page);
      break;
    }
    try {
      // Room for the terminator first, so that adding it never doubles a
      // long comment's copy.
      comment.reserve(static_cast<size_t>(comment_length) + 1);
      comment.assign(p + position, p + position + comment_length);
      comment.push_back(0);
      check_comment(*record, j, comment.data(), comment_length, &page);
    } catch (const std::bad_alloc&) {
      report_comment_out_of_memory(*record, j, &page);
    }
    keep_comment(record, stats, p + position, comment_length);
    position += comment_length;
    remaining -= comment_length;
  }
  // A bad comment list ends the header phase all the same: the comments
  // before the bad one have been checked.
  stats->header_packets = expect_audio;
}

// What is wrong with an audio packet that is not counted.
enum class bad_packet { header, empty, toc };

// Reports a bad audio packet. Out of line and cold: the packet loop runs for
// every packet of the file, and its findings are rare.
[[gnu::cold, gnu::noinline]] void report_bad_packet(stream_record* record, const page_view& page,
                                                    const packet_view& packet, bad_packet kind) {
  const report_value values[] = {integer_value("stream", record->stream_number),
                                 integer_value("packet_number", packet.packet_number),
                                 integer_value("packet_size", packet.content_size)};
  switch (kind) {
    case bad_packet::header:
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_packet_header), values),
          "WARNING: Invalid packet or misplaced header in stream %d\n", record->stream_number);
      break;
    case bad_packet::empty:
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_packet_empty), values),
          "WARNING: Invalid zero byte packet in stream %d\n", record->stream_number);
      break;
    case bad_packet::toc:
      report_finding(record->sink,
                     with_values(page_finding(*record, page, report_code::opus_packet_toc), values),
                     "WARNING: Invalid packet TOC in stream %d\n", record->stream_number);
      break;
  }
}

void check_audio_packet(stream_record* record, opus_stream_stats* stats, const packet_view& packet,
                        const page_view& page, page_tally* tally) {
  const unsigned char* p = packet.content_at;
  const int32_t length = packet.content_size;
  if (length > 1 && p[0] == 'O' && p[1] == 'p') {
    report_bad_packet(record, page, packet, bad_packet::header);
    return;
  }
  if (length <= 0) {
    report_bad_packet(record, page, packet, bad_packet::empty);
    return;
  }
  const int32_t frames = toc_frame_count(p, length);
  if (frames <= 0 || frames > 48) {
    report_bad_packet(record, page, packet, bad_packet::toc);
    return;
  }
  const int32_t samples = toc_frame_samples_48k[p[0]] * frames;
  if (samples < 120 || samples > 5760 || samples % 120 != 0) {
    report_bad_packet(record, page, packet, bad_packet::toc);
    return;
  }
  stats->sample_total = wrapping_add(stats->sample_total, int64_t{samples});
  tally->page_sample_sum += samples;
  if (tally->packet_samples_max < samples) tally->packet_samples_max = samples;
  if (tally->packet_samples_min < 0 || tally->packet_samples_min > samples)
    tally->packet_samples_min = samples;
  stats->audio_packets += 1;
  stats->packet_samples_last = samples;
  if (samples > stats->packet_samples_max) stats->packet_samples_max = samples;
  if (samples < stats->packet_samples_min) stats->packet_samples_min = samples;
  if (length > stats->packet_size_max) stats->packet_size_max = length;
  if (length < stats->packet_size_min) stats->packet_size_min = length;
}

// Granule checks and byte accounting of a page whose packets have been
// handled. Header pages only count their bytes, all as overhead.
void account_page(stream_record* record, opus_stream_stats* stats, const page_view& page,
                  bool header_page, const page_tally& tally) {
  const int64_t page_bytes = int64_t{page.header_size} + page.body_size;
  if (header_page) {
    stats->overhead_total = wrapping_add(stats->overhead_total, page_bytes);
    stats->byte_total = wrapping_add(stats->byte_total, page_bytes);
    return;
  }
  const int64_t granule = page_granule(page);
  const bool last_page = stats->page_eos_flag != 0;
  if (granule > 0) {
    if (stats->granule_last > granule) {
      const report_value values[] = {integer_value("stream", record->stream_number),
                                     integer_value("previous", stats->granule_last),
                                     integer_value("granule", granule)};
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_granule_decreases), values),
          "WARNING: granulepos in stream %d decreases from %lld to %lld\n", record->stream_number,
          static_cast<long long>(stats->granule_last), static_cast<long long>(granule));
    }
    if (stats->granule_last == 0 && stats->granule_base == -1) {
      stats->granule_base = wrapping_sub(granule, stats->sample_total);
      if (stats->granule_base < 0) {
        // On the last page a granule position below the samples counted
        // trims the end of a stream whose audio all lies on that page.
        if (last_page) {
          stats->granule_base = 0;
        } else {
          const report_value values[] = {integer_value("stream", record->stream_number),
                                         integer_value("granule", granule),
                                         integer_value("samples", stats->sample_total)};
          report_finding(
              record->sink,
              with_values(page_finding(*record, page, report_code::opus_granule_negative_samples),
                          values),
              "WARNING: Samples with negative granpos in stream %d\n", record->stream_number);
        }
      }
    }
    const int64_t accounted = wrapping_sub(granule, stats->granule_base);
    if (stats->sample_total < accounted) {
      const report_value values[] = {integer_value("granule_samples", accounted),
                                     integer_value("samples", stats->sample_total),
                                     integer_value("stream", record->stream_number)};
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_granule_behind), values),
          "WARNING: Sample count behind granule (%lld>%lld) in stream %d\n",
          static_cast<long long>(accounted), static_cast<long long>(stats->sample_total),
          record->stream_number);
    }
    if (!last_page && stats->sample_total > accounted) {
      const report_value values[] = {integer_value("samples", stats->sample_total),
                                     integer_value("granule_samples", accounted),
                                     integer_value("stream", record->stream_number)};
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_granule_ahead), values),
          "WARNING: Sample count ahead of granule (%lld>%lld) in stream %d\n",
          static_cast<long long>(stats->sample_total), static_cast<long long>(accounted),
          record->stream_number);
    }
    stats->granule_before_last = stats->granule_last;
    stats->granule_last = granule;
    if (tally.page_packet_count == 0) {
      const report_value values[] = {integer_value("granule", granule),
                                     integer_value("stream", record->stream_number)};
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_granule_no_packet), values),
          "WARNING: Page with positive granpos (%lld) on a page with no completed packets in "
          "stream %d\n",
          static_cast<long long>(granule), record->stream_number);
    }
  } else if (tally.page_packet_count != 0) {
    const report_value values[] = {integer_value("granule", granule)};
    report_finding(
        record->sink,
        with_values(page_finding(*record, page, report_code::opus_granule_nonpositive), values),
        "Negative or zero granulepos (%lld) on Opus stream outside of headers. This file was "
        "created by a buggy encoder\n",
        static_cast<long long>(granule));
  }
  stats->overhead_total = wrapping_add(stats->overhead_total, int64_t{page.header_size});
  if (tally.page_sample_sum != 0)
    stats->page_samples_last = static_cast<int32_t>(tally.page_sample_sum);
  if (tally.page_sample_sum > stats->page_samples_max)
    stats->page_samples_max = static_cast<int32_t>(tally.page_sample_sum);
  if (tally.page_sample_sum < stats->page_samples_min)
    stats->page_samples_min = static_cast<int32_t>(tally.page_sample_sum);
  stats->audio_pages += 1;
  stats->byte_total = wrapping_add(stats->byte_total, page_bytes);
}

// Notes, for korrin-check's layout checks, a header page that holds other
// packets too: the identification header's page any packet besides it, the
// comment header's last page any packet after it. A packet the page begins
// and a later page ends (the assembler's unfinished packet) counts as one.
[[gnu::cold, gnu::noinline]] void note_header_page_layout(stream_record* record,
                                                          opus_stream_stats* stats,
                                                          const page_view& page,
                                                          const page_tally& tally, int32_t id_at,
                                                          int32_t comment_at) {
  const int32_t unfinished = record->assembler.open_entries != 0 ? 1 : 0;
  const int64_t page_length = int64_t{page.header_size} + page.body_size;
  if (id_at >= 0 && stats->id_page_shared_offset < 0) {
    const int32_t others = tally.page_packet_count - 1 + unfinished;
    if (others > 0) {
      stats->id_page_shared_offset = page.offset;
      stats->id_page_shared_length = page_length;
      stats->id_page_other_packets = others;
    }
  }
  if (comment_at >= 0 && stats->comment_page_shared_offset < 0) {
    const int32_t after = tally.page_packet_count - 1 - comment_at + unfinished;
    if (after > 0) {
      stats->comment_page_shared_offset = page.offset;
      stats->comment_page_shared_length = page_length;
      stats->comment_page_other_packets = after;
    }
  }
}

}  // namespace

void attach_opus_analyser(stream_record* record) {
  record->stream_type = "opus";
  record->type_key = "opus";
  record->on_page = analyse_opus_page;
  record->on_end = summarise_opus_stream;
  // The initial extremes are set by the record's own initialisers.
  record->analysis =
      analysis_handle(new (std::nothrow) opus_stream_stats, analysis_release{release_stats});
  if (record->analysis == nullptr) record->out_of_memory = 1;
}

int64_t opus_kept_bytes(const opus_kept_tags& tags) {
  int64_t bytes =
      static_cast<int64_t>(tags.vendor.capacity() + tags.comments.capacity() * sizeof(std::string) +
                           tags.sizes.capacity() * sizeof(int64_t) + tags.digested.capacity());
  // A string's own room holds a short one; a longer one has a block of its own.
  for (const std::string& c : tags.comments)
    if (c.capacity() > std::string().capacity()) bytes += static_cast<int64_t>(c.capacity() + 1);
  return bytes;
}

opus_stream_stats* opus_stats_of(stream_record* record) {
  if (record == nullptr || record->analysis.get_deleter().release != release_stats) return nullptr;
  return static_cast<opus_stream_stats*>(record->analysis.get());
}

void analyse_opus_page(stream_record* record, const page_view& page) {
  opus_stream_stats* stats = opus_stats_of(record);
  if (stats == nullptr) {
    // Without statistics the stream is only drained, and summarised as empty.
    other_on_page(record, page);
    return;
  }
  page_tally tally;
  // Each packet is read as far as the header phase needs it: the next one,
  // as an identification header, up to the parser's limit, and every packet
  // whole while the comment header may still come, which prints its
  // comments; audio packets only as far as their TOC and frame count bytes.
  // The rest of their bytes are counted, never stored.
  if (stats->header_packets == expect_id_header) {
    const int32_t keep = stats->audio_reader.id_keep_bytes > opus_id_header_read_limit
                             ? stats->audio_reader.id_keep_bytes
                             : opus_id_header_read_limit;
    packet_assembler_keep_bytes(&record->assembler, keep, packet_keep_all);
  } else if (stats->header_packets == expect_comment_header) {
    hold_if_large(record, stats, page);
    packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  } else {
    const int32_t keep = stats->audio_reader.on_packet != nullptr ? stats->audio_reader.keep_bytes
                                                                  : opus_audio_read_limit;
    packet_assembler_keep_bytes(&record->assembler, keep, keep);
  }
  packet_assembler_add_page(&record->assembler, page);
  // The kind is fixed here: a page whose comment header ends the header
  // phase is still a header page, even for the audio packets after it.
  const bool header_page = stats->header_packets != expect_audio;
  stats->page_eos_flag = page_ends_stream(page);
  // Where on this page each header packet was read (its index among the
  // packets the page completes), -1 if not here.
  int32_t id_at = -1;
  int32_t comment_at = -1;
  packet_view packet;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    if (result < 0) {
      const report_value values[] = {integer_value("stream", record->stream_number)};
      report_finding(
          record->sink,
          with_values(page_finding(*record, page, report_code::opus_discontinuity), values),
          "WARNING: discontinuity in stream (%d)\n", record->stream_number);
      continue;
    }
    tally.page_packet_count += 1;
    if (stats->header_packets == expect_id_header) {
      read_id_header(record, stats, packet, page);
      if (stats->header_packets != expect_id_header) id_at = tally.page_packet_count - 1;
    } else if (stats->header_packets == expect_comment_header) {
      read_comment_header(record, stats, packet, page);
      if (stats->comment_header_offset >= 0) comment_at = tally.page_packet_count - 1;
    } else {
      check_audio_packet(record, stats, packet, page, &tally);
      if (stats->audio_reader.on_packet != nullptr)
        stats->audio_reader.on_packet(stats->audio_reader.state, record, packet, page);
    }
  }
  if (id_at >= 0 || comment_at >= 0)
    note_header_page_layout(record, stats, page, tally, id_at, comment_at);
  account_page(record, stats, page, header_page, tally);
  record->page_samples = tally.page_sample_sum;
  record->page_packet_samples_min = tally.packet_samples_min;
  record->page_packet_samples_max = tally.packet_samples_max;
  record->page_sample_rate = 48000;  // Opus counts every duration at 48 kHz
}

}  // namespace korrin
