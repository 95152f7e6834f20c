#include "fix/header_layout.h"

#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "opus/toc.h"

namespace korrin {
namespace {

// Where the walk over the header pages found the two headers and what
// follows the comment header on its page.
struct header_walk {
  int32_t header_pages = 0;  // through the page the comment header ends on
  int32_t id_page = -1;      // the page the identification header ends on
  int64_t id_segments = 0;
  int64_t comment_segments = 0;
  int32_t rest_segments = 0;      // after the comment header on its last page
  int32_t audio_completed = 0;    // packets completed among them
  int32_t id_page_completed = 0;  // packets completed on the id page
  bool id_page_open = false;      // a packet is begun and not ended there
  bool comment_page_open = false;
};

// The first bytes of each packet, as its segments go by: enough for the
// magic of the headers and the TOC and frame count bytes of audio.
struct packet_start {
  unsigned char bytes[8] = {};
  int32_t held = 0;
  int64_t size = 0;
  void take(const unsigned char* at, int32_t n) {
    for (int32_t i = 0; i < n && held < 8; ++i) bytes[held++] = at[i];
    size += n;
  }
};

bool begins_with(const packet_start& p, const char* magic) {
  return p.held == 8 && std::memcmp(p.bytes, magic, 8) == 0;
}

// The duration of an audio packet at 48 kHz, 0 when its TOC says none.
int64_t packet_duration(const packet_start& p) {
  const int32_t frames = toc_frame_count(p.bytes, static_cast<int32_t>(p.held));
  if (frames <= 0) return 0;
  return int64_t{toc_frame_samples_48k[p.bytes[0]]} * frames;
}

// Walks the pages through the one the comment header ends on. Returns
// header_layout_sound when it got there, or header_layout_unended or
// header_layout_malformed.
int32_t walk_headers(const page_view* pages, int32_t count, header_walk* walk) {
  if (pages == nullptr || count <= 0) return header_layout_malformed;
  const int32_t serial = page_serial(pages[0]);
  int32_t completed = 0;  // packets completed so far
  bool open = false;      // the last segment read was 255
  packet_start current;
  for (int32_t p = 0; p < count; ++p) {
    const page_view& page = pages[p];
    if (page.header_size < page_min_header_size || page_serial(page) != serial)
      return header_layout_malformed;
    const int32_t segments = page.header_at[26];
    if (page.header_size != page_min_header_size + segments) return header_layout_malformed;
    const bool continued = (page.header_at[5] & page_flag_continued) != 0;
    if (continued != open) return header_layout_malformed;
    int64_t at = 0;
    int32_t completed_here = 0;
    for (int32_t s = 0; s < segments; ++s) {
      const int32_t value = page.header_at[page_min_header_size + s];
      if (at + value > page.body_size) return header_layout_malformed;
      current.take(page.body_at + at, value);
      at += value;
      if (completed == 0)
        ++walk->id_segments;
      else if (completed == 1)
        ++walk->comment_segments;
      else
        ++walk->rest_segments;
      open = value == 255;
      if (open) continue;
      // A packet ends here.
      if (completed == 0 && !begins_with(current, "OpusHead")) return header_layout_malformed;
      if (completed == 1 && !begins_with(current, "OpusTags")) return header_layout_malformed;
      if (completed >= 2) ++walk->audio_completed;
      ++completed;
      ++completed_here;
      current = packet_start{};
      if (completed == 1) walk->id_page = p;
    }
    if (at != page.body_size) return header_layout_malformed;
    if (p == walk->id_page) {
      walk->id_page_completed = completed_here;
      walk->id_page_open = open;
    }
    if (completed >= 2) {
      walk->header_pages = p + 1;
      walk->comment_page_open = open;
      return header_layout_sound;
    }
  }
  return header_layout_unended;
}

// The granule of the new audio page: the comment page's, or where that is
// not positive, the first later page's positive granule less the durations
// of the packets completed after the comment page up to it; -1 when no
// packet completes on the new page.
int64_t audio_page_granule(const page_view* pages, int32_t count, const header_walk& walk) {
  if (walk.audio_completed == 0) return -1;
  const page_view& comment_page = pages[walk.header_pages - 1];
  const int64_t own = page_granule(comment_page);
  if (own > 0) return own;
  // The unfinished packet's first bytes are on the comment page, after its
  // completed packets.
  packet_start current;
  {
    const int32_t segments = comment_page.header_at[26];
    int64_t at = 0;
    for (int32_t s = 0; s < segments; ++s) {
      const int32_t value = comment_page.header_at[page_min_header_size + s];
      current.take(comment_page.body_at + at, value);
      at += value;
      if (value < 255) current = packet_start{};
    }
  }
  int64_t later = 0;  // durations of the packets completed after the comment page
  for (int32_t p = walk.header_pages; p < count; ++p) {
    const page_view& page = pages[p];
    const int32_t segments = page.header_at[26];
    if (page.header_size != page_min_header_size + segments ||
        page_serial(page) != page_serial(comment_page))
      break;
    int64_t at = 0;
    bool completes = false;
    bool sound = true;
    for (int32_t s = 0; s < segments; ++s) {
      const int32_t value = page.header_at[page_min_header_size + s];
      if (at + value > page.body_size) {
        sound = false;
        break;
      }
      current.take(page.body_at + at, value);
      at += value;
      if (value == 255) continue;
      later += packet_duration(current);
      completes = true;
      current = packet_start{};
    }
    if (!sound) break;
    const int64_t granule = page_granule(page);
    if (completes && granule > 0) {
      const int64_t derived = granule - later;
      return derived > 0 ? derived : own;
    }
  }
  return own;
}

// The pages the layout is made of, each with its segments.
struct page_plan {
  int64_t segments = 0;
  int64_t pages = 0;
};

int64_t pages_for(int64_t segments) { return (segments + 254) / 255; }

// Reads the lacing values and body bytes of the header pages in order, a
// page's worth at a time.
struct segment_cursor {
  const page_view* pages = nullptr;
  int32_t page = 0;
  int32_t segment = 0;  // within the page
  int64_t body_at = 0;  // within the page's body
  // Takes the next value, skipping pages whose segments are used up.
  int32_t next_value() {
    while (segment >= pages[page].header_at[26]) {
      ++page;
      segment = 0;
      body_at = 0;
    }
    return pages[page].header_at[page_min_header_size + segment++];
  }
  // Copies the bytes of a segment of value bytes, which lie on the page of
  // the value just taken.
  void copy_body(unsigned char* to, int32_t value) {
    if (to != nullptr) std::memcpy(to, pages[page].body_at + body_at, static_cast<size_t>(value));
    body_at += value;
  }
};

void put_le64(unsigned char* at, uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_le32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Writes the new pages to out (or only measures them when out is null) and
// returns their bytes.
int64_t emit_pages(const page_view* pages, const header_walk& walk, int64_t audio_granule,
                   unsigned char* out) {
  segment_cursor cursor;
  cursor.pages = pages;
  const uint32_t serial = static_cast<uint32_t>(page_serial(pages[0]));
  uint32_t sequence = static_cast<uint32_t>(page_sequence(pages[0]));
  const bool ends = page_ends_stream(pages[walk.header_pages - 1]) != 0;
  const int64_t groups[3] = {walk.id_segments, walk.comment_segments, walk.rest_segments};
  const int64_t total_pages = pages_for(groups[0]) + pages_for(groups[1]) + pages_for(groups[2]);
  int64_t written = 0;
  int64_t page_number = 0;
  for (int g = 0; g < 3; ++g) {
    int64_t remaining = groups[g];
    bool continues = false;
    while (remaining > 0) {
      const int32_t n = static_cast<int32_t>(remaining < 255 ? remaining : 255);
      unsigned char* page = out != nullptr ? out + written : nullptr;
      unsigned char* body = page != nullptr ? page + page_min_header_size + n : nullptr;
      int64_t body_size = 0;
      bool completes = false;
      int32_t last_value = 0;
      for (int32_t s = 0; s < n; ++s) {
        const int32_t value = cursor.next_value();
        if (page != nullptr) page[page_min_header_size + s] = static_cast<unsigned char>(value);
        cursor.copy_body(body != nullptr ? body + body_size : nullptr, value);
        body_size += value;
        if (value < 255) completes = true;
        last_value = value;
      }
      if (page != nullptr) {
        std::memcpy(page, "OggS", 4);
        page[4] = 0;
        unsigned char flags = 0;
        if (continues) flags |= page_flag_continued;
        if (page_number == 0) flags |= page_flag_first;
        if (ends && page_number + 1 == total_pages) flags |= page_flag_last;
        page[5] = flags;
        // A page that completes no packet has no granule (-1); one that
        // completes a header has 0.
        const int64_t granule = !completes ? -1 : (g < 2 ? 0 : audio_granule);
        put_le64(page + 6, static_cast<uint64_t>(granule));
        put_le32(page + 14, serial);
        put_le32(page + 18, sequence);
        put_le32(page + page_checksum_offset, 0);
        page[26] = static_cast<unsigned char>(n);
        const size_t size = static_cast<size_t>(page_min_header_size + n + body_size);
        put_le32(page + page_checksum_offset, page_checksum(0, page, size));
      }
      continues = last_value == 255;
      written += page_min_header_size + n + body_size;
      remaining -= n;
      ++sequence;
      ++page_number;
    }
  }
  return written;
}

}  // namespace

int32_t read_opus_header_layout(const page_view* pages, int32_t count,
                                opus_header_reading* reading) {
  if (reading == nullptr) return header_layout_malformed;
  *reading = opus_header_reading{};
  header_walk walk;
  const int32_t status = walk_headers(pages, count, &walk);
  if (status != header_layout_sound) return status;
  reading->header_pages = walk.header_pages;
  reading->id_page_others = walk.id_page_completed - 1 + (walk.id_page_open ? 1 : 0);
  const int32_t comment_page_others = walk.audio_completed + (walk.comment_page_open ? 1 : 0);
  reading->comment_page_others = comment_page_others;
  return reading->id_page_others != 0 || reading->comment_page_others != 0 ? header_layout_changed
                                                                           : header_layout_sound;
}

int32_t lay_out_opus_headers(const page_view* pages, int32_t count, opus_header_pages* out) {
  if (out == nullptr) return header_layout_malformed;
  *out = opus_header_pages{};
  opus_header_reading reading;
  const int32_t status = read_opus_header_layout(pages, count, &reading);
  if (status != header_layout_changed) return status;
  header_walk walk;
  (void)walk_headers(pages, count, &walk);
  if (walk.id_segments > 255) return header_layout_id_too_long;
  const int64_t granule = audio_page_granule(pages, count, walk);
  const int64_t size = emit_pages(pages, walk, granule, nullptr);
  heap_block<unsigned char> bytes;
  if (!resize_block(bytes, static_cast<size_t>(size))) return header_layout_no_memory;
  (void)emit_pages(pages, walk, granule, bytes.get());
  out->bytes = std::move(bytes);
  out->size = size;
  out->page_count =
      static_cast<int32_t>(pages_for(walk.id_segments) + pages_for(walk.comment_segments) +
                           pages_for(walk.rest_segments));
  out->input_pages = walk.header_pages;
  out->page_delta = out->page_count - out->input_pages;
  return header_layout_changed;
}

}  // namespace korrin
