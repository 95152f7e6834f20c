// korrin-check's FLAC analyser over Ogg FLAC streams: the encoders' files of
// tests/data draw no FLAC finding, each damaged copy (scripts/
// make_flac_damage.py) and each stream damaged here draws the codes of its
// damage, in order; and for every Ogg FLAC file, the playback samples of the
// stream record are what libFLAC decodes.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flac/flac_analyser.h"
#include "flac/flac_crc16.h"
#include "korrin_check/check_program.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using namespace korrin::testing;

capture scan_flac(const std::string& path) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &flac_codecs();
  scan_file(path.c_str(), &sink);
  return c;
}

// Every finding as code, offset and text, and every stream record's fields
// by name, for comparing two scans of one file.
std::vector<std::string> findings_and_records(const capture& c) {
  std::vector<std::string> out;
  for (const captured_finding& f : c.findings)
    out.push_back(f.code + " " + std::to_string(f.offset) + " " + f.text);
  for (const captured_stream& s : c.streams) {
    for (const captured_value& v : s.fields)
      out.push_back(v.name + "=" + std::to_string(v.integer) + v.text);
  }
  return out;
}

std::vector<std::string> flaw_codes(const capture& c) {
  std::vector<std::string> codes;
  for (const captured_finding& f : flaws_of(c)) codes.push_back(f.code);
  return codes;
}

const char* const encoders_files[] = {"flac-in-ogg-flac-cli.oga", "flac-stereo-11k-flac-cli.oga",
                                      "flac-stereo-11k-ffmpeg.oga"};
const char* const damaged_files[] = {"damaged-flac-frame-crc16.oga", "damaged-flac-frame-crc8.oga",
                                     "damaged-flac-header-count.oga",
                                     "damaged-flac-frame-number.oga", "damaged-flac-granule.oga"};

TEST(FlacFiles, EncodersFilesAreClean) {
  for (const char* name : encoders_files) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(flaw_codes(scan_flac(data_path(name))).empty());
  }
}

TEST(FlacFiles, EachDamagedCopyDrawsItsCodes) {
  struct damaged {
    const char* name;
    std::vector<std::string> codes;
  };
  const damaged cases[] = {
      {"damaged-flac-frame-crc16.oga", {"flac.frame.crc16"}},
      {"damaged-flac-frame-crc8.oga", {"flac.frame.crc8"}},
      {"damaged-flac-header-count.oga", {"flac.metadata.count"}},
      // The run goes on from the number found, so the next frame is off too.
      {"damaged-flac-frame-number.oga", {"flac.frame.number", "flac.frame.number"}},
      {"damaged-flac-granule.oga", {"flac.granule.position", "flac.granule.total"}},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flaw_codes(scan_flac(data_path(c.name))), c.codes);
  }
}

// Read ahead, the readers take each packet piece's CRC-16 and the analyser
// checks a frame from their fold: the report is the one of a scan in turn,
// a broken checksum included, with blocks that cut pages anywhere.
TEST(FlacFiles, ChecksumsFoldedByTheReadersGiveTheSameReport) {
  std::vector<std::string> paths;
  for (const char* name : encoders_files) paths.push_back(data_path(name));
  for (const char* name : damaged_files) paths.push_back(data_path(name));
  int32_t written = 0;
  for (const flac_damage& d : flac_damages())
    paths.push_back(write_temp_file(d.file, "folded-" + std::to_string(written++) + ".oga"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::vector<std::string> in_turn = findings_and_records(scan_flac(path));
    for (int32_t chunks : {1, 2, 5, 15}) {
      scan_options options;
      options.read_ahead_threads = 3;
      options.read_ahead_min_size = 0;
      options.read_ahead_block_chunks = chunks;
      options.piece_folds = &flac_crc16_folds;
      options.piece_folds_at_once = 1;
      capture c;
      report_sink sink = capture_sink(&c);
      sink.codecs = &flac_codecs();
      scan_file(path.c_str(), &sink, options);
      EXPECT_EQ(findings_and_records(c), in_turn) << chunks;
    }
  }
}

TEST(FlacStreams, EachDamageDrawsItsCodes) {
  EXPECT_TRUE(flaw_codes(scan_flac(write_temp_file(clean_flac_file(), "clean.oga"))).empty());
  for (const flac_damage& d : flac_damages()) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(flaw_codes(scan_flac(write_temp_file(d.file, "damaged.oga"))), d.codes);
  }
}

