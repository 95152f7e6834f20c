// The texts around the programs: the names their help and version texts use
// are explained where a newcomer looks, the manual pages name each other,
// and the package's texts name every program it holds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

// A text file of the source tree as one line of words: roff requests and
// escapes resolved as a reader sees them, Markdown's code marks dropped.
std::string flowing_text(const std::string& relative) {
  std::string text;
  for (std::string line : source_lines(relative)) {
    if (line.rfind(".\\\"", 0) == 0) continue;  // a roff comment
    if (!line.empty() && line[0] == '.') {
      const size_t space = line.find(' ');
      line = space == std::string::npos ? "" : line.substr(space + 1);
    }
    line = unroff(line);
    std::string plain;
    for (char c : line) {
      if (c != '`' && c != '"') plain += c;
    }
    text += plain + " ";
  }
  return text;
}

std::string program_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(Documents, NamesInTheHelpAndVersionTextsAreExplained) {
  const run_result help = run_program(KORRIN_SCRIPT_BINARY, {"-h"}, ".");
  const run_result version = run_program(KORRIN_SCRIPT_BINARY, {"-V"}, ".");
  std::smatch fork;
  std::smatch from;
  ASSERT_TRUE(
      std::regex_search(help.out, fork, std::regex("fork of (\\w+) from the (\\w+) package")))
      << help.out;
  ASSERT_TRUE(std::regex_search(version.out, from, std::regex("^korrin from (\\w+) ")))
      << version.out;
  const std::vector<std::string> names = {fork[1], fork[2], from[1]};
  for (const char* document : {"README.md", "man/korrin.1", "man/korrin-check.1"}) {
    const std::string text = flowing_text(document);
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(document) + ": " + name);
      // Said what it is, not only named.
      EXPECT_NE(text.find(name + " is "), std::string::npos);
    }
  }
}

TEST(Documents, ManualPagesNameEachOther) {
  const struct {
    const char* page;
    const char* names;
  } cases[] = {{"man/korrin.1", "korrin\\-check (1)"}, {"man/korrin.1", "korrin\\-fix (1)"},
               {"man/korrin-check.1", "korrin (1)"},   {"man/korrin-check.1", "korrin\\-fix (1)"},
               {"man/korrin-fix.1", "korrin (1)"},     {"man/korrin-fix.1", "korrin\\-check (1)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const std::vector<std::string> lines = source_lines(c.page);
    std::string see_also;
    bool in_see_also = false;
    for (const std::string& line : lines) {
      if (line.rfind(".SH", 0) == 0) in_see_also = line == ".SH SEE ALSO";
      if (in_see_also) see_also += line + "\n";
    }
    EXPECT_NE(see_also.find(std::string(".BR ") + c.names), std::string::npos) << see_also;
  }
}

TEST(Documents, PackageTextsNameEveryProgram) {
  std::string description;
  for (const std::string& line : source_lines("CMakeLists.txt")) {
    if (line.rfind("set(CPACK_PACKAGE_DESCRIPTION ", 0) == 0 || !description.empty()) {
      description += line + "\n";
      if (line.find("\")") != std::string::npos) break;
    }
  }
  std::string static_files;
  for (const std::string& line : source_lines("packaging/copyright")) {
    if (line.rfind("Files: usr/bin/", 0) == 0) static_files = line + " ";
  }
  std::string latest_change;
  for (const std::string& line : source_lines("packaging/changelog")) {
    if (line.rfind(" -- ", 0) == 0) break;
    latest_change += line + "\n";
  }
  const std::string readme = flowing_text("README.md");
  const size_t install = readme.find("## Install, package and remove");
  ASSERT_NE(install, std::string::npos);
  const std::string install_part =
      readme.substr(install, readme.find("## ", install + 3) - install);
  for (const std::string& program : {program_name(KORRIN_BINARY), program_name(KORRIN_CHECK_BINARY),
                                     program_name(KORRIN_FIX_BINARY)}) {
    SCOPED_TRACE(program);
    const std::regex word("(^|[^-\\w])" + program + "([^-\\w]|$)");
    EXPECT_TRUE(std::regex_search(description, word)) << description;
    EXPECT_NE(static_files.find("usr/bin/" + program + " "), std::string::npos) << static_files;
    EXPECT_TRUE(std::regex_search(latest_change, word)) << latest_change;
    EXPECT_TRUE(std::regex_search(install_part, word)) << install_part;
  }
  // korrin-check links the digest library: the README says the package needs it.
  EXPECT_NE(install_part.find("libnettle"), std::string::npos) << install_part;
}

}  // namespace
}  // namespace korrin::testing
