// korrin-fix's bash completion: the words it offers after each option and
// for the file, run by bash over the completion file itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

const std::string completion_path = std::string(KORRIN_TEST_DATA) + "/../../completion/korrin-fix";

// The completion's words, sorted, one a line, for the words typed so far
// (the last the one being completed), run in folder.
std::string complete(const std::string& folder, const std::vector<std::string>& typed) {
  std::string words = "korrin-fix";
  for (const std::string& word : typed) words += " '" + word + "'";
  const std::string script =
      "source '" + completion_path + "' && cd '" + folder + "' && COMP_WORDS=(" + words +
      ") && COMP_CWORD=" + std::to_string(typed.size()) +
      " && _korrin_fix && printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  setenv("KORRIN_COMPLETION_SCRIPT", script.c_str(), 1);
  std::FILE* pipe = popen("bash --norc --noprofile -c \"$KORRIN_COMPLETION_SCRIPT\"", "r");
  if (pipe == nullptr) return "popen failed";
  std::string out = read_to_end(pipe);
  pclose(pipe);
  return out;
}

TEST(FixCompletion, OffersOptionsFormsAndFiles) {
  scratch_folder scratch;
  scratch.write("a.opus", {});
  scratch.write("b.ogg", {});
  const std::filesystem::path folder = scratch.path;
  struct row {
    std::vector<std::string> typed;
    const char* words;
  };
  const row rows[] = {
      {{"--in"}, "--in-place\n"},          {{"--b"}, "--backup=\n"},
      {{"--t"}, "--trust-payload\n"},      {{"-f", ""}, "jsonl\ntext\n"},
      {{"--format", "=", "j"}, "jsonl\n"}, {{"-o", "b"}, "b.ogg\n"},
      {{"-q", ""}, "a.opus\nb.ogg\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.typed.back());
    EXPECT_EQ(complete(folder.string(), r.typed), r.words);
  }
  const std::string options = complete(folder.string(), {"-"});
  for (const char* option : {"-o\n", "--force\n", "--no-backup\n", "-h\n", "-V\n", "--quiet\n"}) {
    EXPECT_NE(options.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace korrin::testing
