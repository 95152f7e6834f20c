// In-process tests of the scan's findings as data: for each damaged input,
// the sequence of warnings and errors with their code, severity, place and
// stream, the places checked against the page builder's own record of where
// it put each page and each run of foreign bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "report/codes.h"
#include "support/capture_sink.h"
#include "support/finding_checks.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// Where a finding is expected: a page or a foreign run of the built file,
// the whole file, or nowhere.
struct place {
  enum kind_t { page, foreign, whole_file, nowhere } kind = nowhere;
  int index = 0;
};
place at_page(int i) { return {place::page, i}; }
place at_foreign(int i) { return {place::foreign, i}; }
place whole_file() { return {place::whole_file, 0}; }

struct expected_finding {
  const char* code;
  int32_t severity;
  place where;
  int32_t stream;
};

std::string describe(const std::string& code, int32_t severity, int64_t offset, int64_t length,
                     int32_t stream) {
  static const char* const names[] = {"info", "warning", "error"};
  return code + " " + names[severity] + " at " + std::to_string(offset) + "+" +
         std::to_string(length) + " stream " + std::to_string(stream);
}

std::string describe(const expected_finding& e, const built_file& file) {
  int64_t offset = -1;
  int64_t length = -1;
  const size_t i = static_cast<size_t>(e.where.index);
  switch (e.where.kind) {
    case place::page:
      offset = static_cast<int64_t>(file.page_offsets.at(i));
      length = static_cast<int64_t>(file.page_sizes.at(i));
      break;
    case place::foreign:
      offset = static_cast<int64_t>(file.foreign.at(i).offset);
      length = static_cast<int64_t>(file.foreign.at(i).size);
      break;
    case place::whole_file:
      offset = 0;
      length = static_cast<int64_t>(file.content.size());
      break;
    case place::nowhere:
      break;
  }
  return describe(e.code, e.severity, offset, length, e.stream);
}

// The pages of an Opus stream: identification header (first page), comment
// header, then the audio pages given, numbered on from 2.
std::vector<page_layout> opus_pages(uint32_t serial, std::vector<page_layout> audio,
                                    const head_fields& head = {},
                                    const bytes& tags = tags_packet()) {
  std::vector<page_layout> pages{page_of({head_packet(head)}, 0, first_page_flag), page_of({tags})};
  pages.insert(pages.end(), audio.begin(), audio.end());
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i].serial = serial;
    pages[i].sequence = static_cast<uint32_t>(i);
  }
  return pages;
}

built_file file_of(const std::vector<page_layout>& pages) {
  built_file file;
  for (const page_layout& page : pages) append_page(&file, page);
  return file;
}

// Two seconds of audio on two pages, the second one ending the stream.
std::vector<page_layout> two_seconds() {
  return {second_of_audio(48000), second_of_audio(96000, last_page_flag)};
}

const bytes letters = filled(100, 'x');  // holds no letter O

struct damage_case {
  const char* name;
  std::function<built_file()> build;
  std::vector<expected_finding> expected;
};

