/*
 * Reads a baseline into counts keyed by digest, code and offset, writes a new one through a
 * temporary file, and decides finding by finding whether the baseline still covers it. Reading
 * runs from read_baseline through read_baseline_text and read_line to line_reader. baseline_take
 * builds its keys with key_of, as read_line does, so the two sides meet on one key format. A file
 * being written goes through open, then appends, then finish or discard; the first errno stays in
 * the value until finish reports it.
 */
#include "korrin_check/baseline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "korrin_check/codes.h"
#include "korrin_check/json.h"
#include "korrin_check/options.h"

namespace korrin {
namespace {

// A negative offset becomes null, so -1 and -7 give one key. The 24 spare bytes cover the two
// blanks and the longest number, 19 digits; for offset 46689 the key ends in " ogg.hole 46689".
std::string key_of(std::string_view digest, std::string_view code, int64_t offset) {
  std::string key;
  key.reserve(digest.size() + code.size() + 24);
  key.append(digest).append(" ").append(code).append(" ");
  key += offset < 0 ? std::string("null") : std::to_string(offset);
  return key;
}

// A cursor over one line of the file. Only what the writer makes need be
// read (an object of strings, whole numbers and null), but any JSON string
// is taken, escapes and all, so that a file edited by hand still reads.
struct line_reader {
  std::string_view rest;

