/*
 * Trims a message by moving the ends of its span, so nothing is copied and the result points into
 * the caller's bytes.
 */
#include "korrin_check/message_parts.h"

namespace korrin {

text_span bare_message(text_span text) {
  while (text.size > 0 && (text.at[0] == '\t' || text.at[0] == ' ')) {
    ++text.at;
    --text.size;
  }
  for (std::string_view lead : {std::string_view("WARNING: "), std::string_view("ERROR: ")}) {
    if (view_of(text).substr(0, lead.size()) == lead) {
      text.at += lead.size();
      text.size -= static_cast<int64_t>(lead.size());
      // At most one lead-in is taken off.
      break;
    }
  }
  if (text.size > 0 && text.at[text.size - 1] == '\n') --text.size;
  return text;
}

}  // namespace korrin
