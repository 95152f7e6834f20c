#include "opus/comment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "report/sink.h"
#include "scan/stream_registry.h"

namespace korrin {
namespace {

using namespace std::string_literals;

// korrin's text sink on standard output, whose switches and flaw flag the
// tests set and read.
text_sink_state text_state{stdout};
report_sink sink = text_sink(&text_state);

// Runs check_comment on a copy of comment in an exactly sized heap block of
// length + 1 bytes, the last one NUL, and returns what the sink printed.
std::string checked(int32_t stream_number, int32_t comment_index, const std::string& comment) {
  stream_record stream;
  stream.stream_number = stream_number;
  stream.sink = &sink;
  std::vector<unsigned char> block(comment.begin(), comment.end());
  block.push_back(0);
  block.shrink_to_fit();
  ::testing::internal::CaptureStdout();
  check_comment(stream, comment_index, block.data(), static_cast<int32_t>(comment.size()));
  return ::testing::internal::GetCapturedStdout();
}

std::string missing_separator(const std::string& shown) {
  return "WARNING: Comment 7 in stream 3 has invalid format, does not contain '=': \"" + shown +
         "\"\n";
}
std::string bad_name(const std::string& shown) {
  return "WARNING: Invalid comment fieldname in comment 7 (stream 3): \"" + shown + "\"\n";
}
const std::string bad_lead =
    "WARNING: Illegal UTF-8 sequence in comment 7 (stream 3): length marker wrong\n";
const std::string too_few =
    "WARNING: Illegal UTF-8 sequence in comment 7 (stream 3): too few bytes\n";
std::string ill_formed(const std::string& printable, const std::string& dump) {
  return "WARNING: Illegal UTF-8 sequence in comment 7 (stream 3): invalid sequence \"" +
         printable + "\": " + dump + "\n";
}
std::string shown(const std::string& comment) { return "\t" + comment + "\n"; }

struct comment_case {
  const char* name;
  std::string comment;
  std::string out;
  int flawed;
};

class CheckComment : public ::testing::Test {
 protected:
  void SetUp() override {
    text_state.info_enabled = 1;
    text_state.warnings_enabled = 1;
    sink.file_flawed = 0;
  }
  void TearDown() override {
    text_state.info_enabled = 1;
    text_state.warnings_enabled = 1;
    sink.file_flawed = 0;
  }

