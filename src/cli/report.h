// The three message channels every part of korrin prints through, the two
// verbosity switches that gate them, and the per-file flaw flag.
#ifndef KORRIN_CLI_REPORT_H_
#define KORRIN_CLI_REPORT_H_

namespace korrin {

// Set from the command line once, before any file is read.
extern int info_enabled;
extern int warnings_enabled;
// The current file drew at least one warning or error (shown or not). Reset
// before each file.
extern int file_flawed;

// Each writes the formatted message to standard output as it stands: the
// message carries its own "WARNING: " or "ERROR: " lead-in and line end.
// report_info prints while info_enabled is set and never marks the file.
void report_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Marks the file as flawed, then prints while warnings_enabled is set.
void report_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Marks the file as flawed and always prints.
void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korrin

#endif  // KORRIN_CLI_REPORT_H_
