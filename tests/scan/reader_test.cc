// The file scan reads its input in large blocks but must report exactly what
// reads of 4500 bytes at a time would: the same pages and the same hole
// offsets. The same bytes are scanned from a regular file and from a pipe fed
// in odd small writes, and the holes are compared with the synchroniser fed
// 4500 bytes at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ogg/page_sync.h"
#include "robustness/in_process_scan.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// An Opus stream of several hundred kilobytes, so the input spans several
// read blocks: pages of every size up to the largest, with garbage (with and
// without letters O) between some of them and a page whose checksum is wrong.
bytes damaged_stream() {
  bytes file = build_pages({
      {.serial = 5, .flags = first_page_flag, .packets = {head_packet()}},
      {.serial = 5, .sequence = 1, .packets = {tags_packet()}},
  });
  int64_t granule = 0;
  for (uint32_t sequence = 2; sequence < 60; ++sequence) {
    std::vector<bytes> packets;
    const size_t count = 1 + sequence % 50;
    for (size_t i = 0; i < count; ++i)
      packets.push_back(audio_packet(20 + (sequence * 37 + i * 11) % 1200));
    granule += 960 * static_cast<int64_t>(count);
    bytes page =
        build_page({.serial = 5,
                    .sequence = sequence,
                    .granule = granule,
                    .flags = static_cast<unsigned char>(sequence == 59 ? last_page_flag : 0),
                    .packets = packets});
    if (sequence % 7 == 0) flip_byte(page, page.size() / 2);  // wrong checksum
    file.insert(file.end(), page.begin(), page.end());
    if (sequence % 5 == 0) {
      bytes garbage = filled(100 + sequence * 13, static_cast<unsigned char>('a' + sequence % 20));
      if (sequence % 10 == 0) garbage[garbage.size() / 3] = 'O';
      file.insert(file.end(), garbage.begin(), garbage.end());
    }
  }
  return file;
}

// The hole warnings that feeding the synchroniser 4500 bytes at a time gives,
// each with the number of bytes fed so far.
std::string holes_in_chunks_of_4500(const bytes& input) {
  page_sync sync;
  page_sync_init(&sync);
  std::string holes;
  size_t fed = 0;
  for (;;) {
    const int32_t found = page_sync_seek(&sync, nullptr);
    if (found > 0) continue;
    if (found < 0) {
      char line[200];
      std::snprintf(line, sizeof line,
                    "WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes. "
                    "Corrupted Ogg.\n",
                    -found, static_cast<long long>(fed));
      holes += line;
      continue;
    }
    if (fed == input.size()) break;
    const size_t count = std::min<size_t>(4500, input.size() - fed);
    unsigned char* room = page_sync_reserve(&sync, 4500);
    if (room == nullptr) break;
    std::memcpy(room, input.data() + fed, count);
    (void)page_sync_commit(&sync, static_cast<int32_t>(count));
    fed += count;
  }
  page_sync_release(&sync);
  return holes;
}

std::string hole_lines(const std::string& report) {
  std::istringstream lines(report);
  std::string holes;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("WARNING: Hole in data", 0) == 0) holes += line + "\n";
  return holes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the input to fd in writes of 1, 7, 4499, 4501, 13 and 65536 bytes
