// korrin-check's Speex analyser: its header parser held to libspeex's
// speex_packet_to_header and speex_header_to_packet, its comment walk over
// a table of packets, its findings over the Speex files of tests/data (the
// encoders' draw none, each damaged copy of scripts/make_speex_damage.py
// draws its code) and its stream record against libspeex's reading of the
// same header.
#include <gtest/gtest.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scan/scan_file.h"
#include "speex/speex_analyser.h"
#include "speex/speex_headers.h"
#include "stream/stream_codecs.h"
#include "support/capture_sink.h"
#include "support/corpus.h"

namespace korrin {
namespace {

using namespace korrin::testing;

constexpr stream_codec speex_rows[] = {{"speex", attach_speex_analyser}};
constexpr stream_codecs speex_codecs{speex_rows, 1};

capture scan_data(const std::string& name) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &speex_codecs;
  scan_file(data_path(name).c_str(), &sink);
  return c;
}

std::vector<std::string> flaw_codes(const std::string& name) {
  std::vector<std::string> codes;
  for (const captured_finding& f : flaws_of(scan_data(name))) codes.push_back(f.code);
  return codes;
}

// The first packet of a file whose first page holds it alone.
std::vector<unsigned char> first_packet(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  EXPECT_GE(file.size(), 28u);
  if (file.size() < 28) return {};
  const size_t body = 27 + file[26];
  return std::vector<unsigned char>(file.begin() + static_cast<long>(body),
                                    file.begin() + static_cast<long>(body + file[27]));
}

void expect_fields_match(const speex_header& ours, const SpeexHeader& theirs) {
  EXPECT_EQ(ours.version_id, theirs.speex_version_id);
  EXPECT_EQ(ours.header_size, theirs.header_size);
  EXPECT_EQ(ours.rate, theirs.rate);
  EXPECT_EQ(ours.mode, theirs.mode);
  EXPECT_EQ(ours.mode_bitstream_version, theirs.mode_bitstream_version);
  EXPECT_EQ(ours.channels, theirs.nb_channels);
  EXPECT_EQ(ours.bitrate, theirs.bitrate);
  EXPECT_EQ(ours.frame_size, theirs.frame_size);
  EXPECT_EQ(ours.vbr, theirs.vbr);
  EXPECT_EQ(ours.frames_per_packet, theirs.frames_per_packet);
  EXPECT_EQ(ours.extra_headers, theirs.extra_headers);
}

TEST(SpeexHeader, FieldsOfTheEncodersHeadersAreLibspeexs) {
  for (const char* name : {"speex-speexenc-cli.spx", "speex-stereo-8k-speexenc.spx",
                           "speex-uwb-32k-ffmpeg-libspeex.spx", "damaged-speex-header-version.spx",
                           "damaged-speex-header-frame-size.spx"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> packet = first_packet(name);
    speex_header ours;
    ASSERT_EQ(parse_speex_header(packet.data(), static_cast<int32_t>(packet.size()), &ours), 1);
    SpeexHeader* theirs = speex_packet_to_header(reinterpret_cast<char*>(packet.data()),
                                                 static_cast<int>(packet.size()));
    ASSERT_NE(theirs, nullptr);
    expect_fields_match(ours, *theirs);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + speex_version_string_at,
                          static_cast<size_t>(ours.version_string_size)),
              std::string(theirs->speex_version));
    speex_header_free(theirs);
  }
}

// Headers libspeex writes itself, for each of its modes and both channel
// counts: every field where libspeex put it, and the frame size the mode
// codes.
TEST(SpeexHeader, HeadersLibspeexWritesAreReadFieldByField) {
  const int rates[] = {8000, 16000, 32000};
  for (int mode = 0; mode < 3; ++mode) {
    for (int channels = 1; channels <= 2; ++channels) {
      SCOPED_TRACE(mode * 10 + channels);
      SpeexHeader written;
      speex_init_header(&written, rates[mode], channels, speex_lib_get_mode(mode));
      written.frames_per_packet = 3;
      written.vbr = 1;
      written.bitrate = 12345;
      written.extra_headers = 2;
      int size = 0;
      char* packet = speex_header_to_packet(&written, &size);
      ASSERT_NE(packet, nullptr);
      speex_header ours;
      ASSERT_EQ(parse_speex_header(reinterpret_cast<const unsigned char*>(packet), size, &ours), 1);
      expect_fields_match(ours, written);
      EXPECT_EQ(ours.frame_size, speex_mode_frame_size(mode));
      speex_header_free(packet);
    }
  }
}

// A header shorter than 80 bytes is refused, as libspeex refuses it.
TEST(SpeexHeader, ShortHeadersAreRefusedAsLibspeexRefusesThem) {
  std::vector<unsigned char> packet = first_packet("speex-speexenc-cli.spx");
  ASSERT_EQ(packet.size(), 80u);
  for (int32_t size : {0, 8, 79, 80}) {
    SCOPED_TRACE(size);
    speex_header ours;
    const int32_t parsed = parse_speex_header(size == 0 ? nullptr : packet.data(), size, &ours);
    SpeexHeader* theirs =
        speex_packet_to_header(reinterpret_cast<char*>(packet.data()), static_cast<int>(size));
    EXPECT_EQ(parsed == 1, theirs != nullptr);
    if (theirs != nullptr) speex_header_free(theirs);
  }
}

