#include "cli/report.h"

#include <cstdarg>

#include "cli/standard_output.h"

namespace korrin {

int info_enabled = 1;
int warnings_enabled = 1;
int file_flawed = 0;

void report_info(const char* format, ...) {
  if (!info_enabled) return;
  va_list args;
  va_start(args, format);
  write_report_text(format, args);
  va_end(args);
}

void report_warning(const char* format, ...) {
  file_flawed = 1;
  if (!warnings_enabled) return;
  va_list args;
  va_start(args, format);
  write_report_text(format, args);
  va_end(args);
}

void report_error(const char* format, ...) {
  file_flawed = 1;
  va_list args;
  va_start(args, format);
  write_report_text(format, args);
  va_end(args);
}

}  // namespace korrin
