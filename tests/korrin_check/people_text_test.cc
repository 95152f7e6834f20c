// The hole messages of the forms read by people: made from the finding's
// values, without korrin's approximate offset; JSON Lines and text keep
// korrin's text.
#include "korrin_check/people_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/form.h"
#include "report/values.h"
#include "support/corpus.h"

namespace korrin::testing {
namespace {

struct hole {
  int64_t offset = 0;
  int64_t length = 0;
  std::string message;  // korrin's text, from the JSON Lines record
};

// The holes of the file as JSON Lines shows them.
std::vector<hole> holes_of(const std::string& path) {
  std::vector<hole> holes;
  std::istringstream lines(run_check({path}, "").out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json r = nlohmann::json::parse(line);
    if (r["type"] == "finding" && r["code"] == "ogg.hole") {
      holes.push_back({r["offset"], r["length"], r["message"]});
    }
  }
  return holes;
}

TEST(PeopleText, HoleMessagesOfEveryForm) {
  const std::string path = data_path("damaged-bitflip.opus");
  const std::vector<hole> holes = holes_of(path);
  ASSERT_FALSE(holes.empty());
  // JSON Lines keeps korrin's text, which korrin prints.
  const std::string korrin = run_korrin({path}).out;
  for (const hole& h : holes) {
    EXPECT_NE(korrin.find(h.message + "\n"), std::string::npos) << h.message;
    EXPECT_NE(h.message.find("approximate offset"), std::string::npos);
  }
  for (const output_form* form : every_form()) {
    SCOPED_TRACE(form->name);
    // GitHub's annotations fold what passes ten of a kind; every warning is
    // a row of the step summary's table.
    const scratch_folder scratch;
    const std::string summary = scratch.path + "/summary.md";
    const bool github = std::string(form->name) == "github";
    if (github) setenv("GITHUB_STEP_SUMMARY", summary.c_str(), 1);
    std::string out = run_check({"-f", form->name, path}, "").out;
    if (github) {
      unsetenv("GITHUB_STEP_SUMMARY");
      std::ifstream in(summary);
      out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    for (const hole& h : holes) {
      const std::string people =
          "Hole in data (" + std::to_string(h.length) + " bytes). Corrupted Ogg.";
      if (form->people_messages) {
        EXPECT_NE(out.find(people), std::string::npos) << people;
        EXPECT_EQ(out.find(h.message.substr(h.message.find("found at"))), std::string::npos);
      } else {
        EXPECT_NE(out.find(h.message), std::string::npos) << h.message;
      }
    }
  }
  // The gcc line puts the exact offset beside the message.
  const std::string gcc = run_check({"-f", "gcc", path}, "").out;
  const hole& first = holes.front();
  EXPECT_NE(gcc.find(path + ":" + std::to_string(first.offset) + ": warning: Hole in data (" +
                     std::to_string(first.length) + " bytes). Corrupted Ogg. [ogg.hole]\n"),
            std::string::npos);
}

TEST(PeopleText, OnlyHolesGetAMessageOfTheirOwn) {
  const report_value values[] = {integer_value("bytes", 822),
                                 integer_value("approximate_offset", 27000)};
  finding hole = with_values(make_finding(report_code::ogg_hole), values);
  hole.length = 822;
  std::string text = "kept";
  ASSERT_EQ(people_text(hole, &text), 1);
  EXPECT_EQ(text, "WARNING: Hole in data (822 bytes). Corrupted Ogg.\n");
  text = "kept";
  EXPECT_EQ(people_text(make_finding(report_code::ogg_sequence_gap), &text), 0);
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace korrin::testing