  void run(const comment_case* begin, const comment_case* end) {
    for (const comment_case* c = begin; c != end; ++c) {
      SCOPED_TRACE(c->name);
      sink.file_flawed = 0;
      EXPECT_EQ(checked(3, 7, c->comment), c->out);
      EXPECT_EQ(sink.file_flawed, c->flawed);
    }
  }
};

TEST_F(CheckComment, SeparatorAndFieldName) {
  const comment_case cases[] = {
      {"plain comment", "TITLE=abc", shown("TITLE=abc"), 0},
      {"empty field name", "=abc", shown("=abc"), 0},
      {"empty value", "TITLE=", shown("TITLE="), 0},
      {"only the separator", "=", shown("="), 0},
      {"second = belongs to the value", "A==b", shown("A==b"), 0},
      {"space and } are allowed in the name", " A}z=x", shown(" A}z=x"), 0},
      {"no separator", "TITLE", missing_separator("TITLE"), 1},
      {"empty comment", "", missing_separator(""), 1},
      {"= behind a NUL is not found", "A\0=b"s, missing_separator("A"), 1},
      {"~ in the name", "TI~TLE=x", bad_name("TI~TLE=x"), 1},
      {"~ in the value", "TITLE=a~b", shown("TITLE=a~b"), 0},
      {"C3 in the name is no UTF-8 problem", "T\xC3\xA9=x", bad_name("T\xC3\xA9=x"), 1},
      {"7F in the name", "A\x7F=x", bad_name("A\x7F=x"), 1},
      {"1F in the name", "\x1Fz=x", bad_name("\x1Fz=x"), 1},
      {"tab in the name", "A\tB=x", bad_name("A\tB=x"), 1},
      {"FF in the name", "\xFF=x", bad_name("\xFF=x"), 1},
      // The name is checked before the value: only the first problem shows.
      {"bad name and bad value", "T~=\x80", bad_name("T~=\x80"), 1},
  };
  run(std::begin(cases), std::end(cases));
}

TEST_F(CheckComment, LeadAndTruncatedSequences) {
  const comment_case cases[] = {
      {"lone continuation byte 80", "A=\x80", bad_lead, 1},
      {"continuation byte BF", "A=\xBF", bad_lead, 1},
      {"lead byte FE", "A=\xFE", bad_lead, 1},
      {"lead byte FF", "A=\xFF", bad_lead, 1},
      {"extra continuation after a valid pair", "A=\xC3\xA9\xA9", bad_lead, 1},
      {"C3 at the end", "A=\xC3", too_few, 1},
      {"F8 88: five-byte form with two bytes", "A=\xF8\x88", too_few, 1},
      {"FC with five bytes left", "A=\xFC\x80\x80\x80\x80", too_few, 1},
      {"E2 82 at the end", "A=x\xE2\x82", too_few, 1},
      // The length test comes before any test of the following bytes.
      {"E0 80 is short before it is overlong", "A=\xE0\x80", too_few, 1},
      {"F4 at the end after a valid sequence", "A=\xEF\xBF\xBF\xF4", too_few, 1},
  };
  run(std::begin(cases), std::end(cases));
}

TEST_F(CheckComment, IllFormedSequencesAreDumped) {
  const std::string long_value(1000, 'x');
  std::string long_dump = "41 3D ";
  for (int i = 0; i < 1000; ++i) long_dump += "78 ";
  long_dump += "C0 80 ";
  const comment_case cases[] = {
      {"C0 80 overlong", "A=\xC0\x80", ill_formed("A=??", "41 3D C0 80 "), 1},
      {"C1 BF overlong", "A=\xC1\xBF", ill_formed("A=??", "41 3D C1 BF "), 1},
      {"C2 followed by ASCII", "A=\xC2x", ill_formed("A=?x", "41 3D C2 78 "), 1},
      {"ED A0 80 surrogate", "A=\xED\xA0\x80", ill_formed("A=???", "41 3D ED A0 80 "), 1},
      {"E0 80 80 overlong", "A=\xE0\x80\x80", ill_formed("A=???", "41 3D E0 80 80 "), 1},
      {"E1 80 followed by ASCII", "A=\xE1\x80x", ill_formed("A=??x", "41 3D E1 80 78 "), 1},
      {"F0 80 80 80 overlong", "A=\xF0\x80\x80\x80", ill_formed("A=????", "41 3D F0 80 80 80 "), 1},
      {"F4 90 80 80 above U+10FFFF", "A=\xF4\x90\x80\x80",
       ill_formed("A=????", "41 3D F4 90 80 80 "), 1},
      {"F5 80 80 80", "A=\xF5\x80\x80\x80", ill_formed("A=????", "41 3D F5 80 80 80 "), 1},
      {"F8 88 80 80 80 five-byte form", "A=\xF8\x88\x80\x80\x80",
       ill_formed("A=?????", "41 3D F8 88 80 80 80 "), 1},
      {"FC 84 80 80 80 80 six-byte form", "A=\xFC\x84\x80\x80\x80\x80",
       ill_formed("A=??????", "41 3D FC 84 80 80 80 80 "), 1},
      // The copy keeps 20 to 7D only, so a "~" or a control byte of the value
      // shows as "?" even though it was well formed.
      {"printable copy of the whole comment", "K=~\x7F\x01 }\xC0\xAF",
       ill_formed("K=??? }??", "4B 3D 7E 7F 01 20 7D C0 AF "), 1},
      // A NUL of the value is walked over and dumped.
      {"NUL before the bad sequence", "A=\0\xC0\x80"s, ill_formed("A=???", "41 3D 00 C0 80 "), 1},
      {"after valid multi-byte sequences", "A=\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xC0\x80",
       ill_formed("A=???????????", "41 3D C3 A9 E2 82 AC F0 9F 8E B5 C0 80 "), 1},
      {"long comment", "A=" + long_value + "\xC0\x80",
       ill_formed("A=" + long_value + "??", long_dump), 1},
  };
  run(std::begin(cases), std::end(cases));
}

// Long runs of ASCII are passed over in steps; a sequence at any place
// after such a run, and at the very end, is still checked byte by byte.
TEST_F(CheckComment, SequencesAfterAsciiRunsOfEveryLength) {
  for (int run_length = 0; run_length <= 19; ++run_length) {
    SCOPED_TRACE(run_length);
    const std::string run(static_cast<size_t>(run_length), 'x');
    EXPECT_EQ(checked(3, 7, "A=" + run + "\x80yy"), bad_lead);
    EXPECT_EQ(checked(3, 7, "A=" + run + "\xC3"), too_few);
    EXPECT_EQ(checked(3, 7, "A=" + run + "\xC0\x80"), ill_formed("A=" + run + "??", [&] {
                std::string dump = "41 3D ";
                for (int i = 0; i < run_length; ++i) dump += "78 ";
                return dump + "C0 80 ";
              }()));
    const std::string fine = "A=" + run + "\xC3\xA9" + run + "\xE2\x82\xAC" + run;
    EXPECT_EQ(checked(3, 7, fine), shown(fine));
  }
}

TEST_F(CheckComment, WellFormedValues) {
  const comment_case cases[] = {
      {"F4 8F BF BF, the last code point", "A=\xF4\x8F\xBF\xBF", shown("A=\xF4\x8F\xBF\xBF"), 0},
      {"EF BF BF", "A=\xEF\xBF\xBF", shown("A=\xEF\xBF\xBF"), 0},
      {"C2 80", "A=\xC2\x80", shown("A=\xC2\x80"), 0},
      {"DF BF", "A=\xDF\xBF", shown("A=\xDF\xBF"), 0},
      {"E0 A0 80", "A=\xE0\xA0\x80", shown("A=\xE0\xA0\x80"), 0},
      {"ED 9F BF, below the surrogates", "A=\xED\x9F\xBF", shown("A=\xED\x9F\xBF"), 0},
      {"F0 90 80 80", "A=\xF0\x90\x80\x80", shown("A=\xF0\x90\x80\x80"), 0},
      {"F3 BF BF BF", "A=\xF3\xBF\xBF\xBF", shown("A=\xF3\xBF\xBF\xBF"), 0},
      {"mixed text", "ARTIST=Bj\xC3\xB6rk \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       shown("ARTIST=Bj\xC3\xB6rk \xE2\x82\xAC \xF0\x9F\x8E\xB5"), 0},
      {"control bytes and 7F in the value", "A=\x01\t\x7F", shown("A=\x01\t\x7F"), 0},
      // A NUL inside the value is a valid one-byte sequence; the printed text
      // stops there.
      {"NUL in the value", "A=b\0c"s, shown("A=b"), 0},
  };
  run(std::begin(cases), std::end(cases));
}

TEST_F(CheckComment, PrintsIndexAndStreamAsGiven) {
  EXPECT_EQ(checked(3, 0, "NOEQUALS"),
            "WARNING: Comment 0 in stream 3 has invalid format, does not contain '=': "
            "\"NOEQUALS\"\n");
  EXPECT_EQ(checked(12, 0, "A=\x80"),
            "WARNING: Illegal UTF-8 sequence in comment 0 (stream 12): length marker wrong\n");
  EXPECT_EQ(checked(1, 41, "~=x"),
            "WARNING: Invalid comment fieldname in comment 41 (stream 1): \"~=x\"\n");
  EXPECT_EQ(checked(2, 5, "A=\xC3"),
            "WARNING: Illegal UTF-8 sequence in comment 5 (stream 2): too few bytes\n");
}

// Warnings are warning findings and the line an informative one, so the
// verbosity switches hide them but not the flaw.
TEST_F(CheckComment, UsesTheChannelsSwitches) {
  text_state.info_enabled = 0;
  EXPECT_EQ(checked(3, 7, "TITLE=abc"), "");
  EXPECT_EQ(sink.file_flawed, 0);
  EXPECT_EQ(checked(3, 7, "TITLE"), missing_separator("TITLE"));
  EXPECT_EQ(sink.file_flawed, 1);

  text_state.warnings_enabled = 0;
  const char* flawed[] = {"TITLE", "~=x", "A=\x80", "A=\xC3", "A=\xC0\x80"};
  for (const char* comment : flawed) {
    SCOPED_TRACE(comment);
    sink.file_flawed = 0;
    EXPECT_EQ(checked(3, 7, comment), "");
    EXPECT_EQ(sink.file_flawed, 1);
  }
}

}  // namespace
}  // namespace korrin
