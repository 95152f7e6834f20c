// The manual page of korrin-check against the program: its options, its
// version, its code list (exactly --list-codes) and its jq example, run.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/form.h"
#include "korrin_version.h"

namespace korrin::testing {
namespace {

// Only the failure message in man_lines uses this full path; the read itself goes through
// source_lines with the path relative to the source tree.
const std::string man_page_path = std::string(KORRIN_SOURCE_DIR) + "/man/korrin-check.1";

// Reads the page for the tests below. EXPECT is used because gtest's ASSERT macros need a function
// returning void, so an unreadable page is reported here and the calling test still goes on with
// no lines.
std::vector<std::string> man_lines() {
  std::vector<std::string> lines = source_lines("man/korrin-check.1");
  EXPECT_FALSE(lines.empty()) << "cannot read " << man_page_path;
  return lines;
}

// Rebuilds the program's JSON Lines from the page and compares them as one string, so the order of
// codes, the order of keys and every character count. The page puts the repair before the meaning,
// the program after it, hence the reordering while from_page is built.
TEST(CheckManPage, CodesAreExactlyTheProgramsList) {
  const std::vector<std::string> lines = man_lines();
  std::string from_page;
  bool in_codes = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The two markers are roff comments, unseen by a reader of the page. They keep .TP entries
    // elsewhere, such as those of the options, out of the list.
    if (lines[i] == ".\\\" codes begin") in_codes = true;
    if (lines[i] == ".\\\" codes end") in_codes = false;
    if (in_codes && lines[i] == ".TP" && i + 2 < lines.size()) {
      // ".B CODE" then "SEVERITY, ORIGIN, korrin-fix REPAIR: MEANING"
      const std::string code = unroff(lines[i + 1].substr(3));
      const std::string rest = unroff(lines[i + 2]);
      // For "error, ogg, korrin-fix none: Text", comma is 5, second 10, repair 23 and colon 27,
      // which cuts out "error", "ogg", "none" and "Text". The colon is sought only after second,
      // and the first one found ends the repair, so a meaning may hold ": " itself.
      const size_t comma = rest.find(", ");
      const size_t second = rest.find(", korrin-fix ", comma + 2);
      const size_t colon = rest.find(": ", second);
      // Stops before the cuts below: offsets worked out from npos would wrap round and give
      // meaningless pieces or make substr throw.
      ASSERT_NE(second, std::string::npos) << rest;
      const size_t repair = second + std::string(", korrin-fix ").size();
      from_page += "{\"code\":\"" + code + "\",\"severity\":\"" + rest.substr(0, comma) +
                   "\",\"origin\":\"" + rest.substr(comma + 2, second - comma - 2) +
                   "\",\"meaning\":\"" + rest.substr(colon + 2) + "\",\"repair\":\"" +
                   rest.substr(repair, colon - repair) + "\"";
      // An extended code: ".br" then "Rule (REFERENCE): RULE".
      if (i + 4 < lines.size() && lines[i + 3] == ".br") {
        // "Rule (" is 6 characters and "): " is 3: in "Rule (REF 2): Text" close is 11, so the
        // reference is the 5 characters from 6 and the rule starts at 14.
        const std::string rule = unroff(lines[i + 4]);
        const size_t close = rule.find("): ");
        EXPECT_EQ(rule.rfind("Rule (", 0), 0u) << rule;
        from_page += ",\"reference\":\"" + rule.substr(6, close - 6) + "\",\"rule\":\"" +
                     rule.substr(close + 3) + "\"";
      }
      from_page += "}\n";
    }
  }
  const run_result listed = run_check({"--list-codes", "-f", "jsonl"}, "");
  EXPECT_EQ(from_page, listed.out) << "run scripts/man_codes.sh to refresh the page";
}

// A new option has to be added to the page, to the set below and to the help text before this
// passes.
TEST(CheckManPage, OptionsAndVersionAreTheProgramsOwn) {
  const std::vector<std::string> lines = man_lines();
  const run_result help = run_check({"--help"}, "");
  std::set<std::string> documented;
  bool in_options = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each section heading sets the flag afresh, so it holds from .SH OPTIONS up to the next .SH.
    if (lines[i].rfind(".SH", 0) == 0) in_options = lines[i] == ".SH OPTIONS";
    if (in_options && lines[i] == ".TP" && i + 1 < lines.size()) {
      // The words of the tag line are the macro, then the option. Only the first spelling after
      // the macro is kept, so the set below lists one spelling for each entry.
      std::istringstream tag(unroff(lines[i + 1]));
      std::string macro, option;
      tag >> macro >> option;
      documented.insert(option);
    }
  }
  const std::set<std::string> options = {"-f",
                                         "-j",
                                         "-r",
                                         "--ext",
                                         "-i",
                                         "-e",
                                         "-S",
                                         "--full-comments",
                                         "--files-from",
                                         "-0",
                                         "-l",
                                         "--summary",
                                         "--list-codes",
                                         "--explain",
                                         "-h",
                                         "-V",
                                         "--fail-on",
                                         "--config",
                                         "--no-config",
                                         "--write-baseline",
                                         "--baseline",
                                         "--pages",
                                         "--audio-digest",
                                         "--decode",
                                         "--clip-limit",
                                         "--silence-limit"};
  // Equality works both ways: an option missing from the page fails, and so does an entry the set
  // does not know.
  EXPECT_EQ(documented, options);
  for (const std::string& option : options) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const run_result version = run_check({"--version"}, "");
  ASSERT_FALSE(lines.empty());
  // The title line is found by its position, so the page must keep it fourth; a line put above it
  // breaks this check.
  const std::string th = lines[3];
  // The quotes belong to the text sought, so the version must end where the argument does and a
  // longer one does not match.
  EXPECT_NE(th.find("\"brannock " KORRIN_VERSION "\""), std::string::npos) << th;
  EXPECT_EQ(version.out, "korrin-check from brannock " KORRIN_VERSION "\n");
}

