// Damage sweeps over real encoder files: cut, bit-flipped, dropped,
// duplicated and swapped pages. Every damaged file must be scanned to the
// end, be found flawed, and be reported only in the report's own words, each
// finding placed inside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "robustness/in_process_scan.h"
#include "robustness/report_vocabulary.h"
#include "scan/scan_file.h"
#include "skeleton/skeleton_analyser.h"
#include "speex/speex_analyser.h"
#include "stream/stream_codecs.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "support/finding_checks.h"
#include "support/page_builder.h"
#include "theora/theora_analyser.h"

namespace korrin::testing {
namespace {

struct page_span {
  size_t offset;
  size_t header_size;
  size_t size;
  uint32_t serial;
};

std::vector<page_span> pages_of(const bytes& file) {
  std::vector<page_span> pages;
  for (size_t at = 0; at < file.size();) {
    const size_t size = page_size_at(file, at);
    const uint32_t serial = static_cast<uint32_t>(file[at + 14]) | file[at + 15] << 8 |
                            file[at + 16] << 16 | static_cast<uint32_t>(file[at + 17]) << 24;
    pages.push_back({at, 27u + file[at + 26], size, serial});
    at += size;
  }
  return pages;
}

bytes page_bytes(const bytes& file, const page_span& page) {
  return bytes(file.begin() + static_cast<std::ptrdiff_t>(page.offset),
               file.begin() + static_cast<std::ptrdiff_t>(page.offset + page.size));
}

// The file rebuilt from its pages in the order given (an index may repeat
// or be left out).
bytes reordered(const bytes& file, const std::vector<page_span>& pages,
                const std::vector<size_t>& order) {
  bytes out;
  for (size_t i : order) {
    bytes page = page_bytes(file, pages[i]);
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

std::vector<size_t> all_pages_but(size_t count, size_t left_out) {
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i) {
    if (i != left_out) order.push_back(i);
  }
  return order;
}

struct damage {
  std::string name;
  bytes content;
  bool harmless = false;  // what is left is itself a whole, valid file
};

// Offsets inside a page worth cutting at or flipping: the capture pattern,
// each header field, the lacing table and a spread of body bytes.
std::vector<size_t> offsets_inside(const page_span& page) {
  std::vector<size_t> inside = {1, 3, 4, 5, 6, 13, 14, 18, 22, 25, 26, 27, page.header_size - 1};
  const size_t body = page.size - page.header_size;
  for (size_t step = 0; step < 5; ++step) inside.push_back(page.header_size + body * step / 5);
  inside.push_back(page.size - 1);
  std::sort(inside.begin(), inside.end());
  inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
  inside.erase(
      std::remove_if(inside.begin(), inside.end(), [&](size_t o) { return o >= page.size; }),
      inside.end());
  return inside;
}

// Every damage but one kind is a flaw the report must show: a cut loses
// at least the page that ends the stream that ends last; a flipped bit breaks a
// checksum; a dropped, repeated or swapped page breaks a stream's page
// sequence, its start or its end. The exception is a cut between two links
// of a chain, where every stream so far has ended: what is left is a shorter
// valid file. That holds for a cut inside the next link's first page too, as
// a page cut short by the end of the input is dropped without a hole report.
std::vector<damage> damages_of(const bytes& file) {
  const std::vector<page_span> pages = pages_of(file);
  std::vector<damage> all;
  std::vector<uint32_t> open_serials;
  for (size_t p = 0; p < pages.size(); ++p) {
    const page_span& page = pages[p];
    const std::string at = "page " + std::to_string(p);
    const bool between_links = p > 0 && open_serials.empty();
    all.push_back(
        {"cut before " + at, bytes(file.begin(), file.begin() + page.offset), between_links});
    const bool first_of_stream = (file[page.offset + 5] & first_page_flag) != 0;
    const bool last_of_stream = (file[page.offset + 5] & last_page_flag) != 0;
    if (first_of_stream) open_serials.push_back(page.serial);
    if (last_of_stream) std::erase(open_serials, page.serial);
    for (size_t inside : offsets_inside(page)) {
      all.push_back({"cut inside " + at + " at +" + std::to_string(inside),
                     bytes(file.begin(), file.begin() + page.offset + inside), between_links});
      bytes flipped = file;
      const unsigned char mask = static_cast<unsigned char>(1u << (inside % 8));
      flip_byte(flipped, page.offset + inside, mask);
      all.push_back({"flip in " + at + " at +" + std::to_string(inside), flipped});
    }
    all.push_back({"drop " + at, reordered(file, pages, all_pages_but(pages.size(), p))});
    std::vector<size_t> twice = all_pages_but(pages.size(), pages.size());
    twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(p), p);
    all.push_back({"repeat " + at, reordered(file, pages, twice)});
    for (size_t q = p + 1; q < pages.size(); ++q) {
      if (pages[q].serial != page.serial) continue;
      std::vector<size_t> swapped = all_pages_but(pages.size(), pages.size());
      std::swap(swapped[p], swapped[q]);
      all.push_back(
          {"swap " + at + " with its stream's next page", reordered(file, pages, swapped)});
      break;
    }
  }
  return all;
}

class DamageSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(DamageSweep, EveryDamageIsReportedInTheReportsOwnWords) {
  const bytes file = read_test_file(GetParam());
  // Damage can only drop the file's own comments, never make new ones, so
  // the inner lines of its comments are known from the undamaged report.
  const std::vector<std::string> comment_lines =
      foreign_lines(scan_in_process(file).out, "input.opus");
  const std::vector<damage> damages = damages_of(file);
  ASSERT_GT(damages.size(), 50u);
  RecordProperty("damages", static_cast<int>(damages.size()));
  // The undamaged files report no flaw, so each flaw below is the damage's.
  ASSERT_EQ(scan_in_process(file).flawed, 0);
  for (const damage& d : damages) {
    SCOPED_TRACE(d.name);
    const scan_outcome outcome = scan_in_process(d.content);
    EXPECT_EQ(outcome.flawed, d.harmless ? 0 : 1);
    for (const std::string& line : foreign_lines(outcome.out, "input.opus", comment_lines)) {
      ADD_FAILURE() << "not a line of the report: \"" << line << "\"";
    }
  }
}

// The same damages as data: every finding lies inside the damaged file, its
// text is made by its code's format, and a finding about a page stands on
// the page's capture pattern.
TEST_P(DamageSweep, EveryFindingLiesInsideTheFile) {
  const bytes file = read_test_file(GetParam());
  for (const damage& d : damages_of(file)) {
    SCOPED_TRACE(d.name);
    for (const captured_finding& f : capture_scan(d.content).findings) {
      SCOPED_TRACE(f.text);
      EXPECT_TRUE(finding_text_matches_code(f.code, f.text)) << f.code;
      const char* fault = finding_fault(as_finding(f), d.content.data(), d.content.size());
      EXPECT_EQ(fault, nullptr) << f.code << ": " << fault;
    }
  }
}

// Read ahead in blocks of a chunk or two, each damaged file gives the report
// it gives read in turn: pages cut by a block's end, damage a reader must
// step past, holes and their approximate offsets.
TEST_P(DamageSweep, ReadAheadReportsAsReadInTurn) {
  const bytes file = read_test_file(GetParam());
  size_t turn = 0;
  for (const damage& d : damages_of(file)) {
    SCOPED_TRACE(d.name);
    const std::string path = write_temp_file(d.content, "damaged.opus");
    const scan_outcome in_turn = scan_file_in_process(path);
    const int32_t readers = 1 + static_cast<int32_t>(turn % 3);
    const int32_t chunks = 1 + static_cast<int32_t>(turn % 2);
    const scan_outcome ahead = scan_file_in_process(path, read_ahead_always(readers, chunks));
    EXPECT_EQ(ahead.out, in_turn.out);
    EXPECT_EQ(ahead.flawed, in_turn.flawed);
    ++turn;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, DamageSweep,
    ::testing::Values("opus-stereo-48k-gstreamer.opus", "mux-opus-vorbis-ffmpeg.ogg",
                      "opus-tags-picture-libopusenc.opus", "opus-chained-2links-libopusenc.opus",
                      "vorbis-gstreamer.ogg", "vorbis-chained-2links-ffmpeg-libvorbis.ogg"));

// korrin-check over the same damages of every file of tests/data that a
// codec analyser of its reads (Vorbis, libvorbis's reading of the setup
// header included, FLAC, Speex, Theora and Skeleton):
// one run over a folder of them all ends as a run over damaged files does
// (status 3 at most, nothing on standard error, so no crash and no
// sanitizer report), and Python's JSON parser reads every line of its
// records as UTF-8 and as one record, each input from its file record to
// its end record.
std::vector<std::string> codec_files() {
  std::vector<std::string> names;
  for (const corpus_case& c : corpus_cases()) {
    const std::string name = c.name;
    for (const char* codec : {"vorbis", "flac-", "speex-", "theora-", "skeleton"}) {
      if (name.find(codec) != std::string::npos) {
        names.push_back(name);
        break;
      }
    }
  }
  return names;
}

// Reads jsonl on standard input; prints each fault, and the number of
// inputs whose records run from file to end.
constexpr const char* jsonl_reader = R"(import json, sys
data = sys.stdin.buffer.read()
try:
    text = data.decode("utf-8")
except UnicodeDecodeError as e:
    print("not UTF-8:", e)
    sys.exit(1)
if not text.endswith("\n"):
    print("the output does not end with a line end")
open_path, whole = None, 0
for number, line in enumerate(text[:-1].split("\n"), 1):
    try:
        record = json.loads(line)
    except ValueError as e:
        print("line %d is not JSON: %s" % (number, e))
        continue
    if not isinstance(record, dict) or not isinstance(record.get("path"), str):
        print("line %d is not a record with a path" % number)
        continue
    kind = record.get("type")
    if kind == "file":
        if open_path is not None:
            print("line %d begins an input before %s ended" % (number, open_path))
        open_path = record["path"]
    elif kind in ("finding", "stream", "end"):
        if record["path"] != open_path:
            print("line %d is of %s, not of the open input" % (number, record["path"]))
        if kind == "end":
            whole, open_path = whole + 1, None
    else:
        print("line %d has the type %r" % (number, kind))
print("inputs", whole)
)";

class CodecDamageSweepThroughTheProgram : public ::testing::TestWithParam<std::string> {};

TEST_P(CodecDamageSweepThroughTheProgram, KorrinCheckWritesWholeRecordsOfEveryDamage) {
  const bytes file = read_test_file(GetParam());
  const std::vector<damage> damages = damages_of(file);
  ASSERT_GT(damages.size(), 50u);
  RecordProperty("damages", static_cast<int>(damages.size()));
  scratch_folder scratch;
  for (size_t i = 0; i < damages.size(); ++i) {
    scratch.write("damaged/" + std::to_string(i) + ".ogg", damages[i].content);
  }
  const run_result run = run_check(
      {"--no-config", "-r", "-j", "2", "-f", "jsonl", "-S", "info", "damaged"}, scratch.path);
  EXPECT_GE(run.status, 0);
  EXPECT_LE(run.status, 3);
  EXPECT_EQ(run.err, "");
  const run_result read =
      run_program("/usr/bin/python3", {"-c", jsonl_reader}, scratch.path, run.out);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "inputs " + std::to_string(damages.size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CodecDamageSweepThroughTheProgram,
                         ::testing::ValuesIn(codec_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The same damages to the Speex, Skeleton and Theora files, scanned with
// korrin-check's analysers of them bound: every finding, theirs included,
// lies inside the damaged file and stands on a page's capture pattern when
// it is about a page, and only their own extended codes come from them.
TEST(CodecDamageSweep, SpeexAndSkeletonFindingsLieInsideTheFile) {
  static constexpr stream_codec rows[] = {{"speex", attach_speex_analyser},
                                          {"skeleton", attach_skeleton_analyser},
                                          {"theora", attach_theora_analyser}};
  static constexpr stream_codecs codecs{rows, 3};
  for (const char* name :
       {"speex-stereo-8k-speexenc.spx", "speex-uwb-32k-ffmpeg-libspeex.spx",
        "mux-opus-skeleton-small-gstreamer.opus", "theora-80x48-ffmpeg-libtheora.ogv"}) {
    SCOPED_TRACE(name);
    const bytes file = read_test_file(name);
    for (const damage& d : damages_of(file)) {
      SCOPED_TRACE(d.name);
      const std::string path = write_temp_file(d.content, "damaged.ogg");
      capture c;
      report_sink sink = capture_sink(&c);
      sink.codecs = &codecs;
      scan_file(path.c_str(), &sink);
      for (const captured_finding& f : c.findings) {
        SCOPED_TRACE(f.text);
        const finding found = as_finding(f);
        if (f.entry != nullptr && f.entry->origin == origin_extended) {
          const std::string code = f.code;
          EXPECT_TRUE(code.rfind("speex.", 0) == 0 || code.rfind("skeleton.", 0) == 0 ||
                      code.rfind("theora.", 0) == 0)
              << code;
          const int64_t end = static_cast<int64_t>(d.content.size());
          ASSERT_GE(found.offset, 0);
          ASSERT_LE(found.offset, end);
          EXPECT_LE(found.length, end - found.offset);
          if (found.has_page && found.offset + 4 <= end)
            EXPECT_EQ(std::memcmp(d.content.data() + found.offset, "OggS", 4), 0);
          continue;
        }
        const char* fault = finding_fault(found, d.content.data(), d.content.size());
        EXPECT_EQ(fault, nullptr) << f.code << ": " << fault;
      }
    }
  }
}

// The vocabulary itself: it knows every line of the real files' reports, and
// it is not so loose that it takes any line at all (but a line that starts
// with a tab may be a user comment, which can say anything).
TEST(ReportVocabulary, KnowsEveryLineOfTheRealFilesReports) {
  struct real_file {
    const char* name;
    std::vector<std::string> comment_lines;  // inner lines of comments with line ends
  };
  const real_file files[] = {
      {"opus-stereo-48k-gstreamer.opus", {}},
      {"opus-stereo-family1-ffmpeg-libopus.opus", {}},
      {"opus-tags-utf8-libopusenc.opus", {"are fine in values"}},
      {"opus-tags-picture-libopusenc.opus", {}},
      {"opus-serial-zero-ffmpeg-libopus.opus", {}},
      {"mux-opus-vorbis-ffmpeg.ogg", {}},
      {"mux-two-opus-gstreamer.opus", {}},
      {"opus-chained-2links-libopusenc.opus", {}},
      {"damaged-bitflip.opus", {}},
      {"damaged-page-after-eos.opus", {}},
      {"damaged-garbage-head.opus", {}},
      {"not-ogg-mp3.mp3", {}},
      {"empty-file.opus", {}},
      {"speex-speexenc-cli.spx", {}},
      {"theora-only-ffmpeg.ogv", {}},
  };
  for (const real_file& f : files) {
    SCOPED_TRACE(f.name);
    const scan_outcome outcome = scan_in_process(read_test_file(f.name));
    EXPECT_EQ(foreign_lines(outcome.out, "input.opus"), f.comment_lines);
  }
}

TEST(ReportVocabulary, RefusesLinesNoMessagePrints) {
  for (const char* line :
       {"Segmentation fault", "WARNING: something else",
        "New logical stream (#x, serial: 00000001): type opus",
        "New logical stream (#1, serial: 0000000G): type opus", "Logical stream 1 ended twice",
        "Opus stream 1:x", "WARNING: Invalid packet TOC in stream -", ""}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(in_report_vocabulary(line));
  }
  for (const char* line :
       {"\tChannel Mapping family: 1 Map: [0, 2, 1]", "\tPlayback length: 0m:00.013s",
        "\tPacket duration:   20.0ms (max),   20.0ms (avg),   20.0ms (min)",
        "\tAverage bitrate: 1e+04 kb/s, w/o overhead: -nan kb/s (hard-CBR)",
        "\tERROR: stream 1 has a negative duration: 5-3-312=-310",
        "WARNING: Hole in data (4500 bytes) found at approximate offset 13500 bytes. Corrupted "
        "Ogg."}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(in_report_vocabulary(line));
  }
}

TEST(ReportVocabulary, MatchesPrintfConversions) {
  struct conversion_case {
    const char* text;
    const char* format;
    bool matches;
  };
  const conversion_case cases[] = {
      {"a (-12) 0000fe x y%", "a (%d) %08x %s%%", true},
      {"a (1.5) 0000fe x y%", "a (%d) %08x %s%%", false},
      {"\"a\": \"b\": c", "\"%s\": %s", true},
      {"  7.5|inf|0.0001|1e-05", "%6.1f|%g|%g|%g", true},
      {"3m:05.070s", "%lldm:%02lld.%03llds", true},
      {"-1", "%u", false},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.format);
    EXPECT_EQ(matches_format(c.text, c.format), c.matches);
  }
}

}  // namespace
}  // namespace korrin::testing
