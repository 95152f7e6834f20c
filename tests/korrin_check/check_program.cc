/*
 * Runs programs as child processes for the tests and builds the folders and FLAC-in-Ogg files they
 * work on. Each runner forks, points the child's standard streams at pipes, a device or a
 * terminal, execs, gathers what the child writes and only then waits for its status. The parent
 * closes its copies of the child's ends, because a read ends only when no writer is left. The FLAC
 * builders start from one sound set of packets, and the damage table changes copies of these and
 * pairs each file with the finding codes it should draw.
 */
#include "korrin_check/check_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/output_run.h"

namespace korrin::testing {
namespace {

// Ends on end of file and on a read error alike, so a terminal's EIO also counts as the end and
// what was read before it is kept.
std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace

scratch_folder::scratch_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korrin-check-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the pattern has to be a modifiable
  // string; it becomes the path only once the folder exists.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

scratch_folder::~scratch_folder() {
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Creates missing parent folders and replaces a file that is already there, which lets a test
// rewrite its input. The name must be relative: joining an absolute path would drop the scratch
// folder.
std::string scratch_folder::write(const std::string& relative, const bytes& content) const {
  const std::filesystem::path full = std::filesystem::path(path) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::FILE* f = std::fopen(full.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + full.string());
  // An empty vector's data() may be null, so fwrite is skipped; the file still exists, with no
  // bytes.
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return full.string();
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input) {
  // A program that exits before reading all its input must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // test process. A wrong folder therefore shows up as status 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The originals must go once they are duplicated: a child still holding in_pipe[1] would be a
    // writer to its own standard input and never see its end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    exec_program(program, args);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Input is fed from its own thread because a pipe holds a limited amount. If the parent wrote it
  // all first, a child blocked on full output would stop reading, and both would wait forever.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing gives the child its end of input, at once when the input is empty.
    close(in_pipe[1]);
  });
  run_result result;
  // Both outputs are drained at the same time, so a child that fills one pipe is not stuck while
  // the parent reads the other. The threads write to different members of result and need no lock.
  std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
  result.out = read_all(out_pipe[0]);
  err_reader.join();
  writer.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is given as a shell gives it: SIGPIPE, number 13 on Linux, becomes 141.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Runs korrin-check with a standard output that fails, or closes after one line. The result's out
// is filled only for first_line_then_closed; the other targets leave it empty.
run_result run_check_with_output(const std::vector<std::string>& args, output_target target,
                                 const std::string& cwd) {
  int out_fd = -1;
  int reader = -1;  // the pipe's reading end, for first_line_then_closed
  if (target == output_target::full_device) {
    out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    int out_pipe[2];
    // Close-on-exec keeps the reading end out of the program. If it inherited one, the pipe would
    // still have a reader and writes would not fail. The copy dup2 makes on descriptor 1 does not
    // carry the flag.
    if (pipe2(out_pipe, O_CLOEXEC) == 0) {
      if (target == output_target::first_line_then_closed) {
        reader = out_pipe[0];
      } else {
        // Closed before the fork, so even the program's first write finds no reader.
        close(out_pipe[0]);
      }
      out_fd = out_pipe[1];
    }
  }
  int err_pipe[2];
  if (out_fd < 0 || pipe(err_pipe) != 0) throw std::runtime_error("no output for the program");
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    // An ignored signal stays ignored across exec, and run_program may already have ignored
    // SIGPIPE in this process, so the child sets the wanted disposition explicitly.
    std::signal(SIGPIPE, target == output_target::closed_pipe_signal ? SIG_DFL : SIG_IGN);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_fd, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    exec_program(KORRIN_CHECK_BINARY, args);
  }
  close(out_fd);
  close(err_pipe[1]);
  run_result result;
  if (reader >= 0) {
    // Reads byte by byte to stop right at the first newline, which is kept in out. A program that
    // ends without one ends the loop too.
    for (char c = 0; c != '\n' && read(reader, &c, 1) == 1;) result.out.push_back(c);
    // Must come before standard error is read to its end: with the reader open and idle, a long
    // report would block the program.
    close(reader);
  }
  result.err = read_all(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Only standard output is a terminal here; standard input is /dev/null and standard error a pipe,
// so the two outputs stay apart.
run_result run_check_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
  int controller = -1;
  int terminal = -1;
  open_raw_terminal(&controller, &terminal);
  int err_pipe[2];
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(terminal, 1);
    dup2(err_pipe[1], 2);
    for (int fd : {controller, terminal, err_pipe[0], err_pipe[1]}) close(fd);
    exec_program(KORRIN_CHECK_BINARY, args);
  }
  // While the parent held this end open, reading the controller would not end after the program
  // had gone.
  close(terminal);
  close(err_pipe[1]);
  run_result result;
  std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
  // The terminal's end shows as EIO once the program has gone.
  result.out = read_all(controller);
  err_reader.join();
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.out += read_all(controller);  // whatever came after the first end
  close(controller);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Lines come without their line ends. A file that cannot be opened gives an empty list, just as an
// empty file does.
std::vector<std::string> source_lines(const std::string& relative) {
  std::ifstream in(std::string(KORRIN_SOURCE_DIR) + "/" + relative);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Turns "korrin\-check" into "korrin-check". Escapes it does not know, and a lone backslash at the
// end, are copied unchanged.
std::string unroff(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\\-") == 0) {
      out += '-';
      ++i;
    } else if (s.compare(i, 2, "\\e") == 0) {
      out += '\\';
      ++i;
    } else if (s.compare(i, 2, "\\&") == 0) {
      ++i;
    } else if (s.compare(i, 4, "\\(aq") == 0) {
      out += '\'';
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A sound FLAC stream of 16 silent samples: the mapping packet alone on
// the first page, a VORBIS_COMMENT block, and one frame of a constant
// subframe whose two checksums were computed apart from korrin's code.
bytes flac_mapping_packet() {
  // flac_damages changes these packets by byte index, so inserting or removing a byte here shifts
  // what its cases hit.
  return {0x7f, 0x46, 0x4c, 0x41, 0x43, 0x01, 0x00, 0x00, 0x01, 0x66, 0x4c, 0x61, 0x43,
          0x00, 0x00, 0x00, 0x22, 0x00, 0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x01, 0xf4, 0x00, 0xf0, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}
bytes flac_comment_packet() {
  return {0x84, 0x00, 0x00, 0x0e, 0x06, 0x00, 0x00, 0x00, 0x6b,
          0x6f, 0x72, 0x72, 0x69, 0x6e, 0x00, 0x00, 0x00, 0x00};
}
bytes flac_frame_packet() {
  return {0xff, 0xf8, 0x60, 0x08, 0x00, 0x0f, 0x96, 0x00, 0x00, 0x00, 0xae, 0x85};
}

bytes clean_flac_file() {
  return build_pages({
      {.serial = 42, .flags = first_page_flag, .packets = {flac_mapping_packet()}},
      {.serial = 42, .sequence = 1, .packets = {flac_comment_packet()}},
      {.serial = 42,
       .sequence = 2,
       .granule = 16,
       .flags = last_page_flag,
       .packets = {flac_frame_packet()}},
  });
}

// Differs from clean_flac_file only in lacking the last-page flag on its final page.
bytes unended_flac_file() {
  return build_pages({
      {.serial = 42, .flags = first_page_flag, .packets = {flac_mapping_packet()}},
      {.serial = 42, .sequence = 1, .packets = {flac_comment_packet()}},
      {.serial = 42, .sequence = 2, .granule = 16, .packets = {flac_frame_packet()}},
  });
}

// Lays out the mapping page, one page for the remaining headers and one for all frames. With
// shared set, the first header joins the mapping packet on the first page.
bytes flac_file(const bytes& mapping, const std::vector<bytes>& headers,
                const std::vector<bytes>& frames, int64_t granule, bool shared) {
  std::vector<page_layout> pages;
  pages.push_back({.serial = 42, .flags = first_page_flag, .packets = {mapping}});
  size_t first_header = 0;
  if (shared && !headers.empty()) {
    pages.back().packets.push_back(headers[0]);
    first_header = 1;
  }
  // No header page is made when none remain. Sequence numbers come from pages.size() before the
  // page is added, so they stay unbroken: with one header the frames are on page 2, or on page 1
  // if it is shared.
  if (first_header < headers.size())
    pages.push_back(
        {.serial = 42,
         .sequence = static_cast<uint32_t>(pages.size()),
         .packets = {headers.begin() + static_cast<std::ptrdiff_t>(first_header), headers.end()}});
  pages.push_back({.serial = 42,
                   .sequence = static_cast<uint32_t>(pages.size()),
                   .granule = granule,
                   .flags = last_page_flag,
                   .packets = frames});
  return build_pages(pages);
}

std::vector<flac_damage> flac_damages() {
  const bytes mapping = flac_mapping_packet();
  const bytes comment = flac_comment_packet();
  const bytes frame = flac_frame_packet();
  // Takes the packet by value, so the sound original stays intact for the other rows.
  auto changed = [](bytes b, size_t at, unsigned char value) {
    b[at] = value;
    return b;
  };
  // A VORBIS_COMMENT block of vendor and comments as given.
  auto comment_block = [](const std::string& vendor, const std::vector<std::string>& comments) {
    bytes body;
    auto le32 = [&body](size_t v) {
      for (int i = 0; i < 4; ++i) body.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    le32(vendor.size());
    body.insert(body.end(), vendor.begin(), vendor.end());
    le32(comments.size());
    for (const std::string& c : comments) {
      le32(c.size());
      body.insert(body.end(), c.begin(), c.end());
    }
    // The length goes into a single byte, so the body must stay under 256 bytes. Vendor "k" with
    // the comment "TITLE" takes 4+1+4+4+5 = 18.
    bytes block = {0x84, 0, 0, static_cast<unsigned char>(body.size())};
    block.insert(block.end(), body.begin(), body.end());
    return block;
  };
  const bytes padding = {0x01, 0x00, 0x00, 0x04, 0, 0, 0, 0};
  // A PICTURE block of type 21, out of range: no MIME type, no description,
  // 1x1x24, no data.
  const bytes picture = {0x06, 0, 0, 32, 0, 0, 0, 21, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
                         0,    1, 0, 0,  0, 1, 0, 0,  0, 24, 0, 0, 0, 0, 0, 0, 0, 0};
  // Where a row adds a second header block, it also sets the count at mapping byte 8 to 2, so that
  // a wrong count does not add a finding. The type 3 picture expects no codes, which shows that
  // type 21 alone causes the finding in the row before it.
  return {
      {"mapping version 2.0",
       flac_file(changed(mapping, 5, 2), {comment}, {frame}, 16),
       {"flac.mapping.version"}},
      {"no fLaC",
       flac_file(changed(mapping, 9, 'x'), {comment}, {frame}, 16),
       {"flac.mapping.signature"}},
      {"minimum block size 8",
       flac_file(changed(mapping, 18, 8), {comment}, {frame}, 16),
       {"flac.streaminfo.invalid"}},
      {"mapping packet cut short",
       flac_file(bytes(mapping.begin(), mapping.begin() + 40), {comment}, {frame}, 16),
       {"flac.mapping.short"}},
      {"comment block on the first page",
       flac_file(mapping, {comment}, {frame}, 16, true),
       {"stream.multiple_packets", "flac.mapping.page"}},
      {"block length one too many",
       flac_file(mapping, {changed(comment, 3, 0x0f)}, {frame}, 16),
       {"flac.metadata.block"}},
      {"padding first",
       flac_file(changed(mapping, 8, 2), {padding, comment}, {frame}, 16),
       {"flac.metadata.comment_first"}},
      {"header count 2 of 1",
       flac_file(changed(mapping, 8, 2), {comment}, {frame}, 16),
       {"flac.metadata.count"}},
      {"vendor length past the block",
       flac_file(mapping, {changed(comment, 4, 0xff)}, {frame}, 16),
       {"flac.comment.layout"}},
      {"comment without =",
       flac_file(mapping, {comment_block("k", {"TITLE"})}, {frame}, 16),
       {"flac.comment.no_separator"}},
      {"field name with a tab",
       flac_file(mapping, {comment_block("k", {"TI\tTLE=x"})}, {frame}, 16),
       {"flac.comment.field_name"}},
      {"value not UTF-8",
       flac_file(mapping, {comment_block("k", {"TITLE=\xff"})}, {frame}, 16),
       {"flac.comment.utf8"}},
      {"vendor not UTF-8",
       flac_file(mapping, {comment_block("\xc3", {})}, {frame}, 16),
       {"flac.comment.utf8"}},
      {"picture type 21",
       flac_file(changed(mapping, 8, 2), {comment, picture}, {frame}, 16),
       {"flac.picture.block"}},
      {"picture type 3",
       flac_file(changed(mapping, 8, 2), {comment, changed(picture, 7, 3)}, {frame}, 16),
       {}},
      {"second frame without sync",
       flac_file(mapping, {comment}, {frame, changed(frame, 1, 0)}, 16),
       {"flac.frame.sync"}},
      {"reserved bit set",
       flac_file(mapping, {comment}, {changed(frame, 3, 0x09)}, 16),
       {"flac.frame.header"}},
      {"CRC-8 wrong",
       flac_file(mapping, {comment}, {changed(frame, 6, 0x97)}, 16),
       {"flac.frame.crc8"}},
      {"CRC-16 wrong",
       flac_file(mapping, {comment}, {changed(frame, 11, 0x86)}, 16),
       {"flac.frame.crc16"}},
      {"two channels in STREAMINFO",
       flac_file(changed(mapping, 29, 0x02), {comment}, {frame}, 16),
       {"flac.frame.streaminfo"}},
      {"the same frame twice",
       flac_file(mapping, {comment}, {frame, frame}, 16),
       {"flac.frame.number"}},
      {"granule 15",
       flac_file(mapping, {comment}, {frame}, 15),
       {"flac.granule.position", "flac.granule.total"}},
  };
}

// The page marker "OggS" does not occur in this text, so no page can be found in it.
bytes not_ogg_file() { return text("not an Ogg file at all\n"); }

}  // namespace korrin::testing
