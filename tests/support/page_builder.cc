/*
 * Lays out Ogg pages and Opus header packets byte by byte, and runs the korrin binary in a child
 * process to capture its output and exit status. The builders that make pages all go through
 * build_page, which writes lacing, header and body and then fills in the checksum through
 * refresh_checksum. Later damage to the bytes leaves that checksum stale until refresh_checksum is
 * called again. The run functions share run_in, whose child ends in exec_korrin. Files written for
 * a run and the runs that name them meet in one temporary folder per process.
 */
#include "support/page_builder.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifndef KORRIN_BINARY
#define KORRIN_BINARY "korrin"
#endif
// In a cross build, the program that runs the build's programs, as its words
// joined by '|' (for example "qemu-aarch64|-L|/usr/aarch64-linux-gnu").
#ifndef KORRIN_EMULATOR
#define KORRIN_EMULATOR ""
#endif

namespace korrin::testing {
namespace {

// One private folder per test process, removed at exit. The name is never
// destroyed: the exit handler that removes the folder runs after the static
// destructors of this file.
const std::string& temp_folder() {
  static const std::string* const folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "korrin-test-XXXXXX").string();
    // mkdtemp replaces the X's in pattern itself, so the string holds the real folder name only
    // after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::atexit([] { std::filesystem::remove_all(temp_folder()); });
    return new std::string(pattern);
  }();
  return *folder;
}

// Collects bytes until read returns 0 or an error; either way the caller gets what arrived before.
// End of file on a pipe comes only once every write end is closed.
std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Forks a child that becomes korrin, and collects its two output streams and its status. An empty
// cwd keeps the caller's working directory. A failed chdir exits with 127, the same status
// exec_korrin gives when it cannot start the program.
run_result run_in(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& argv0 = KORRIN_BINARY) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    exec_korrin(argv0, args);
  }
  // The parent has to drop its own write ends before reading, or read_all would wait forever for
  // an end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  run_result result;
  // Both pipes are drained at the same time. Read one after the other, a child that filled the
  // stderr pipe would block while the parent still waited on stdout.
  std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
  result.out = read_all(out_pipe[0]);
  err_reader.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal is reported the way a shell does: signal 6 (SIGABRT) gives 134.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

std::vector<std::string> korrin_command() {
  std::vector<std::string> words;
  const std::string emulator = KORRIN_EMULATOR;
  for (size_t at = 0; at < emulator.size();) {
    // The min turns npos, for the last word, into the end of the string. For "a|b" the words are
    // [0,1) and [2,3), then at becomes 4 and the loop stops.
    const size_t end = std::min(emulator.find('|', at), emulator.size());
    words.push_back(emulator.substr(at, end - at));
    at = end + 1;
  }
  words.push_back(KORRIN_BINARY);
  return words;
}

std::string korrin_shell_command() {
  std::string command;
  for (const std::string& word : korrin_command()) {
    if (!command.empty()) command += ' ';
    command += '\'';
    // No escape works inside single quotes, so a quote in the word closes the string, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char ch : word) command += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    command += '\'';
  }
  return command;
}

void exec_korrin(const std::string& argv0, const std::vector<std::string>& args) {
  std::vector<std::string> words = korrin_command();
  // The emulator hands the program its own first argument with -0.
  if (words.size() > 1) words.insert(words.end() - 1, {"-0", argv0});
  // words keeps the program to execute, while copies is what the program sees: without an emulator
  // its first entry becomes argv0. argv points into the strings of copies, so copies must not
  // change once argv is filled.
  std::vector<std::string> copies = words;
  if (words.size() == 1) copies[0] = argv0;
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(words.front().c_str(), argv.data());
  _exit(127);
}

// Takes the bits of each byte from the highest down, starting from 0 and with no final inversion.
// The single byte 0x01 gives 0x04C11DB7, and leading zero bytes leave the result at 0.
uint32_t reference_checksum(const unsigned char* data, size_t size) {
  uint32_t r = 0;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t in = (data[i] >> bit) & 1u;
      uint32_t top = (r >> 31) ^ in;
      r <<= 1;
      if (top) r ^= 0x04C11DB7u;
    }
  }
  return r;
}

