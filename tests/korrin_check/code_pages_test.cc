// Every code's page: one for each code, each within its bounds, and its
// message formats held against what the program writes: korrin's report's
// against the vocabulary of every format written at a call site, the
// extended checks' against the findings the checks report, korrin-check's
// own against the program's output. And --explain, as a user runs it.
#include "korrin_check/code_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/codes.h"
#include "korrin_check/people_text.h"
#include "report/values.h"
#include "robustness/report_vocabulary.h"
#include "rules/check_fixtures.h"
#include "rules/stream_checks.h"
#include "scan/scan_file.h"
#include "stream/stream_codecs.h"
#include "support/capture_sink.h"
#include "theora/theora_analyser.h"
#include "theora/theora_library.h"

namespace korrin {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> formats_of(const code_page& page) {
  std::set<std::string> formats;
  for (const char* m : page.messages) {
    if (m != nullptr) formats.insert(m);
  }
  return formats;
}

bool matches_a_format(const code_page& page, const std::string& text) {
  for (const char* m : page.messages) {
    if (m != nullptr && testing::matches_format(text, m)) return true;
  }
  return false;
}

TEST(CodePages, EveryCodeHasAShortPageInItsOrder) {
  ASSERT_EQ(code_pages().size(), all_codes.size());
  for (size_t i = 0; i < all_codes.size(); ++i) {
    const code_info& code = *all_codes[i];
    SCOPED_TRACE(code.name);
    const code_page* page = find_code_page(code.name);
    ASSERT_EQ(page, &code_pages()[i]);
    EXPECT_EQ(find_code(code.name), &code);
    const std::vector<std::string> lines = lines_of(code_page_text(code, *page));
    EXPECT_GE(lines.size(), 8u);
    EXPECT_LE(lines.size(), 20u);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(std::string(code.name) + " (" + severity_word(code.severity), 0), 0u);
    // The prose is wrapped; the messages stand as the program writes them.
    bool in_messages = false;
    std::string rule;
    for (const std::string& line : lines) {
      if (line == "Message:" || line == "Messages:") in_messages = true;
      if (!in_messages) EXPECT_LE(line.size(), 79u) << line;
      if (line.rfind("Rule: ", 0) == 0) rule = line;
    }
    EXPECT_TRUE(in_messages);
    // A rule of an RFC names its section.
    ASSERT_FALSE(rule.empty());
    if (rule.find("RFC ") != std::string::npos) {
      EXPECT_NE(rule.find("section"), std::string::npos) << rule;
    }
    // A warning or an error is a fault of the file, with something to say
    // about its repair; but a directory named, which is no file's fault.
    if (code.severity != severity_info && code.name != std::string("file.directory")) {
      EXPECT_NE(page->repair, repair_not_needed);
    }
  }
  EXPECT_EQ(find_code_page("opus"), nullptr);
  EXPECT_EQ(find_code("opus.comment.utf"), nullptr);
}

// --list-codes, and with it the manual's CODES section (held to it by the
// manual's own test), names the codes of the pages, in their order.
TEST(CodePages, AreTheCodesTheProgramLists) {
  const testing::run_result listed = testing::run_check({"--list-codes", "-f", "jsonl"}, "");
  std::vector<std::string> codes;
  for (const std::string& line : lines_of(listed.out)) {
    codes.push_back(nlohmann::json::parse(line)["code"].get<std::string>());
  }
  std::vector<std::string> pages;
  for (const code_page& page : code_pages()) pages.push_back(page.code);
  EXPECT_EQ(codes, pages);
}

// --list-codes says for each code what its page says of korrin-fix, in
// both forms.
TEST(CodePages, ListSaysWhetherKorrinFixRepairs) {
  const testing::run_result listed = testing::run_check({"--list-codes", "-f", "jsonl"}, "");
  const testing::run_result table = testing::run_check({"--list-codes"}, "");
  const std::vector<std::string> rows = lines_of(table.out);
  size_t i = 0;
  for (const std::string& line : lines_of(listed.out)) {
    const nlohmann::json code = nlohmann::json::parse(line);
    const code_page* page = find_code_page(code["code"].get<std::string>());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(code["repair"], repair_word(page->repair));
    ASSERT_LT(i, rows.size());
    std::istringstream row(rows[i++]);
    std::string name, severity, origin, repair;
    row >> name >> severity >> origin >> repair;
    if (repair == "not") repair += " needed";
    EXPECT_EQ(name, code["code"].get<std::string>());
    EXPECT_EQ(repair, repair_word(page->repair));
  }
  EXPECT_EQ(i, rows.size());
  EXPECT_EQ(repair_word(find_code_page("ogg.hole")->repair), std::string("partly"));
  EXPECT_EQ(repair_word(find_code_page("stream.bos_missing")->repair), std::string("yes"));
}

