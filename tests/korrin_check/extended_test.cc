// korrin-check's extended checks on whole files built with the page
// builder: the findings and the fields of the "stream" and "end" records,
// read back with a JSON parser; and the stage that runs them, between the
// scan and a capturing sink.
#include "korrin_check/extended.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/codes.h"
#include "korrin_check/input.h"
#include "korrin_check/options.h"
#include "rules/extended_codes.h"
#include "rules/picture_test_support.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using json = nlohmann::json;
using namespace korrin::testing;

// The JSON Lines korrin-check writes for the bytes, parsed, with the
// options given (-S info by default, so every finding is there).
std::vector<json> records_of(const bytes& file, std::vector<std::string> options = {"-S", "info"}) {
  const std::string path = write_temp_file(file, "extended.opus");
  std::vector<std::string> words = {"korrin-check"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(path);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  check_settings settings;
  EXPECT_EQ(
      parse_check_options(static_cast<int>(words.size()), argv.data(), &settings, stdout, stderr),
      0);
  check_scanner scanner;
  scanner.scan_path = scan_file;
  scanner.scan_open = scan_stream;
  check_result result;
  check_input(settings, scanner, path, &result);
  std::vector<json> records;
  size_t at = 0;
  while (at < result.output.size()) {
    const size_t end = result.output.find('\n', at);
    records.push_back(json::parse(result.output.substr(at, end - at)));
    at = end + 1;
  }
  return records;
}

std::vector<json> of_type(const std::vector<json>& records, const char* type) {
  std::vector<json> out;
  for (const json& r : records) {
    if (r["type"] == type) out.push_back(r);
  }
  return out;
}

// The codes of the findings of origin "extended", in order.
std::vector<std::string> extended_codes_of(const std::vector<json>& records) {
  std::vector<std::string> codes;
  for (const json& r : of_type(records, "finding")) {
    if (r["origin"] == "extended") codes.push_back(r["code"]);
  }
  return codes;
}

// One Opus stream: identification header, comment header, one second of
// audio on a page that ends it.
// A second of audio for the header's streams: packets of 40 bytes, each of
// a stream of several elementary streams holding an empty self-delimited
// frame (TOC and length 0) for every stream but the last.
page_layout audio_for(const head_fields& head) {
  page_layout audio = second_of_audio(48000, last_page_flag);
  if (head.family == 0 || head.streams <= 1) return audio;
  for (bytes& packet : audio.packets) {
    const unsigned char toc = packet[0];
    for (int s = 0; s + 1 < head.streams; ++s) packet[static_cast<size_t>(2 * s + 1)] = 0;
    for (int s = 0; s < head.streams; ++s) packet[static_cast<size_t>(2 * s)] = toc;
  }
  return audio;
}

std::vector<page_layout> opus_pages(uint32_t serial, const head_fields& head,
                                    const std::vector<std::string>& comments) {
  std::vector<page_layout> pages = {page_of({head_packet(head)}, 0, first_page_flag),
                                    page_of({tags_packet("korrin tests", comments)}),
                                    audio_for(head)};
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i].serial = serial;
    pages[i].sequence = static_cast<uint32_t>(i);
  }
  return pages;
}

bytes opus_with(const head_fields& head, const std::vector<std::string>& comments) {
  return build_pages(opus_pages(1, head, comments));
}

head_fields family(int family, int channels) {
  head_fields h;
  h.family = family;
  h.channels = channels;
  h.streams = channels;
  h.coupled = 0;
  h.mapping.clear();
  for (int i = 0; i < channels; ++i) h.mapping.push_back(static_cast<unsigned char>(i));
  return h;
}