// A roff request line as it reads: the arguments of .BR (or any font
// request), quoted or not, run together.
std::string request_text(const std::string& line) {
  std::string text;
  bool quoted = false;
  // Without a space, find gives npos, adding 1 wraps to 0, and the loop ends at once with empty
  // text. Otherwise .BR text " (the default), " jsonl becomes "text (the default), jsonl": bare
  // spaces only separate arguments, quoted ones are kept.
  for (size_t i = line.find(' ') + 1; i > 0 && i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] != ' ' || quoted) {
      text += line[i];
    }
  }
  return unroff(text);
}

// The page names the forms of korrin-check's list, in its order: under -f,
// and as the sections of FORMATS.
TEST(CheckManPage, FormsAreTheProgramsList) {
  const std::vector<std::string> lines = man_lines();
  std::string choices = form_choices(every_form(), 1);
  // The program writes "(default)", 9 characters, where the page has an article. If the program's
  // wording changes, find gives npos and replace throws, failing the test.
  choices.replace(choices.find("(default)"), 9, "(the default)");
  std::string under_f;
  std::vector<std::string> sections;
  std::vector<std::string> names;
  bool in_formats = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "The output format:" && i + 1 < lines.size()) {
      under_f = request_text(lines[i + 1]);
    }
    if (lines[i].rfind(".SH", 0) == 0) in_formats = lines[i] == ".SH FORMATS";
    // The name is taken raw after the 4 characters of ".SS ", without unroff, so a heading must
    // spell the form exactly as the program does.
    if (in_formats && lines[i].rfind(".SS ", 0) == 0) sections.push_back(lines[i].substr(4));
  }
  for (const output_form* form : every_form()) names.push_back(form->name);
  EXPECT_EQ(under_f, choices + ";");
  EXPECT_EQ(sections, names);
}

// The jq example, as the page prints it, on a tree with one granule fault.
TEST(CheckManPage, JqExampleFindsTheFileWithAGranuleFault) {
  const std::vector<std::string> lines = man_lines();
  std::string command;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Matched before unroff, so the hyphens still carry their roff backslashes.
    if (lines[i] == ".EX" && i + 1 < lines.size() &&
        lines[i + 1].rfind("korrin\\-check \\-r", 0) == 0) {
      for (size_t k = i + 1; k < lines.size() && lines[k] != ".EE"; ++k) {
        command += unroff(lines[k]) + "\n";
      }
    }
  }
  // Also guards the substr further down, which takes one from the command's size.
  ASSERT_NE(command.find("jq"), std::string::npos);
  scratch_folder folder;
  // The granule position steps by 48000 between these two pages but by 52000 in bad.opus, whose
  // pages are otherwise built alike: 4000 more than the second page's audio accounts for.
  folder.write("music/good.opus",
               opus_file({second_of_audio(48000), second_of_audio(96000, last_page_flag)}));
  // Fewer samples than the granule position says: opus.granule.behind.
  folder.write("music/sub/bad.opus",
               opus_file({second_of_audio(48000), second_of_audio(100000, last_page_flag)}));
  folder.write("music/notes.txt", text("not audio"));
  const std::string bin = KORRIN_CHECK_BINARY;
  const std::string dir = bin.substr(0, bin.rfind('/'));
  // The example calls korrin-check by its bare name, so the built binary's folder leads PATH, and
  // cd makes the printed paths start at music/. The last newline is cut off because the
  // redirection would otherwise stand on a line of its own and leave found.txt empty.
  const std::string script = "cd '" + folder.path + "' && PATH='" + dir + "':\"$PATH\" && " +
                             command.substr(0, command.size() - 1) + " > found.txt";
  ASSERT_EQ(std::system(script.c_str()), 0) << script;
  std::ifstream in(folder.path + "/found.txt");
  std::stringstream found;
  found << in.rdbuf();
  EXPECT_EQ(found.str(), "music/sub/bad.opus\n");
}

