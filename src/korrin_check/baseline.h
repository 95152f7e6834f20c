// korrin-check's baselines: the warnings and errors a run found, kept in a
// file so that a later run leaves them out and reports only what is new.
// Media files cannot carry a comment that suppresses a finding, so each is
// known by what no rename changes: the SHA-256 of the input's bytes, the
// code and the offset. A file whose bytes change gets its findings back.
//
// The file is JSON Lines, one finding a line, in the order of the run:
//   {"sha256":"<64 hex digits>","code":"ogg.hole","offset":46689,"path":"a.opus"}
// offset is null for a finding without one; path is the input's as the run
// named it, for people reading the file, and is not part of the key. A
// finding found n times in the same bytes is n lines.
#ifndef KORRIN_KORRIN_CHECK_BASELINE_H_
#define KORRIN_KORRIN_CHECK_BASELINE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korrin {

// The findings of a baseline file, by key, with how often each was found.
struct baseline_set {
  std::unordered_map<std::string, int64_t> counts;
};

// Reads the baseline file at path into set. Returns 0, or -1 after one line
// on err naming the file and the line (or why it could not be read).
int32_t read_baseline(const std::string& path, baseline_set* set, std::FILE* err);

// The same for the file's text; name is what messages call it.
int32_t read_baseline_text(std::string_view text, const std::string& name, baseline_set* set,
                           std::FILE* err);

// A baseline file being written: to a temporary file beside path, which
// finish syncs and renames to path, so that a reader sees the old file or
// the whole new one. A file never finished is removed with the value.
struct baseline_file {
  baseline_file() = default;
  baseline_file(const baseline_file&) = delete;
  baseline_file& operator=(const baseline_file&) = delete;
  ~baseline_file();
  std::string path;
  std::string temporary;
  int fd = -1;
  int32_t error = 0;  // the reason (errno) the first write failed, or 0
};

// Creates the temporary file for path. Returns 0, or -1 after one line on
// err that says why it could not be created.
int32_t open_baseline_file(baseline_file* file, const std::string& path, std::FILE* err);

// Appends lines (whole lines, as baseline_take makes them).
void append_baseline_file(baseline_file* file, std::string_view lines);

// Closes and removes the temporary file, leaving path as it was: for a run
// stopped before its end, whose baseline would lack the inputs it never
// took.
void discard_baseline_file(baseline_file* file);

// Syncs, closes and renames the file into place. Returns 0, or -1 after one
// line on err that says what failed (the temporary file is removed).
int32_t finish_baseline_file(baseline_file* file, std::FILE* err);

// One input's side of the baseline: its digest (empty when it has none: an
// input that is not a regular file, or one that could not be read whole)
// and the findings of the baseline it has used up so far.
struct baseline_input {
  const baseline_set* set = nullptr;  // --baseline, or null
  int32_t writing = 0;                // --write-baseline: lines are made
  std::string digest;
  std::unordered_map<std::string, int64_t> used;
};

// For one warning or error of the input: with writing, appends its line to
// lines; returns 1 when the baseline holds it (one more time than this
// input has used it so far), so that it is left out, else 0. A finding of an
// input without a digest is never held nor written.
int32_t baseline_take(baseline_input* input, const char* code, int64_t offset, const char* path,
                      std::string* lines);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_BASELINE_H_