TEST(CheckExtended, LoudnessTagsInTheStreamRecord) {
  head_fields head;
  head.gain = 768;
  const std::vector<json> records =
      records_of(opus_with(head, {"R128_TRACK_GAIN=-32768", "R128_ALBUM_GAIN=+00123"}));
  EXPECT_TRUE(extended_codes_of(records).empty());
  const json stream = of_type(records, "stream").at(0);
  EXPECT_EQ(stream["output_gain_q78"], 768);
  EXPECT_EQ(stream["r128_track_gain_q78"], -32768);
  EXPECT_EQ(stream["r128_track_gain_db"], -128.0);
  EXPECT_EQ(stream["r128_album_gain_q78"], 123);
  EXPECT_EQ(stream["effective_track_gain_q78"], -32000);
  EXPECT_EQ(stream["effective_track_gain_db"], -125.0);
  EXPECT_EQ(stream["effective_album_gain_q78"], 891);
  EXPECT_DOUBLE_EQ(stream["effective_album_gain_db"].get<double>(), 891 / 256.0);
}

TEST(CheckExtended, LoudnessFindings) {
  struct loudness_case {
    const char* name;
    std::vector<std::string> comments;
    std::vector<std::string> codes;
    int status;  // korrin-check's exit status for the file
  };
  const loudness_case cases[] = {
      {"-32768", {"R128_TRACK_GAIN=-32768"}, {}, 0},
      {"+00123", {"R128_ALBUM_GAIN=+00123"}, {}, 0},
      {"6 characters", {"R128_TRACK_GAIN=+32767"}, {}, 0},
      {"7 characters", {"R128_TRACK_GAIN=0000001"}, {"opus.r128.invalid"}, 1},
      {"1.5", {"R128_ALBUM_GAIN=1.5"}, {"opus.r128.invalid"}, 1},
      {"leading space", {"R128_TRACK_GAIN= 12"}, {"opus.r128.invalid"}, 1},
      {"32768", {"R128_TRACK_GAIN=32768"}, {"opus.r128.invalid"}, 1},
      {"-0000001", {"R128_ALBUM_GAIN=-0000001"}, {"opus.r128.invalid"}, 1},
      {"duplicate", {"R128_TRACK_GAIN=1", "r128_track_gain=1"}, {"opus.r128.duplicate"}, 1},
      {"replaygain is info", {"REPLAYGAIN_TRACK_PEAK=0.98"}, {"opus.replaygain"}, 0},
  };
  for (const loudness_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> records = records_of(opus_with(head_fields{}, c.comments));
    EXPECT_EQ(extended_codes_of(records), c.codes);
    const json end = records.back();
    EXPECT_EQ(end["verdict"], c.status == 0 ? "clean" : "warnings");
    for (const json& f : of_type(records, "finding")) {
      if (f["origin"] != "extended") continue;
      EXPECT_EQ(f["stream"], 1);
      EXPECT_EQ(f["serial"], 1);
      EXPECT_EQ(f["offset"], 47);  // the comment header's page follows a 47-byte first page
    }
  }
}

TEST(CheckExtended, ChannelLayouts) {
  struct layout_case {
    const char* name;
    head_fields head;
    std::vector<std::string> codes;
    const char* layout;  // null: none
    int order;           // -1: none
    int pair;
  };
  const layout_case cases[] = {
      {"family 0 stereo", head_fields{}, {}, "stereo", -1, 0},
      {"family 1, 8 channels", family(1, 8), {}, "7.1 surround", -1, 0},
      {"family 1, 9 channels", family(1, 9), {"opus.mapping.family1_channels"}, nullptr, -1, 0},
      {"family 2, 9 channels", family(2, 9), {}, nullptr, 2, 0},
      {"family 2, 11 channels", family(2, 11), {}, nullptr, 2, 1},
      {"family 2, 16 channels", family(2, 16), {}, nullptr, 3, 0},
      {"family 2, 5 channels", family(2, 5), {"opus.ambisonics.channels"}, nullptr, -1, 0},
      {"family 4", family(4, 2), {"opus.mapping.undefined_family"}, nullptr, -1, 0},
      {"family 255", family(255, 3), {}, nullptr, -1, 0},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> records = records_of(opus_with(c.head, {}));
    EXPECT_EQ(extended_codes_of(records), c.codes);
    const json stream = of_type(records, "stream").at(0);
    if (c.layout != nullptr) {
      EXPECT_EQ(stream["channel_layout"], c.layout);
      EXPECT_EQ(stream["speakers"].size(), static_cast<size_t>(c.head.channels));
    } else {
      EXPECT_FALSE(stream.contains("channel_layout"));
    }
    if (c.order >= 0) {
      EXPECT_EQ(stream["ambisonic_order"], c.order);
      EXPECT_EQ(stream["nondiegetic_stereo"], c.pair);
    } else {
      EXPECT_FALSE(stream.contains("ambisonic_order"));
    }
    for (const json& f : of_type(records, "finding")) {
      if (f["origin"] == "extended") {
        EXPECT_EQ(f["offset"], 0);  // the header's page
      }
    }
  }
  head_fields silent = family(1, 2);
  silent.mapping = {255, 0};
  const std::vector<json> records = records_of(opus_with(silent, {}));
  EXPECT_EQ(extended_codes_of(records), std::vector<std::string>{"opus.mapping.silent_channel"});
  const json stream = of_type(records, "stream").at(0);
  EXPECT_EQ(stream["speakers"], json::parse(R"(["left","right"])"));
}

