// Ogg page layout, the page checksum and the header field accessors.
//
// A page is a header followed by a body; multi-byte fields are little-endian:
//   offset  size  field
//        0     4  capture pattern "OggS"
//        4     1  stream structure version (0)
//        5     1  header type flags: 0x01 continued packet, 0x02 first page
//                 of a logical stream, 0x04 last page of a logical stream
//        6     8  granule position, signed
//       14     4  stream serial number
//       18     4  page sequence number
//       22     4  CRC-32 of the whole page, taken with these four bytes as 0
//       26     1  segment count n
//       27     n  lacing values; the body is their sum of bytes
#ifndef KORRIN_OGG_PAGE_H_
#define KORRIN_OGG_PAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "ogg/checksum_fold.h"
#include "ogg/cpu_features.h"

namespace korrin {

inline constexpr int32_t page_min_header_size = 27;
inline constexpr int32_t page_checksum_offset = 22;
inline constexpr unsigned char page_flag_continued = 0x01;
inline constexpr unsigned char page_flag_first = 0x02;
inline constexpr unsigned char page_flag_last = 0x04;

// A fold of bytes, such as a checksum that covers every byte of a codec's
// packets, that reader threads may take of each packet piece of a page ahead
// of the scan (page_find_verified), so that the consumer need not read the
// bytes again: fold(at, size) is the fold of size bytes; combine(before,
// after, after_size) is the fold of two runs, one after the other, from
// each run's fold and the second's length. The ogg layer calls them and
// knows nothing of what they compute.
struct piece_folding {
  uint32_t (*fold)(const unsigned char* at, int32_t size) = nullptr;
  uint32_t (*combine)(uint32_t before, uint32_t after, int32_t after_size) = nullptr;
};

// One captured page: two byte ranges inside the bytes the synchroniser
// reads from, its own buffer or a reader's region handed over with
// page_sync_continue_in. Owns nothing; valid until the next
// page_sync_reserve, page_sync_continue_in or page_sync_release (and, in a
// reader's region, only while the reader keeps that region unchanged).
struct page_view {
  const unsigned char* header_at = nullptr;
  int32_t header_size = 0;
  const unsigned char* body_at = nullptr;
  int32_t body_size = 0;
  // Where the page's "OggS" stands, in bytes from the start of the input;
  // -1 when the page did not come from a synchroniser.
  int64_t offset = -1;
  // The folds a reader took of the page's packet pieces, one a run of
  // lacing values closed by a value below 255 or by the end of the table,
  // in order, under folding; both null when none were taken.
  const uint32_t* piece_folds = nullptr;
  const piece_folding* folding = nullptr;
};

// The header fields of a page. Each reads header_at directly: the header
// must hold at least page_min_header_size (27) bytes, as every page a
// synchroniser captures does; no view with a shorter header may be passed.
//
// The flag byte AND 0x02: 0 or 2.
int32_t page_starts_stream(const page_view& page);
// The flag byte AND 0x04: 0 or 4.
int32_t page_ends_stream(const page_view& page);
int64_t page_granule(const page_view& page);
int32_t page_serial(const page_view& page);
int32_t page_sequence(const page_view& page);

// The generator polynomial of the page checksum: x^32 + 0x04C11DB7.
inline constexpr uint32_t page_checksum_generator = 0x04C11DB7u;

// Entry i is the CRC register after placing i in the top 8 bits of a zero
// register and stepping it 8 times with the generator polynomial 0x04C11DB7.
// This table is the definition of the checksum; every faster variant must
// agree with it on every input.
inline constexpr std::array<uint32_t, 256> page_checksum_table =
    checksum_make_table<page_checksum_generator>();

// Continues the page checksum (CRC-32, polynomial 0x04C11DB7, most
// significant bit first, no reflection, no final XOR) over size bytes,
// starting from the register crc (0 for a fresh checksum). Inputs under 64
// bytes go to the tables; larger ones to the fastest form the processor
// supports, chosen on the first call.
uint32_t page_checksum(uint32_t crc, const unsigned char* data, size_t size);

// The definition: one table lookup per byte.
uint32_t page_checksum_bytewise(uint32_t crc, const unsigned char* data, size_t size);

// Eight bytes at a time over tables derived from page_checksum_table.
uint32_t page_checksum_slicing(uint32_t crc, const unsigned char* data, size_t size);

// Sixteen bytes at a time over tables derived from page_checksum_table: the
// form used where the processor has no carry-less multiply.
uint32_t page_checksum_slicing16(uint32_t crc, const unsigned char* data, size_t size);

// The carry-less and XOR forms below are built only for their processor
// family. Each has a _supported function that tells whether this processor
// can run it; call a form only where that is true. On other processor
// families _supported is always false and the form is the one it falls back
// to for short inputs.

// Whether page_checksum_clmul can run on this processor (x86 with PCLMULQDQ
// and SSE4.1).
bool page_checksum_clmul_supported();

// Folds 64 bytes at a time with carry-less multiplication and finishes with
// page_checksum_slicing16. Falls back to page_checksum_slicing16.
uint32_t page_checksum_clmul(uint32_t crc, const unsigned char* data, size_t size);

// Whether page_checksum_sparse can run on this processor (x86 with AVX2, and
// what page_checksum_clmul needs).
bool page_checksum_sparse_supported();

// For inputs of 32 KiB or more: reduces 64 KiB at a time with 32-byte XORs
// modulo a sparse multiple of the polynomial, leaving 4800 bytes to
// page_checksum_clmul; smaller inputs go straight to page_checksum_clmul.
// Falls back to page_checksum_clmul.
uint32_t page_checksum_sparse(uint32_t crc, const unsigned char* data, size_t size);

// Whether page_checksum_vpclmul can run on this processor (x86 with
// VPCLMULQDQ and AVX2, and what page_checksum_clmul needs).
bool page_checksum_vpclmul_supported();

// Folds 128 bytes at a time with carry-less multiplication of 256-bit
// registers; the last bytes that do not fill 32 go to the tables, inputs
// under 128 bytes to page_checksum_clmul. Falls back to page_checksum_clmul.
uint32_t page_checksum_vpclmul(uint32_t crc, const unsigned char* data, size_t size);

// Whether page_checksum_vpclmul512 can run on this processor (x86 with
// AVX-512 F, BW and VL and the operating system saving the 512-bit and mask
// registers, and what page_checksum_vpclmul needs).
bool page_checksum_vpclmul512_supported();

// Folds 256 bytes at a time with carry-less multiplication of 512-bit
// registers; the last bytes that do not fill 64 go to the tables, inputs
// under 256 bytes to page_checksum_vpclmul. Falls back to
// page_checksum_vpclmul.
uint32_t page_checksum_vpclmul512(uint32_t crc, const unsigned char* data, size_t size);

// Whether page_checksum_pmull can run on this processor (arm64 with PMULL).
bool page_checksum_pmull_supported();

// Folds 64 bytes at a time with the 64-bit polynomial multiply of arm64 and
// finishes with page_checksum_slicing16. Falls back to
// page_checksum_slicing16.
uint32_t page_checksum_pmull(uint32_t crc, const unsigned char* data, size_t size);

// The form page_checksum uses for inputs of 64 bytes or more on a processor
// with these features: the fastest form they allow, page_checksum_slicing16
// where they allow none.
checksum_function page_checksum_choose(const cpu_features& features);

// For tests only: makes page_checksum use form for its large inputs from now
// on, whatever the processor has (the caller makes sure it can run); null
// goes back to page_checksum_choose(cpu_detect_features()).
void page_checksum_force(checksum_function form);

// The checksum of a whole page: the header with its four checksum bytes taken
// as zero, then the body. A page is valid when this equals the stored value.
uint32_t page_compute_checksum(const page_view& page);

// The checksum stored in the page header.
uint32_t page_stored_checksum(const page_view& page);

}  // namespace korrin

#endif  // KORRIN_OGG_PAGE_H_
