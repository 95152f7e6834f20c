// Damage of the container, made deterministically from clean Ogg files, one
// function per kind of fault korrin-fix repairs: the inputs of the repair's
// restoration tests, its fuzz target's seeds and its benchmark.
#ifndef KORRIN_TESTS_SUPPORT_DAMAGE_H_
#define KORRIN_TESTS_SUPPORT_DAMAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {

// Where each page of a file stands, found by walking the page headers from
// the first byte (the file must be a clean run of pages).
struct page_place {
  size_t offset = 0;
  size_t size = 0;
};
std::vector<page_place> page_places(const bytes& file);

// The header fields of the page at offset, and setting them (the checksum
// is refreshed, so the damage is to the field alone).
uint32_t serial_at(const bytes& file, size_t offset);
uint32_t sequence_at(const bytes& file, size_t offset);
int64_t granule_at(const bytes& file, size_t offset);
void set_flags(bytes& file, size_t offset, unsigned char flags);
void set_sequence(bytes& file, size_t offset, uint32_t sequence);
void set_granule(bytes& file, size_t offset, int64_t granule);
void set_serial(bytes& file, size_t offset, uint32_t serial);

// The damages. Each takes the clean file and the page it is about (an
// index into page_places), and returns the damaged file.
bytes damage_bytes_before(const bytes& clean, size_t count);  // an ID3v2-like tag
bytes damage_bytes_between(const bytes& clean, size_t page, size_t count);
bytes damage_bytes_after(const bytes& clean, size_t count);
// Before the page, the header of a page that claims more bytes than the
// rest of the file holds: a synchroniser waits on it to the end.
bytes damage_false_start(const bytes& clean, size_t page);
bytes damage_repeat_page(const bytes& clean, size_t page);
bytes damage_clear_start_flag(const bytes& clean);  // of the first page
bytes damage_start_flag_mid_stream(const bytes& clean, size_t page);
bytes damage_end_flag_mid_stream(const bytes& clean, size_t page);
bytes damage_clear_end_flag(const bytes& clean);  // of the last page
bytes damage_sequence(const bytes& clean, size_t page, uint32_t sequence);
bytes damage_granule(const bytes& clean, size_t page, int64_t granule);
bytes damage_checksum(const bytes& clean, size_t page);  // the stored checksum changed
// Bit bit (mask 1 << bit) of byte byte of the page flipped, as a bad disk
// flips it: the checksum is left as it was. byte counts from the page's
// capture pattern, so the header, the lacing, the body and the checksum
// field itself can each be hit.
bytes damage_flip_bit(const bytes& clean, size_t page, size_t byte, int bit);
bytes damage_cut(const bytes& clean, size_t size);
// The page and the one after it (of the same stream, beginning a packet)
// made one page, as a muxer that packs header packets with others writes
// them: the flags of the first (the end flag of the second), the granule of
// the second, and the stream's later pages numbered one less.
bytes damage_merge_pages(const bytes& clean, size_t page);
// A real loss: the page is gone, the pages after it keep their numbers.
bytes damage_drop_page(const bytes& clean, size_t page);
// A chain of files joined with cat whose second link takes the first one's
// serial: every page of the link that begins on page link gets the serial
// of page 0.
bytes damage_shared_serial(const bytes& clean, size_t link);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_DAMAGE_H_
