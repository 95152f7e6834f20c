// Builds Ogg pages for tests, so each test shows the bytes it is about:
// correct lacing and checksums by default, small helpers to damage them.
#ifndef KORRIN_TESTS_SUPPORT_PAGE_BUILDER_H_
#define KORRIN_TESTS_SUPPORT_PAGE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ogg/page.h"

namespace korrin::testing {

using bytes = std::vector<unsigned char>;

// The page flags under the names the tests use; their values are ogg/page.h's.
inline constexpr unsigned char continued_flag = page_flag_continued;
inline constexpr unsigned char first_page_flag = page_flag_first;
inline constexpr unsigned char last_page_flag = page_flag_last;

struct page_layout {
  uint32_t serial = 0;
  uint32_t sequence = 0;
  int64_t granule = 0;
  unsigned char flags = 0;
  unsigned char version = 0;
  // Each packet is laced whole (a multiple of 255 bytes gets a closing 0).
  std::vector<bytes> packets;
  // The last packet goes on on the next page: it is laced with 255s only and
  // its size must be a non-zero multiple of 255.
  bool last_unfinished = false;
  // When not empty, used as the lacing table as it stands, and raw_body as
  // the body, instead of packets.
  std::vector<unsigned char> raw_lacing;
  bytes raw_body;
};

// The page checksum computed one bit at a time: a reference kept apart from
// korrin's table-driven code.
uint32_t reference_checksum(const unsigned char* data, size_t size);

bytes build_page(const page_layout& layout);
bytes build_pages(const std::vector<page_layout>& layouts);

// A file put together from pages and foreign bytes, with the builder's own
// record of where it put each: offsets checked against it do not depend on
// korrin's reading of the bytes.
struct built_file {
  bytes content;
  std::vector<size_t> page_offsets;  // of each page appended, in order
  std::vector<size_t> page_sizes;
  struct foreign_run {
    size_t offset = 0;
    size_t size = 0;
  };
  std::vector<foreign_run> foreign;  // each run of foreign bytes appended
};
// Appends the page built from layout and records where it went.
void append_page(built_file* file, const page_layout& layout);
// Appends bytes that belong to no page and records where they went.
void append_foreign(built_file* file, const bytes& foreign);

// A view of one built page, laid out as the synchroniser hands it out.
page_view view_of(const bytes& page);

// Offset of the index-th page (0-based) of a file made of whole pages.
size_t offset_of_page(const bytes& file, int index);
// Size (header and body) of the page starting at offset.
size_t page_size_at(const bytes& file, size_t offset);

void flip_byte(bytes& file, size_t offset, unsigned char mask = 0x01);
void truncate_to(bytes& file, size_t size);
// Recomputes the checksum of the page at offset, after a change meant to pass.
void refresh_checksum(bytes& file, size_t offset);

bytes filled(size_t size, unsigned char value);
bytes text(const std::string& s);
bytes concat(const std::vector<bytes>& parts);
void put_le16(bytes& b, size_t at, uint16_t v);
void put_le32(bytes& b, size_t at, uint32_t v);

// An identification header: 19 bytes for family 0, or with stream count,
// coupled count and mapping table for any other family.
struct head_fields {
  int version = 1;
  int channels = 2;
  int pre_skip = 312;
  uint32_t input_rate = 48000;
  int16_t gain = 0;
  int family = 0;
  int streams = 1;
  int coupled = 1;
  std::vector<unsigned char> mapping;
};
bytes head_packet(const head_fields& fields = {});
// A comment header with the given vendor string and comments.
bytes tags_packet(const std::string& vendor = "korrin tests",
                  const std::vector<std::string>& comments = {});
// An audio packet: TOC byte 0xFC (20 ms CELT, one frame) and size - 1 bytes.
bytes audio_packet(size_t size = 40, unsigned char toc = 0xFC);

// A page of the given packets; serial and sequence are left to the caller.
page_layout page_of(std::vector<bytes> packets, int64_t granule = 0, unsigned char flags = 0);
std::vector<bytes> copies(int count, const bytes& packet);
// One second of audio: 50 packets of 20 ms, 40 bytes each, on a page of
// 2077 bytes, 77 of them page header.
page_layout second_of_audio(int64_t granule, unsigned char flags = 0);
// The pages given as one stream: serial 1, numbered from 0, the first one
// flagged as the stream's first page.
bytes stream_of(std::vector<page_layout> pages);
// An Opus stream: the identification header given, on its own first page,
// the default comment header on the second, then the audio pages given.
bytes opus_file(std::vector<page_layout> audio, const head_fields& head = {});

// The outcome of running the korrin binary.
struct run_result {
  std::string out;
  std::string err;
  int status = -1;
};
// Runs korrin with the arguments (each passed as one word, no shell).
run_result run_korrin(const std::vector<std::string>& args);

// The words of the command that runs korrin: its path, behind the emulator in
// a cross build.
std::vector<std::string> korrin_command();

// The same, quoted for the shell.
std::string korrin_shell_command();

// Replaces the process with korrin, given argv0 as its first argument and
// then args; exits with 127 if that fails.
[[noreturn]] void exec_korrin(const std::string& argv0, const std::vector<std::string>& args);
// Runs korrin from the private temporary folder that write_temp_file writes
// to, so its files can be named as written. argv0 is the program name given
// to korrin (getopt names it in its diagnostics); empty means the binary's path.
run_result run_korrin_in_temp_folder(const std::vector<std::string>& args,
                                     const std::string& argv0 = "");
// Everything left to read from file, from where it stands to its end.
std::string read_to_end(std::FILE* file);
// Writes the bytes to a fresh file in a private temporary folder and returns
// its path; the folder is removed when the test program ends.
std::string write_temp_file(const bytes& content, const std::string& name = "input.opus");
// Runs korrin on the bytes, written to a temporary file named name, and
// replaces the path in the output with name, so expectations can name it.
run_result run_korrin_on(const bytes& content, const std::vector<std::string>& options = {},
                         const std::string& name = "input.opus");

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_PAGE_BUILDER_H_
