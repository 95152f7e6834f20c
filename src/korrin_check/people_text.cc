/*
 * Rebuilds a hole finding's message from the finding's own values and declines every other
 * finding, so the caller keeps the text it has.
 */
#include "korrin_check/people_text.h"

#include <cstdio>
#include <new>
#include <string_view>

#include "report/codes.h"

namespace korrin {
namespace {

// The integer value called name, or fallback.
int64_t integer_of(const finding& found, std::string_view name, int64_t fallback) {
  for (int32_t i = 0; i < found.value_count; ++i) {
    const report_value& value = found.values[i];
    if (value.kind == value_integer && name == value.name) return value.integer;
  }
  return fallback;
}

}  // namespace

int32_t people_text(const finding& found, std::string* text) {
  // Codes are compared by address, so found.code must point at the table's own entry, not at a
  // copy.
  if (found.code != &code_entry(report_code::ogg_hole)) return 0;
  char line[96];
  const int written =
      std::snprintf(line, sizeof line, "WARNING: Hole in data (%lld bytes). Corrupted Ogg.\n",
                    static_cast<long long>(integer_of(found, "bytes", found.length)));
  if (written <= 0 || static_cast<size_t>(written) >= sizeof line) return 0;
  try {
    // An assign that throws leaves *text as it was, which a return of 0 promises.
    text->assign(line, static_cast<size_t>(written));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

}  // namespace korrin
