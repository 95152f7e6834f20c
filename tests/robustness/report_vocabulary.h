// The vocabulary of korrin's report: every message format of src/, keyed by
// its finding code, and one pattern for every line that a message can print,
// made from the message's printf-style format.
// Damaged input may change which lines come out, never what a line can say.
// Patterns are matched by a small matcher of their own, not std::regex,
// whose recursion runs out of stack on the long lines a picture comment
// prints.
#ifndef KORRIN_TESTS_ROBUSTNESS_REPORT_VOCABULARY_H_
#define KORRIN_TESTS_ROBUSTNESS_REPORT_VOCABULARY_H_

#include <string>
#include <string_view>
#include <vector>

namespace korrin::testing {

// One message: its finding code and its format as written at its call site.
struct message_format {
  const char* code;
  const char* format;
};

// The message table, one entry per code.
const message_format* message_formats_begin();
const message_format* message_formats_end();

// The format of the message with this code, or null.
const char* format_of_code(std::string_view code);

// Whether a finding's text (line ends included) is one its code's format can
// produce.
bool finding_text_matches_code(std::string_view code, std::string_view text);

// Whether text is one that the printf-style format can produce, for the
// conversions korrin's messages use: %d %ld %lld %u %x %s %.*s %f %g, with
// flags, width and precision, and %%.
bool matches_format(std::string_view text, std::string_view format);

// Whether the line (without its line end) can be printed by a message.
bool in_report_vocabulary(const std::string& line);

// The lines of a report that are not in the vocabulary, leaving out those in
// also_known (the inner lines of a user comment that holds line ends). The
// report must start with the "Processing file" line for name and an empty
// line, and end with a line end.
std::vector<std::string> foreign_lines(const std::string& report, const std::string& name,
                                       const std::vector<std::string>& also_known = {});

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_ROBUSTNESS_REPORT_VOCABULARY_H_
