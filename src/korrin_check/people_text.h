// Messages for the forms that people read (gcc, SARIF): for the findings
// whose text in korrin's report holds a figure that disagrees with the
// finding's own fields, a message made from the finding's values without
// it. Every other finding, and every finding in the forms read by scripts,
// keeps korrin's text.
#ifndef KORRIN_KORRIN_CHECK_PEOPLE_TEXT_H_
#define KORRIN_KORRIN_CHECK_PEOPLE_TEXT_H_

#include <cstdint>
#include <string>

#include "report/finding.h"

namespace korrin {

// Writes into *text the finding's message for people, in the shape of
// korrin's texts (its "WARNING: " or "ERROR: " lead-in and line end), and
// returns 1; returns 0 and leaves *text alone when the finding keeps
// korrin's text. A hole ("ogg.hole") reads "WARNING: Hole in data (822
// bytes). Corrupted Ogg.": the offset that korrin's text gives is counted
// in read chunks and may lie thousands of bytes from the exact one that the
// forms show beside the message.
int32_t people_text(const finding& found, std::string* text);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_PEOPLE_TEXT_H_