TEST(CheckExtended, PicturesAndLongComments) {
  picture_fields picture;
  picture.description = "cover";
  const std::string good = picture_comment(picture);
  std::string damaged = good;
  damaged[40] = '#';
  std::vector<unsigned char> cut_block = picture_bytes(picture);
  cut_block.resize(cut_block.size() - 4);
  const std::string truncated = "METADATA_BLOCK_PICTURE=" + base64_of(cut_block);
  const std::string lyrics = "LYRICS=" + std::string(5000, 'l');
  const std::vector<json> records =
      records_of(opus_with(head_fields{}, {good, damaged, truncated, lyrics}));
  EXPECT_EQ(extended_codes_of(records),
            (std::vector<std::string>{"opus.picture.base64", "opus.picture.block"}));
  const json stream = of_type(records, "stream").at(0);
  ASSERT_EQ(stream["comments"].size(), 4u);
  EXPECT_EQ(stream["comments"][0].get<std::string>().rfind(
                "METADATA_BLOCK_PICTURE=picture type 3 (front cover), image/png, \"cover\", "
                "640x480x24, 10 bytes, sha256 b654aa13",
                0),
            0u);
  EXPECT_EQ(stream["comments"][1], damaged);  // short: shown as it stands
  EXPECT_EQ(stream["comments"][3], lyrics.substr(0, 256));
  EXPECT_EQ(stream["picture_comment_index"], json::parse("[0]"));
  EXPECT_EQ(stream["picture_width"], json::parse("[640]"));
  EXPECT_EQ(stream["long_comment_index"], json::parse("[3]"));
  EXPECT_EQ(stream["long_comment_field"], json::parse(R"(["LYRICS"])"));
  EXPECT_EQ(stream["long_comment_bytes"], json::parse("[5007]"));
  const std::vector<json> full =
      records_of(opus_with(head_fields{}, {good, lyrics}), {"--full-comments"});
  const json full_stream = of_type(full, "stream").at(0);
  EXPECT_EQ(full_stream["comments"][1], lyrics);
  EXPECT_FALSE(full_stream.contains("long_comment_index"));
  EXPECT_EQ(full_stream["picture_comment_index"], json::parse("[0]"));
}

TEST(CheckExtended, ChainedLinks) {
  const head_fields head;
  struct chain_case {
    const char* name;
    bytes file;
    int links;
  };
  std::vector<page_layout> first = opus_pages(1, head, {});
  std::vector<page_layout> second = opus_pages(2, head, {});
  std::vector<page_layout> chained = first;
  chained.insert(chained.end(), second.begin(), second.end());
  // Both first pages first, then the rest in turn: one link of two streams.
  std::vector<page_layout> together = {first[0],  second[0], first[1],
                                       second[1], first[2],  second[2]};
  const chain_case cases[] = {
      {"one stream", build_pages(first), 1},
      {"two links", build_pages(chained), 2},
      {"two streams that begin together", build_pages(together), 1},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<json> records = records_of(c.file);
    const json end = records.back();
    ASSERT_EQ(end["type"], "end");
    EXPECT_EQ(end["chain_links"], c.links);
    const int64_t per_stream = of_type(records, "stream").at(0)["playback_samples"];
    EXPECT_EQ(end["chain_playback_samples"], c.links * per_stream);
    EXPECT_DOUBLE_EQ(end["chain_playback_seconds"].get<double>(),
                     static_cast<double>(c.links * per_stream) / 48000.0);
  }
  const std::vector<json> none = records_of(bytes{});
  EXPECT_EQ(none.back()["chain_links"], 0);
  EXPECT_EQ(none.back()["chain_playback_samples"], 0);
}