bytes build_page(const page_layout& layout) {
  std::vector<unsigned char> lacing;
  bytes body;
  // One non-empty raw field is enough to switch both over; packets and last_unfinished are then
  // ignored.
  if (!layout.raw_lacing.empty() || !layout.raw_body.empty()) {
    lacing = layout.raw_lacing;
    body = layout.raw_body;
  } else {
    for (size_t p = 0; p < layout.packets.size(); ++p) {
      const bytes& packet = layout.packets[p];
      bool open = layout.last_unfinished && p + 1 == layout.packets.size();
      size_t left = packet.size();
      // A packet ends at its first lacing value below 255: 600 bytes give 255, 255, 90, while 510
      // give 255, 255, 0 and an empty packet gives 0. Left open, 510 bytes give just 255, 255.
      while (left >= 255) {
        lacing.push_back(255);
        left -= 255;
      }
      if (open) {
        if (left != 0 || packet.empty()) throw std::invalid_argument("unfinished packet size");
      } else {
        lacing.push_back(static_cast<unsigned char>(left));
      }
      body.insert(body.end(), packet.begin(), packet.end());
    }
  }
  // The segment count is stored in the single byte 26, so 255 is the largest table a page can
  // hold.
  if (lacing.size() > 255) throw std::invalid_argument("more than 255 segments");
  bytes page(27 + lacing.size());
  std::memcpy(page.data(), "OggS", 4);
  page[4] = layout.version;
  page[5] = layout.flags;
  // Shifted as unsigned, a granule of -1 comes out as eight 0xFF bytes.
  uint64_t g = static_cast<uint64_t>(layout.granule);
  for (int i = 0; i < 8; ++i) page[6 + i] = static_cast<unsigned char>(g >> (8 * i));
  put_le32(page, 14, layout.serial);
  put_le32(page, 18, layout.sequence);
  page[26] = static_cast<unsigned char>(lacing.size());
  if (!lacing.empty()) std::memcpy(page.data() + 27, lacing.data(), lacing.size());
  page.insert(page.end(), body.begin(), body.end());
  // Has to come last, since the checksum covers the header, the lacing table and the body.
  refresh_checksum(page, 0);
  return page;
}

bytes build_pages(const std::vector<page_layout>& layouts) {
  bytes file;
  for (const auto& layout : layouts) {
    bytes page = build_page(layout);
    file.insert(file.end(), page.begin(), page.end());
  }
  return file;
}

void append_page(built_file* file, const page_layout& layout) {
  const bytes page = build_page(layout);
  // The content's size before the append is the offset of the new page, so this must precede the
  // insert.
  file->page_offsets.push_back(file->content.size());
  file->page_sizes.push_back(page.size());
  file->content.insert(file->content.end(), page.begin(), page.end());
}

void append_foreign(built_file* file, const bytes& foreign) {
  file->foreign.push_back({file->content.size(), foreign.size()});
  file->content.insert(file->content.end(), foreign.begin(), foreign.end());
}

// The view points into page and owns nothing, so page must outlive it and not be resized.
page_view view_of(const bytes& page) {
  page_view view;
  view.header_at = page.data();
  view.header_size = page_min_header_size + page[26];
  view.body_at = page.data() + view.header_size;
  for (int i = 0; i < page[26]; ++i) view.body_size += page[27 + i];
  return view;
}

// Adds up the lacing values: a table of 255, 255, 90 gives 27 + 3 + 600 = 630. A header or table
// that runs past the end of file throws std::out_of_range.
size_t page_size_at(const bytes& file, size_t offset) {
  size_t n = file.at(offset + 26);
  size_t body = 0;
  for (size_t i = 0; i < n; ++i) body += file.at(offset + 27 + i);
  return 27 + n + body;
}

// Steps from page to page by their lacing tables, so the earlier pages must still have intact
// ones. An index equal to the number of pages gives the file's size.
size_t offset_of_page(const bytes& file, int index) {
  size_t offset = 0;
  for (int i = 0; i < index; ++i) offset += page_size_at(file, offset);
  return offset;
}

// The same flip applied twice restores the byte.
void flip_byte(bytes& file, size_t offset, unsigned char mask) { file.at(offset) ^= mask; }

void truncate_to(bytes& file, size_t size) { file.resize(size); }

void refresh_checksum(bytes& file, size_t offset) {
  size_t size = page_size_at(file, offset);
  // The checksum is defined over the page with its own field set to zero; the old value would
  // otherwise enter the new one.
  put_le32(file, offset + 22, 0);
  put_le32(file, offset + 22, reference_checksum(file.data() + offset, size));
}

