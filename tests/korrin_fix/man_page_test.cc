// korrin-fix's manual page: its options are exactly those of the program's
// help, each code it names is a code korrin-check lists, and its version is
// the program's.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/code_pages.h"

namespace korrin::testing {
namespace {

// Both sources are reduced to sets of option names and compared for equality, so an option missing
// from either side fails.
TEST(FixManPage, OptionsCodesAndVersionAreTheProgramsOwn) {
  const std::vector<std::string> lines = source_lines("man/korrin-fix.1");
  ASSERT_FALSE(lines.empty());
  std::set<std::string> documented;
  std::set<std::string> codes;
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".SH ", 0) == 0) section = lines[i].substr(4);
    const std::string text = unroff(lines[i]);
    // In man markup the line after .TP is the tag, here the one that holds the option names.
    if (section == "OPTIONS" && lines[i] == ".TP" && i + 1 < lines.size()) {
      const std::string tag = unroff(lines[i + 1]);
      static const std::regex option("-[A-Za-z]\\b|--[a-z-]+");
      for (std::sregex_iterator m(tag.begin(), tag.end(), option), end; m != end; ++m) {
        documented.insert(m->str());
      }
    }
    // The last character must be a letter, so the full stop after a code that ends a sentence is
    // not taken as part of it.
    static const std::regex code("\\b(ogg|stream|opus)\\.[a-z_.]+[a-z]");
    for (std::sregex_iterator m(text.begin(), text.end(), code), end; m != end; ++m) {
      codes.insert(m->str());
    }
  }
  const run_result help = run_program(KORRIN_FIX_BINARY, {"--help"}, "");
  std::set<std::string> offered;
  static const std::regex option("(^|[ ,])(-[A-Za-z]|--[a-z-]+)");
  std::istringstream in(help.out);
  for (std::string line; std::getline(in, line);) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] != '-') continue;
    // Two spaces end the option column; options mentioned in the description after them are not
    // counted. Without such a gap the whole line is the tag.
    const size_t gap = line.find("  ", first);
    const std::string tag = line.substr(first, gap == std::string::npos ? gap : gap - first);
    for (std::sregex_iterator m(tag.begin(), tag.end(), option), end; m != end; ++m) {
      // Group 2 is the option without the space or comma matched before it.
      offered.insert((*m)[2].str());
    }
  }
  EXPECT_EQ(documented, offered);
  // Guards the loop below against passing on too few codes.
  EXPECT_GT(codes.size(), 8u);
  for (const std::string& code : codes) EXPECT_NE(find_code(code), nullptr) << code;
  const run_result version = run_program(KORRIN_FIX_BINARY, {"-V"}, "");
  const std::string th = lines[2].rfind(".TH", 0) == 0 ? lines[2] : lines[3];
  const std::string number = version.out.substr(version.out.rfind(' ') + 1);
  // The number still ends in the newline of the output, which is cut off here. The closing quote
  // keeps 1.2 from matching 1.20.
  EXPECT_NE(th.find("brannock " + number.substr(0, number.size() - 1) + "\""), std::string::npos)
      << th;
}

}  // namespace
}  // namespace korrin::testing