std::vector<unsigned char> le32(uint32_t v) {
  return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<unsigned char> text(const char* s) {
  return std::vector<unsigned char>(s, s + std::strlen(s));
}

TEST(SpeexComment, WalkStopsAtTheFirstFieldThatIsNotThere) {
  struct row {
    const char* what;
    std::vector<unsigned char> packet;
    int32_t fault;
    int32_t fault_at;
    size_t comments;
  };
  const row rows[] = {
      {"whole", cat({le32(3), text("abc"), le32(1), le32(3), text("a=b")}), speex_comment_whole, -1,
       1},
      {"padded after the last comment", cat({le32(0), le32(0), text("\0\0\0")}),
       speex_comment_whole, -1, 0},
      {"empty", {}, speex_comment_vendor_length, 0, 0},
      {"vendor length cut", {1, 0}, speex_comment_vendor_length, 0, 0},
      {"vendor past the end", cat({le32(0xFFFFFFFF), text("abc")}), speex_comment_vendor_length, 0,
       0},
      {"no count", cat({le32(1), text("a")}), speex_comment_count, 5, 0},
      {"count beyond the bytes", cat({le32(0), le32(2), le32(0)}), speex_comment_count, 4, 0},
      {"second comment past the end", cat({le32(0), le32(2), le32(1), text("x"), le32(9)}),
       speex_comment_length, 13, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    speex_comment_layout layout;
    ASSERT_EQ(parse_speex_comment_packet(r.packet.empty() ? nullptr : r.packet.data(),
                                         static_cast<int32_t>(r.packet.size()), &layout),
              1);
    EXPECT_EQ(layout.fault, r.fault);
    EXPECT_EQ(layout.fault_at, r.fault_at);
    EXPECT_EQ(layout.comments.size(), r.comments);
  }
}

TEST(SpeexFiles, EncodersFilesAreClean) {
  for (const char* name : {"speex-speexenc-cli.spx", "speex-stereo-8k-speexenc.spx",
                           "speex-uwb-32k-ffmpeg-libspeex.spx"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(flaw_codes(name).empty());
  }
}

TEST(SpeexFiles, EachDamagedCopyDrawsItsCode) {
  struct damaged {
    const char* name;
    std::vector<std::string> codes;
  };
  const damaged cases[] = {
      {"damaged-speex-header-version.spx", {"speex.header.version"}},
      {"damaged-speex-header-mode.spx", {"speex.header.mode"}},
      {"damaged-speex-header-channels.spx", {"speex.header.channels"}},
      {"damaged-speex-header-frame-size.spx", {"speex.header.frame_size"}},
      {"damaged-speex-header-frames-per-packet.spx", {"speex.header.frames_per_packet"}},
      {"damaged-speex-comment-vendor.spx", {"speex.comment.layout"}},
      {"damaged-speex-comment-utf8.spx", {"speex.comment.utf8"}},
      {"damaged-speex-comment-separator.spx", {"speex.comment.no_separator"}},
      {"damaged-speex-granule-beyond.spx", {"speex.granule.beyond"}},
      {"damaged-speex-granule-decreases.spx", {"speex.granule.decreases"}},
      {"damaged-speex-granule-missing.spx", {"speex.granule.missing"}},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flaw_codes(c.name), c.codes);
  }
}

int64_t integer_field(const captured_stream& s, const char* name) {
  const captured_value* v = find_value(s.fields, name);
  EXPECT_NE(v, nullptr) << name;
  return v != nullptr ? v->integer : -1;
}

// The record's header fields are libspeex's reading of the same header; its
// packets each count frame_size times frames_per_packet samples, and the
// playback length is the last granule position at the header's rate.
TEST(SpeexRecord, FieldsAgreeWithLibspeex) {
  struct expected {
    const char* name;
    int64_t packets;
    int64_t last_granule;
  };
  const expected files[] = {{"speex-stereo-8k-speexenc.spx", 101, 16000},
                            {"speex-uwb-32k-ffmpeg-libspeex.spx", 100, 63651}};
  for (const expected& e : files) {
    SCOPED_TRACE(e.name);
    const capture c = scan_data(e.name);
    ASSERT_EQ(c.streams.size(), 1u);
    const captured_stream& record = c.streams[0];
    std::vector<unsigned char> packet = first_packet(e.name);
    SpeexHeader* theirs = speex_packet_to_header(reinterpret_cast<char*>(packet.data()),
                                                 static_cast<int>(packet.size()));
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(integer_field(record, "rate"), theirs->rate);
    EXPECT_EQ(integer_field(record, "mode"), theirs->mode);
    EXPECT_EQ(integer_field(record, "channels"), theirs->nb_channels);
    EXPECT_EQ(integer_field(record, "frame_size"), theirs->frame_size);
    EXPECT_EQ(integer_field(record, "frames_per_packet"), theirs->frames_per_packet);
    EXPECT_EQ(integer_field(record, "packet_samples"),
              int64_t{theirs->frame_size} * theirs->frames_per_packet);
    EXPECT_EQ(integer_field(record, "packet_count"), e.packets);
    EXPECT_EQ(integer_field(record, "playback_samples"), e.last_granule);
    const captured_value* seconds = find_value(record.fields, "playback_seconds");
    ASSERT_NE(seconds, nullptr);
    EXPECT_DOUBLE_EQ(seconds->real, static_cast<double>(e.last_granule) / theirs->rate);
    speex_header_free(theirs);
  }
}

}  // namespace
}  // namespace korrin
