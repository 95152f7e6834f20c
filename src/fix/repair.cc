#include "fix/repair.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "base/hex_digits.h"
#include "fix/bit_repair.h"
#include "fix/header_layout.h"
#include "fix/page_source.h"
#include "ogg/page.h"
#include "opus/toc.h"

namespace korrin {
namespace {

// A spanning packet is held for its digest up to this many bytes; a longer
// one leaves its stream without an audio digest, so that memory stays low.
constexpr size_t digest_hold_limit = size_t{4} << 20;
// The most single-page changes the survey keeps (24 bytes each); changes
// past them are not made, and what they would answer remains.
constexpr size_t edit_limit = 200000;
// The most bytes of Opus header pages the survey holds at once, to lay them
// out anew (the pages read and the pages made, over every stream); a stream
// whose headers would pass it keeps its layout, so that memory stays low.
constexpr int64_t layout_hold_limit = int64_t{4} << 20;
// Pages read after an Opus stream's header pages, for the granule of the
// audio page the new layout makes.
constexpr int32_t layout_pages_after = 4;

uint32_t load32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void store32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
int64_t load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<int64_t>(v);
}
void store64(unsigned char* p, int64_t value) {
  const uint64_t v = static_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr uint8_t codec_unknown = 0;
constexpr uint8_t codec_opus = 1;
constexpr uint8_t codec_vorbis = 2;
constexpr uint8_t codec_theora = 3;
constexpr uint8_t codec_speex = 4;
constexpr uint8_t codec_flac = 5;
constexpr uint8_t codec_skeleton = 6;
constexpr const char* codec_names[] = {"unknown", "opus", "vorbis",  "theora",
                                       "speex",   "flac", "skeleton"};

// The codec a stream's first packet names, and how many header packets
// come before its audio.
void type_stream(const unsigned char* p, int64_t size, uint8_t* codec, int64_t* headers) {
  *codec = codec_unknown;
  *headers = 0;
  if (size >= 8 && std::memcmp(p, "OpusHead", 8) == 0) {
    *codec = codec_opus;
    *headers = 2;
  } else if (size >= 7 && std::memcmp(p, "\x01vorbis", 7) == 0) {
    *codec = codec_vorbis;
    *headers = 3;
  } else if (size >= 7 && std::memcmp(p, "\x80theora", 7) == 0) {
    *codec = codec_theora;
    *headers = 3;
  } else if (size >= 72 && std::memcmp(p, "Speex   ", 8) == 0) {
    *codec = codec_speex;
    *headers = 2 + int64_t{load32(p + 68)};
  } else if (size >= 9 && std::memcmp(p,
                                      "\x7f"
                                      "FLAC",
                                      5) == 0) {
    *codec = codec_flac;
    *headers = 1 + (int64_t{p[7]} << 8 | p[8]);
  } else if (size >= 8 && std::memcmp(p, "fishead\0", 8) == 0) {
    *codec = codec_skeleton;
    *headers = INT64_MAX;  // every packet of a Skeleton stream is a header
  }
}

// The SHA-256 of a stream's audio packets, each as its length in 4 bytes
// little-endian and then its bytes.
struct audio_digest {
  sha256_ctx context;
  int64_t headers_left = 0;
  int64_t packets = 0;
  int32_t typed = 0;
  int32_t too_long = 0;
  uint8_t codec = codec_unknown;
  std::vector<unsigned char> open;  // the spanning packet so far
  int64_t open_size = 0;
  int32_t open_valid = 0;  // the packet began on a page this digest saw
  int32_t open_too_long = 0;
};

void digest_packet(audio_digest* d, const unsigned char* p, int64_t size) {
  if (!d->typed) {
    d->typed = 1;
    type_stream(p, size, &d->codec, &d->headers_left);
  }
  if (d->headers_left > 0) {
    --d->headers_left;
    return;
  }
  unsigned char length[4];
  store32(length, static_cast<uint32_t>(size));
  sha256_update(&d->context, 4, length);
  sha256_update(&d->context, static_cast<size_t>(size), p);
  ++d->packets;
}

// Feeds one page's packets to the digest: a packet continued from a page
// the digest did not see is skipped, as a player skips it.
void digest_page(audio_digest* d, const unsigned char* page) {
  const int32_t segments = page[26];
  const unsigned char* lacing = page + page_min_header_size;
  const unsigned char* body = lacing + segments;
  if ((page[5] & page_flag_continued) == 0) {
    d->open.clear();
    d->open_size = 0;
    d->open_valid = 1;
  } else if (d->open_size == 0) {
    d->open_valid = 0;  // the packet's start was not seen
  }
  int64_t at = 0;
  int64_t start = 0;
  for (int32_t i = 0; i < segments; ++i) {
    at += lacing[i];
    if (lacing[i] == 255) continue;
    const int64_t part = at - start;
    if (!d->open_valid) {
      // the rest of a packet whose start was lost
    } else if (d->open_size > 0) {
      if (d->open.size() + static_cast<size_t>(part) <= digest_hold_limit && !d->open_too_long) {
        d->open.insert(d->open.end(), body + start, body + at);
        digest_packet(d, d->open.data(), d->open_size + part);
      } else {
        d->too_long = 1;
        ++d->packets;
      }
    } else {
      digest_packet(d, body + start, part);
    }
    d->open.clear();
    d->open_size = 0;
    d->open_too_long = 0;
    d->open_valid = 1;
    start = at;
  }
  if (start < at) {
    const int64_t part = at - start;
    if (d->open_valid && !d->open_too_long &&
        d->open.size() + static_cast<size_t>(part) <= digest_hold_limit) {
      d->open.insert(d->open.end(), body + start, body + at);
    } else {
      d->open.clear();
      d->open_too_long = 1;
    }
    d->open_size += part;
  }
}

stream_digest finish_digest(audio_digest* d, uint32_t serial) {
  stream_digest out;
  out.serial = serial;
  out.codec = codec_names[d->codec];
  out.packets = d->packets;
  if (!d->too_long) {
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_ctx copy = d->context;
    sha256_digest(&copy, SHA256_DIGEST_SIZE, digest);
    for (unsigned char b : digest) {
      out.audio_sha256.push_back(lower_hex_digit(b >> 4));
      out.audio_sha256.push_back(lower_hex_digit(b));
    }
  }
  return out;
}

// One logical stream as the repair follows it: a serial's pages from the
// first (or the first after the end of an earlier stream of the same
// serial) to its last.
struct stream_facts {
  uint32_t serial = 0;
  uint32_t new_serial = 0;
  int64_t first_offset = -1;
  int64_t last_offset = -1;
  uint32_t last_sequence = 0;
  int64_t last_granule = -1;  // the latest granule that is not -1
  uint8_t ended = 0;          // its latest page carries the end flag
  uint8_t codec = codec_unknown;
  // A cut end: pages of the stream from drop_from on are dropped; the page
  // at trim_offset keeps its first trim_segments lacing values, and gets
  // trim_granule where that is not -1.
  int64_t drop_from = -1;
  int64_t trim_offset = -1;
  int32_t trim_segments = 0;
  int64_t trim_granule = -1;
  int64_t cut_bytes = 0;  // of the unfinished packet removed
  // Header layout: the pages from layout_from to layout_until (input
  // offsets, the stream's header pages) are replaced by layout_pages, and
  // the stream's later pages move by layout_delta in number.
  int64_t layout_from = -1;
  int64_t layout_until = -1;
  int32_t layout_delta = 0;
  int32_t layout_input_pages = 0;
  int32_t layout_page_count = 0;
  int64_t layout_input_bytes = 0;  // of the pages replaced
  int64_t layout_extent = 0;       // from the first of them to the end of the last
  int32_t layout_id_shared = 0;
  int32_t layout_comment_audio = 0;
  std::vector<unsigned char> layout_pages;
};

// What the survey follows of a stream while it reads it.
struct stream_follow {
  audio_digest digest;
  int64_t headers_left = 0;
  int32_t typed = 0;
  // Sequence numbers: the two pages before the latest.
  int32_t seen = 0;
  int64_t seq_b_offset = -1;
  uint32_t seq_a = 0, seq_b = 0;
  // Granules of the latest two pages that complete a packet (Opus).
  int32_t complete_seen = 0;
  int64_t g_a = -1;
  int64_t g_b = -1, g_b_offset = -1, g_b_samples = 0;
  // The packet not yet finished: the page and segment it began on, the
  // page before that one, its first bytes, its length so far.
  int64_t open_page = -1;
  int32_t open_segment = 0;
  int64_t open_before = -1;
  int64_t open_size = 0;
  unsigned char open_head[2] = {0, 0};
  int32_t open_head_size = 0;
  int32_t open_known = 0;  // it began on a page seen
  int64_t previous_page = -1;
  int64_t open_granule_base = -1;  // the granule before the page it began on
  int64_t open_page_samples = 0;   // samples completed on the page it began on
  // The packet the latest page that continues none left unfinished (that
  // page's offset in abandoned_at, -1 when there was none), as open_* above.
  int64_t abandoned_at = -1;
  int64_t abandoned_page = -1;
  int32_t abandoned_segment = 0;
  int64_t abandoned_before = -1;
  int64_t abandoned_size = 0;
  int64_t abandoned_granule_base = -1;
  int64_t abandoned_page_samples = 0;
  // Header layout: the stream's first pages as read, while they are
  // collected (layout_done 0), with each one's input offset and place.
  int32_t layout_done = 0;
  int32_t layout_header_pages = 0;  // collected when the comment header ended; 0 before
  std::vector<unsigned char> layout_bytes;
  std::vector<int64_t> layout_offsets;
  std::vector<int64_t> layout_starts;
};

constexpr uint8_t edit_sequence = 1;
constexpr uint8_t edit_granule = 2;

struct page_edit {
  int64_t offset = 0;
  int64_t value = 0;
  uint8_t kind = 0;
};

// Follows which stream each page belongs to, the same way in both passes.
struct stream_table {
  std::vector<stream_facts> streams;
  std::unordered_map<uint32_t, int32_t> by_serial;
};

// The stream of a page, a new one when it begins one: -1 when the table is
// full, -2 for a page of an ended stream that neither goes on with it nor
// begins another (it is left as it is). *first is 1 for a stream's first
// page. Updates the stream's latest sequence number, granule and end flag.
int32_t stream_of(stream_table* table, const unsigned char* page, int32_t* first,
                  int32_t* stray_of = nullptr) {
  const uint32_t serial = load32(page + 14);
  const uint32_t sequence = load32(page + 18);
  const int64_t granule = load64(page + 6);
  const unsigned char flags = page[5];
  *first = 0;
  auto found = table->by_serial.find(serial);
  int32_t begins = found == table->by_serial.end();
  if (!begins) {
    const stream_facts& s = table->streams[static_cast<size_t>(found->second)];
    if (flags & page_flag_first) {
      // A start flag after the stream's end, or on a page numbered 0 that
      // continues no packet, begins a later stream of the same serial (files
      // joined with cat); elsewhere it is a flag set in error.
      begins = s.ended || (sequence == 0 && (flags & page_flag_continued) == 0);
    } else if (s.ended) {
      // After an end flag, the next page in number whose granule does not
      // go back continues the stream (the flag was set in error); a page
      // numbered 0 begins a stream whose start flag is missing.
      const int32_t goes_on = sequence == s.last_sequence + 1 &&
                              (granule < 0 || s.last_granule < 0 || granule >= s.last_granule);
      if (!goes_on && sequence != 0) {
        if (stray_of != nullptr) *stray_of = found->second;
        return -2;
      }
      begins = !goes_on;
    }
  }
  int32_t index = 0;
  if (begins) {
    if (table->streams.size() >= static_cast<size_t>(repair_stream_limit)) return -1;
    stream_facts s;
    s.serial = serial;
    s.new_serial = serial;
    table->streams.push_back(s);
    index = static_cast<int32_t>(table->streams.size() - 1);
    table->by_serial[serial] = index;
    *first = 1;
  } else {
    index = found->second;
  }
  stream_facts& s = table->streams[static_cast<size_t>(index)];
  s.last_sequence = sequence;
  s.ended = (flags & page_flag_last) != 0;
  if (granule >= 0) s.last_granule = granule;
  return index;
}

// The duplicate check: a page that is the page before it again. Its start
// and end flags and its checksum are not compared, so that a copy whose
// flag a repair would set or clear is still a copy, and a second repair
// finds none.
struct repeat_check {
  std::vector<unsigned char> previous;
  // Whether the page is a copy of the one before it; remembers it otherwise.
  int32_t is_copy(const unsigned char* page, int64_t size) {
    constexpr unsigned char flags_compared =
        static_cast<unsigned char>(~(page_flag_first | page_flag_last));
    if (static_cast<int64_t>(previous.size()) == size &&
        std::memcmp(previous.data(), page, 5) == 0 &&
        ((previous[5] ^ page[5]) & flags_compared) == 0 &&
        std::memcmp(previous.data() + 6, page + 6, page_checksum_offset - 6) == 0 &&
        std::memcmp(previous.data() + page_checksum_offset + 4, page + page_checksum_offset + 4,
                    static_cast<size_t>(size) - page_checksum_offset - 4) == 0) {
      return 1;
    }
    previous.assign(page, page + size);
    return 0;
  }
};

// The samples of an Opus packet from its first bytes; 0 when they cannot
// be told.
int64_t opus_samples(const unsigned char* head, int32_t head_size, int64_t size) {
  if (size <= 0 || head_size <= 0) return 0;
  const int32_t frames = toc_frame_count(head, head_size >= 2 ? static_cast<int32_t>(size) : 1);
  if (frames < 0) return 0;
  return int64_t{toc_frame_samples_48k[head[0]]} * frames;
}

// Whether a page ends a packet: a lacing value below 255.
int32_t completes_packet(const unsigned char* page) {
  const int32_t segments = page[26];
  for (int32_t i = 0; i < segments; ++i) {
    if (page[page_min_header_size + i] < 255) return 1;
  }
  return 0;
}

// A page whose one flipped bit the survey corrected: where it lies in the
// input, and the bit (byte_offset from the page's start, mask 1 << bit).
struct bit_fix {
  int64_t offset = 0;
  int64_t length = 0;
  int32_t byte_offset = 0;
  int32_t bit = 0;
};

struct survey_state {
  stream_table table;
  std::vector<stream_follow> follow;
  std::vector<page_edit> edits;
  std::vector<bit_fix> bit_fixes;
  int32_t edits_full = 0;
  int64_t layout_held = 0;  // bytes of header pages held, read or made
};

// Ends the collection of a stream's first pages: when they are an Opus
// stream's header pages laid out against RFC 7845 section 3, the new pages
// are kept in its facts.
void decide_layout(survey_state* s, stream_facts* facts, stream_follow* f) {
  if (f->layout_done) return;
  f->layout_done = 1;
  const int64_t read = static_cast<int64_t>(f->layout_bytes.size());
  if (facts->codec == codec_opus && f->layout_header_pages > 0) {
    std::vector<page_view> views(f->layout_offsets.size());
    for (size_t i = 0; i < views.size(); ++i) {
      const unsigned char* at = f->layout_bytes.data() + f->layout_starts[i];
      const int64_t end = i + 1 < views.size() ? f->layout_starts[i + 1] : read;
      views[i].header_at = at;
      views[i].header_size = page_min_header_size + at[26];
      views[i].body_at = at + views[i].header_size;
      views[i].body_size = static_cast<int32_t>(end - f->layout_starts[i] - views[i].header_size);
      views[i].offset = f->layout_offsets[i];
    }
    opus_header_reading reading;
    opus_header_pages made;
    const int32_t count = static_cast<int32_t>(views.size());
    if (read_opus_header_layout(views.data(), count, &reading) == header_layout_changed &&
        reading.header_pages > 0 && s->layout_held + read <= layout_hold_limit &&
        lay_out_opus_headers(views.data(), count, &made) == header_layout_changed &&
        s->layout_held + made.size <= layout_hold_limit) {
      facts->layout_from = f->layout_offsets[0];
      facts->layout_until = f->layout_offsets[static_cast<size_t>(made.input_pages - 1)];
      facts->layout_delta = made.page_delta;
      facts->layout_input_pages = made.input_pages;
      const size_t last = static_cast<size_t>(made.input_pages - 1);
      const int64_t last_end = made.input_pages < count ? f->layout_starts[last + 1] : read;
      facts->layout_input_bytes = last_end;
      facts->layout_extent =
          f->layout_offsets[last] + (last_end - f->layout_starts[last]) - f->layout_offsets[0];
      facts->layout_page_count = made.page_count;
      facts->layout_id_shared = reading.id_page_others != 0;
      facts->layout_comment_audio = reading.comment_page_others != 0;
      facts->layout_pages.assign(made.bytes.get(), made.bytes.get() + made.size);
      s->layout_held += made.size;
    }
  }
  s->layout_held -= read;
  f->layout_bytes = std::vector<unsigned char>();
  f->layout_offsets = std::vector<int64_t>();
  f->layout_starts = std::vector<int64_t>();
}

// Collects a stream's first pages for the header layout until its comment
// header has ended and a few pages after it are read, or it shows itself
// no Opus stream, or the pages would hold too much.
void collect_layout(survey_state* s, stream_facts* facts, stream_follow* f,
                    const unsigned char* page, int64_t offset, int64_t size) {
  if (f->layout_done) return;
  if ((f->typed && facts->codec != codec_opus) || s->layout_held + size > layout_hold_limit) {
    f->layout_header_pages = 0;
    decide_layout(s, facts, f);
    return;
  }
  f->layout_offsets.push_back(offset);
  f->layout_starts.push_back(static_cast<int64_t>(f->layout_bytes.size()));
  f->layout_bytes.insert(f->layout_bytes.end(), page, page + size);
  s->layout_held += size;
  const int64_t collected = static_cast<int64_t>(f->layout_offsets.size());
  if (f->layout_header_pages == 0 && f->typed && f->headers_left == 0) {
    f->layout_header_pages = static_cast<int32_t>(collected);
  }
  if (f->layout_header_pages > 0 && collected >= f->layout_header_pages + layout_pages_after) {
    decide_layout(s, facts, f);
  }
}

// The bytes of the input from offset, length of them, into out. Returns 0,
// or an errno value (EIO when the input ends before them).
int32_t read_span(int fd, int64_t offset, int64_t length, std::vector<unsigned char>* out) {
  out->resize(static_cast<size_t>(length));
  int64_t got = 0;
  while (got < length) {
    const ssize_t n = pread(fd, out->data() + got, static_cast<size_t>(length - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    got += n;
  }
  return 0;
}

// Whether a page whose one flipped bit was corrected passes what a page in
// its place must: flags of the three defined bits, a granule of -1 or more,
// and, on an Opus stream past its headers, a TOC that gives a valid frame
// count to every packet it completes. A correction that fails any of them
// is a coincidence of the checksum, not the flip undone. Nothing here reads
// a value a repair of another page sets (an end flag, a sequence number, a
// granule, a serial), so that the repaired file's pages are judged the same
// way again: a check of the number, the granule or the serial against the
// pages around it would take a page for corrected in the repaired file and
// not in the input.
int32_t corrected_page_fits(const survey_state& s, const unsigned char* page) {
  if ((page[5] & ~(page_flag_continued | page_flag_first | page_flag_last)) != 0) return 0;
  if (load64(page + 6) < -1) return 0;
  const int32_t begins = load32(page + 18) == 0 && (page[5] & page_flag_first) != 0 &&
                         (page[5] & page_flag_continued) == 0;
  const auto found = s.table.by_serial.find(load32(page + 14));
  if (found == s.table.by_serial.end() || begins) return 1;
  const size_t index = static_cast<size_t>(found->second);
  const stream_facts& facts = s.table.streams[index];
  if (index >= s.follow.size()) return 1;
  const stream_follow& f = s.follow[index];
  if (facts.codec != codec_opus || !f.typed || f.headers_left > 0) return 1;
  const int32_t segments = page[26];
  const unsigned char* lacing = page + page_min_header_size;
  const unsigned char* body = lacing + segments;
  int32_t skipping = (page[5] & page_flag_continued) != 0;
  int64_t at = 0;
  int64_t start = 0;
  for (int32_t i = 0; i < segments; ++i) {
    at += lacing[i];
    if (lacing[i] == 255) continue;
    if (!skipping && at > start &&
        toc_frame_count(body + start, static_cast<int32_t>(at - start)) < 0) {
      return 0;
    }
    skipping = 0;
    start = at;
  }
  return 1;
}

// The survey's try at a run of bytes that is no page, or a page whose
// checksum fails: when exactly one flipped bit explains it and the page it
// gives fills the run exactly and fits its place, the corrected page is
// left in page and the fix in *fix. Returns 1 then, 0 when the bytes stay
// as they are, or -1 with *error set when a read failed.
int32_t try_bit_fix(int fd, const source_event& event, const survey_state& s,
                    std::vector<unsigned char>* page, bit_fix* fix, int32_t* error) {
  if (event.length < page_min_header_size || event.length > page_max_size) return 0;
  if (event.bytes != nullptr) {
    page->assign(event.bytes, event.bytes + event.length);
  } else {
    *error = read_span(fd, event.offset, event.length, page);
    if (*error != 0) return -1;
    if (std::memcmp(page->data(), "OggS", 4) != 0 && capture_pattern_flip(page->data()) < 0) {
      return 0;
    }
  }
  const bit_repair found = find_bit_repair(page->data(), static_cast<int32_t>(event.length));
  if (found.candidates != 1 || found.page_size != event.length) return 0;
  (*page)[static_cast<size_t>(found.byte_offset)] ^= static_cast<unsigned char>(1u << found.bit);
  if (!corrected_page_fits(s, page->data())) return 0;
  fix->offset = event.offset;
  fix->length = event.length;
  fix->byte_offset = found.byte_offset;
  fix->bit = found.bit;
  return 1;
}

void add_edit(survey_state* s, int64_t offset, uint8_t kind, int64_t value) {
  if (s->edits.size() >= edit_limit) {
    s->edits_full = 1;
    return;
  }
  s->edits.push_back({offset, value, kind});
}

// The survey's look at one page of stream index.
void survey_page(survey_state* s, int32_t index, int32_t first, const unsigned char* page,
                 int64_t offset, int64_t size, int32_t digest) {
  stream_facts& facts = s->table.streams[static_cast<size_t>(index)];
  if (s->follow.size() < s->table.streams.size()) s->follow.resize(s->table.streams.size());
  stream_follow& f = s->follow[static_cast<size_t>(index)];
  if (first) {
    facts.first_offset = offset;
    sha256_init(&f.digest.context);
  }
  const uint32_t sequence = load32(page + 18);
  // Sequence numbers: the page before this one breaks a run its neighbours
  // keep.
  if (f.seen >= 2 && f.seq_a + 2 == sequence && f.seq_b != f.seq_a + 1) {
    add_edit(s, f.seq_b_offset, edit_sequence, int64_t{f.seq_a + 1});
    f.seq_b = f.seq_a + 1;
  }
  f.seq_a = f.seq_b;
  f.seq_b = sequence;
  f.seq_b_offset = offset;
  if (f.seen < 2) ++f.seen;

  // Packets: the digest, the samples completed on this page, the packet
  // left open.
  if (digest) digest_page(&f.digest, page);
  const int32_t segments = page[26];
  const unsigned char* lacing = page + page_min_header_size;
  const unsigned char* body = lacing + segments;
  const int32_t continued = (page[5] & page_flag_continued) != 0;
  if (!continued) {
    // A packet left open by the page before, which this page does not go
    // on with, is abandoned: it is kept in mind, since a cut before this
    // page would leave it the stream's last, unfinished still.
    if (f.open_page >= 0 && f.open_size > 0) {
      // A run of pages each abandoning the packet it begins with keeps the
      // first packet of the run: a cut goes back to it.
      const int32_t run =
          f.abandoned_at >= 0 && f.open_page == f.abandoned_at && f.open_segment == 0;
      f.abandoned_at = offset;
      if (!run) {
        f.abandoned_page = f.open_page;
        f.abandoned_segment = f.open_segment;
        f.abandoned_before = f.open_before;
        f.abandoned_size = f.open_size;
        f.abandoned_granule_base = f.open_granule_base;
        f.abandoned_page_samples = f.open_page_samples;
      }
    } else {
      f.abandoned_at = -1;
    }
    f.open_page = -1;
    f.open_size = 0;
    f.open_head_size = 0;
  } else if (f.open_page < 0 && segments > 0) {
    // The rest of a packet whose start was not seen: it begins here for
    // the cut, and is neither typed nor timed.
    f.open_page = offset;
    f.open_segment = 0;
    f.open_before = f.previous_page;
    f.open_known = 0;
    f.open_size = 0;
    f.open_head_size = 2;
  }
  int64_t samples = 0;
  int32_t completes = 0;
  int64_t at = 0;
  for (int32_t i = 0; i < segments; ++i) {
    if (f.open_page < 0) {
      f.open_page = offset;
      f.open_segment = i;
      f.open_before = f.previous_page;
      f.open_known = 1;
      f.open_size = 0;
      f.open_head_size = 0;
    }
    for (int64_t k = 0; f.open_head_size < 2 && k < lacing[i]; ++k) {
      f.open_head[f.open_head_size++] = body[at + k];
    }
    f.open_size += lacing[i];
    at += lacing[i];
    if (lacing[i] == 255) continue;
    ++completes;
    if (f.open_known) {
      if (!f.typed) {
        f.typed = 1;
        const int64_t start = at - f.open_size;
        if (start >= 0) type_stream(body + start, f.open_size, &facts.codec, &f.headers_left);
      }
      if (f.headers_left > 0) {
        --f.headers_left;
      } else if (facts.codec == codec_opus) {
        samples += opus_samples(f.open_head, f.open_head_size, f.open_size);
      }
    }
    f.open_page = -1;
    f.open_size = 0;
    f.open_head_size = 0;
  }
  const int64_t granule = load64(page + 6);
  if (completes > 0) {
    if (facts.codec == codec_opus && f.complete_seen >= 2 && f.g_a >= 0 && f.g_b_offset >= 0) {
      const int64_t expected = f.g_a + f.g_b_samples;
      if (f.g_b != expected && expected + samples == granule) {
        add_edit(s, f.g_b_offset, edit_granule, expected);
        f.g_b = expected;
      }
    }
    f.g_a = f.g_b;
    f.g_b = granule;
    f.g_b_offset = offset;
    f.g_b_samples = samples;
    if (f.complete_seen < 2) ++f.complete_seen;
  }
  if (f.open_page == offset) {
    // The open packet began here: what a cut would leave of this page.
    f.open_granule_base = completes > 0 ? f.g_a : f.g_b;
    f.open_page_samples = completes > 0 ? samples : 0;
  }
  facts.last_offset = offset;
  f.previous_page = offset;
  collect_layout(s, &facts, &f, page, offset, size);
}

// After the survey: each stream that ends on an unfinished packet is cut
// before it, and later streams of a serial already used get new ones.
void finish_survey(survey_state* s) {
  std::vector<uint32_t> used;
  used.reserve(s->table.streams.size());
  for (const stream_facts& facts : s->table.streams) used.push_back(facts.serial);
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<uint32_t> taken;
  std::unordered_map<uint32_t, int32_t> seen;
  for (size_t i = 0; i < s->table.streams.size(); ++i) {
    stream_facts& facts = s->table.streams[i];
    stream_follow& f = s->follow[i];
    decide_layout(s, &facts, &f);
    if (f.open_page >= 0 && f.open_size > 0 && f.open_segment == 0 &&
        f.abandoned_at == f.open_page) {
      // The page the open packet begins on begins with it, and the page
      // before it left a packet unfinished too: the cut goes back to that
      // one, so that the stream's new last page ends a packet.
      f.open_page = f.abandoned_page;
      f.open_segment = f.abandoned_segment;
      f.open_before = f.abandoned_before;
      f.open_size = f.abandoned_size;
      f.open_granule_base = f.abandoned_granule_base;
      f.open_page_samples = f.abandoned_page_samples;
    }
    if (f.open_page >= 0 && f.open_size > 0) {
      if (f.open_segment > 0) {
        facts.trim_offset = f.open_page;
        facts.trim_segments = f.open_segment;
        facts.drop_from = f.open_page + 1;
        facts.last_offset = f.open_page;
        if (facts.codec == codec_opus && f.open_granule_base >= 0) {
          facts.trim_granule = f.open_granule_base + f.open_page_samples;
        }
        facts.cut_bytes = f.open_size;
      } else if (f.open_before >= 0) {
        facts.drop_from = f.open_page;
        facts.last_offset = f.open_before;
        facts.cut_bytes = f.open_size;
      }
    }
    // A cut within the header pages leaves them as they are: the cut is
    // the repair there.
    if (facts.layout_from >= 0 &&
        ((facts.drop_from >= 0 && facts.drop_from <= facts.layout_until) ||
         (facts.trim_offset >= 0 && facts.trim_offset <= facts.layout_until))) {
      facts.layout_from = -1;
      facts.layout_until = -1;
      facts.layout_delta = 0;
      facts.layout_pages = std::vector<unsigned char>();
    }
    if (seen.count(facts.serial) != 0) {
      uint32_t candidate = facts.serial;
      do {
        candidate += 1;
      } while (std::binary_search(used.begin(), used.end(), candidate) ||
               std::find(taken.begin(), taken.end(), candidate) != taken.end());
      facts.new_serial = candidate;
      taken.push_back(candidate);
    }
    seen[facts.serial] = 1;
  }
  std::stable_sort(s->edits.begin(), s->edits.end(),
                   [](const page_edit& a, const page_edit& b) { return a.offset < b.offset; });
}

// The samples of the Opus packets that begin and end on the page (a packet
// continued from an earlier page is not counted).
int64_t opus_page_samples(const unsigned char* page) {
  const int32_t segments = page[26];
  const unsigned char* lacing = page + page_min_header_size;
  const unsigned char* body = lacing + segments;
  int32_t skipping = (page[5] & page_flag_continued) != 0;
  int64_t samples = 0;
  int64_t at = 0;
  int64_t start = 0;
  for (int32_t i = 0; i < segments; ++i) {
    at += lacing[i];
    if (lacing[i] == 255) continue;
    if (!skipping) {
      const int64_t size = at - start;
      samples += opus_samples(body + start, size >= 2 ? 2 : static_cast<int32_t>(size), size);
    }
    skipping = 0;
    start = at;
  }
  return samples;
}

// What the writing pass remembers of each stream as written.
struct written_stream {
  int64_t pages = 0;
  uint32_t last_sequence = 0;
  int64_t last_granule = -1;
};

void set_checksum(unsigned char* page, size_t size) {
  store32(page + page_checksum_offset, 0);
  store32(page + page_checksum_offset, page_checksum(0, page, size));
}

struct writer {
  const repair_output* output;
  repair_outcome* outcome;
  int32_t write(const unsigned char* data, size_t size) {
    if (outcome->write_error != 0) return -1;
    if (output->write != nullptr) {
      const int32_t error = output->write(output->context, data, size);
      if (error != 0) {
        outcome->write_error = error;
        return -1;
      }
    }
    outcome->bytes_written += static_cast<int64_t>(size);
    return 0;
  }
  void tell(const char* code, int64_t offset, int64_t length, std::string action) {
    ++outcome->changes;
    if (output->change == nullptr) return;
    repair_change change;
    change.code = code;
    change.offset = offset;
    change.length = length;
    change.action = std::move(action);
    output->change(output->context, change);
  }
};

std::string page_name(uint32_t sequence, int32_t index) {
  return "page " + with_separators(sequence) + " of stream " + std::to_string(index + 1);
}

}  // namespace

std::string with_separators(int64_t n) {
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

int32_t digest_file(int fd, std::vector<stream_digest>* streams) {
  streams->clear();
  auto source = std::make_unique<page_source>();
  int32_t error = source_open(source.get(), fd);
  if (error != 0) return error;
  stream_table table;
  std::vector<std::unique_ptr<audio_digest>> digests;
  repeat_check repeats;
  for (;;) {
    const source_event event = source_next(source.get());
    if (event.kind == source_end) break;
    if (event.kind == source_error) return source->error;
    if (event.kind != source_page) continue;
    if (repeats.is_copy(event.bytes, event.length)) continue;
    int32_t first = 0;
    const int32_t index = stream_of(&table, event.bytes, &first);
    if (index == -2) continue;
    if (index < 0) return E2BIG;
    if (first) {
      digests.push_back(std::make_unique<audio_digest>());
      sha256_init(&digests.back()->context);
    }
    digest_page(digests[static_cast<size_t>(index)].get(), event.bytes);
  }
  for (size_t i = 0; i < digests.size(); ++i) {
    streams->push_back(finish_digest(digests[i].get(), table.streams[i].serial));
  }
  return 0;
}

int32_t repair_file(int fd, const repair_options& options, const repair_output& output,
                    repair_outcome* outcome) {
  *outcome = repair_outcome{};
  auto source = std::make_unique<page_source>();
  // The survey.
  survey_state survey;
  {
    int32_t error = source_open(source.get(), fd);
    if (error != 0) {
      outcome->read_error = error;
      return -1;
    }
    repeat_check repeats;
    std::vector<unsigned char> corrected;
    for (;;) {
      const source_event event = source_next(source.get());
      if (event.kind == source_end) break;
      if (event.kind == source_error) {
        outcome->read_error = source->error;
        return -1;
      }
      const unsigned char* bytes = event.bytes;
      if (event.kind == source_junk || event.kind == source_unsound) {
        bit_fix fix;
        int32_t error = 0;
        const int32_t fixed = try_bit_fix(fd, event, survey, &corrected, &fix, &error);
        if (fixed < 0) {
          outcome->read_error = error;
          return -1;
        }
        if (fixed > 0) {
          survey.bit_fixes.push_back(fix);
          bytes = corrected.data();
        } else if (event.kind == source_junk || !options.trust_payload) {
          continue;
        }
      }
      ++outcome->pages;
      if (repeats.is_copy(bytes, event.length)) continue;
      int32_t first = 0;
      const int32_t index = stream_of(&survey.table, bytes, &first);
      if (index == -2) continue;
      if (index < 0) {
        outcome->too_many_streams = 1;
        return -1;
      }
      survey_page(&survey, index, first, bytes, event.offset, event.length, options.digest);
    }
    finish_survey(&survey);
    for (size_t i = 0; options.digest && i < survey.follow.size(); ++i) {
      outcome->input_streams.push_back(
          finish_digest(&survey.follow[i].digest, survey.table.streams[i].serial));
    }
    survey.follow.clear();
    survey.follow.shrink_to_fit();
  }
  // The pass that writes.
  const std::vector<stream_facts> facts = std::move(survey.table.streams);
  stream_table table;
  writer out{&output, outcome};
  int32_t error = source_open(source.get(), fd);
  if (error != 0) {
    outcome->read_error = error;
    return -1;
  }
  repeat_check repeats;
  size_t next_edit = 0;
  int32_t any_page = 0;
  std::vector<unsigned char> page;
  std::vector<int32_t> renamed(facts.size(), 0);
  std::vector<written_stream> written(facts.size());
  int64_t last_page_end = 0;
  size_t next_fix = 0;
  std::vector<unsigned char> corrected;
  for (;;) {
    source_event event = source_next(source.get());
    if (event.kind == source_end) break;
    if (event.kind == source_error) {
      outcome->read_error = source->error;
      return -1;
    }
    // Bit repair: the pages the survey corrected are taken as the pages
    // they were before the flip.
    while (next_fix < survey.bit_fixes.size() && survey.bit_fixes[next_fix].offset < event.offset) {
      ++next_fix;
    }
    if ((event.kind == source_junk || event.kind == source_unsound) &&
        next_fix < survey.bit_fixes.size() && survey.bit_fixes[next_fix].offset == event.offset &&
        survey.bit_fixes[next_fix].length == event.length) {
      const bit_fix& fix = survey.bit_fixes[next_fix++];
      if (event.bytes != nullptr) {
        corrected.assign(event.bytes, event.bytes + event.length);
      } else {
        error = read_span(fd, event.offset, event.length, &corrected);
        if (error != 0) {
          outcome->read_error = error;
          return -1;
        }
      }
      corrected[static_cast<size_t>(fix.byte_offset)] ^= static_cast<unsigned char>(1u << fix.bit);
      out.tell("ogg.hole", event.offset, event.length,
               "correct bit " + std::to_string(fix.bit) + " of byte " +
                   with_separators(event.offset + fix.byte_offset) +
                   " (checksum syndrome, unique in the page)");
      event.kind = source_page;
      event.bytes = corrected.data();
    }
    if (event.kind == source_junk) {
      const std::string bytes = with_separators(event.length) + " bytes";
      if (!any_page) {
        out.tell("ogg.hole", event.offset, event.length,
                 "drop " + bytes + " before the first page");
      } else if (event.offset + event.length >= source->size) {
        unsigned char head[page_min_header_size];
        int64_t got = 0;
        while (got < page_min_header_size) {
          const ssize_t n = pread(fd, head + got, static_cast<size_t>(page_min_header_size - got),
                                  event.offset + got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += n;
        }
        if (event.length >= 4 && got >= 4 && std::memcmp(head, "OggS", 4) == 0) {
          out.tell("ogg.hole", event.offset, event.length,
                   "drop the last page, cut short after " + bytes);
          repair_loss loss;
          loss.offset = event.offset;
          loss.length = event.length;
          loss.what = "the last page was cut short: its " + bytes + " are dropped";
          if (got == page_min_header_size) {
            auto known = table.by_serial.find(load32(head + 14));
            const int64_t granule = load64(head + 6);
            if (known != table.by_serial.end()) {
              const stream_facts& f = facts[static_cast<size_t>(known->second)];
              loss.stream = known->second + 1;
              if (f.codec == codec_opus && granule >= 0 && f.last_granule >= 0 &&
                  granule > f.last_granule) {
                loss.samples = granule - f.last_granule;
              }
            }
          }
          outcome->losses.push_back(loss);
        } else {
          out.tell("ogg.hole", event.offset, event.length,
                   "drop " + bytes + " after the last page");
        }
      } else {
        out.tell("ogg.hole", event.offset, event.length, "drop " + bytes + " between pages");
      }
      continue;
    }
    if (event.kind == source_unsound && !options.trust_payload) {
      // A page whose checksum fails and that no single flipped bit explains
      // stays as it is.
      out.tell("ogg.hole", event.offset, event.length,
               "keep the " + with_separators(event.length) +
                   " bytes of a page whose checksum fails though its structure is sound "
                   "(--trust-payload recomputes the checksum)");
      if (out.write(event.bytes, static_cast<size_t>(event.length)) != 0) return -1;
      any_page = 1;
      continue;
    }
    if (repeats.is_copy(event.bytes, event.length)) {
      char serial[16];
      std::snprintf(serial, sizeof serial, "%08x", load32(event.bytes + 14));
      out.tell("ogg.sequence_gap", event.offset, event.length,
               "drop a second copy of the page before it (page " +
                   with_separators(load32(event.bytes + 18)) + " of serial " + serial + ")");
      continue;
    }
    int32_t first = 0;
    int32_t stray_of = -1;
    const int32_t index = stream_of(&table, event.bytes, &first, &stray_of);
    if (index == -2) {
      // A page after its stream's end that does not go on with it: it is
      // left as it is, since dropping it would drop its packets, but for the
      // serial its stream is given, so that it stays after that stream's end.
      const stream_facts& f = facts[static_cast<size_t>(stray_of)];
      if (f.new_serial == f.serial && event.kind != source_unsound) {
        if (out.write(event.bytes, static_cast<size_t>(event.length)) != 0) return -1;
        continue;
      }
      page.assign(event.bytes, event.bytes + event.length);
      if (f.new_serial == f.serial) {
        // Its checksum fails (--trust-payload): computed again, as on any
        // page, so that a second repair finds nothing to do.
        out.tell("ogg.hole", event.offset, event.length,
                 "recompute the checksum of a page after the end of stream " +
                     std::to_string(stray_of + 1) + " (--trust-payload)");
        set_checksum(page.data(), page.size());
        if (out.write(page.data(), page.size()) != 0) return -1;
        continue;
      }
      if (event.kind == source_unsound) {
        out.tell("ogg.hole", event.offset, event.length,
                 "recompute the checksum of a page after the end of stream " +
                     std::to_string(stray_of + 1) + " (--trust-payload)");
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08x", f.new_serial);
      out.tell("stream.after_eos", event.offset, event.length,
               "give a page after the end of stream " + std::to_string(stray_of + 1) +
                   " the serial " + hex + " of that stream");
      store32(page.data() + 14, f.new_serial);
      set_checksum(page.data(), page.size());
      if (out.write(page.data(), page.size()) != 0) return -1;
      continue;
    }
    if (index < 0 || static_cast<size_t>(index) >= facts.size()) return -1;
    const stream_facts& f = facts[static_cast<size_t>(index)];
    const uint32_t sequence = load32(event.bytes + 18);
    const std::string name = page_name(sequence, index);
    any_page = 1;
    last_page_end = event.offset + event.length;
    if (f.drop_from >= 0 && event.offset >= f.drop_from) {
      out.tell("stream.eos_missing", event.offset, event.length,
               "drop " + name + ": it holds only a packet the cut left unfinished");
      if (f.trim_offset < 0 && event.offset == f.drop_from) {
        repair_loss loss;
        loss.stream = index + 1;
        loss.offset = event.offset;
        loss.length = f.cut_bytes;
        loss.what = "a packet the cut left unfinished (" + with_separators(f.cut_bytes) +
                    " bytes of it) is removed";
        outcome->losses.push_back(loss);
      }
      continue;
    }
    page.assign(event.bytes, event.bytes + event.length);
    int32_t touched = 0;
    if (event.kind == source_unsound) {
      out.tell("ogg.hole", event.offset, event.length,
               "recompute the checksum of " + name + " (--trust-payload)");
      touched = 1;
    }
    if (f.new_serial != f.serial) {
      if (!renamed[static_cast<size_t>(index)]) {
        renamed[static_cast<size_t>(index)] = 1;
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", f.new_serial);
        char was[16];
        std::snprintf(was, sizeof was, "%08x", f.serial);
        out.tell("stream.after_eos", event.offset, event.length,
                 "give stream " + std::to_string(index + 1) + " serial " + hex + " (it had " + was +
                     ", the serial of an earlier stream)");
      }
      store32(page.data() + 14, f.new_serial);
      touched = 1;
    }
    // Header layout: the stream's header pages give way, at the first of
    // them, to the pages laid out as RFC 7845 section 3 has them.
    if (f.layout_from >= 0 && event.offset >= f.layout_from && event.offset <= f.layout_until) {
      if (event.offset != f.layout_from) continue;
      const std::string stream = "stream " + std::to_string(index + 1);
      const int64_t length = f.layout_extent;
      if (f.layout_id_shared) {
        out.tell("opus.layout.id_page_shared", event.offset, length,
                 "put the identification header of " + stream + " alone on its first page");
      }
      if (f.layout_comment_audio) {
        out.tell("opus.layout.comment_page_audio", event.offset, length,
                 "move the audio packets on the last comment header page of " + stream +
                     " to a page of their own");
      }
      if (f.layout_delta != 0) {
        out.tell(
            f.layout_id_shared ? "opus.layout.id_page_shared" : "opus.layout.comment_page_audio",
            event.offset, length,
            "lay the " + with_separators(f.layout_input_pages) + " header pages of " + stream +
                " out as " + with_separators(f.layout_page_count) +
                " and renumber its later pages by " + (f.layout_delta > 0 ? "+" : "") +
                std::to_string(f.layout_delta));
      }
      std::vector<unsigned char> made = f.layout_pages;
      written_stream& w = written[static_cast<size_t>(index)];
      for (size_t at = 0; at + page_min_header_size <= made.size();) {
        unsigned char* p = made.data() + at;
        size_t size = page_min_header_size + p[26];
        for (int32_t i = 0; i < p[26]; ++i) size += p[page_min_header_size + i];
        // The stream's last page among them takes the end flag, as any
        // stream's last page does.
        const int32_t ends_here = f.last_offset >= f.layout_from &&
                                  f.last_offset <= f.layout_until && at + size >= made.size();
        const unsigned char flags = ends_here ? static_cast<unsigned char>(p[5] | page_flag_last)
                                              : static_cast<unsigned char>(p[5] & ~page_flag_last);
        if (f.new_serial != f.serial || flags != p[5]) {
          store32(p + 14, f.new_serial);
          p[5] = flags;
          set_checksum(p, size);
        }
        w.last_sequence = load32(p + 18);
        if (load64(p + 6) >= 0) w.last_granule = load64(p + 6);
        ++w.pages;
        at += size;
      }
      outcome->header_growth += static_cast<int64_t>(made.size()) - f.layout_input_bytes;
      if (out.write(made.data(), made.size()) != 0) return -1;
      continue;
    }
    if (first && sequence == 0 && (page[5] & page_flag_first) == 0) {
      out.tell("stream.bos_missing", event.offset, event.length, "set the start flag on " + name);
      page[5] |= page_flag_first;
      touched = 1;
    }
    if (!first && (page[5] & page_flag_first) != 0) {
      out.tell("stream.bos_mid_stream", event.offset, event.length,
               "clear the start flag on " + name);
      page[5] &= static_cast<unsigned char>(~page_flag_first);
      touched = 1;
    }
    const int32_t last = event.offset == f.last_offset;
    while (next_edit < survey.edits.size() && survey.edits[next_edit].offset < event.offset) {
      ++next_edit;
    }
    for (; next_edit < survey.edits.size() && survey.edits[next_edit].offset == event.offset;
         ++next_edit) {
      const page_edit& e = survey.edits[next_edit];
      if (e.kind == edit_sequence) {
        out.tell("ogg.sequence_gap", event.offset, event.length,
                 "renumber " + name + " to " + with_separators(e.value) +
                     ", the number its neighbours give it");
        store32(page.data() + 18, static_cast<uint32_t>(e.value));
        touched = 1;
      } else if (e.kind == edit_granule && !last) {
        const int64_t was = load64(page.data() + 6);
        const char* code = was <= 0        ? "opus.granule.nonpositive"
                           : was > e.value ? "opus.granule.behind"
                                           : "opus.granule.ahead";
        out.tell(code, event.offset, event.length,
                 "set the granule position of " + name + " to " + with_separators(e.value) +
                     " (it had " + with_separators(was) + "), as its packets give");
        store64(page.data() + 6, e.value);
        touched = 1;
      }
    }
    if (f.layout_delta != 0 && f.layout_until >= 0 && event.offset > f.layout_until) {
      store32(page.data() + 18, load32(page.data() + 18) + static_cast<uint32_t>(f.layout_delta));
      touched = 1;
    }
    if (event.offset == f.trim_offset) {
      const int32_t segments = page[26];
      int64_t body = 0;
      for (int32_t i = 0; i < f.trim_segments; ++i) body += page[page_min_header_size + i];
      const int64_t body_start = page_min_header_size + segments;
      std::vector<unsigned char> cut(page.begin(), page.begin() + page_min_header_size);
      cut[26] = static_cast<unsigned char>(f.trim_segments);
      cut.insert(cut.end(), page.begin() + page_min_header_size,
                 page.begin() + page_min_header_size + f.trim_segments);
      cut.insert(cut.end(), page.begin() + body_start, page.begin() + body_start + body);
      out.tell("stream.eos_missing", event.offset, event.length,
               "remove the unfinished last packet (" + with_separators(f.cut_bytes) +
                   " bytes were left of it) from " + name);
      repair_loss loss;
      loss.stream = index + 1;
      loss.offset = event.offset;
      loss.length = f.cut_bytes;
      loss.what = "a packet the cut left unfinished (" + with_separators(f.cut_bytes) +
                  " bytes of it) is removed";
      outcome->losses.push_back(loss);
      page.swap(cut);
      touched = 1;
      if (f.trim_granule >= 0 && load64(page.data() + 6) != f.trim_granule) {
        out.tell("stream.eos_missing", event.offset, event.length,
                 "set the granule position of " + name + " to " + with_separators(f.trim_granule) +
                     ", as its packets give");
        store64(page.data() + 6, f.trim_granule);
      }
    }
    if (!last && (page[5] & page_flag_last) != 0) {
      out.tell("stream.after_eos", event.offset, event.length,
               "clear the end flag on " + name + ": the stream goes on after it");
      page[5] &= static_cast<unsigned char>(~page_flag_last);
      touched = 1;
    }
    if (last && (page[5] & page_flag_last) == 0) {
      out.tell("stream.eos_missing", event.offset, event.length, "set the end flag on " + name);
      page[5] |= page_flag_last;
      touched = 1;
    }
    if (!completes_packet(page.data()) && load64(page.data() + 6) != -1) {
      out.tell("opus.granule.no_packet", event.offset, event.length,
               "set the granule position of " + name + " to -1: it completes no packet");
      store64(page.data() + 6, -1);
      touched = 1;
    }
    if (touched) set_checksum(page.data(), page.size());
    // A real loss of pages stays: it is told with what it cost.
    written_stream& w = written[static_cast<size_t>(index)];
    const uint32_t number = load32(page.data() + 18);
    const int64_t granule = load64(page.data() + 6);
    if (w.pages > 0 && number != w.last_sequence + 1) {
      repair_loss loss;
      loss.stream = index + 1;
      loss.offset = event.offset;
      const uint32_t missing = number - w.last_sequence - 1;
      loss.what = with_separators(missing) + (missing == 1 ? " page is" : " pages are") +
                  " missing before " + name + "; what they held cannot come back";
      if (f.codec == codec_opus && granule >= 0 && w.last_granule >= 0) {
        const int64_t lost = granule - w.last_granule - opus_page_samples(page.data());
        if (lost >= 0) loss.samples = lost;
      }
      outcome->losses.push_back(loss);
    }
    w.last_sequence = number;
    if (granule >= 0) w.last_granule = granule;
    ++w.pages;
    if (out.write(page.data(), page.size()) != 0) return -1;
  }
  (void)last_page_end;
  return 0;
}

}  // namespace korrin
