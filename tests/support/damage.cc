/*
 * Builds faulty Ogg files byte by byte out of well-formed ones. page_places walks the page headers
 * to turn a page index into an offset, and the builders edit or splice a copy at that offset, so
 * the caller's file stays as it was. Changes to a header field go through the set_ functions,
 * which renew the checksum after the write, while damage_checksum and damage_flip_bit leave the
 * stored checksum out of step with the page. An offset holds only until bytes are inserted or
 * removed ahead of it.
 */
#include "support/damage.h"

#include <cstring>

namespace korrin::testing {

std::vector<page_place> page_places(const bytes& file) {
  std::vector<page_place> places;
  size_t at = 0;
  // The walk needs the whole 27-byte fixed header, whose last byte is the segment count. It ends
  // at the first place without a capture pattern, so a file with other bytes in front gives an
  // empty list.
  while (at + 27 <= file.size() && std::memcmp(file.data() + at, "OggS", 4) == 0) {
    const size_t segments = file[at + 26];
    if (at + 27 + segments > file.size()) break;
    size_t size = 27 + segments;
    // Header, lacing table and body together: lacing values 255, 255 and 10 give 27 + 3 + 520 =
    // 550 bytes.
    for (size_t i = 0; i < segments; ++i) size += file[at + 27 + i];
    // A last page that the file's end cuts short is not listed.
    if (at + size > file.size()) break;
    places.push_back({at, size});
    at += size;
  }
  return places;
}

namespace {

uint32_t le32(const bytes& file, size_t at) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit an int. Nothing checks the range, so offset must be that of a whole header.
  return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
         uint32_t{file[at + 3]} << 24;
}

// Throws std::out_of_range when the file has no such page.
size_t offset_of(const bytes& file, size_t page) { return page_places(file).at(page).offset; }

}  // namespace

uint32_t serial_at(const bytes& file, size_t offset) { return le32(file, offset + 14); }
uint32_t sequence_at(const bytes& file, size_t offset) { return le32(file, offset + 18); }
int64_t granule_at(const bytes& file, size_t offset) {
  uint64_t v = 0;
  // The field is little-endian, so the top byte is taken first; eight bytes of 0xFF come out as
  // -1.
  for (int i = 7; i >= 0; --i) v = v << 8 | file[offset + 6 + static_cast<size_t>(i)];
  return static_cast<int64_t>(v);
}

void set_flags(bytes& file, size_t offset, unsigned char flags) {
  file[offset + 5] = flags;
  // The checksum covers the header too, so it must be renewed after the write, not before.
  refresh_checksum(file, offset);
}
void set_sequence(bytes& file, size_t offset, uint32_t sequence) {
  put_le32(file, offset + 18, sequence);
  refresh_checksum(file, offset);
}
void set_granule(bytes& file, size_t offset, int64_t granule) {
  const uint64_t v = static_cast<uint64_t>(granule);
  for (size_t i = 0; i < 8; ++i) file[offset + 6 + i] = static_cast<unsigned char>(v >> (8 * i));
  refresh_checksum(file, offset);
}
void set_serial(bytes& file, size_t offset, uint32_t serial) {
  put_le32(file, offset + 14, serial);
  refresh_checksum(file, offset);
}

bytes damage_bytes_before(const bytes& clean, size_t count) {
  // An ID3v2 header (its size field syncsafe) and zeros after it.
  bytes tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
  // With a count under 10 the body is 0 and the resize below shortens the header itself: a count
  // of 4 leaves its first four bytes.
  const size_t body = count > 10 ? count - 10 : 0;
  // Seven bits go in each byte, highest first: a count of 1034 has a body of 1024, stored as 0, 0,
  // 8, 0.
  tag[6] = static_cast<unsigned char>((body >> 21) & 0x7f);
  tag[7] = static_cast<unsigned char>((body >> 14) & 0x7f);
  tag[8] = static_cast<unsigned char>((body >> 7) & 0x7f);
  tag[9] = static_cast<unsigned char>(body & 0x7f);
  tag.resize(count, 0);
  return concat({tag, clean});
}

bytes damage_bytes_between(const bytes& clean, size_t page, size_t count) {
  const size_t at = offset_of(clean, page);
  bytes junk;
  // Each byte is 37 more than the one before, modulo 256. No two neighbours are equal, so "OggS"
  // with its double g cannot turn up in the junk.
  for (size_t i = 0; i < count; ++i) junk.push_back(static_cast<unsigned char>(i * 37 + 11));
  bytes out(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), junk.begin(), junk.end());
  out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(at), clean.end());
  return out;
}

bytes damage_bytes_after(const bytes& clean, size_t count) {
  bytes out = clean;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<unsigned char>(0xA5 ^ i));
  return out;
}

bytes damage_false_start(const bytes& clean, size_t page) {
  const size_t at = offset_of(clean, page);
  bytes header = {'O', 'g', 'g', 'S', 0, 0};
  header.resize(26, 0x11);
  // 255 segments of 255 bytes make the header claim 27 + 255 + 65025 = 65307 bytes, though only
  // its first 282 are inserted.
  header.push_back(255);
  header.resize(27 + 255, 255);
  bytes out(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(at), clean.end());
  return out;
}

bytes damage_repeat_page(const bytes& clean, size_t page) {
  const page_place place = page_places(clean).at(page);
  bytes out(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(place.offset + place.size));
  // The copy follows its original directly, with the same sequence number and checksum.
  out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(place.offset),
             clean.begin() + static_cast<std::ptrdiff_t>(place.offset + place.size));
  out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(place.offset + place.size),
             clean.end());
  return out;
}

