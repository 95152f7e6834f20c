// Whole-program tests of the manual page: its options are the program's, its
// version is the program's, and its example reports are exactly what korrin
// prints for them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {
namespace {

const std::string data_folder = KORRIN_TEST_DATA;
const std::string man_page_path = data_folder + "/../../man/korrin.1";

std::vector<std::string> man_page_lines() {
  std::ifstream in(man_page_path);
  EXPECT_TRUE(in) << "cannot read " << man_page_path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// The text a reader sees for a line of literal roff text; only the escapes
// that literal output needs are known.
std::string unescape(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
    } else if (line.compare(i, 2, "\\-") == 0) {
      out += '-';
      i += 1;
    } else if (line.compare(i, 2, "\\e") == 0) {
      out += '\\';
      i += 1;
    } else if (line.compare(i, 2, "\\&") == 0) {
      i += 1;
    } else if (line.compare(i, 4, "\\(dq") == 0) {
      out += '"';
      i += 3;
    } else if (line.compare(i, 4, "\\(aq") == 0) {
      out += '\'';
      i += 3;
    } else {
      ADD_FAILURE() << "unexpected escape in: " << line;
      return out;
    }
  }
  return out;
}

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> result;
  for (std::string w; in >> w;) result.push_back(w);
  return result;
}

// The options that the OPTIONS section lists as ".TP" tags, as in "-q".
std::set<std::string> documented_options() {
  std::vector<std::string> lines = man_page_lines();
  std::set<std::string> options;
  bool in_options = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], ".SH")) in_options = lines[i] == ".SH OPTIONS";
    if (in_options && lines[i] == ".TP" && i + 1 < lines.size()) {
      std::vector<std::string> tag = words(lines[i + 1]);
      EXPECT_EQ(tag.size(), 2u) << lines[i + 1];
      if (tag.size() == 2 && tag[0] == ".B") options.insert(unescape(tag[1]));
    }
  }
  return options;
}

TEST(ManPage, DocumentsExactlyTheProgramsOptions) {
  EXPECT_EQ(documented_options(), (std::set<std::string>{"-h", "-q", "-v", "-V"}));
  run_result help = run_korrin({"-h"});
  for (const std::string& option : documented_options()) {
    EXPECT_NE(help.out.find("\t" + option + " "), std::string::npos) << option;
  }
}

TEST(ManPage, VersionIsTheProgramsVersion) {
  std::vector<std::string> th;
  for (const std::string& line : man_page_lines()) {
    if (!starts_with(line, ".TH ")) continue;
    // .TH KORRIN 1 date "brannock 0.1.6" "User Commands": the fourth field,
    // in quotes, names the package and its version.
    std::istringstream in(line.substr(4));
    for (std::string field; in >> std::ws && !in.eof();) {
      if (in.peek() == '"') {
        in.get();
        std::getline(in, field, '"');
      } else {
        in >> field;
      }
      th.push_back(field);
    }
  }
  ASSERT_GE(th.size(), 4u);
  EXPECT_EQ(th[0], "KORRIN");
  EXPECT_EQ(th[1], "1");
  run_result version = run_korrin({"-V"});
  EXPECT_EQ(version.out, "korrin from " + th[3] + "\n");
  EXPECT_EQ(version.status, 0);
}

// Every place the manual names a version line, it is the one -V prints.
TEST(ManPage, VersionLinesAreTheProgramsVersion) {
  const std::string version = run_korrin({"-V"}).out;
  ASSERT_FALSE(version.empty());
  const std::string shown = version.substr(0, version.size() - 1);  // without its line end
  int named = 0;
  for (const std::string& line : man_page_lines()) {
    const size_t at = line.find("korrin from ");
    if (at == std::string::npos || starts_with(line, ".TH ")) continue;
    SCOPED_TRACE(line);
    ++named;
    EXPECT_EQ(line.compare(at, shown.size(), shown), 0);
  }
  EXPECT_GE(named, 1);
}

TEST(ManPage, ExampleReportsAreWhatKorrinPrints) {
  std::vector<std::string> lines = man_page_lines();
  const std::string marker = ".\\\" Output of: korrin ";
  int examples = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!starts_with(lines[i], marker)) continue;
    SCOPED_TRACE(lines[i]);
    ++examples;
    std::vector<std::string> args = words(lines[i].substr(marker.size()));
    ASSERT_FALSE(args.empty());
    const std::string name = args.back();
    args.back() = data_folder + "/" + name;

    size_t at = i + 1;
    while (at < lines.size() && lines[at] != ".nf") ++at;
    std::string shown;
    for (++at; at < lines.size() && lines[at] != ".fi"; ++at) shown += unescape(lines[at]) + "\n";
    ASSERT_LT(at, lines.size()) << "no .fi after the example";

    std::string printed = run_korrin(args).out;
    for (size_t p; (p = printed.find(args.back())) != std::string::npos;) {
      printed.replace(p, args.back().size(), name);
    }
    EXPECT_EQ(shown, printed);
  }
  EXPECT_GE(examples, 2);
}

}  // namespace
}  // namespace korrin::testing
