// Whole-program tests of what korrin-check writes of hostile texts: control
// bytes, C1 controls and line separators in a file's comments and in file
// names. The text form on a terminal is escaped exactly as korrin escapes
// its report there; the gcc and JSON forms carry none of them raw, wherever
// they are written; and the gcc form writes a name so that it cannot pass
// for another file's finding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "support/output_run.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

using json = nlohmann::json;

// ESC and BEL of a title sequence, CSI and NEL in UTF-8, the line and
// paragraph separators: well-formed UTF-8 throughout, so that the JSON
// forms keep the very value.
const std::string vendor =
    "enc \x1b]0;title\x07 \xc2\x9b"
    "2J \xc2\x85 next \xe2\x80\xa8 line \xe2\x80\xa9 end";
const std::string title =
    "TITLE=red\xc2\x9b"
    "31m\xe2\x80\xa8x";
// With a lone 0x9B, CSI to a terminal that reads 8-bit controls.
const std::string opus_name = "in\x1b[1m\xc2\x85\xe2\x80\xa8\x9b.opus";
// Not Ogg: each gives one error about the file.
const std::string forged_name = "a:1: error: fake.opus";
const std::string backslash_name = "b\\x41\\.opus";

// The bytes that no line of the gcc or JSON forms may hold.
const std::vector<std::string> raw_controls = {
    "\x1b", "\x07", "\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9", "\x9b", "\x85",
};

class HostileText : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write(opus_name, stream_of({
                                 page_of({head_packet()}),
                                 page_of({tags_packet(vendor, {title})}),
                                 second_of_audio(48000, last_page_flag),
                             }));
    folder_.write(forged_name, not_ogg_file());
    folder_.write(backslash_name, not_ogg_file());
  }
  std::vector<std::string> names() const { return {opus_name, forged_name, backslash_name}; }
  std::vector<std::string> check_args(const char* form) const {
    std::vector<std::string> args = {"-f", form, "-S", "info"};
    for (const std::string& name : names()) args.push_back(name);
    return args;
  }
  scratch_folder folder_;
};

void expect_no_raw_control(const std::string& out) {
  for (const std::string& raw : raw_controls) {
    SCOPED_TRACE(::testing::PrintToString(raw));
    EXPECT_EQ(out.find(raw), std::string::npos);
  }
  for (const char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
}

// A path of the gcc form read back: every \xHH is the byte HH.
std::string unescaped(const std::string& path) {
  std::string bytes;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "\\x") == 0 && i + 4 <= path.size()) {
      bytes.push_back(static_cast<char>(std::stoi(path.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      bytes.push_back(path[i]);
    }
  }
  return bytes;
}

std::vector<std::string> lines_of(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a last line without its line end";
      break;
    }
    lines.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The text form is korrin's report: on a terminal too, where korrin shows
// the control bytes of texts and names as \xHH.
TEST_F(HostileText, TextFormOnATerminalIsKorrinsReportThere) {
  const run_result korrin = run_korrin_on_terminal(names(), folder_.path);
  const run_result check = run_check_on_terminal(check_args("text"), folder_.path);
  EXPECT_EQ(check.out, korrin.out);
  EXPECT_EQ(check.out.find('\x1b'), std::string::npos);
  EXPECT_NE(check.out.find("\\x1B]0;title\\x07 \\xC2\\x9B2J"), std::string::npos) << check.out;
  // Elsewhere every byte is written as it is, as korrin writes it.
  const run_result piped = run_check(check_args("text"), folder_.path);
  EXPECT_NE(piped.out.find(vendor), std::string::npos);
  EXPECT_NE(piped.out.find(opus_name), std::string::npos);
}

TEST_F(HostileText, GccFormWritesEachFindingOnOneLineAndEachNameUnambiguously) {
  const run_result r = run_check(check_args("gcc"), folder_.path);
  expect_no_raw_control(r.out);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 4u) << r.out;
  std::vector<std::string> forged;
  for (const std::string& line : lines) {
    // The first colon ends the path, which reads back as a name given.
    const std::string path = unescaped(line.substr(0, line.find(':')));
    EXPECT_TRUE(path == opus_name || path == forged_name || path == backslash_name) << line;
    if (path == forged_name) forged.push_back(line);
  }
  // Its file.no_ogg error, then the note that its .opus name holds no Ogg.
  ASSERT_EQ(forged.size(), 2u) << r.out;
  EXPECT_EQ(forged[0].rfind("a\\x3A1\\x3A error\\x3A fake.opus:0: error: ", 0), 0u) << forged[0];
  EXPECT_EQ(forged[1].rfind("a\\x3A1\\x3A error\\x3A fake.opus:0: note: ", 0), 0u) << forged[1];
  EXPECT_NE(r.out.find("\nb\\x5Cx41\\.opus:0: error: "), std::string::npos) << r.out;
  // The vendor's message, its controls and separators escaped.
  EXPECT_NE(r.out.find("note: Encoded with enc \\x1B]0;title\\x07 \\xC2\\x9B2J \\xC2\\x85 next "
                       "\\xE2\\x80\\xA8 line \\xE2\\x80\\xA9 end [opus.vendor]\n"),
            std::string::npos)
      << r.out;
  // The same bytes on a terminal.
  EXPECT_EQ(run_check_on_terminal(check_args("gcc"), folder_.path).out, r.out);
}

TEST_F(HostileText, JsonFormsKeepEveryTextAndNoneOfItsControlsRaw) {
  const run_result lines = run_check(check_args("jsonl"), folder_.path);
  expect_no_raw_control(lines.out);
  int32_t streams = 0;
  for (const std::string& line : lines_of(lines.out)) {
    const json record = json::parse(line);
    if (record["type"] != "stream") continue;
    ++streams;
    EXPECT_EQ(record["vendor"], vendor);
    EXPECT_EQ(record["comments"], json::array({title}));
  }
  EXPECT_EQ(streams, 1);
  EXPECT_EQ(run_check_on_terminal(check_args("jsonl"), folder_.path).out, lines.out);

  const run_result log = run_check(check_args("sarif"), folder_.path);
  expect_no_raw_control(log.out);
  int32_t vendors = 0;
  const json parsed = json::parse(log.out);
  for (const json& result : parsed["runs"][0]["results"]) {
    if (result["ruleId"] == "opus.vendor") {
      ++vendors;
      EXPECT_EQ(result["message"]["text"], "Encoded with " + vendor);
    }
  }
  EXPECT_EQ(vendors, 1);
  EXPECT_EQ(run_check_on_terminal(check_args("sarif"), folder_.path).out, log.out);
}

}  // namespace
}  // namespace korrin::testing