bytes damage_clear_start_flag(const bytes& clean) {
  bytes out = clean;
  // Works at offset 0 without a search, so the file must begin with a page.
  set_flags(out, 0, static_cast<unsigned char>(out[5] & ~first_page_flag));
  return out;
}

bytes damage_start_flag_mid_stream(const bytes& clean, size_t page) {
  bytes out = clean;
  const size_t at = offset_of(out, page);
  set_flags(out, at, static_cast<unsigned char>(out[at + 5] | first_page_flag));
  return out;
}

bytes damage_end_flag_mid_stream(const bytes& clean, size_t page) {
  bytes out = clean;
  const size_t at = offset_of(out, page);
  set_flags(out, at, static_cast<unsigned char>(out[at + 5] | last_page_flag));
  return out;
}

bytes damage_clear_end_flag(const bytes& clean) {
  bytes out = clean;
  // This is the last page of the whole file, whichever stream it belongs to; at least one page
  // must be there.
  const size_t at = page_places(out).back().offset;
  set_flags(out, at, static_cast<unsigned char>(out[at + 5] & ~last_page_flag));
  return out;
}

bytes damage_sequence(const bytes& clean, size_t page, uint32_t sequence) {
  bytes out = clean;
  set_sequence(out, offset_of(out, page), sequence);
  return out;
}

bytes damage_granule(const bytes& clean, size_t page, int64_t granule) {
  bytes out = clean;
  set_granule(out, offset_of(out, page), granule);
  return out;
}

bytes damage_checksum(const bytes& clean, size_t page) {
  bytes out = clean;
  const size_t at = offset_of(out, page);
  // Turning over all 32 bits makes sure the stored value differs. A refresh here would undo the
  // damage.
  for (size_t i = 0; i < 4; ++i) out[at + 22 + i] = static_cast<unsigned char>(~out[at + 22 + i]);
  return out;
}

bytes damage_flip_bit(const bytes& clean, size_t page, size_t byte, int bit) {
  bytes out = clean;
  // byte is checked against the file's end, not the page's, so a larger value lands in a later
  // page. bit must be 0 to 7.
  out.at(offset_of(out, page) + byte) ^= static_cast<unsigned char>(1u << bit);
  return out;
}

bytes damage_merge_pages(const bytes& clean, size_t page) {
  const std::vector<page_place> places = page_places(clean);
  const page_place a = places.at(page);
  // Throws when page is the last one.
  const page_place b = places.at(page + 1);
  const size_t a_segments = clean[a.offset + 26];
  const size_t b_segments = clean[b.offset + 26];
  bytes merged(clean.begin() + static_cast<std::ptrdiff_t>(a.offset),
               clean.begin() + static_cast<std::ptrdiff_t>(a.offset + 27 + a_segments));
  merged.insert(merged.end(), clean.begin() + static_cast<std::ptrdiff_t>(b.offset + 27),
                clean.begin() + static_cast<std::ptrdiff_t>(b.offset + 27 + b_segments));
  // The two counts must add up to at most 255, the most this byte holds: 200 and 100 would be
  // stored as 44.
  merged[26] = static_cast<unsigned char>(a_segments + b_segments);
  // Both lacing tables have to stand before both bodies, so the bodies are appended only now.
  merged.insert(merged.end(),
                clean.begin() + static_cast<std::ptrdiff_t>(a.offset + 27 + a_segments),
                clean.begin() + static_cast<std::ptrdiff_t>(a.offset + a.size));
  merged.insert(merged.end(),
                clean.begin() + static_cast<std::ptrdiff_t>(b.offset + 27 + b_segments),
                clean.begin() + static_cast<std::ptrdiff_t>(b.offset + b.size));
  merged[5] = static_cast<unsigned char>(clean[a.offset + 5] | (clean[b.offset + 5] & 0x04));
  // The granule position belongs to the last packet that ends on a page, and that now comes from
  // the second page.
  for (size_t i = 0; i < 8; ++i) merged[6 + i] = clean[b.offset + 6 + i];
  bytes out(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(a.offset));
  const size_t merged_at = out.size();
  out.insert(out.end(), merged.begin(), merged.end());
  refresh_checksum(out, merged_at);
  const uint32_t serial = serial_at(clean, a.offset);
  for (size_t i = page + 2; i < places.size(); ++i) {
    const size_t at = out.size();
    out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(places[i].offset),
               clean.begin() + static_cast<std::ptrdiff_t>(places[i].offset + places[i].size));
    // Closes the gap in numbering: pages 2, 3 and 4 become 2 (merged) and 3. Pages of other
    // streams in between keep their numbers.
    if (serial_at(out, at) == serial) set_sequence(out, at, sequence_at(out, at) - 1);
  }
  return out;
}

bytes damage_cut(const bytes& clean, size_t size) {
  bytes out = clean;
  truncate_to(out, size);
  return out;
}

bytes damage_drop_page(const bytes& clean, size_t page) {
  const page_place place = page_places(clean).at(page);
  bytes out(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(place.offset));
  out.insert(out.end(), clean.begin() + static_cast<std::ptrdiff_t>(place.offset + place.size),
             clean.end());
  return out;
}

bytes damage_shared_serial(const bytes& clean, size_t link) {
  bytes out = clean;
  const std::vector<page_place> places = page_places(out);
  // Both serials are read before the loop, whose first step overwrites the second one. Setting a
  // serial moves no bytes, so the places stay valid throughout.
  const uint32_t first = serial_at(out, 0);
  const uint32_t second = serial_at(out, places.at(link).offset);
  for (size_t i = link; i < places.size(); ++i) {
    if (serial_at(out, places[i].offset) == second) set_serial(out, places[i].offset, first);
  }
  return out;
}

}  // namespace korrin::testing