TEST(CheckExtended, RealFilesDrawNoExtendedFinding) {
  for (const char* name :
       {"opus-tags-picture-libopusenc.opus", "opus-stereo-family1-ffmpeg-libopus.opus",
        "opus-chained-2links-libopusenc.opus", "opus-tags-ascii-ffmpeg-libopus.opus",
        "opus-stereo-48k-gstreamer.opus", "opus-gain-plus3db-libopusenc.opus",
        "opus-ambisonic-family3-libopusenc.opus"}) {
    SCOPED_TRACE(name);
    std::FILE* f = std::fopen((std::string(KORRIN_TEST_DATA) + "/" + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    bytes file;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      file.insert(file.end(), chunk, chunk + n);
    std::fclose(f);
    const std::vector<json> records = records_of(file);
    EXPECT_TRUE(extended_codes_of(records).empty());
    if (std::string(name) == "opus-ambisonic-family3-libopusenc.opus") {
      // First-order ambisonics, no stereo pair: 4 output channels from 2
      // streams of which 2 coupled, through a 4 x 4 matrix of 32 bytes.
      const json stream = of_type(records, "stream").at(0);
      EXPECT_EQ(stream["ambisonic_order"], 1);
      EXPECT_EQ(stream["nondiegetic_stereo"], 0);
      EXPECT_EQ(stream["demixing_matrix_size"], "4x4");
      EXPECT_EQ(stream["demixing_matrix_bytes"], 32);
      continue;
    }
    if (std::string(name) != "opus-tags-picture-libopusenc.opus") continue;
    // The encoder's PNG: 280 x 174 pixels of 8-bit RGB, by its own header.
    const json stream = of_type(records, "stream").at(0);
    EXPECT_EQ(stream["comments"][1],
              "METADATA_BLOCK_PICTURE=picture type 3 (front cover), image/png, \"corpus picture\", "
              "280x174x24, 103143 bytes, sha256 "
              "01eb424dccf9ca5686f8cb35f9febe829dcd0789d50b64144dc40104e7a1e509");
    EXPECT_EQ(stream["picture_width"], json::parse("[280]"));
    EXPECT_EQ(stream["picture_height"], json::parse("[174]"));
    EXPECT_EQ(stream["picture_mime"], json::parse(R"(["image/png"])"));
  }
}

// The scan of the bytes through the extended stage into a capturing sink
// that formats texts from the severity given.
capture staged_scan(const bytes& file, int32_t text_severity = severity_info) {
  bytes copy(file);
  copy.push_back(0);  // fmemopen wants a non-null buffer even for no bytes
  std::FILE* input = fmemopen(copy.data(), file.size(), "rb");
  capture c;
  if (input == nullptr) return c;
  report_sink downstream = capture_sink(&c);
  downstream.text_severity = text_severity;
  extended_stage stage;
  report_sink sink = extended_sink(&stage, &downstream, extended_options{});
  EXPECT_EQ(sink.text_severity, text_severity);
  scan_stream(input, "input.opus", &sink);
  std::fclose(input);
  return c;
}

std::vector<std::string> names_of(const std::vector<captured_value>& values) {
  std::vector<std::string> names;
  for (const captured_value& v : values) names.push_back(v.name);
  return names;
}

// An Opus stream with a bad gain tag and nine channels in family 1, then a
// Vorbis stream, a link of its own.
bytes opus_then_vorbis() {
  const std::string lyrics = "LYRICS=" + std::string(5000, 'l');
  std::vector<page_layout> pages = opus_pages(1, family(1, 9), {"R128_TRACK_GAIN=x", lyrics});
  const bytes vorbis = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0};
  pages.push_back({.serial = 2, .flags = first_page_flag, .packets = {vorbis}});
  pages.push_back({.serial = 2, .sequence = 1, .flags = last_page_flag, .packets = {vorbis}});
  return build_pages(pages);
}

// Everything the scan hands on goes down as it came, the checks' findings
// just before the record of their stream, which gains their fields and
// shows its comments as they do; the file's end record gains the chain.
TEST(ExtendedStage, ForwardsTheScanAndAddsTheChecks) {
  const bytes file = opus_then_vorbis();
  const capture plain = capture_scan(file);
  const capture staged = staged_scan(file);
  EXPECT_EQ(staged.begun, plain.begun);
  EXPECT_EQ(staged.opened, plain.opened);
  // The calls are the scan's with two findings before the Opus record, and
  // the Vorbis analyser's two (a header cut short, and a second packet that
  // is no comment header) before the Vorbis record.
  std::vector<std::string> calls = plain.calls;
  auto record = std::find(calls.begin(), calls.end(), "stream");
  ASSERT_NE(record, calls.end());
  ASSERT_EQ(plain.streams.at(0).type, "opus");
  record = calls.insert(record, 2, "finding") + 3;
  record = std::find(record, calls.end(), "stream");
  ASSERT_NE(record, calls.end());
  calls.insert(record, 2, "finding");
  // A .opus file whose second link is Vorbis draws the naming note at its
  // end.
  calls.insert(calls.end() - 1, "finding");
  EXPECT_EQ(staged.calls, calls);
  std::vector<std::string> scan_findings;
  std::vector<std::string> extended;
  for (const captured_finding& f : staged.findings) {
    (f.entry->origin == origin_extended ? extended : scan_findings)
        .push_back(f.code + " " + f.text);
  }
  std::vector<std::string> want;
  // As the scan's, but the long comment, shown cut as the record shows it.
  for (const captured_finding& f : plain.findings) {
    const bool cut =
        f.code == "opus.comment" && static_cast<int64_t>(f.text.size()) > long_comment_limit + 2;
    want.push_back(f.code + " " + (cut ? f.text.substr(0, 1 + long_comment_shown) + "\n" : f.text));
  }
  EXPECT_EQ(scan_findings, want);
  EXPECT_EQ(extended,
            (std::vector<std::string>{
                "opus.r128.invalid WARNING: R128_TRACK_GAIN in comment 0 (stream 1) is not an "
                "integer from -32768 to 32767 of at most 6 characters: \"x\"\n",
                "opus.mapping.family1_channels WARNING: stream 1 has 9 channels in channel "
                "mapping family 1, which is defined for 1 to 8\n",
                "vorbis.header.short WARNING: Vorbis identification header of stream 2 has 10 "
                "bytes, not 30\n",
                "vorbis.comment.header WARNING: The second packet of Vorbis stream 2 is not a "
                "comment header\n",
                "naming.opus_extension Note: \"input.opus\" is named .opus, but link 2 holds 0 "
                "Opus stream(s) and 1 other stream(s)\n"}));
  // The Opus record: its own fields, then its audio reader's, then the
  // checks'.
  ASSERT_EQ(staged.streams.size(), 2u);
  const std::vector<captured_value>& own = plain.streams[0].fields;
  const std::vector<captured_value>& fields = staged.streams[0].fields;
  std::vector<std::string> names = names_of(own);
  for (const char* added : {"audio_sha256", "effective_track_gain_q78", "effective_track_gain_db",
                            "effective_album_gain_q78", "effective_album_gain_db",
                            "long_comment_index", "long_comment_field", "long_comment_bytes"}) {
    names.push_back(added);
  }
  EXPECT_EQ(names_of(fields), names);
  for (size_t i = 0; i < own.size(); ++i) {
    SCOPED_TRACE(own[i].name);
    if (own[i].name == "comments") continue;
    EXPECT_EQ(fields[i].integer, own[i].integer);
    EXPECT_EQ(fields[i].integers, own[i].integers);
    EXPECT_EQ(fields[i].text, own[i].text);
  }
  const std::string lyrics = find_value(own, "comments")->texts.at(1);
  EXPECT_EQ(find_value(fields, "comments")->texts,
            (std::vector<std::string>{"R128_TRACK_GAIN=x", lyrics.substr(0, 256)}));
  // The Vorbis record as its analyser gives it: with no sound header, only
  // the bytes of its pages.
  EXPECT_EQ(staged.streams[1].type, "vorbis");
  EXPECT_EQ(names_of(staged.streams[1].fields),
            (std::vector<std::string>{"data_bytes", "overhead_bytes"}));
  // The file's end: two links, the first one's Opus length.
  ASSERT_EQ(staged.files.size(), 1u);
  EXPECT_EQ(staged.files[0].bytes_read, plain.files[0].bytes_read);
  EXPECT_EQ(staged.files[0].flawed, 1);  // the checks' warnings count
  EXPECT_TRUE(plain.file_fields.at(0).empty());
  const std::vector<captured_value>& chain = staged.file_fields.at(0);
  EXPECT_EQ(names_of(chain), (std::vector<std::string>{"chain_links", "chain_playback_samples",
                                                       "chain_playback_seconds"}));
  EXPECT_EQ(chain[0].integer, 2);
  EXPECT_EQ(chain[1].integer, find_value(own, "playback_samples")->integer);
}

// Findings below the downstream sink's threshold come without their text,
// the scan's and the checks' alike.
TEST(ExtendedStage, FormatsAsDownstreamAsks) {
  const bytes file = opus_with(head_fields{}, {"REPLAYGAIN_TRACK_GAIN=1", "R128_ALBUM_GAIN=1.5"});
  const capture staged = staged_scan(file, severity_warning);
  int32_t extended = 0;
  for (const captured_finding& f : staged.findings) {
    SCOPED_TRACE(f.code);
    if (f.entry->origin == origin_extended) ++extended;
    EXPECT_EQ(f.text.empty(), f.severity < severity_warning);
  }
  EXPECT_EQ(extended, 2);
}

TEST(CheckExtended, TextFormatIsKorrinsReportAlone) {
  const bytes file = opus_with(family(1, 9), {"R128_TRACK_GAIN=x"});
  const std::string path = write_temp_file(file, "extended.opus");
  std::vector<std::string> words = {"korrin-check", "-f", "text", path};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  check_settings settings;
  ASSERT_EQ(parse_check_options(4, argv.data(), &settings, stdout, stderr), 0);
  check_scanner scanner;
  scanner.scan_path = scan_file;
  check_result result;
  check_input(settings, scanner, path, &result);
  EXPECT_EQ(result.output, run_korrin({path}).out);
  EXPECT_EQ(result.output.find("not an integer"), std::string::npos);
  EXPECT_EQ(check_result_status(result), exit_clean);
}

TEST(CheckExtended, ListCodesShowsEveryRule) {
  const std::string jsonl = run_check({"--list-codes", "-f", "jsonl"}, "").out;
  std::vector<json> extended;
  size_t at = 0;
  while (at < jsonl.size()) {
    const size_t end = jsonl.find('\n', at);
    const json code = json::parse(jsonl.substr(at, end - at));
    if (code["origin"] == "extended") extended.push_back(code);
    at = end + 1;
  }
  // The extended codes, then korrin-check's own about its inputs: both of
  // origin "extended", each with its reference and rule.
  std::vector<const code_info*> own;
  for (const code_info& c : extended_codes) own.push_back(&c);
  for (const code_info& c : check_codes) own.push_back(&c);
  ASSERT_EQ(extended.size(), own.size());
  for (size_t i = 0; i < extended.size(); ++i) {
    const code_info& code = *own[i];
    SCOPED_TRACE(code.name);
    EXPECT_EQ(extended[i]["code"], code.name);
    EXPECT_EQ(extended[i]["severity"], severity_word(code.severity));
    EXPECT_EQ(extended[i]["meaning"], code.meaning);
    EXPECT_EQ(extended[i]["reference"], code.reference);
    EXPECT_EQ(extended[i]["rule"], code.rule);
  }
  for (const code_info& code : extended_codes) {
    SCOPED_TRACE(code.name);
    EXPECT_NE(code.severity, severity_error);
  }
  const std::string table = run_check({"--list-codes"}, "").out;
  EXPECT_NE(table.find("opus.r128.invalid               warning  extended  no          an R128 "
                       "gain tag whose value is not an integer from -32768 to 32767 (RFC 7845 "
                       "section 5.2.1)\n"),
            std::string::npos);
  const json sarif = json::parse(
      run_check(
          {"-f", "sarif", std::string(KORRIN_TEST_DATA) + "/opus-mono-48k-ffmpeg-libopus.opus"}, "")
          .out);
  // Each rule is described by where it is published (or, for korrin-check's
  // own codes, its manual) and what it says.
  size_t described = 0;
  for (const json& rule : sarif["runs"][0]["tool"]["driver"]["rules"]) {
    if (rule["properties"]["origin"] != "extended") continue;
    ASSERT_LT(described, own.size());
    const code_info& code = *own[described++];
    SCOPED_TRACE(code.name);
    EXPECT_EQ(rule["fullDescription"]["text"].get<std::string>(),
              std::string(code.reference) + ": " + code.rule);
    // An Opus rule is an RFC's, a Vorbis rule the Vorbis I document's, a
    // Speex rule the Speex manual's, a Skeleton rule the Skeleton document's, a Theora rule the
    // Theora document's; a limit of the decode's, korrin-check's manual.
    if (described <= std::size(extended_codes)) {
      const std::string text = rule["fullDescription"]["text"].get<std::string>();
      const std::string name = code.name;
      const bool limit =
          name == "decode.clipping" || name == "decode.silence" || name == "decode.skipped";
      const char* from = limit                             ? "korrin-check(1), "
                         : name.rfind("vorbis.", 0) == 0   ? "Vorbis I section"
                         : name.rfind("speex.", 0) == 0    ? "Speex manual, "
                         : name.rfind("skeleton.", 0) == 0 ? "Ogg Skeleton 4, "
                         : name.rfind("theora.", 0) == 0   ? "Theora section "
                                                           : "RFC ";
      EXPECT_EQ(text.rfind(from, 0), 0u);
    }
  }
  EXPECT_EQ(described, own.size());
}

// The loudness example of the manual page and of the README, run as
// printed on a file whose header gain is +3 dB and whose track tag is -1 dB.
TEST(CheckExtended, LoudnessExamplesRunAsPrinted) {
  std::string from_man;
  const std::vector<std::string> man = source_lines("man/korrin-check.1");
  for (size_t i = 0; i + 1 < man.size(); ++i) {
    if (man[i] != ".EX" || man[i + 1].rfind("korrin\\-check music.opus", 0) != 0) continue;
    for (size_t k = i + 1; k < man.size() && man[k] != ".EE"; ++k)
      from_man += unroff(man[k]) + "\n";
  }
  std::string from_readme;
  const std::vector<std::string> readme = source_lines("README.md");
  for (size_t i = 0; i < readme.size(); ++i) {
    if (readme[i].rfind("korrin-check music.opus", 0) != 0) continue;
    for (size_t k = i; k < readme.size() && readme[k] != "```"; ++k)
      from_readme += readme[k] + "\n";
  }
  ASSERT_NE(from_man.find("effective_track_gain_db"), std::string::npos);
  ASSERT_NE(from_readme.find("effective_track_gain_db"), std::string::npos);
  head_fields head;
  head.gain = 768;
  scratch_folder folder;
  folder.write("music.opus", opus_with(head, {"R128_TRACK_GAIN=-256"}));
  const std::string bin = KORRIN_CHECK_BINARY;
  const std::string dir = bin.substr(0, bin.rfind('/'));
  for (const std::string& command : {from_man, from_readme}) {
    SCOPED_TRACE(command);
    const std::string script = "cd '" + folder.path + "' && PATH='" + dir + "':\"$PATH\" && " +
                               command.substr(0, command.size() - 1) + " > found.txt";
    ASSERT_EQ(std::system(script.c_str()), 0);
    std::ifstream found(folder.path + "/found.txt");
    std::string line;
    std::getline(found, line);
    EXPECT_EQ(line, "music.opus 1: track 2 dB, album 3 dB");
  }
}

}  // namespace
}  // namespace korrin
