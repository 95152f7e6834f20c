// The finding codes against what the scan really reports: one code per
// message format, each finding's text made by its code's format, with the
// severity the table gives it and a place inside the file; and every code
// is reported by some input of the suite or of the fuzz corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "report/codes.h"
#include "robustness/in_process_scan.h"
#include "robustness/report_vocabulary.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/finding_checks.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// Codes that only running out of memory can bring: no input reaches them.
const std::set<std::string> reached_only_without_memory = {"file.out_of_memory",
                                                           "stream.no_processor"};

bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One second of audio on a page ending at granule, with extra packets.
page_layout audio_page(int64_t granule, std::vector<bytes> extra = {}, unsigned char flags = 0) {
  page_layout page = second_of_audio(granule, flags);
  page.packets.insert(page.packets.end(), extra.begin(), extra.end());
  return page;
}

bytes le32(uint32_t v) {
  bytes b(4);
  put_le32(b, 0, v);
  return b;
}

// Small built inputs for the messages the real files and the fuzz corpus do
// not reach.
std::vector<bytes> built_inputs() {
  std::vector<bytes> inputs;
  // A first page without a packet, and one with two.
  inputs.push_back(build_pages({{.serial = 4,
                                 .flags = first_page_flag,
                                 .packets = {filled(255, 'a')},
                                 .last_unfinished = true}}));
  inputs.push_back(build_pages({{.serial = 4,
                                 .flags = first_page_flag | last_page_flag,
                                 .packets = {text("a"), text("b")}}}));
  // A comment header that is not one, and one whose count runs past its end.
  inputs.push_back(
      stream_of({page_of({head_packet()}), page_of({text("NotTags!")}, 0, last_page_flag)}));
  inputs.push_back(stream_of(
      {page_of({head_packet()}),
       page_of({concat({text("OpusTags"), le32(1), text("v"), le32(9)})}, 0, last_page_flag)}));
  // Comments of every kind of fault.
  inputs.push_back(
      stream_of({page_of({head_packet()}),
                 page_of({tags_packet("v", {"~=x", "A=\x80", "A=\xC3", "A=\xC0\x80"})}),
                 audio_page(48000, {}, last_page_flag)}));
  // Audio packets that are headers, empty, or of invalid duration; granule
  // positions that go back, start negative, sit on a page without packets,
  // or are not positive.
  inputs.push_back(opus_file({audio_page(48000, {text("OpusHead"), bytes{}}), page_of({}, 96000),
                              audio_page(0), audio_page(40000, {}, last_page_flag)}));
  inputs.push_back(opus_file({audio_page(10), audio_page(96000, {}, last_page_flag)}));
  // A granule position below the samples counted, a negative duration, end
  // trimming beyond a packet and a page of high muxing delay.
  inputs.push_back(opus_file({audio_page(100, {}, last_page_flag)}));
  inputs.push_back(opus_file(
      {audio_page(48000), page_of(copies(10, audio_packet()), 48000 + 100, last_page_flag)}));
  inputs.push_back(opus_file({page_of(copies(250, audio_packet()), 250 * 960, last_page_flag)}));
  // Identification headers that cannot be decoded or give a low pre-skip.
  inputs.push_back(stream_of(
      {page_of({head_packet({.channels = 0})}), page_of({tags_packet()}, 0, last_page_flag)}));
  inputs.push_back(opus_file({audio_page(48000, {}, last_page_flag)}, {.pre_skip = 100}));
  // Several streams and a channel mapping table.
  inputs.push_back(
      opus_file({audio_page(48000, {}, last_page_flag)},
                {.channels = 3, .family = 1, .streams = 2, .coupled = 1, .mapping = {0, 2, 1}}));
  // A serial number some tools mishandle.
  inputs.push_back(build_pages(
      {{.serial = 0, .flags = first_page_flag | last_page_flag, .packets = {text("fishead")}}}));
  return inputs;
}

// The inputs of the suite: the real files, the fuzz corpus and the built ones.
std::vector<bytes> suite_inputs() {
  std::vector<bytes> inputs;
  for (const char* folder : {KORRIN_TEST_DATA, KORRIN_FUZZ_CORPUS}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) inputs.push_back(read_file(entry.path()));
  }
  for (bytes& b : built_inputs()) inputs.push_back(std::move(b));
  return inputs;
}

TEST(FindingCodes, OneCodePerFormatAndOneFormatPerCode) {
  std::set<std::string> table;
  for (const code_info& c : report_codes) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(table.insert(c.name).second) << "code listed twice";
    EXPECT_NE(format_of_code(c.name), nullptr) << "code without a message";
  }
  std::set<std::string> codes;
  std::set<std::string> formats;
  for (const message_format* m = message_formats_begin(); m != message_formats_end(); ++m) {
    SCOPED_TRACE(m->code);
    EXPECT_TRUE(codes.insert(m->code).second) << "two formats share the code";
    EXPECT_TRUE(formats.insert(m->format).second) << "two codes share the format";
    EXPECT_EQ(table.count(m->code), 1u) << "message code missing from the table";
  }
}

// Every finding of every input: its code's format made its text, its
// severity is the table's, it lies inside the file, and one about a page
// stands on the page's capture pattern. The text report is exactly the
// findings' texts after the "Processing file" heading.
TEST(FindingCodes, EveryFindingMatchesItsCode) {
  for (const bytes& input : suite_inputs()) {
    const capture found = capture_scan(input);
    std::string text = "Processing file \"input.opus\"...\n\n";
    for (const captured_finding& f : found.findings) {
      SCOPED_TRACE(f.text);
      text += f.text;
      EXPECT_TRUE(finding_text_matches_code(f.code, f.text)) << f.code;
      const char* fault = finding_fault(as_finding(f), input.data(), input.size());
      EXPECT_EQ(fault, nullptr) << f.code << ": " << fault;
    }
    EXPECT_EQ(scan_in_process(input).out, text);
  }
}

TEST(FindingCodes, EveryCodeIsReportedBySomeInput) {
  std::set<std::string> seen;
  for (const bytes& input : suite_inputs())
    for (const captured_finding& f : capture_scan(input).findings) seen.insert(f.code);
  // The two messages about the file itself come from scan_file: a file
  // that cannot be opened, and a folder, which opens but cannot be read.
  capture opened;
  report_sink sink = capture_sink(&opened);
  scan_file((std::string(KORRIN_TEST_DATA) + "/no such file.opus").c_str(), &sink);
  scan_file(KORRIN_TEST_DATA, &sink);
  for (const captured_finding& f : opened.findings) seen.insert(f.code);
  EXPECT_EQ(opened.opened, (std::vector<int32_t>{0, 1}));
  for (const code_info& c : report_codes) {
    if (reached_only_without_memory.count(c.name) != 0) continue;
    EXPECT_EQ(seen.count(c.name), 1u) << c.name << " is reported by no input";
  }
}

}  // namespace
}  // namespace korrin::testing
