// korrin's writes to standard output: the report, escaped for a terminal,
// and the check that all of it was written. A report that was lost, to a
// full disk say, must not end in a status that says all went well.
#ifndef KORRIN_CLI_STANDARD_OUTPUT_H_
#define KORRIN_CLI_STANDARD_OUTPUT_H_

#include <cstdarg>
#include <cstdint>

namespace korrin {

// Set once, before any file is read, when standard output is a terminal:
// the report is then written through write_terminal_text, so that texts
// from a file or a file name cannot drive the terminal.
extern int32_t escape_controls;

// Writes the formatted text to standard output, escaped while
// escape_controls is set, and checks the stream.
void write_report_text(const char* format, va_list args);
void print_report_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Remembers the error of the first write to standard output that failed;
// call after every write korrin makes to it. The error then stays.
void check_standard_output();

// Flushes standard output and checks it. When no write to it failed,
// returns status. Otherwise writes "Error writing output: %s\n" with the
// system's text for the first failure to standard error and returns 1.
int32_t finish_standard_output(int32_t status);

}  // namespace korrin

#endif  // KORRIN_CLI_STANDARD_OUTPUT_H_