// The bash completion, asked as bash asks it: COMP_WORDS and COMP_CWORD.
TEST(CheckCompletion, OffersOptionsValuesAndCodes) {
  const std::string bin = KORRIN_CHECK_BINARY;
  const std::string dir = bin.substr(0, bin.rfind('/'));
  // The words are pasted into a bash array and cword counts from 0, the program's name being word
  // 0. Bash splits words at "=", so "--severity = w" has its value at 3, while "-f s" has it at 2.
  const struct {
    const char* words;
    int32_t cword;
    const char* expected;
  } cases[] = {
      {"korrin-check --for", 1, "--format=\n"},
      {"korrin-check -f s", 2, "sarif\n"},
      {"korrin-check --severity = w", 3, "warning\n"},
      {"korrin-check -i opus.comment.utf8_", 2,
       "opus.comment.utf8_lead\nopus.comment.utf8_short\n"},
      {"korrin-check -e ogg.hole,ogg.seq", 2, "ogg.hole,ogg.sequence_gap\n"},
      // The extended checks' option and codes.
      {"korrin-check --full", 1, "--full-comments\n"},
      // The decode's options.
      {"korrin-check --dec", 1, "--decode\n"},
      {"korrin-check --cl", 1, "--clip-limit=\n"},
      {"korrin-check --sil", 1, "--silence-limit=\n"},
      // The config file's options.
      {"korrin-check --fail-on = e", 3, "error\n"},
      {"korrin-check --no-c", 1, "--no-config\n"},
      {"korrin-check --conf", 1, "--config=\n"},
      {"korrin-check --write-b", 1, "--write-baseline=\n"},
      {"korrin-check -i opus.r128.", 2, "opus.r128.invalid\nopus.r128.duplicate\n"},
      {"korrin-check -e opus.picture.b", 2, "opus.picture.base64\nopus.picture.block\n"},
      // The options that take and list the inputs.
      {"korrin-check --files-f", 1, "--files-from=\n"},
      {"korrin-check --files-w", 1, "--files-with-findings\n"},
      {"korrin-check --nu", 1, "--null\n"},
      {"korrin-check --su", 1, "--summary\n"},
      {"korrin-check --files-from = -", 3, "-\n"},
      // --explain takes one code whole.
      {"korrin-check --explain opus.r128.", 2, "opus.r128.invalid\nopus.r128.duplicate\n"},
      {"korrin-check --explain = ogg.h", 3, "ogg.hole\n"},
  };
  // Runs the completion function in a fresh bash and returns its candidates, one to a line. With
  // no candidates printf still writes a single newline, so an empty answer reads "\n".
  auto complete = [&](const std::string& words, int32_t cword) {
    const std::string script = std::string("PATH='") + dir + "':\"$PATH\"; source '" +
                               KORRIN_SOURCE_DIR + "/completion/korrin-check'; COMP_WORDS=(" +
                               words + "); COMP_CWORD=" + std::to_string(cword) +
                               "; _korrin_check; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const run_result r = run_program("/bin/bash", {"-c", script}, "");
    EXPECT_EQ(r.status, 0);
    return r.out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(complete(c.words, c.cword), c.expected);
  }
  // -f offers every form of the program's list, in its order.
  std::string forms;
  for (const output_form* form : every_form()) forms += std::string(form->name) + "\n";
  // The quoted empty word makes an element at index 2 with nothing typed, so no form is filtered
  // out.
  EXPECT_EQ(complete("korrin-check -f ''", 2), forms);
  EXPECT_EQ(complete("korrin-check --format = ''", 3), forms);
}

}  // namespace
}  // namespace korrin::testing