  void skip_space() {
    while (!rest.empty() &&
           (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n')) {
      rest.remove_prefix(1);
    }
  }
  bool take(char c) {
    skip_space();
    if (rest.empty() || rest[0] != c) return false;
    rest.remove_prefix(1);
    return true;
  }
  bool at(char c) {
    skip_space();
    return !rest.empty() && rest[0] == c;
  }
  // A string's bytes, escapes decoded (\u as UTF-8; a lone surrogate as
  // the three bytes it would encode, which matches no code).
  bool string(std::string* out) {
    // out is appended to and not cleared, and a string that turns out bad leaves its first part
    // there, so read_line passes an empty one for each name and value.
    if (!take('"')) return false;
    while (!rest.empty()) {
      const char c = rest[0];
      rest.remove_prefix(1);
      if (c == '"') return true;
      // JSON bars raw control bytes from strings. The cast keeps bytes from 0x80 up, negative
      // where char is signed, from failing this test.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (rest.empty()) return false;
      const char e = rest[0];
      rest.remove_prefix(1);
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          if (rest.size() < 4) return false;
          uint32_t unit = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = rest[static_cast<size_t>(i)];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<uint32_t>(digit);
          }
          rest.remove_prefix(4);
          if (unit < 0x80) {
            out->push_back(static_cast<char>(unit));
          } else if (unit < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (unit >> 6)));
            out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
          } else {
            out->push_back(static_cast<char>(0xE0 | (unit >> 12)));
            out->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // A whole number from 0 to 2^63 - 1, in the plain decimal form JSON
  // allows (no sign, no leading zero, no fraction or exponent).
  bool whole_number(int64_t* value) {
    skip_space();
    if (rest.empty() || rest[0] < '0' || rest[0] > '9') return false;
    if (rest[0] == '0' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9') return false;
    uint64_t v = 0;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(rest[0] - '0');
      // Tested before multiplying, so v cannot pass INT64_MAX. With v at 922337203685477580 a
      // digit of 7 gives exactly INT64_MAX and is taken; for 8 the quotient is one lower and the
      // number is refused.
      if (v > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) return false;
      v = v * 10 + digit;
      rest.remove_prefix(1);
    }
    if (!rest.empty() && (rest[0] == '.' || rest[0] == 'e' || rest[0] == 'E')) return false;
    *value = static_cast<int64_t>(v);
    return true;
  }
  bool null() {
    skip_space();
    // Four letters are matched and no more; in nullx the x is left over, and read_line fails on it
    // when it looks for a comma or a brace.
    if (rest.substr(0, 4) != "null") return false;
    rest.remove_prefix(4);
    return true;
  }
};

int32_t is_digest(const std::string& s) {
  if (s.size() != 64) return 0;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return 1;
}

int32_t known_code(const std::string& name) {
  for (const code_info* c : all_codes) {
    if (name == c->name) return 1;
  }
  return 0;
}

// The key of one line, or the message of what is wrong with it.
std::string read_line(std::string_view line, std::string* key) {
  line_reader r{line};
  const char* not_object =
      "not a baseline line (a JSON object with \"sha256\", \"code\" and \"offset\")";
  if (!r.take('{')) return not_object;
  std::string digest, code;
  int64_t offset = -1;
  int32_t has_digest = 0, has_code = 0, has_offset = 0, has_path = 0;
  // An empty object skips the loop and is reported below as lacking 'sha256'. A comma just before
  // the closing brace fails instead, since the loop then wants another name.
  if (!r.at('}')) {
    do {
      std::string name;
      if (!r.string(&name) || !r.take(':')) return not_object;
      if (name == "sha256" && !has_digest) {
        if (!r.string(&digest) || !is_digest(digest)) {
          return "'sha256' must be 64 lower-case hex digits";
        }
        has_digest = 1;
      } else if (name == "code" && !has_code) {
        if (!r.string(&code)) return "'code' must be a string";
        if (!known_code(code)) return "unknown code '" + code + "'; see --list-codes";
        has_code = 1;
      } else if (name == "offset" && !has_offset) {
        // For null, offset keeps its initial -1, which key_of turns back into null. A written -1
        // is refused, as whole_number takes no sign.
        if (!r.null() && !r.whole_number(&offset)) {
          return "'offset' must be a whole number or null";
        }
        has_offset = 1;
      } else if (name == "path" && !has_path) {
        std::string path;
        if (!r.string(&path)) return "'path' must be a string";
        // A first occurrence was taken by the branches above, so a known name that gets here is a
        // repeat.
        has_path = 1;
      } else if (name == "sha256" || name == "code" || name == "offset" || name == "path") {
        return "'" + name + "' given twice";
      } else {
        return "unknown key '" + name + "' (known: sha256, code, offset, path)";
      }
    } while (r.take(','));
  }
  if (!r.take('}')) return not_object;
  r.skip_space();
  if (!r.rest.empty()) return not_object;
  if (!has_digest) return "no 'sha256'";
  if (!has_code) return "no 'code'";
  if (!has_offset) return "no 'offset'";
  *key = key_of(digest, code, offset);
  return {};
}

}  // namespace

int32_t read_baseline_text(std::string_view text, const std::string& name, baseline_set* set,
                           std::FILE* err) {
  int64_t number = 0;
  while (!text.empty()) {
    ++number;
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // An empty line is skipped after it was counted, so the number in a message is the line's
    // place in the file.
    if (line.empty()) continue;
    std::string key;
    const std::string problem = read_line(line, &key);
    if (!problem.empty()) {
      std::fprintf(err, "%s: %s:%lld: %s\n", check_program_name, name.c_str(),
                   static_cast<long long>(number), problem.c_str());
      return -1;
    }
    // A new key starts at 0, so n equal lines give a count of n. When a later line is bad, the
    // counts made before it stay in set although -1 is returned.
    ++set->counts[key];
  }
  return 0;
}

int32_t read_baseline(const std::string& path, baseline_set* set, std::FILE* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int32_t error = fd < 0 ? errno : 0;
  std::string text;
  if (fd >= 0) {
    char block[65536];
    for (;;) {
      const ssize_t got = read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      // The text gathered before a failed read is dropped: the test of error below returns before
      // parsing, so part of a baseline is not taken for the whole.
      if (got < 0) error = errno;
      if (got <= 0) break;
      text.append(block, static_cast<size_t>(got));
    }
    close(fd);
  }
  if (error != 0) {
    std::fprintf(err, "%s: cannot read the baseline %s: %s\n", check_program_name, path.c_str(),
                 std::strerror(error));
    return -1;
  }
  return read_baseline_text(text, path, set, err);
}

// After a successful finish, fd is -1 and temporary is empty, so nothing is closed or removed
// here.
baseline_file::~baseline_file() { discard_baseline_file(this); }

void discard_baseline_file(baseline_file* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  if (!file->temporary.empty()) unlink(file->temporary.c_str());
  file->temporary.clear();
}

int32_t open_baseline_file(baseline_file* file, const std::string& path, std::FILE* err) {
  file->path = path;
  // mkostemp overwrites the six X in place, hence a string of its own. Being beside path, the file
  // is on the same file system, which rename needs.
  std::string name = path + ".tmp-XXXXXX";
  file->fd = mkostemp(name.data(), O_CLOEXEC);
  if (file->fd < 0) {
    std::fprintf(err, "%s: cannot write the baseline %s: %s\n", check_program_name, path.c_str(),
                 std::strerror(errno));
    return -1;
  }
  file->temporary = name;
  // mkostemp makes the file for its owner alone; a baseline is shared as any
  // other file the user writes is, by the umask.
  const mode_t mask = umask(0);
  // A umask can be read only by setting one, so the call above put 0 in place and this one
  // restores the old value. With a mask of 022 the file gets 0666 & ~022 = 0644.
  umask(mask);
  (void)fchmod(file->fd, 0666 & ~mask);
  return 0;
}

void append_baseline_file(baseline_file* file, std::string_view lines) {
  // Once a write has failed, later calls do nothing, and finish_baseline_file reports that first
  // error.
  while (!lines.empty() && file->error == 0) {
    const ssize_t wrote = write(file->fd, lines.data(), lines.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, and trying again could loop for ever, so it counts as EIO.
    if (wrote <= 0) {
      file->error = wrote < 0 ? errno : EIO;
      return;
    }
    lines.remove_prefix(static_cast<size_t>(wrote));
  }
}

// Needs a file that open_baseline_file has opened. The data is synced before the rename, so that
// path does not come to name contents that have not reached the disk. Each step keeps an earlier
// error, and an error bars the rename.
int32_t finish_baseline_file(baseline_file* file, std::FILE* err) {
  if (file->error == 0 && fsync(file->fd) != 0) file->error = errno;
  if (close(file->fd) != 0 && file->error == 0) file->error = errno;
  file->fd = -1;
  if (file->error == 0 && rename(file->temporary.c_str(), file->path.c_str()) != 0) {
    file->error = errno;
  }
  if (file->error != 0) {
    std::fprintf(err, "%s: writing the baseline %s failed: %s\n", check_program_name,
                 file->path.c_str(), std::strerror(file->error));
    return -1;  // the destructor removes the temporary file
  }
  // The temporary name no longer exists after the rename; left here, it would make the destructor
  // unlink whatever had taken that name since.
  file->temporary.clear();
  return 0;
}

int32_t baseline_take(baseline_input* input, const char* code, int64_t offset, const char* path,
                      std::string* lines) {
  if (input->digest.empty()) return 0;
  // The line is made before the baseline is consulted, so a finding that is held, and left out of
  // the report, still goes into the new file.
  if (input->writing) {
    lines->append("{\"sha256\":\"").append(input->digest).append("\",\"code\":");
    append_json_string(lines, code);
    lines->append(",\"offset\":");
    if (offset < 0) {
      lines->append("null");
    } else {
      append_json_integer(lines, offset);
    }
    lines->append(",\"path\":");
    append_json_string(lines, path);
    lines->append("}\n");
  }
  if (input->set == nullptr) return 0;
  const std::string key = key_of(input->digest, code, offset);
  const auto held = input->set->counts.find(key);
  if (held == input->set->counts.end()) return 0;
  // used starts at 0 for this input. With a held count of 2, the first two equal findings return 1
  // and the third returns 0, and so is reported.
  int64_t& used = input->used[key];
  if (used >= held->second) return 0;
  ++used;
  return 1;
}

}  // namespace korrin