TEST(FlacStreams, RecordSummarisesEachPicture) {
  for (const flac_damage& d : flac_damages()) {
    if (std::string(d.name) != "picture type 3") continue;
    const capture c = scan_flac(write_temp_file(d.file, "picture.oga"));
    ASSERT_EQ(c.streams.size(), 1u);
    const captured_value* pictures = find_value(c.streams[0].fields, "pictures");
    ASSERT_NE(pictures, nullptr);
    // The SHA-256 of no bytes.
    EXPECT_EQ(pictures->texts,
              std::vector<std::string>{
                  "picture type 3 (front cover), , \"\", 1x1x24, 0 bytes, sha256 "
                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"});
    return;
  }
  FAIL() << "no picture case";
}

TEST(FlacStreams, RecordHoldsStreaminfoAndFigures) {
  const capture c = scan_flac(write_temp_file(clean_flac_file(), "clean.oga"));
  ASSERT_EQ(c.streams.size(), 1u);
  const std::vector<captured_value>& fields = c.streams[0].fields;
  auto integer = [&fields](const char* name) {
    const captured_value* v = find_value(fields, name);
    return v != nullptr ? v->integer : -1;
  };
  EXPECT_EQ(integer("min_block_size"), 16);
  EXPECT_EQ(integer("rate"), 8000);
  EXPECT_EQ(integer("channels"), 1);
  EXPECT_EQ(integer("bits_per_sample"), 16);
  EXPECT_EQ(integer("total_samples"), 16);
  EXPECT_EQ(integer("header_count"), 1);
  EXPECT_EQ(integer("frame_count"), 1);
  EXPECT_EQ(integer("playback_samples"), 16);
  const captured_value* md5 = find_value(fields, "md5");
  ASSERT_NE(md5, nullptr);
  EXPECT_EQ(md5->text, std::string(32, '0'));
  const captured_value* vendor = find_value(fields, "vendor");
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->text, "korrin");
  const captured_value* digest = find_value(fields, "audio_sha256");
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest->text.size(), 64u);
}

// Where the sink shows no stream record, the frames are not hashed: the
// record loses its digest and nothing else.
TEST(FlacStreams, NoDigestWhereNoRecordIsShown) {
  const std::string path = write_temp_file(clean_flac_file(), "clean.oga");
  const capture shown = scan_flac(path);
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &flac_codecs();
  comment_keeping keeping;
  keeping.record_digests = 0;
  sink.keeping = &keeping;
  scan_file(path.c_str(), &sink);
  ASSERT_EQ(shown.streams.size(), 1u);
  ASSERT_EQ(c.streams.size(), 1u);
  EXPECT_NE(find_value(shown.streams[0].fields, "audio_sha256"), nullptr);
  EXPECT_EQ(find_value(c.streams[0].fields, "audio_sha256"), nullptr);
  std::vector<std::string> names, shown_names;
  for (const captured_value& v : c.streams[0].fields) names.push_back(v.name);
  for (const captured_value& v : shown.streams[0].fields) {
    if (v.name != "audio_sha256") shown_names.push_back(v.name);
  }
  EXPECT_EQ(names, shown_names);
}

// The samples libFLAC decodes from an Ogg FLAC file, or -1 when it stops
// with an error.
struct decoded {
  int64_t samples = 0;
  bool failed = false;
};

FLAC__StreamDecoderWriteStatus count_samples(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const[], void* context) {
  static_cast<decoded*>(context)->samples += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  static_cast<decoded*>(context)->failed = true;
}

int64_t library_samples(const std::string& path) {
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) return -1;
  decoded result;
  int64_t samples = -1;
  if (FLAC__stream_decoder_init_ogg_file(decoder, path.c_str(), count_samples, nullptr, note_error,
                                         &result) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
      FLAC__stream_decoder_process_until_end_of_stream(decoder) && !result.failed)
    samples = result.samples;
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  return samples;
}

TEST(FlacFiles, PlaybackSamplesAreWhatLibflacDecodes) {
  std::vector<std::string> paths;
  for (const char* name : encoders_files) paths.push_back(data_path(name));
  // Of the damaged copies, the one whose audio is untouched; libFLAC
  // refuses a broken checksum, and plays silence into a frame-number gap
  // where the granule positions end the stream.
  paths.push_back(data_path("damaged-flac-header-count.oga"));
  paths.push_back(write_temp_file(clean_flac_file(), "clean.oga"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const int64_t library = library_samples(path);
    ASSERT_GT(library, 0);
    const capture c = scan_flac(path);
    ASSERT_EQ(c.streams.size(), 1u);
    const captured_value* v = find_value(c.streams[0].fields, "playback_samples");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->integer, library);
  }
}

}  // namespace
}  // namespace korrin