// in turn, so that reads on the other end come back short, then closes fd.
void write_in_odd_sizes(int fd, const bytes& input) {
  static constexpr size_t write_sizes[] = {1, 7, 4499, 4501, 13, 65536};
  size_t written = 0;
  for (size_t turn = 0; written < input.size(); ++turn) {
    const size_t size =
        std::min(write_sizes[turn % std::size(write_sizes)], input.size() - written);
    const ssize_t n = write(fd, input.data() + written, size);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
}

// Runs korrin on /dev/stdin, a pipe into which the input is written in writes
// of 1, 7, 4499, 4501, 13 and 65536 bytes in turn, and returns its standard
// output with "/dev/stdin" replaced by name.
std::string report_through_pipe(const bytes& input, const std::string& name) {
  const std::string output_path =
      (std::filesystem::path(write_temp_file({}, "pipe-report.txt"))).string();
  int feed[2];
  if (pipe(feed) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(output_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(feed[0], 0);
    dup2(out, 1);
    close(feed[0]);
    close(feed[1]);
    exec_korrin(KORRIN_BINARY, {"/dev/stdin"});
  }
  close(feed[0]);
  // A korrin that dies early must fail the comparison, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  write_in_odd_sizes(feed[1], input);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string report = read_file(output_path);
  const std::string device = "\"/dev/stdin\"";
  for (size_t at; (at = report.find(device)) != std::string::npos;)
    report.replace(at, device.size(), "\"" + name + "\"");
  return report;
}

TEST(Reader, LargeBlocksReportAsReadsOf4500Bytes) {
  const bytes input = damaged_stream();
  ASSERT_GT(input.size(), size_t{3} * 130500);
  const run_result from_file = run_korrin_on(input);
  const std::string expected_holes = holes_in_chunks_of_4500(input);
  ASSERT_NE(expected_holes, "");
  EXPECT_EQ(hole_lines(from_file.out), expected_holes);
  EXPECT_NE(from_file.out.find("Logical stream 1 ended\n"), std::string::npos);
  EXPECT_EQ(report_through_pipe(input, "input.opus"), from_file.out);
}

TEST(Reader, InputsEndingAtAndAroundBlockBoundaries) {
  // A read block is 130500 bytes: inputs that end just before, at and just
  // after one, each closed by garbage so the last hole offset is the size.
  const bytes pages = damaged_stream();
  for (size_t size : {size_t{130499}, size_t{130500}, size_t{130501}, size_t{261000}, size_t{4500},
                      size_t{4501}}) {
    SCOPED_TRACE(size);
    bytes input(pages.begin(),
                pages.begin() + static_cast<std::ptrdiff_t>(std::min(size, pages.size())));
    input.resize(size, 'x');
    const run_result from_file = run_korrin_on(input);
    EXPECT_EQ(hole_lines(from_file.out), holes_in_chunks_of_4500(input));
    EXPECT_EQ(report_through_pipe(input, "input.opus"), from_file.out);
  }
}

TEST(Reader, GarbageOnlyCountsEveryChunk) {
  // Garbage without a letter O is dropped as it arrives, chunk by chunk, so
  // each hole names a multiple of 4500 (or the size of the input).
  const bytes input = filled(3 * 130500 + 77, 'z');
  const run_result from_file = run_korrin_on(input);
  EXPECT_EQ(hole_lines(from_file.out), holes_in_chunks_of_4500(input));
  EXPECT_EQ(report_through_pipe(input, "input.opus"), from_file.out);
}

// Everything a capture holds that a report is made of, one call a line.
std::string calls_of(const capture& c) {
  std::string lines;
  for (size_t i = 0; i < c.begun.size(); ++i)
    lines += "begin " + c.begun[i] + " " + std::to_string(c.opened[i]) + "\n";
  for (const captured_finding& f : c.findings) {
    lines +=
        f.code + " " + std::to_string(f.offset) + " " + std::to_string(f.length) + " " + f.text;
    for (const captured_value& v : f.values)
      lines += " " + v.name + "=" + std::to_string(v.integer) + v.text;
    lines += "\n";
  }
  for (const captured_stream& s : c.streams)
    lines += "stream " + std::to_string(s.stream_number) + " " + s.type + "\n";
  for (const file_report& f : c.files) {
    lines += "end " + std::to_string(f.opened) + " " + std::to_string(f.bytes_read) + " " +
             std::to_string(f.read_failed) + " " + std::to_string(f.flawed) + "\n";
  }
  return lines;
}

capture descriptor_scan(int fd, const std::string& name, const scan_options& options = {}) {
  capture c;
  report_sink sink = capture_sink(&c);
  scan_descriptor(fd, name.c_str(), &sink, options);
  return c;
}

// The bytes scanned from a descriptor: of a regular file, and of a pipe fed
// in odd small writes, so that reads come back short.
capture scan_file_descriptor(const bytes& input) {
  const int fd = open(write_temp_file(input, "descriptor.opus").c_str(), O_RDONLY);
  capture c = descriptor_scan(fd, "input.opus");
  close(fd);
  return c;
}

// The same read ahead on readers threads, in blocks of chunks chunks,
// starting where the descriptor stands after skip bytes.
capture scan_read_ahead(const bytes& input, int32_t readers, int32_t chunks, off_t skip = 0) {
  const int fd = open(write_temp_file(input, "ahead.opus").c_str(), O_RDONLY);
  if (skip != 0) (void)lseek(fd, skip, SEEK_SET);
  capture c = descriptor_scan(fd, "input.opus", read_ahead_always(readers, chunks));
  close(fd);
  return c;
}

capture scan_pipe_descriptor(const bytes& input, const scan_options& options = {}) {
  int feed[2];
  if (pipe(feed) != 0) return capture{};
  std::thread writer([&] { write_in_odd_sizes(feed[1], input); });
  capture c = descriptor_scan(feed[0], "input.opus", options);
  writer.join();
  close(feed[0]);
  return c;
}

TEST(Reader, DescriptorReportsAsTheStream) {
  const bytes pages = damaged_stream();
  struct input_case {
    const char* name;
    bytes input;
  };
  std::vector<input_case> cases = {
      {"damaged stream over several blocks", pages},
      {"garbage only", filled(2 * 130500 + 77, 'z')},
      {"empty", {}},
  };
  for (size_t size : {size_t{130499}, size_t{130500}, size_t{130501}, size_t{4501}}) {
    bytes input(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(size));
    cases.push_back({"cut near a block boundary", input});
  }
  // More pages to a block than a reader lists: the scan checks the rest.
  std::vector<page_layout> tiny;
  for (uint32_t sequence = 0; sequence < 3000; ++sequence)
    tiny.push_back({.serial = 8,
                    .sequence = sequence,
                    .flags = static_cast<unsigned char>(sequence == 0 ? first_page_flag : 0)});
  cases.push_back({"thousands of pages without segments", build_pages(tiny)});
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = calls_of(capture_scan(c.input));
    ASSERT_NE(expected, "");
    EXPECT_EQ(calls_of(scan_file_descriptor(c.input)), expected);
    EXPECT_EQ(calls_of(scan_pipe_descriptor(c.input)), expected);
    // Read ahead, in blocks of one chunk, a few, and the usual 29.
    for (const auto& [readers, chunks] : {std::pair{1, 1}, {2, 3}, {3, 29}}) {
      SCOPED_TRACE(std::to_string(readers) + " readers, blocks of " + std::to_string(chunks));
      EXPECT_EQ(calls_of(scan_read_ahead(c.input, readers, chunks)), expected);
    }
  }
}

TEST(Reader, ReadingAheadStartsWhereTheDescriptorStands) {
  const bytes pages = damaged_stream();
  const bytes rest(pages.begin() + 1000, pages.end());
  const std::string expected = calls_of(capture_scan(rest));
  EXPECT_EQ(calls_of(scan_read_ahead(pages, 2, 2, 1000)), expected);
  // A pipe is read in turn whatever the options say.
  EXPECT_EQ(calls_of(scan_pipe_descriptor(rest, read_ahead_always(2, 2))), expected);
}

TEST(Reader, DescriptorOfADirectoryIsAReadErrorAsForTheFile) {
  const std::string folder =
      std::filesystem::path(write_temp_file({}, "unused.opus")).parent_path().string();
  capture by_path;
  report_sink sink = capture_sink(&by_path);
  scan_file(folder.c_str(), &sink);
  const int fd = open(folder.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  const capture by_descriptor = descriptor_scan(fd, folder);
  close(fd);
  EXPECT_EQ(calls_of(by_descriptor), calls_of(by_path));
  ASSERT_EQ(by_descriptor.findings.size(), size_t{2});
  EXPECT_EQ(by_descriptor.findings[0].code, "file.read");
}

TEST(Reader, UnopenedFileIsReportedAsTheFileScanReportsIt) {
  const std::string missing =
      (std::filesystem::path(write_temp_file({}, "unused.opus")).parent_path() / "missing.opus")
          .string();
  capture by_path;
  report_sink path_sink = capture_sink(&by_path);
  scan_file(missing.c_str(), &path_sink);
  capture unopened;
  report_sink sink = capture_sink(&unopened);
  scan_unopened(missing.c_str(), ENOENT, &sink);
  EXPECT_EQ(calls_of(unopened), calls_of(by_path));
  ASSERT_EQ(unopened.findings.size(), size_t{1});
  EXPECT_EQ(unopened.findings[0].text,
            "Error opening input file \"" + missing + "\": No such file or directory\n");
}

}  // namespace
}  // namespace korrin::testing