// The vocabulary lists every format written at a call site of korrin's
// scan, by code: a page shows exactly those of its code.
TEST(CodePages, ReportMessagesAreTheFormatsOfTheCallSites) {
  for (const code_info& code : report_codes) {
    SCOPED_TRACE(code.name);
    std::set<std::string> written;
    for (const testing::message_format* m = testing::message_formats_begin();
         m != testing::message_formats_end(); ++m) {
      if (code.name == std::string(m->code)) written.insert(m->format);
    }
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(formats_of(*find_code_page(code.name)), written);
  }
  EXPECT_EQ(find_code_page("ogg.hole")->people_message != nullptr, true);
}

TEST(CodePages, HoleMessageForPeopleIsTheFormsOwn) {
  finding hole = make_finding(code_entry(report_code::ogg_hole));
  hole.offset = 10;
  hole.length = 822;
  const report_value values[] = {integer_value("bytes", 822),
                                 integer_value("approximate_offset", 4500)};
  hole = with_values(hole, values);
  std::string text;
  ASSERT_EQ(people_text(hole, &text), 1);
  EXPECT_TRUE(testing::matches_format(text, find_code_page("ogg.hole")->people_message)) << text;
  for (const code_page& page : code_pages()) {
    if (page.code != std::string("ogg.hole")) EXPECT_EQ(page.people_message, nullptr) << page.code;
  }
}