bytes filled(size_t size, unsigned char value) { return bytes(size, value); }

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes concat(const std::vector<bytes>& parts) {
  bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

void put_le16(bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<unsigned char>(v);
  b.at(at + 1) = static_cast<unsigned char>(v >> 8);
}

void put_le32(bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<unsigned char>(v >> (8 * i));
}

// Values are narrowed to their field's width without a range check, so a test can write odd
// headers. Pre-skip 312 (0x0138) is stored as 0x38, 0x01. The mapping table goes in as given,
// whatever its length and the channel count.
bytes head_packet(const head_fields& fields) {
  bytes b = text("OpusHead");
  b.resize(19);
  b[8] = static_cast<unsigned char>(fields.version);
  b[9] = static_cast<unsigned char>(fields.channels);
  put_le16(b, 10, static_cast<uint16_t>(fields.pre_skip));
  put_le32(b, 12, fields.input_rate);
  put_le16(b, 16, static_cast<uint16_t>(fields.gain));
  b[18] = static_cast<unsigned char>(fields.family);
  if (fields.family != 0) {
    b.push_back(static_cast<unsigned char>(fields.streams));
    b.push_back(static_cast<unsigned char>(fields.coupled));
    b.insert(b.end(), fields.mapping.begin(), fields.mapping.end());
  }
  return b;
}

bytes tags_packet(const std::string& vendor, const std::vector<std::string>& comments) {
  bytes b = text("OpusTags");
  auto append32 = [&b](uint32_t v) {
    // put_le32 only overwrites existing bytes, so the room is made first.
    b.resize(b.size() + 4);
    put_le32(b, b.size() - 4, v);
  };
  append32(static_cast<uint32_t>(vendor.size()));
  b.insert(b.end(), vendor.begin(), vendor.end());
  append32(static_cast<uint32_t>(comments.size()));
  for (const auto& c : comments) {
    append32(static_cast<uint32_t>(c.size()));
    b.insert(b.end(), c.begin(), c.end());
  }
  return b;
}

// A size of 0 gives an empty packet, without a TOC byte.
bytes audio_packet(size_t size, unsigned char toc) {
  bytes b(size, 0x55);
  if (size > 0) b[0] = toc;
  return b;
}

page_layout page_of(std::vector<bytes> packets, int64_t granule, unsigned char flags) {
  page_layout page;
  page.granule = granule;
  page.flags = flags;
  page.packets = std::move(packets);
  return page;
}

std::vector<bytes> copies(int count, const bytes& packet) {
  return std::vector<bytes>(static_cast<size_t>(count), packet);
}

page_layout second_of_audio(int64_t granule, unsigned char flags) {
  return page_of(copies(50, audio_packet()), granule, flags);
}

// Overwrites the serial and sequence of each page, but adds the first-page flag to whatever flags
// the front page already has.
bytes stream_of(std::vector<page_layout> pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i].serial = 1;
    pages[i].sequence = static_cast<uint32_t>(i);
  }
  if (!pages.empty()) pages.front().flags |= first_page_flag;
  return build_pages(pages);
}

bytes opus_file(std::vector<page_layout> audio, const head_fields& head) {
  // The two header pages take sequence numbers 0 and 1, so the audio pages count from 2.
  std::vector<page_layout> pages{page_of({head_packet(head)}), page_of({tags_packet()})};
  pages.insert(pages.end(), audio.begin(), audio.end());
  return stream_of(pages);
}

run_result run_korrin(const std::vector<std::string>& args) { return run_in(args, ""); }

run_result run_korrin_in_temp_folder(const std::vector<std::string>& args,
                                     const std::string& argv0) {
  return run_in(args, temp_folder(), argv0.empty() ? std::string(KORRIN_BINARY) : argv0);
}

std::string read_to_end(std::FILE* file) {
  std::string text;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// A second write under the same name replaces the earlier file. Empty content still creates the
// file, with no bytes in it.
std::string write_temp_file(const bytes& content, const std::string& name) {
  std::string path = temp_folder() + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return path;
}

run_result run_korrin_on(const bytes& content, const std::vector<std::string>& options,
                         const std::string& name) {
  // The returned path is not needed: the child runs inside the folder, so the bare name, passed
  // after the options, finds the file and is the name korrin is given.
  write_temp_file(content, name);
  std::vector<std::string> args = options;
  args.push_back(name);
  return run_in(args, temp_folder());
}

}  // namespace korrin::testing
