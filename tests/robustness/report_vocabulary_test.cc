// What the terminal escaping relies on: every message format is printable
// ASCII, tab and line feed, so escaping a whole formatted message changes
// only the bytes that came from a file or a file name.
#include "robustness/report_vocabulary.h"

#include <gtest/gtest.h>

#include <string>

namespace korrin::testing {
namespace {

TEST(ReportVocabulary, EveryMessageFormatIsPrintableAsciiTabAndLineFeed) {
  const std::vector<std::string_view> formats = report_message_formats();
  EXPECT_GT(formats.size(), 40u);
  const std::vector<std::string_view> own_lines = {"Processing file \"%s\"...\n\n",
                                                   "\tChannel Mapping family: %d Map:",
                                                   "%s%d%s",
                                                   " [",
                                                   ", ",
                                                   "]\n",
                                                   " (hard-CBR)",
                                                   " (normal for live streams)"};
  for (const std::vector<std::string_view>* list : {&formats, &own_lines}) {
    for (std::string_view format : *list) {
      SCOPED_TRACE(std::string(format));
      for (unsigned char c : format) {
        EXPECT_TRUE(c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7E)) << int{c};
      }
    }
  }
}

}  // namespace
}  // namespace korrin::testing