// Streams that draw every extended code, through the checks as korrin-check
// runs them: each finding's text is one of its page's formats.
TEST(CodePages, ExtendedMessagesAreWhatTheChecksReport) {
  using testing::stream_fixture;
  std::vector<stream_fixture> streams;
  // The comments must outlive the fixtures that view them.
  const std::vector<std::string> tags = {
      "R128_TRACK_GAIN=1.5",         "R128_ALBUM_GAIN=3",
      "R128_ALBUM_GAIN=4",           "REPLAYGAIN_TRACK_GAIN=-6.5 dB",
      "METADATA_BLOCK_PICTURE=a b=", "METADATA_BLOCK_PICTURE=AAAA"};
  streams.push_back(testing::facts_with(tags));
  auto header = [](int32_t family, int32_t channels, std::vector<int32_t> mapping) {
    stream_fixture f = testing::facts_with({});
    f.facts.mapping_family = family;
    f.facts.channels = channels;
    f.facts.stream_count = channels;
    f.facts.coupled_count = 0;
    testing::set_mapping(&f.facts, mapping);
    return f;
  };
  streams.push_back(header(1, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
  streams.push_back(header(7, 1, {0}));
  streams.push_back(header(1, 2, {0, 255}));
  streams.push_back(header(2, 5, {0, 1, 2, 3, 4}));
  stream_fixture matrix = header(3, 4, {});
  matrix.facts.stream_count = 2;
  matrix.facts.coupled_count = 2;
  matrix.facts.demixing_matrix_bytes = 31;
  streams.push_back(matrix);
  stream_fixture shared = testing::facts_with({});
  shared.facts.id_page_shared_offset = 0;
  shared.facts.id_page_shared_length = 47;
  shared.facts.id_page_other_packets = 1;
  shared.facts.comment_page_shared_offset = 0;
  shared.facts.comment_page_shared_length = 47;
  shared.facts.comment_page_other_packets = 2;
  streams.push_back(shared);
  std::set<std::string> seen;
  for (const stream_fixture& stream : streams) {
    const testing::checked r = testing::run_check(
        stream, [](const stream_report& s, report_sink* sink, stream_additions* added) {
          return check_stream_report(s, extended_options{}, sink, added);
        });
    for (const testing::captured_finding& f : r.findings) {
      SCOPED_TRACE(f.text);
      seen.insert(f.code);
      const code_page* page = find_code_page(f.code);
      ASSERT_NE(page, nullptr);
      EXPECT_TRUE(matches_a_format(*page, f.text));
    }
  }
  // The stream checks draw every extended code but the codec analysers',
  // the file naming checks' and the decoders' (held to their pages below)
  // and the Opus packet framing checks' (in opus_packet_check_test.cc).
  std::set<std::string> extended;
  for (const code_info& code : extended_codes) {
    const std::string name = code.name;
    bool elsewhere = false;
    for (const char* prefix : {"vorbis.", "flac.", "speex.", "skeleton.", "theora.", "naming.",
                               "opus.packet.", "decode."})
      elsewhere = elsewhere || name.rfind(prefix, 0) == 0;
    if (!elsewhere) extended.insert(name);
  }
  EXPECT_EQ(seen, extended);
}

// korrin-check's findings on names in folder whose codes begin with
// prefix: each message is one of its code's page's formats. Returns the
// codes seen.
std::set<std::string> codes_held_to_their_pages(const std::vector<std::string>& names,
                                                const std::string& folder,
                                                const std::string& prefix) {
  std::vector<std::string> args = {"-S", "info", "-f", "jsonl"};
  args.insert(args.end(), names.begin(), names.end());
  const testing::run_result r = testing::run_check(args, folder);
  std::set<std::string> seen;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    if (record["type"] != "finding") continue;
    const std::string code = record["code"];
    if (code.rfind(prefix, 0) != 0) continue;
    SCOPED_TRACE(code);
    seen.insert(code);
    const code_page* page = find_code_page(code);
    if (page == nullptr) {
      ADD_FAILURE() << "no page";
      continue;
    }
    EXPECT_TRUE(matches_a_format(*page, record["message"].get<std::string>() + "\n"))
        << record["message"];
  }
  return seen;
}

// The codec analysers' findings on the damaged files of the test data, one
// fault a file, each drawing at least its own code.
TEST(CodePages, CodecMessagesAreWhatTheAnalysersReport) {
  struct codec_files {
    const char* prefix;
    std::vector<std::string> files;
  };
  const codec_files codecs[] = {
      {"vorbis.",
       {"damaged-vorbis-comment-framing.ogg", "damaged-vorbis-comment-vendor.ogg",
        "damaged-vorbis-granule-behind.ogg", "damaged-vorbis-granule-decreases.ogg",
        "damaged-vorbis-granule-missing.ogg", "damaged-vorbis-id-blocksize.ogg",
        "damaged-vorbis-id-version.ogg", "damaged-vorbis-packet-type.ogg",
        "damaged-vorbis-setup-codebook.ogg"}},
      {"speex.",
       {"damaged-speex-comment-separator.spx", "damaged-speex-comment-utf8.spx",
        "damaged-speex-comment-vendor.spx", "damaged-speex-granule-beyond.spx",
        "damaged-speex-granule-decreases.spx", "damaged-speex-granule-missing.spx",
        "damaged-speex-header-channels.spx", "damaged-speex-header-frame-size.spx",
        "damaged-speex-header-frames-per-packet.spx", "damaged-speex-header-mode.spx",
        "damaged-speex-header-version.spx"}},
      // The extended stage's own, for fisbone serials, among them.
      {"skeleton.",
       {"damaged-skeleton-fisbone-content-type.opus", "damaged-skeleton-fisbone-granulerate.opus",
        "damaged-skeleton-fisbone-offset.opus", "damaged-skeleton-fisbone-serial.opus",
        "damaged-skeleton-fishead-denominator.opus", "damaged-skeleton-fishead-version.opus"}},
      {"theora.",
       {"damaged-theora-granule-decreases.ogv", "damaged-theora-granule-frames.ogv",
        "damaged-theora-id-frame-rate.ogv", "damaged-theora-id-picture.ogv",
        "damaged-theora-id-pixel-format.ogv", "damaged-theora-id-version.ogv",
        "damaged-theora-comment-layout.ogv", "damaged-theora-comment-no-separator.ogv",
        "damaged-theora-comment-field-name.ogv", "damaged-theora-comment-utf8.ogv",
        "damaged-theora-setup-header.ogv"}},
  };
  for (const codec_files& codec : codecs) {
    SCOPED_TRACE(codec.prefix);
    const std::set<std::string> seen =
        codes_held_to_their_pages(codec.files, KORRIN_TEST_DATA, codec.prefix);
    EXPECT_GE(seen.size(), codec.files.size());
  }
}

// The Theora analyser's finding of a setup header left unchecked, which
// only a missing libtheora draws: made here, in the test's own process,
// with the analyser told to load a library that does not exist.
constexpr stream_codec theora_rows[] = {{"theora", attach_theora_analyser}};
constexpr stream_codecs theora_codecs{theora_rows, 1};

TEST(CodePages, TheoraUncheckedMessageIsTheAnalysers) {
  use_theora_library_named("libkorrin-test-no-such-library.so.1");
  testing::capture c;
  report_sink sink = testing::capture_sink(&c);
  sink.codecs = &theora_codecs;
  scan_file((std::string(KORRIN_TEST_DATA) + "/theora-only-ffmpeg.ogv").c_str(), &sink);
  use_theora_library_named(nullptr);
  int32_t seen = 0;
  for (const testing::captured_finding& f : c.findings) {
    if (f.code != "theora.setup.unchecked") continue;
    SCOPED_TRACE(f.text);
    ++seen;
    EXPECT_TRUE(matches_a_format(*find_code_page(f.code), f.text));
  }
  EXPECT_EQ(seen, 1);
}

// The FLAC analyser's findings on the streams damaged one way each, through
// korrin-check: each message is one of its code's page's formats, and every
// FLAC code is drawn.
TEST(CodePages, FlacMessagesAreWhatTheAnalyserReports) {
  testing::scratch_folder folder;
  std::vector<std::string> names;
  int32_t index = 0;
  for (const testing::flac_damage& d : testing::flac_damages()) {
    const std::string name = "d" + std::to_string(index++) + ".oga";
    folder.write(name, d.file);
    names.push_back(name);
  }
  const std::set<std::string> seen = codes_held_to_their_pages(names, folder.path, "flac.");
  std::set<std::string> flac;
  for (const code_info& code : extended_codes) {
    if (std::string(code.name).rfind("flac.", 0) == 0) flac.insert(code.name);
  }
  EXPECT_EQ(seen, flac);
}

TEST(CodePages, DirectoryMessageIsTheProgramsOwn) {
  testing::scratch_folder folder;
  folder.write("tree/a.opus", testing::not_ogg_file());
  const testing::run_result r = testing::run_check({"tree"}, folder.path);
  const nlohmann::json finding = nlohmann::json::parse(lines_of(r.out).at(1));
  ASSERT_EQ(finding["code"], "file.directory");
  EXPECT_TRUE(matches_a_format(*find_code_page("file.directory"),
                               finding["message"].get<std::string>() + "\n"));
}

TEST(CodePages, FormatsShowPlaceholders) {
  const struct {
    const char* format;
    const char* shown;
  } cases[] = {
      {"WARNING: Hole in data (%d bytes) at %lld.\n", "WARNING: Hole in data (<n> bytes) at <n>."},
      {"New logical stream (#%d, serial: %08x): type %s\n",
       "New logical stream (#<n>, serial: <hex>): type <text>"},
      {"\tTotal data length: %lld bytes (overhead: %0.3g%%)\n",
       "<tab>Total data length: <n> bytes (overhead: <x>%)"},
      {"Encoded with %.*s\n", "Encoded with <text>"},
      {"\tPacket duration: %6.1fms (max)\n", "<tab>Packet duration: <x>ms (max)"},
      {"one\ntwo %u\n", "one\ntwo <n>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(shown_format(c.format), c.shown);
  }
}

TEST(CodePages, MarkdownEscapesMarkupAndFencesMessages) {
  const code_info& code = *find_code("opus.replaygain");
  const std::string md = code_page_markdown(code, *find_code_page("opus.replaygain"));
  EXPECT_EQ(md.rfind("**opus.replaygain** (info, a check of korrin-check's own): a "
                     "REPLAYGAIN\\_\\* tag in an Opus comment header\n\n",
                     0),
            0u)
      << md;
  EXPECT_NE(md.find("\n**Message:**\n\n    Note: <text> in comment <n> (stream <n>) is a "
                    "ReplayGain tag, which an Opus comment header should not carry\n"),
            std::string::npos)
      << md;
}

TEST(CheckExplain, WritesThePagesAsked) {
  const testing::run_result one = testing::run_check({"--explain=ogg.hole"}, "");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.out, code_page_text(*find_code("ogg.hole"), *find_code_page("ogg.hole")));
  const testing::run_result two =
      testing::run_check({"--explain", "file.directory", "--explain=ogg.hole"}, "");
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.out,
            code_page_text(*find_code("file.directory"), *find_code_page("file.directory")) + "\n" +
                one.out);
}

TEST(CheckExplain, BadUsageIsOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--explain=opus"},
       "korrin-check: no code is called 'opus' (option '--explain'); see --list-codes\n"},
      {{"--explain=ogg.hol"},
       "korrin-check: no code is called 'ogg.hol' (option '--explain'); see --list-codes\n"},
      {{"--explain=ogg.hole", "a.opus"},
       "korrin-check: option '--explain' takes no path (got 'a.opus')\n"},
      {{"--explain=ogg.hole", "-f", "jsonl"},
       "korrin-check: option '--explain' goes without '--format'\n"},
      {{"--explain=ogg.hole", "--list-codes"},
       "korrin-check: option '--explain' goes without '--list-codes'\n"},
      {{"--explain"}, "korrin-check: option '--explain' needs a value\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const testing::run_result r = testing::run_check(c.args, "");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace korrin
