// --files-from: the names of a run's inputs read from a list, one a line or
// NUL-separated, as the list is read, so that a list of millions of names
// is never held whole in memory.
#ifndef KORRIN_KORRIN_CHECK_FILES_FROM_H_
#define KORRIN_KORRIN_CHECK_FILES_FROM_H_

#include <cstdint>
#include <string>

namespace korrin {

// A name longer than this, which no system call takes (PATH_MAX is 4096),
// is handed on cut to this many bytes, so that its scan reports it
// unreadable ("File name too long") without the list's bytes being held.
inline constexpr size_t longest_listed_name = 64 * 1024;

// How reading a list ended.
struct file_list_end {
  int64_t names = 0;  // the names handed on
  // 0: the list was read to its end. Else the errno of the read that failed
  // (EIO when the system gave none).
  int32_t read_error = 0;
  // With names ending in a line end: the number (from 1) of the first line
  // holding a NUL byte, where reading stopped, since no file name holds
  // one (a list from find -print0 needs -0); 0 when none did.
  int64_t nul_line = 0;
};

// Reads the list on descriptor fd to its end, and hands each name to add in
// order as soon as its separator (or the end of the list) is read: with
// null_separated each name ends in a NUL byte, else in a line end ("\n";
// a CR before it is a byte of the name). Names are taken as they are, any
// byte but NUL; an empty name (a blank line, two NULs in a row) names
// nothing and is skipped; the last name needs no separator. A name "-" is
// the file of that name in the current folder, handed on as "./-", since
// "-" alone would mean standard input. Reads at most 64 KiB at a time, and
// each read is handed on as far as it goes, so that a slow writer's names
// are scanned as they come. fd is not closed.
file_list_end read_file_list(int fd, int32_t null_separated,
                             void (*add)(void* context, std::string&& name), void* context);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_FILES_FROM_H_