const damage_case damage_cases[] = {
    {"clean stream", [] { return file_of(opus_pages(1, two_seconds())); }, {}},
    {"foreign bytes before the first page",
     [] {
       built_file file;
       append_foreign(&file, letters);
       for (const page_layout& p : opus_pages(1, two_seconds())) append_page(&file, p);
       return file;
     },
     {{"ogg.hole", severity_warning, at_foreign(0), 0}}},
    {"foreign bytes between pages",
     [] {
       built_file file;
       const std::vector<page_layout> pages = opus_pages(1, two_seconds());
       for (size_t i = 0; i < pages.size(); ++i) {
         if (i == 3) append_foreign(&file, letters);
         append_page(&file, pages[i]);
       }
       return file;
     },
     {{"ogg.hole", severity_warning, at_foreign(0), 0}}},
    {"page with a wrong checksum",
     [] {
       std::vector<page_layout> audio = two_seconds();
       audio.push_back(second_of_audio(144000, last_page_flag));
       audio[1].flags = 0;
       built_file file = file_of(opus_pages(1, audio));
       flip_byte(file.content, file.page_offsets[3] + 100);
       return file;
     },
     {{"ogg.hole", severity_warning, at_page(3), 0},
      {"ogg.sequence_gap", severity_warning, at_page(4), 1},
      {"opus.discontinuity", severity_warning, at_page(4), 1},
      {"opus.granule.behind", severity_warning, at_page(4), 1}}},
    {"page left out",
     [] {
       std::vector<page_layout> pages = opus_pages(1, two_seconds());
       pages.push_back(pages.back());
       pages[4].sequence = 5;
       pages[4].granule = 144000;
       pages[3].flags = 0;
       pages.erase(pages.begin() + 3);  // built_file page 3 is the one numbered 5
       return file_of(pages);
     },
     {{"ogg.sequence_gap", severity_warning, at_page(3), 1},
      {"opus.discontinuity", severity_warning, at_page(3), 1},
      {"opus.granule.behind", severity_warning, at_page(3), 1}}},
    {"page after the end of its stream",
     [] {
       std::vector<page_layout> pages = opus_pages(1, two_seconds());
       pages.push_back(second_of_audio(144000));
       pages.back().serial = 1;
       pages.back().sequence = 4;
       return file_of(pages);
     },
     {{"stream.after_eos", severity_warning, at_page(4), 1}}},
    {"no start flag",
     [] {
       std::vector<page_layout> pages = opus_pages(1, two_seconds());
       pages[0].flags = 0;
       return file_of(pages);
     },
     {{"stream.bos_missing", severity_warning, at_page(0), 1}}},
    {"start flag in mid-stream",
     [] {
       std::vector<page_layout> pages = opus_pages(1, two_seconds());
       pages[2].flags = first_page_flag;
       return file_of(pages);
     },
     {{"stream.bos_mid_stream", severity_warning, at_page(2), 1}}},
    {"no end flag",
     [] {
       std::vector<page_layout> pages = opus_pages(1, two_seconds());
       pages[3].flags = 0;
       return file_of(pages);
     },
     {{"stream.eos_missing", severity_warning, at_page(3), 1}}},
    {"second stream before the first ended",
     [] {
       std::vector<page_layout> first = opus_pages(1, two_seconds());
       std::vector<page_layout> second = opus_pages(2, two_seconds());
       std::vector<page_layout> pages{first[0], first[1], first[2], second[0], first[3]};
       return file_of(pages);
     },
     {{"stream.muxing", severity_warning, at_page(3), 2},
      {"stream.eos_missing", severity_warning, at_page(3), 2},
      {"opus.summary.empty", severity_warning, at_page(3), 2}}},
    {"identification header that cannot be decoded",
     [] {
       std::vector<page_layout> pages = opus_pages(1, {}, {.channels = 0});
       pages[1].flags = last_page_flag;
       return file_of(pages);
     },
     {{"opus.id_header.invalid", severity_warning, at_page(0), 1},
      {"opus.id_header.invalid", severity_warning, at_page(1), 1},
      {"opus.summary.empty", severity_warning, at_page(1), 1}}},
    {"implausibly low pre-skip",
     [] { return file_of(opus_pages(1, two_seconds(), {.pre_skip = 100})); },
     {{"opus.id_header.low_preskip", severity_warning, at_page(0), 1}}},
    {"comment without a separator",
     [] { return file_of(opus_pages(1, two_seconds(), {}, tags_packet("v", {"TITLE"}))); },
     {{"opus.comment.no_separator", severity_warning, at_page(1), 1}}},
    {"packet with an invalid frame count",
     [] {
       std::vector<page_layout> audio = two_seconds();
       audio[0].packets.push_back({0xFF, 0x00});
       return file_of(opus_pages(1, audio));
     },
     {{"opus.packet.toc", severity_warning, at_page(2), 1}}},
    {"stream without audio",
     [] {
       std::vector<page_layout> pages = opus_pages(1, {});
       pages[1].flags = last_page_flag;
       return file_of(pages);
     },
     {{"opus.summary.empty", severity_warning, at_page(1), 1}}},
    {"no Ogg data",
     [] {
       built_file file;
       append_foreign(&file, filled(300, 'x'));
       return file;
     },
     {{"ogg.hole", severity_warning, at_foreign(0), 0},
      {"file.no_ogg", severity_error, whole_file(), 0}}},
};

TEST(ScanFindings, DamageIsFoundWhereTheBuilderPutIt) {
  for (const damage_case& c : damage_cases) {
    SCOPED_TRACE(c.name);
    const built_file file = c.build();
    const capture found = capture_scan(file.content);
    std::vector<std::string> got;
    for (const captured_finding& f : flaws_of(found))
      got.push_back(describe(f.code, f.severity, f.offset, f.length, f.stream_number));
    std::vector<std::string> want;
    for (const expected_finding& e : c.expected) want.push_back(describe(e, file));
    EXPECT_EQ(got, want);
    EXPECT_EQ(found.files.at(0).flawed, c.expected.empty() ? 0 : 1);
  }
}

