// korrin-fix: the options, the plan, the write of the repaired file (a
// temporary file in the destination's folder, synced and renamed) and the
// proof, as a function the tests call as the program does.
#ifndef KORRIN_KORRIN_FIX_FIX_PROGRAM_H_
#define KORRIN_KORRIN_FIX_FIX_PROGRAM_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korrin {

inline constexpr char fix_program_name[] = "korrin-fix";

// Exit statuses.
inline constexpr int32_t fix_exit_clean = 0;     // nothing to fix, or all repaired
inline constexpr int32_t fix_exit_remains = 1;   // repaired, but findings remain
inline constexpr int32_t fix_exit_no_ogg = 2;    // nothing repairable
inline constexpr int32_t fix_exit_unusable = 3;  // input unreadable or output unwritable
inline constexpr int32_t fix_exit_bad_usage = 4;

struct fix_settings {
  std::string input;
  std::string output;  // -o; empty: none
  int32_t force = 0;
  int32_t in_place = 0;
  std::string backup_suffix = ".orig";
  int32_t no_backup = 0;
  int32_t jsonl = 0;
  int32_t quiet = 0;
  int32_t trust_payload = 0;
  int32_t help = 0;
  int32_t version = 0;
};

// Reads the command line into settings. Returns 0, or fix_exit_bad_usage
// with a message written to err.
int32_t parse_fix_options(int argc, char** argv, fix_settings* settings, std::FILE* err);

// For tests: called after each chunk of the repaired file is written with
// the bytes written so far; a nonzero errno value makes the write fail
// there as a full disk would (ENOSPC), and -1 ends the process at once
// without cleaning up, as a crash would.
extern int32_t (*fix_after_chunk)(int64_t written);

// The chunk the repaired file is written in: 1 MiB; tests make it small.
extern size_t fix_chunk_size;

// Runs korrin-fix with settings: the plan (or nothing, with quiet) to out,
// errors to err. Returns the exit status.
int32_t run_fix(const fix_settings& settings, std::FILE* out, std::FILE* err);

}  // namespace korrin

#endif  // KORRIN_KORRIN_FIX_FIX_PROGRAM_H_
