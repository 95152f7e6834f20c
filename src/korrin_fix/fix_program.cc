/*
 * Checks an Ogg file, works out its repair, and either shows the plan or writes the result and
 * checks that again. The command line is first read into settings, which are then run. A run scans
 * the input for findings, streams the repaired bytes through a chunk writer into a pipe (dry run)
 * or a temporary file beside the destination, and scans those bytes in turn to learn what remains.
 * The plan's lines come out along the way, with the remaining findings, losses and verdict last.
 * The chunk size and the test hook are globals, so concurrent runs would share them.
 */
#include "korrin_fix/fix_program.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fix/repair.h"
#include "korrin_check/extended.h"
#include "korrin_check/json.h"
#include "korrin_version.h"
#include "report/sink.h"
#include "scan/scan_file.h"

namespace korrin {

int32_t (*fix_after_chunk)(int64_t written) = nullptr;
// Must stay above zero: write_chunked fills a chunk up to this size, and with 0 its loop would
// never take a byte. It also sizes the dry run's pipe and the block used to copy a clean file.
size_t fix_chunk_size = size_t{1} << 20;

namespace {

constexpr char usage_line[] = "Usage: korrin-fix [OPTIONS] FILE\n";

constexpr char help_text[] =
    "Repairs the container of an Ogg file without changing an audio packet.\n"
    "Without -o or --in-place it only shows what it would do.\n"
    "\n"
    "  -o OUT                 write the repaired file to OUT\n"
    "      --force            let -o replace a file that exists\n"
    "      --in-place         replace FILE by its repair, keeping FILE.orig\n"
    "      --backup=SUFFIX    the backup's suffix (default .orig)\n"
    "      --no-backup        keep no backup with --in-place\n"
    "      --trust-payload    recompute a wrong checksum on a page whose\n"
    "                         structure is sound\n"
    "  -f, --format=FORM      the plan as text (default) or jsonl\n"
    "  -q, --quiet            no plan, only errors\n"
    "  -h, --help             this help\n"
    "  -V, --version          the version\n"
    "\n"
    "Exit status: 0 nothing to fix or all repaired, 1 repaired but findings\n"
    "remain, 2 nothing repairable, 3 input unreadable or output unwritable,\n"
    "4 bad usage.\n";

// Returns the status so that a caller can report and leave in a single return statement.
int32_t bad_usage(std::FILE* err, const std::string& what) {
  std::fprintf(err, "%s: %s\n%s", fix_program_name, what.c_str(), usage_line);
  return fix_exit_bad_usage;
}

// A finding of korrin-check's scan that a file still draws.
struct remaining_finding {
  // Owns its strings, since these findings are printed long after the scan that produced them has
  // ended. A negative offset means that the finding has no place in the file.
  std::string code;
  int64_t offset = -1;
  std::string message;
};

struct check_outcome {
  std::vector<remaining_finding> findings;  // warnings and errors
  int32_t no_ogg = 0;
  int32_t unreadable = 0;
};

// Reduces a finding's text to its message: leading blanks, the severity word and everything from
// the first newline on are dropped, so "  WARNING: bad page\nmore" becomes "bad page". Text of
// blanks alone becomes empty, as erase then gets npos as its count.
std::string first_line(const text_span& text) {
  std::string line(reinterpret_cast<const char*>(text.at), static_cast<size_t>(text.size));
  line.erase(0, line.find_first_not_of(" \t"));
  for (const char* lead : {"WARNING: ", "ERROR: "}) {
    if (line.rfind(lead, 0) == 0) line.erase(0, std::strlen(lead));
  }
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.erase(end);
  return line;
}

// Called by the sink for each finding; context must point to a check_outcome. The two flags are
// set before the severity test, so these codes count even when they are milder than a warning and
// are not kept in the list.
void collect_finding(report_sink* sink, const finding& found) {
  auto* outcome = static_cast<check_outcome*>(sink->context);
  const std::string code = found.code->name;
  if (code == "file.no_ogg") outcome->no_ogg = 1;
  if (code == "file.read" || code == "file.open" || code == "file.out_of_memory") {
    outcome->unreadable = 1;
  }
  if (found.code->severity < severity_warning) return;
  outcome->findings.push_back({code, found.offset, first_line(found.text)});
}

// korrin-check's findings of the input open on fd (read from where it
// stands): its scan and its extended checks, as korrin-check's data forms
// report them.
check_outcome check_descriptor(int fd, const char* name) {
  check_outcome outcome;
  report_sink collector;
  collector.on_finding = collect_finding;
  collector.context = &outcome;
  collector.text_severity = severity_warning;
  extended_stage stage;
  int32_t out_of_memory = 0;
  // The findings pass through the extended stage before they reach the collector. The stage, the
  // collector and the flag are handed over by address, so they have to outlive the scan below.
  report_sink staged = extended_sink(&stage, &collector, extended_options{}, &out_of_memory);
  comment_keeping keeping;
  keeping.record_digests = 0;
  staged.keeping = &keeping;
  // A regular file is read ahead on the processors there are to spare.
  scan_descriptor(fd, name, &staged, scan_options_for_one_file());
  // Running out of memory in the extended checks leaves the findings incomplete, so it counts as
  // unreadable rather than letting a short list pass for a clean file.
  if (out_of_memory) outcome.unreadable = 1;
  return outcome;
}

// The plan's writer, in either form.
struct plan_printer {
  std::FILE* out = nullptr;
  int32_t jsonl = 0;
  int32_t quiet = 0;
  // The one place where quiet is honoured, so the printers below can build their lines without
  // asking. The text must bring its own newline.
  void line(const std::string& text) {
    if (!quiet) std::fputs(text.c_str(), out);
  }
};

std::string json_string(const std::string& text) {
  std::string out;
  append_json_string(&out, text.c_str());
  return out;
}

// Prints one change of the plan as it is reported. context must be the plan_printer itself;
// run_fix, whose callbacks get a pair of pointers, unpacks it first.
void print_change(void* context, const repair_change& change) {
  auto* plan = static_cast<plan_printer*>(context);
  if (plan->jsonl) {
    std::string line = "{\"code\":" + json_string(change.code) + ",\"offset\":";
    append_json_integer(&line, change.offset);
    line += ",\"length\":";
    append_json_integer(&line, change.length);
    line += ",\"action\":" + json_string(change.action) + "}\n";
    plan->line(line);
  } else {
    plan->line(std::string(change.code) + " at " + with_separators(change.offset) + " (" +
               with_separators(change.length) + " bytes): " + change.action + "\n");
  }
}

void print_remaining(plan_printer* plan, const remaining_finding& found) {
  if (plan->jsonl) {
    std::string line = "{\"remains\":" + json_string(found.code) + ",\"offset\":";
    // A finding without an offset keeps its key with null, so every such object has the same keys;
    // the text form leaves the place out instead.
    if (found.offset < 0) {
      line += "null";
    } else {
      append_json_integer(&line, found.offset);
    }
    line += ",\"message\":" + json_string(found.message) + "}\n";
    plan->line(line);
  } else {
    std::string at = found.offset < 0 ? "" : " at " + with_separators(found.offset);
    plan->line("remains: " + found.code + at + ": " + found.message + "\n");
  }
}

// Prints audio that the repair could not keep. A negative sample count means the duration is
// unknown, and a stream number of 0 or less that no stream is named; both become null in jsonl and
// are left out of the text.
void print_loss(plan_printer* plan, const repair_loss& loss) {
  std::string duration;
  if (loss.samples >= 0) {
    // 48 samples make a millisecond, a rate of 48 kHz: 96000 samples give 2000 ms. The division
    // rounds down, so fewer than 48 samples show as 0 ms.
    duration = " (" + with_separators(loss.samples / 48) + " ms of audio)";
  }
  if (plan->jsonl) {
    std::string line = "{\"lost\":" + json_string(loss.what) + ",\"stream\":";
    if (loss.stream > 0) {
      append_json_integer(&line, loss.stream);
    } else {
      line += "null";
    }
    line += ",\"offset\":";
    append_json_integer(&line, loss.offset);
    line += ",\"length\":";
    append_json_integer(&line, loss.length);
    line += ",\"samples\":";
    if (loss.samples >= 0) {
      append_json_integer(&line, loss.samples);
    } else {
      line += "null";
    }
    line += "}\n";
    plan->line(line);
  } else {
    const std::string stream = loss.stream > 0 ? " in stream " + std::to_string(loss.stream) : "";
    plan->line("lost" + stream + " at " + with_separators(loss.offset) + ": " + loss.what +
               duration + "\n");
  }
}

// The exit status and both counts appear only in the jsonl form; the text form has just the
// verdict's words.
void print_verdict(plan_printer* plan, const char* verdict, int32_t status, int64_t changes,
                   size_t remaining) {
  if (plan->jsonl) {
    std::string line = "{\"verdict\":" + json_string(verdict) + ",\"exit\":";
    append_json_integer(&line, status);
    line += ",\"changes\":";
    append_json_integer(&line, changes);
    line += ",\"remaining\":";
    append_json_integer(&line, static_cast<int64_t>(remaining));
    line += "}\n";
    plan->line(line);
  } else {
    plan->line(std::string("verdict: ") + verdict + "\n");
  }
}

// Pairs the streams of input and output by position and numbers them from 1. The loop runs to the
// longer list, so a stream present on one side only is still shown, with the other digest null or
// "unknown".
void print_streams(plan_printer* plan, const std::vector<stream_digest>& in,
                   const std::vector<stream_digest>& out) {
  for (size_t i = 0; i < in.size() || i < out.size(); ++i) {
    const std::string a = i < in.size() ? in[i].audio_sha256 : "";
    const std::string b = i < out.size() ? out[i].audio_sha256 : "";
    // When i is past the input's list, the loop condition guarantees that it is within the
    // output's, so out[i] is valid here.
    const std::string codec = i < in.size() ? in[i].codec : out[i].codec;
    const int64_t packets = i < out.size() ? out[i].packets : 0;
    if (plan->jsonl) {
      std::string line = "{\"stream\":";
      append_json_integer(&line, static_cast<int64_t>(i + 1));
      line += ",\"codec\":" + json_string(codec) + ",\"audio_packets\":";
      append_json_integer(&line, packets);
      line += ",\"input_audio_sha256\":" + (a.empty() ? std::string("null") : json_string(a));
      line += ",\"output_audio_sha256\":" + (b.empty() ? std::string("null") : json_string(b));
      line += "}\n";
      plan->line(line);
    } else {
      std::string text = "stream " + std::to_string(i + 1) + " (" + codec + ", " +
                         with_separators(packets) + " audio packets): ";
      // Two missing digests are both empty and would compare equal, so a match is claimed only
      // when a digest is there.
      if (!a.empty() && a == b) {
        text += "audio sha256 " + a + " in both";
      } else {
        text += "audio sha256 " + (a.empty() ? std::string("unknown") : a) + " in the input, " +
                (b.empty() ? std::string("unknown") : b) + " in the output";
      }
      plan->line(text + "\n");
    }
  }
}

// The repaired bytes, gathered into chunks and written to a descriptor.
struct chunk_writer {
  int fd = -1;
  std::vector<unsigned char> chunk;
  int64_t written = 0;
  // The first failure's errno value, and it sticks: once it is set, flush writes nothing more and
  // write_chunked takes no more data.
  int32_t error = 0;
  plan_printer* plan = nullptr;
  // Writes out the whole chunk, carrying on after short writes and interrupted calls. With an
  // empty chunk nothing is written, but the test hook still runs.
  int32_t flush() {
    size_t done = 0;
    while (done < chunk.size() && error == 0) {
      const ssize_t n = ::write(fd, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that returns 0 sets no errno and would repeat forever, so it is turned into EIO.
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    written += static_cast<int64_t>(done);
    // Emptied after a failure too; clear keeps the capacity, so the next chunk reuses the memory.
    // written counts only the bytes the descriptor took.
    chunk.clear();
    if (error == 0 && fix_after_chunk != nullptr) {
      const int32_t hook = fix_after_chunk(written);
      // _exit runs no destructors and flushes no stdio buffers, so a temporary file stays behind
      // just as it would after a crash.
      if (hook < 0) _exit(99);
      if (hook > 0) error = hook;
    }
    return error;
  }
};

// Gathers pieces of any size into full chunks; context must be a chunk_writer. With 1048000 bytes
// held and a chunk of 1048576, a piece of 1000 bytes gives 576 to fill the chunk, which is
// flushed, and the other 424 start the next. The last partial chunk stays in memory until the
// caller flushes it.
int32_t write_chunked(void* context, const unsigned char* data, size_t size) {
  auto* w = static_cast<chunk_writer*>(context);
  while (size > 0 && w->error == 0) {
    const size_t room = fix_chunk_size - w->chunk.size();
    const size_t n = size < room ? size : room;
    w->chunk.insert(w->chunk.end(), data, data + n);
    data += n;
    size -= n;
    if (w->chunk.size() == fix_chunk_size) w->flush();
  }
  return w->error;
}

// The folder in a form open accepts: "x/y/a.opus" gives "x/y", "a.opus" gives "." and "/a.opus"
// gives "/", where a plain cut at the slash would leave an empty string.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Syncs the folder's own entries, since syncing a file does not ensure that its new name reaches
// the disk. EINVAL is let pass, as some file systems cannot sync a directory. The error is taken
// before close, which may change errno.
int32_t sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int32_t error = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
  close(fd);
  return error;
}

// The temporary file beside destination; its name in *name.
int open_temporary(const std::string& destination, std::string* name) {
  *name = folder_of(destination) + "/." + base_of(destination) + ".korrin-fix-XXXXXX";
  // mkostemp replaces the six X in the string itself, so *name then holds the real name. The file
  // is open for reading as well as writing, which the scan of the finished output relies on, and
  // only its owner may access it until run_fix sets the final mode. Being in the destination's
  // folder keeps it on the same file system, which link and rename need.
  return mkostemp(name->data(), O_CLOEXEC);
}

}  // namespace

int32_t parse_fix_options(int argc, char** argv, fix_settings* settings, std::FILE* err) {
  // Values from 1000 up cannot collide with the characters that stand for the short options.
  enum { opt_force = 1000, opt_in_place, opt_backup, opt_no_backup, opt_trust };
  static const option long_options[] = {
      {"force", no_argument, nullptr, opt_force},
      {"in-place", no_argument, nullptr, opt_in_place},
      {"backup", required_argument, nullptr, opt_backup},
      {"no-backup", no_argument, nullptr, opt_no_backup},
      {"trust-payload", no_argument, nullptr, opt_trust},
      {"format", required_argument, nullptr, 'f'},
      {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  // getopt keeps its position in globals; this reset lets the function be called more than once in
  // a process. opterr at 0 silences getopt's own messages, so that bad_usage reports to err
  // instead.
  optind = 1;
  opterr = 0;
  // Needed because backup_suffix has a default: its value alone cannot tell whether the option was
  // given.
  int32_t backup_given = 0;
  // The leading colon makes getopt_long return ':' for a missing value instead of '?', so the two
  // errors get different messages.
  for (int c; (c = getopt_long(argc, argv, ":o:f:qhV", long_options, nullptr)) != -1;) {
    switch (c) {
      case 'o':
        if (optarg[0] == '\0') return bad_usage(err, "option '-o' needs a file name");
        settings->output = optarg;
        break;
      case 'f':
        if (std::strcmp(optarg, "text") == 0) {
          settings->jsonl = 0;
        } else if (std::strcmp(optarg, "jsonl") == 0) {
          settings->jsonl = 1;
        } else {
          return bad_usage(err, std::string("unknown form '") + optarg + "' (text or jsonl)");
        }
        break;
      case 'q':
        settings->quiet = 1;
        break;
      case 'h':
        settings->help = 1;
        break;
      case 'V':
        settings->version = 1;
        break;
      case opt_force:
        settings->force = 1;
        break;
      case opt_in_place:
        settings->in_place = 1;
        break;
      case opt_backup:
        // The suffix is appended to the input's path, so a slash would move the backup to another
        // folder, and an empty suffix would give it the name of the file itself.
        if (optarg[0] == '\0' || std::strchr(optarg, '/') != nullptr) {
          return bad_usage(err, "option '--backup' needs a suffix without '/'");
        }
        settings->backup_suffix = optarg;
        backup_given = 1;
        break;
      case opt_no_backup:
        settings->no_backup = 1;
        break;
      case opt_trust:
        settings->trust_payload = 1;
        break;
      case ':':
        return bad_usage(err, std::string("option '") + argv[optind - 1] + "' needs a value");
      default:
        return bad_usage(err, std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // Help and version need no file, so the checks on the file and on combinations of options are
  // skipped. A bad option met in the loop has already been refused by then.
  if (settings->help || settings->version) return 0;
  if (optind >= argc) return bad_usage(err, "no file named");
  if (optind + 1 < argc) return bad_usage(err, "one file at a time");
  // getopt_long has moved the options ahead of the other arguments, so the file may stand before
  // or after them on the command line.
  settings->input = argv[optind];
  if (settings->in_place && !settings->output.empty()) {
    return bad_usage(err, "'-o' and '--in-place' exclude each other");
  }
  if (!settings->in_place && (backup_given || settings->no_backup)) {
    return bad_usage(err, "'--backup' and '--no-backup' go with '--in-place'");
  }
  if (backup_given && settings->no_backup) {
    return bad_usage(err, "'--backup' and '--no-backup' exclude each other");
  }
  if (settings->force && settings->output.empty()) {
    return bad_usage(err, "'--force' goes with '-o'");
  }
  return 0;
}

int32_t run_fix(const fix_settings& settings, std::FILE* out, std::FILE* err) {
  if (settings.help) {
    std::fputs(usage_line, out);
    std::fputs(help_text, out);
    return 0;
  }
  if (settings.version) {
    std::fprintf(out, "%s from brannock %s\n", fix_program_name, KORRIN_VERSION);
    return 0;
  }
  const char* name = settings.input.c_str();
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the test for a
  // regular file below then turns it away.
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(err, "%s: cannot open %s: %s\n", fix_program_name, name, std::strerror(errno));
    return fix_exit_unusable;
  }
  struct stat input_stat;
  if (fstat(fd, &input_stat) != 0 || !S_ISREG(input_stat.st_mode)) {
    std::fprintf(err, "%s: %s is not a regular file\n", fix_program_name, name);
    close(fd);
    return fix_exit_unusable;
  }
  // The destination: OUT must not exist (unless --force) and must not be
  // the input, told by device and inode so that no other name for it slips
  // through.
  // In place, the file replaced is the one a symbolic link leads to, so
  // that the link stays a link and the backup sits beside the file.
  std::string in_place_path = settings.input;
  if (settings.in_place) {
    // realpath allocates the result when given nullptr, hence the free. If it fails, the name as
    // given is used.
    char* real = realpath(name, nullptr);
    if (real != nullptr) {
      in_place_path = real;
      std::free(real);
    }
  }
  const std::string destination = settings.in_place ? in_place_path : settings.output;
  if (!settings.output.empty()) {
    struct stat out_stat;
    // stat follows links, so a symbolic link to the input is recognised as well as a hard link. If
    // stat fails the run goes on, and a path that cannot be written fails when the temporary file
    // is made or put in place.
    if (stat(settings.output.c_str(), &out_stat) == 0) {
      if (out_stat.st_dev == input_stat.st_dev && out_stat.st_ino == input_stat.st_ino) {
        std::fprintf(err, "%s: %s is the input; use --in-place to replace it\n", fix_program_name,
                     settings.output.c_str());
        close(fd);
        return fix_exit_unusable;
      }
      if (!settings.force) {
        std::fprintf(err, "%s: %s exists; give --force to replace it\n", fix_program_name,
                     settings.output.c_str());
        close(fd);
        return fix_exit_unusable;
      }
    }
  }
  const std::string backup = in_place_path + settings.backup_suffix;
  if (settings.in_place && !settings.no_backup) {
    struct stat backup_stat;
    // lstat rather than stat, so that a dangling symbolic link under the backup's name also counts
    // as existing. The check comes before the scan, so a long run is not spent on a refusal.
    if (lstat(backup.c_str(), &backup_stat) == 0) {
      std::fprintf(err, "%s: the backup %s exists; move it away or give --no-backup\n",
                   fix_program_name, backup.c_str());
      close(fd);
      return fix_exit_unusable;
    }
  }
  plan_printer plan{out, settings.jsonl, settings.quiet};
  const check_outcome before = check_descriptor(fd, name);
  if (before.unreadable) {
    std::fprintf(err, "%s: cannot read %s\n", fix_program_name, name);
    close(fd);
    return fix_exit_unusable;
  }
  if (before.no_ogg) {
    std::fprintf(err, "%s: %s: no Ogg page, nothing repairable\n", fix_program_name, name);
    close(fd);
    return fix_exit_no_ogg;
  }
  const int32_t writing = settings.in_place || !settings.output.empty();
  const int32_t clean = before.findings.empty();
  // A clean file ends here for a dry run and for --in-place, leaving the file untouched and no
  // backup made. With -o the run goes on, since the caller expects OUT to exist.
  if (clean && (settings.in_place || !writing)) {
    if (settings.jsonl) {
      print_verdict(&plan, "nothing to fix", 0, 0, 0);
    } else {
      plan.line("nothing to fix\n");
    }
    close(fd);
    return fix_exit_clean;
  }
  repair_options options;
  options.trust_payload = settings.trust_payload;
  repair_outcome outcome;
  std::vector<remaining_finding> remaining;
  std::vector<stream_digest> output_streams;
  if (!writing) {
    // A dry run: the repaired bytes go through a pipe to korrin-check's
    // scan, which tells what would remain; nothing is written.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      std::fprintf(err, "%s: %s\n", fix_program_name, std::strerror(errno));
      close(fd);
      return fix_exit_unusable;
    }
    // A pipe of a chunk's size wakes the scan once a chunk, not every 64 KiB.
    (void)fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(fix_chunk_size));
    // Only a run that writes prints the streams' digests, so the dry run does not ask for them.
    options.digest = 0;
    check_outcome after;
    // The reader has to run in its own thread while the repair writes: a pipe holds a limited
    // amount, and a writer with nobody reading would block for good.
    std::thread scanner([&] {
      after = check_descriptor(pipe_fds[0], name);
      // Whatever the scan left unread is drained, so the writer never blocks.
      char sink[65536];
      while (read(pipe_fds[0], sink, sizeof sink) > 0) {
      }
      close(pipe_fds[0]);
    });
    chunk_writer w;
    w.fd = pipe_fds[1];
    repair_output output{write_chunked, print_change, &plan};
    output.context = nullptr;
    struct both {
      chunk_writer* w;
      plan_printer* p;
    } context{&w, &plan};
    output.write = [](void* c, const unsigned char* d, size_t n) {
      return write_chunked(static_cast<both*>(c)->w, d, n);
    };
    output.change = [](void* c, const repair_change& change) {
      print_change(static_cast<both*>(c)->p, change);
    };
    // repair_output has a single context for both callbacks, so this pair carries the writer and
    // the plan, and each callback picks its own.
    output.context = &context;
    const auto saved_hook = fix_after_chunk;
    // The hook is meant for the repaired file, not for this pipe. It is put back only after the
    // last flush, which would call it too.
    fix_after_chunk = nullptr;
    const int32_t result = repair_file(fd, options, output, &outcome);
    if (w.error == 0) w.flush();
    fix_after_chunk = saved_hook;
    if (outcome.write_error == EPIPE) outcome.write_error = 0;
    // Closing the write end gives the scanner its end of file. It must come before join, or the
    // scanner would wait for more data and join would never return.
    close(pipe_fds[1]);
    scanner.join();
    if (result != 0 && outcome.write_error == 0) {
      std::fprintf(err, "%s: %s: %s\n", fix_program_name, name,
                   outcome.too_many_streams ? "too many streams to repair"
                                            : std::strerror(outcome.read_error));
      close(fd);
      return fix_exit_unusable;
    }
    remaining = after.findings;
  } else {
    std::string temporary;
    const int out_fd = open_temporary(destination, &temporary);
    if (out_fd < 0) {
      std::fprintf(err, "%s: cannot write %s: %s\n", fix_program_name, destination.c_str(),
                   std::strerror(errno));
      close(fd);
      return fix_exit_unusable;
    }
    // The way out while the temporary file exists: it reports, closes both descriptors and removes
    // the file. The error comes by value, so the calls in here cannot change it before it is
    // printed.
    auto fail = [&](const char* what, int32_t error) {
      std::fprintf(err, "%s: %s %s: %s\n", fix_program_name, what, destination.c_str(),
                   std::strerror(error));
      close(out_fd);
      unlink(temporary.c_str());
      close(fd);
      return fix_exit_unusable;
    };
    chunk_writer w;
    w.fd = out_fd;
    struct both {
      chunk_writer* w;
      plan_printer* p;
    } context{&w, &plan};
    repair_output output;
    output.write = [](void* c, const unsigned char* d, size_t n) {
      return write_chunked(static_cast<both*>(c)->w, d, n);
    };
    output.change = [](void* c, const repair_change& change) {
      print_change(static_cast<both*>(c)->p, change);
    };
    output.context = &context;
    if (clean) {
      // A file korrin-check finds nothing wrong in is copied as it is.
      output.change = nullptr;
      std::vector<unsigned char> block(fix_chunk_size);
      // The scan has moved the descriptor's position, so the copy reads at offsets of its own with
      // pread.
      for (off_t at = 0;;) {
        const ssize_t n = pread(fd, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read the input for", errno);
        if (n == 0) break;
        // The error stays in the writer and is reported after the loop, where failures of the
        // repair's writes are handled too.
        if (write_chunked(&w, block.data(), static_cast<size_t>(n)) != 0) break;
        at += n;
      }
      repair_outcome copied;
      outcome = copied;
    } else {
      const int32_t result = repair_file(fd, options, output, &outcome);
      // Covers only failures that are not the writer's, with a message that names the input. A
      // failed write goes on to the check of w.error, which names the destination.
      if (result != 0 && outcome.write_error == 0 && w.error == 0) {
        close(out_fd);
        unlink(temporary.c_str());
        close(fd);
        std::fprintf(err, "%s: %s: %s\n", fix_program_name, name,
                     outcome.too_many_streams ? "too many streams to repair"
                                              : std::strerror(outcome.read_error));
        return fix_exit_unusable;
      }
    }
    // Writes what is left under a full chunk: of 2.5 MiB in chunks of 1 MiB, two went out in
    // write_chunked and the last half goes here.
    if (w.error == 0) w.flush();
    if (w.error != 0) return fail("cannot write", w.error);
    if (settings.in_place) {
      // The repaired file takes the input's mode and, where the process
      // may give it, its owner.
      if (fchmod(out_fd, input_stat.st_mode & 07777) != 0) return fail("cannot write", errno);
      if (fchown(out_fd, input_stat.st_uid, input_stat.st_gid) != 0) {
        struct stat now;
        // An unprivileged process may be refused even where nothing needs changing, so the refusal
        // matters only if the file's owner or group really differs from the input's.
        if (fstat(out_fd, &now) != 0 || now.st_uid != input_stat.st_uid ||
            now.st_gid != input_stat.st_gid) {
          return fail("cannot give the owner of the input to", errno);
        }
      }
    } else {
      // The mask can be read only by setting it, so it is put back at once. The new file then gets
      // the mode an ordinary creation would give: with a mask of 022, 0666 becomes 0644.
      const mode_t mask = umask(0);
      umask(mask);
      (void)fchmod(out_fd, 0666 & ~mask);
    }
    // Synced before it gets its final name, so that a crash after the rename cannot leave that
    // name on data that never reached the disk.
    if (fsync(out_fd) != 0) return fail("cannot write", errno);
    if (settings.in_place) {
      // The backup is a second hard link to the input's data, not a copy. The rename below then
      // moves only the original name to the new file, so that name leads to a complete file
      // throughout. link also refuses a backup name that has appeared since the check.
      if (!settings.no_backup && link(in_place_path.c_str(), backup.c_str()) != 0) {
        return fail("cannot keep the backup of", errno);
      }
      if (rename(temporary.c_str(), destination.c_str()) != 0) return fail("cannot replace", errno);
    } else if (settings.force) {
      if (rename(temporary.c_str(), destination.c_str()) != 0) return fail("cannot write", errno);
    } else {
      // link refuses a name that exists, so a file made since the check is
      // never replaced.
      if (link(temporary.c_str(), destination.c_str()) != 0) return fail("cannot write", errno);
      // The destination is now a second name for the same file, so only the temporary name goes.
      unlink(temporary.c_str());
    }
    (void)sync_folder(folder_of(destination));
    // The proof: the output as written, scanned again.
    if (lseek(out_fd, 0, SEEK_SET) != 0) return fail("cannot read back", errno);
    // The scan and the digests of the output, side by side.
    std::thread digests([&] {
      if (!clean) (void)digest_file(out_fd, &output_streams);
    });
    const check_outcome after = check_descriptor(out_fd, destination.c_str());
    // output_streams is filled by the thread, so it may be read, and out_fd closed, only after the
    // join.
    digests.join();
    remaining = after.findings;
    close(out_fd);
    if (clean) {
      plan.line(settings.jsonl ? "" : "nothing to fix; the file is copied as it is\n");
      if (settings.jsonl) print_verdict(&plan, "nothing to fix", 0, 0, 0);
      close(fd);
      return fix_exit_clean;
    }
  }
  close(fd);
  // In jsonl the verdict's count of 0 changes says the same.
  if (outcome.changes == 0 && !settings.jsonl) plan.line("no repair applies\n");
  for (const remaining_finding& found : remaining) print_remaining(&plan, found);
  for (const repair_loss& loss : outcome.losses) print_loss(&plan, loss);
  if (writing) print_streams(&plan, outcome.input_streams, output_streams);
  // Lost packets give status 1 even when no finding remains: a file that scans clean but lacks
  // audio is not reported as fully repaired.
  const int32_t status =
      remaining.empty() && outcome.losses.empty() ? fix_exit_clean : fix_exit_remains;
  const char* verdict = "";
  if (!writing) {
    // Remaining findings take precedence over losses in the wording; the losses have still been
    // printed on lines of their own.
    verdict = !remaining.empty()        ? "findings would remain"
              : !outcome.losses.empty() ? "every finding would be repaired, but packets were lost"
                                        : "every finding would be repaired";
  } else {
    verdict = !remaining.empty()        ? "repaired, findings remain"
              : !outcome.losses.empty() ? "every finding repaired, but packets were lost"
                                        : "every finding repaired";
  }
  print_verdict(&plan, verdict, status, outcome.changes, remaining.size());
  return status;
}

}  // namespace korrin