// Every finding of every case: its code is in the table with its severity,
// and a finding about a page stands on that page's capture pattern and
// carries the page's own sequence number and granule position.
TEST(ScanFindings, PageFindingsStandOnTheirPages) {
  for (const damage_case& c : damage_cases) {
    SCOPED_TRACE(c.name);
    const built_file file = c.build();
    const capture found = capture_scan(file.content);
    for (const captured_finding& f : found.findings) {
      SCOPED_TRACE(f.text);
      const char* fault = finding_fault(as_finding(f), file.content.data(), file.content.size());
      EXPECT_EQ(fault, nullptr) << fault;
      if (!f.has_page) continue;
      const size_t at = static_cast<size_t>(f.offset);
      ASSERT_EQ(std::memcmp(file.content.data() + at, "OggS", 4), 0);
      const bytes whole(
          file.content.begin() + static_cast<long>(at),
          file.content.begin() + static_cast<long>(at + page_size_at(file.content, at)));
      const page_view page = view_of(whole);
      EXPECT_EQ(f.sequence, page_sequence(page));
      EXPECT_EQ(f.granule, page_granule(page));
      EXPECT_EQ(f.serial, static_cast<uint32_t>(page_serial(page)));
    }
  }
}

// The informative findings of a clean stream and its end record: the start
// at the first page, the header lines at the pages that end the headers, the
// summary at the last page.
TEST(ScanFindings, InformativeFindingsArePlaced) {
  const built_file file = file_of(opus_pages(7, two_seconds(), {}, tags_packet("enc", {"A=b"})));
  const capture found = capture_scan(file.content);
  std::vector<std::string> got;
  for (const captured_finding& f : found.findings)
    got.push_back(f.code + " " + std::to_string(f.offset));
  const std::string first = std::to_string(file.page_offsets[0]);
  const std::string tags = std::to_string(file.page_offsets[1]);
  const std::string last = std::to_string(file.page_offsets[3]);
  const std::vector<std::string> want = {
      "stream.start " + first,
      "opus.vendor " + tags,
      "opus.comments " + tags,
      "opus.comment " + tags,
      "opus.summary " + last,
      "opus.summary.pre_skip " + last,
      "opus.summary.gain " + last,
      "opus.summary.channels " + last,
      "opus.summary.input_rate " + last,
      "opus.summary.packet_duration " + last,
      "opus.summary.page_duration " + last,
      "opus.summary.data_length " + last,
      "opus.summary.playback_length " + last,
      "opus.summary.bitrate " + last,
      "stream.end " + last,
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(found.calls, (std::vector<std::string>{
                             "begin", "finding", "finding", "finding", "finding", "finding",
                             "finding", "finding", "finding", "finding", "finding", "finding",
                             "finding", "finding", "finding", "stream", "finding", "end"}));
  ASSERT_EQ(found.streams.size(), 1u);
  const captured_stream& stream = found.streams[0];
  EXPECT_EQ(stream.stream_number, 1);
  EXPECT_EQ(stream.serial, 7u);
  EXPECT_EQ(stream.type, "opus");
  EXPECT_EQ(stream.offset, static_cast<int64_t>(file.page_offsets[0]));
  ASSERT_EQ(found.files.size(), 1u);
  EXPECT_EQ(found.files[0].bytes_read, static_cast<int64_t>(file.content.size()));
  EXPECT_EQ(found.files[0].opened, 1);
  EXPECT_EQ(found.files[0].flawed, 0);
}

// The values a finding's text is made of come as numbers, by name.
TEST(ScanFindings, ValuesAreNumbersByName) {
  std::vector<page_layout> pages = opus_pages(1, two_seconds());
  pages.push_back(pages.back());
  pages[4].sequence = 9;
  pages[3].flags = 0;
  pages.erase(pages.begin() + 3);
  const capture found = capture_scan(file_of(pages).content);
  const captured_finding* gap = nullptr;
  for (const captured_finding& f : found.findings)
    if (f.code == "ogg.sequence_gap") gap = &f;
  ASSERT_NE(gap, nullptr);
  ASSERT_NE(find_value(gap->values, "got"), nullptr);
  EXPECT_EQ(find_value(gap->values, "got")->integer, 9);
  EXPECT_EQ(find_value(gap->values, "expected")->integer, 3);
  EXPECT_EQ(find_value(gap->values, "stream")->integer, 1);
  EXPECT_EQ(gap->text,
            "WARNING: sequence number gap in stream 1. Got page 9 when expecting page 3. "
            "Indicates missing data.\n");
}

// The end record of an Opus stream carries every summary figure, the vendor
// and the comments, in the documented order.
TEST(ScanFindings, OpusEndRecordCarriesTheSummary) {
  const built_file file = file_of(
      opus_pages(3, two_seconds(), {}, tags_packet("enc", {"A=b", std::string("C=\0d", 4)})));
  const capture found = capture_scan(file.content);
  ASSERT_EQ(found.streams.size(), 1u);
  std::vector<std::string> names;
  for (const captured_value& v : found.streams[0].fields) names.push_back(v.name);
  const std::vector<std::string> want = {"pre_skip",
                                         "output_gain_q78",
                                         "output_gain_db",
                                         "channels",
                                         "input_rate",
                                         "mapping_family",
                                         "stream_count",
                                         "coupled_count",
                                         "channel_mapping",
                                         "packet_samples_max",
                                         "packet_samples_min",
                                         "packet_samples_total",
                                         "packet_count",
                                         "page_samples_max",
                                         "page_samples_min",
                                         "page_samples_total",
                                         "page_count",
                                         "data_bytes",
                                         "overhead_bytes",
                                         "playback_samples",
                                         "playback_seconds",
                                         "bitrate_kbps",
                                         "bitrate_without_overhead_kbps",
                                         "hard_cbr",
                                         "vendor",
                                         "comments",
                                         "id_header_offset",
                                         "comment_header_offset"};
  EXPECT_EQ(names, want);
  const std::vector<captured_value>& fields = found.streams[0].fields;
  EXPECT_EQ(find_value(fields, "pre_skip")->integer, 312);
  EXPECT_EQ(find_value(fields, "channels")->integer, 2);
  EXPECT_EQ(find_value(fields, "packet_count")->integer, 100);
  EXPECT_EQ(find_value(fields, "page_count")->integer, 2);
  EXPECT_EQ(find_value(fields, "playback_samples")->integer, 96000 - 312);
  EXPECT_DOUBLE_EQ(find_value(fields, "playback_seconds")->real, (96000 - 312) / 48000.0);
  EXPECT_EQ(find_value(fields, "hard_cbr")->integer, 1);
  EXPECT_EQ(find_value(fields, "vendor")->text, "enc");
  EXPECT_EQ(find_value(fields, "comments")->texts,
            (std::vector<std::string>{"A=b", std::string("C=\0d", 4)}));
  EXPECT_EQ(find_value(fields, "id_header_offset")->integer,
            static_cast<int64_t>(file.page_offsets[0]));
  EXPECT_EQ(find_value(fields, "comment_header_offset")->integer,
            static_cast<int64_t>(file.page_offsets[1]));
  int64_t bytes = 0;
  for (size_t size : file.page_sizes) bytes += static_cast<int64_t>(size);
  EXPECT_EQ(find_value(fields, "data_bytes")->integer, bytes);
}

// A stream that is not analysed still ends with a record, of its type.
TEST(ScanFindings, EveryStreamEndsWithARecord) {
  bytes vorbis = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0};
  std::vector<page_layout> pages = opus_pages(1, two_seconds());
  pages.push_back({.serial = 2, .flags = first_page_flag, .packets = {vorbis}});
  pages.push_back({.serial = 2, .sequence = 1, .flags = last_page_flag, .packets = {vorbis}});
  const built_file file = file_of(pages);
  const capture found = capture_scan(file.content);
  ASSERT_EQ(found.streams.size(), 2u);
  EXPECT_EQ(found.streams[0].type, "opus");
  EXPECT_EQ(found.streams[1].type, "vorbis");
  EXPECT_EQ(found.streams[1].stream_number, 2);
  EXPECT_EQ(found.streams[1].offset, static_cast<int64_t>(file.page_offsets[4]));
  EXPECT_TRUE(found.streams[1].fields.empty());
}

// Nothing about a scan is global: scans on several threads at once, each
// with its own sink, find what one scan alone finds.
TEST(ScanFindings, ScansOnSeveralThreadsDoNotMeet) {
  std::vector<built_file> files;
  std::vector<capture> alone;
  for (const damage_case& c : damage_cases) {
    files.push_back(c.build());
    alone.push_back(capture_scan(files.back().content));
  }
  std::vector<capture> together(files.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < files.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) together[i] = capture_scan(files[i].content);
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(damage_cases[i].name);
    ASSERT_EQ(together[i].findings.size(), alone[i].findings.size());
    for (size_t j = 0; j < alone[i].findings.size(); ++j)
      EXPECT_EQ(together[i].findings[j].text, alone[i].findings[j].text);
    EXPECT_EQ(together[i].files.at(0).flawed, alone[i].files.at(0).flawed);
  }
}

}  // namespace
}  // namespace korrin::testing
