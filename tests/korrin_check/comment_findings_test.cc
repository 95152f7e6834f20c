// The comment findings of the forms other than text: a cover picture as its
// summary and a long comment cut, as the stream record shows them, unless
// --full-comments; text keeps korrin's report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "rules/comment_display.h"
#include "support/corpus.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

struct parsed_run {
  std::vector<nlohmann::json> comments;  // the opus.comment findings
  nlohmann::json stream;                 // the first stream record
  size_t longest_line = 0;
};

parsed_run parse_jsonl(const std::string& out) {
  parsed_run run;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    run.longest_line = std::max(run.longest_line, line.size());
    nlohmann::json r = nlohmann::json::parse(line);
    if (r["type"] == "finding" && r["code"] == "opus.comment") run.comments.push_back(r);
    if (r["type"] == "stream" && run.stream.is_null()) run.stream = r;
  }
  return run;
}

// korrin's comment lines ("\tNAME=..."), the whole comments.
std::vector<std::string> korrin_comments(const std::string& path, const std::string& folder) {
  std::vector<std::string> comments;
  std::istringstream lines(run_program(KORRIN_SCRIPT_BINARY, {path}, folder).out);
  bool in_comments = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "User comments section follows...") {
      in_comments = true;
    } else if (in_comments && !line.empty() && line[0] == '\t' &&
               line.find('=') != std::string::npos) {
      comments.push_back(line.substr(1));
    } else {
      in_comments = false;
    }
  }
  return comments;
}

// The findings say what the record says, comment by comment, and name the
// whole comment's length, korrin's being the oracle of the whole.
void expect_as_record(const parsed_run& run, const std::vector<std::string>& whole) {
  const nlohmann::json& shown = run.stream["comments"];
  ASSERT_EQ(run.comments.size(), shown.size());
  ASSERT_EQ(whole.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& f = run.comments[i];
    EXPECT_FALSE(f.contains("message_hex"));
    EXPECT_EQ(f["message"], "\t" + shown[i].get<std::string>());
    EXPECT_EQ(f["values"]["comment"], shown[i]);
    if (shown[i] != whole[i]) {
      EXPECT_EQ(f["values"]["comment_bytes"], whole[i].size());
    } else {
      EXPECT_FALSE(f["values"].contains("comment_bytes"));
    }
  }
}

TEST(CommentFindings, PictureIsItsSummary) {
  const std::string path = data_path("opus-tags-picture-libopusenc.opus");
  const std::vector<std::string> whole = korrin_comments(path, "");
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_GT(whole[1].size(), 100000u);
  for (const char* full : {"", "--full-comments"}) {
    SCOPED_TRACE(full);
    std::vector<std::string> args{"-S", "info", path};
    if (*full != '\0') args.push_back(full);
    const parsed_run run = parse_jsonl(run_check(args, "").out);
    expect_as_record(run, whole);
    EXPECT_EQ(run.comments[1]["values"]["comment"].get<std::string>().rfind(
                  "METADATA_BLOCK_PICTURE=picture type 3 (front cover), image/png, ", 0),
              0u);
    // The base64 is nowhere, not in the stream record either.
    EXPECT_LT(run.longest_line, 4096u);
  }
  const std::string gcc = run_check({"-f", "gcc", "-S", "info", path}, "").out;
  EXPECT_LT(gcc.size(), 8192u);
  EXPECT_NE(gcc.find(": note: METADATA_BLOCK_PICTURE=picture type 3 (front cover)"),
            std::string::npos);
  // The text form is korrin's report, the picture whole.
  EXPECT_EQ(run_check({"-f", "text", "-S", "info", path}, "").out,
            run_program(KORRIN_SCRIPT_BINARY, {path}, "").out);
}

TEST(CommentFindings, LongCommentIsCutUnlessAskedInFull) {
  // Two-byte characters, so that the cut at 256 bytes falls inside one.
  std::string lyrics = "LYRICS=";
  for (int i = 0; i < 3000; ++i) lyrics += "\xC3\xA9";
  const std::string at_limit = "A=" + std::string(long_comment_limit - 2, 'a');
  scratch_folder folder;
  const std::string path = folder.write(
      "long.opus",
      stream_of({page_of({head_packet()}),
                 page_of({tags_packet("korrin tests", {"TITLE=short", lyrics, at_limit})}),
                 second_of_audio(48000, last_page_flag)}));
  const std::vector<std::string> whole = korrin_comments(path, folder.path);
  ASSERT_EQ(whole, (std::vector<std::string>{"TITLE=short", lyrics, at_limit}));

  const parsed_run cut = parse_jsonl(run_check({"-S", "info", path}, folder.path).out);
  expect_as_record(cut, whole);
  const std::string shown = cut.comments[1]["values"]["comment"];
  // 7 bytes of name, then whole characters up to 256 bytes.
  EXPECT_EQ(shown, lyrics.substr(0, 255));
  EXPECT_EQ(cut.comments[2]["values"]["comment"], at_limit);

  const parsed_run full =
      parse_jsonl(run_check({"-S", "info", "--full-comments", path}, folder.path).out);
  expect_as_record(full, whole);
  EXPECT_EQ(full.comments[1]["message"], "\t" + lyrics);

  const std::string sarif = run_check({"-f", "sarif", "-S", "info", path}, folder.path).out;
  const nlohmann::json log = nlohmann::json::parse(sarif);
  int32_t seen = 0;
  for (const nlohmann::json& result : log["runs"][0]["results"]) {
    if (result["ruleId"] != "opus.comment") continue;
    EXPECT_LE(result["message"]["text"].get<std::string>().size(), 1 + long_comment_limit);
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

}  // namespace
}  // namespace korrin::testing
