// korrin-check's Theora analyser: its identification header parser held to
// libtheora's th_decode_headerin, its findings over the Theora files of
// tests/data (the encoders' draw none, each damaged copy of
// scripts/make_theora_damage.py draws its code), its judgement of the setup
// header held to libtheora's own reading (this program links libtheora; the
// analyser loads it), what it does without the library, and its stream
// record's frame count and rate.
#include <gtest/gtest.h>
#include <theora/theoradec.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scan/scan_file.h"
#include "stream/stream_codecs.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "support/page_builder.h"
#include "theora/theora_analyser.h"
#include "theora/theora_headers.h"
#include "theora/theora_library.h"

namespace korrin {
namespace {

using namespace korrin::testing;

constexpr stream_codec theora_rows[] = {{"theora", attach_theora_analyser}};
constexpr stream_codecs theora_codecs{theora_rows, 1};

capture scan_data(const std::string& name) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &theora_codecs;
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
  if (file.size() < 28) return {};
  const size_t body = 27 + file[26];
  return std::vector<unsigned char>(file.begin() + static_cast<long>(body),
                                    file.begin() + static_cast<long>(body + file[27]));
}

// The first three packets of a file of one stream, joined from its pages'
// lacing values.
std::vector<std::vector<unsigned char>> header_packets(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  std::vector<std::vector<unsigned char>> packets;
  std::vector<unsigned char> current;
  size_t at = 0;
  while (packets.size() < 3 && at + 27 <= file.size()) {
    const size_t segments = file[at + 26];
    size_t body = at + 27 + segments;
    for (size_t i = 0; i < segments && packets.size() < 3; ++i) {
      const size_t lacing = file[at + 27 + i];
      if (body + lacing > file.size()) return packets;
      current.insert(current.end(), file.begin() + static_cast<long>(body),
                     file.begin() + static_cast<long>(body + lacing));
      body += lacing;
      if (lacing < 255) {
        packets.push_back(current);
        current.clear();
      }
    }
    at = body;
  }
  return packets;
}

// libtheora's reading of a file's three headers: the result of the last
// call of th_decode_headerin, and the comment header's texts.
struct libtheora_headers {
  int result = 0;
  size_t packets = 0;  // header packets fed to it
  std::string vendor;
  std::vector<std::string> comments;
};

libtheora_headers libtheora_read(const std::string& name) {
  libtheora_headers out;
  std::vector<std::vector<unsigned char>> packets = header_packets(name);
  th_info info;
  th_comment comment;
  th_setup_info* setup = nullptr;
  th_info_init(&info);
  th_comment_init(&comment);
  for (size_t i = 0; i < packets.size(); ++i) {
    out.packets = i + 1;
    ogg_packet op{};
    op.packet = packets[i].data();
    op.bytes = static_cast<long>(packets[i].size());
    op.b_o_s = i == 0;
    op.packetno = static_cast<ogg_int64_t>(i);
    out.result = th_decode_headerin(&info, &comment, &setup, &op);
    if (out.result < 0) break;
  }
  if (comment.vendor != nullptr) out.vendor = comment.vendor;
  for (int i = 0; i < comment.comments; ++i)
    out.comments.emplace_back(comment.user_comments[i],
                              static_cast<size_t>(comment.comment_lengths[i]));
  th_comment_clear(&comment);
  th_info_clear(&info);
  th_setup_free(setup);
  return out;
}

TEST(TheoraHeader, FieldsAreLibtheoras) {
  for (const char* name : {"theora-only-ffmpeg.ogv", "theora-80x48-ffmpeg-libtheora.ogv",
                           "theora-64x32-gstreamer.ogv"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> packet = first_packet(name);
    theora_id_header ours;
    ASSERT_EQ(parse_theora_id_header(packet.data(), static_cast<int32_t>(packet.size()), &ours), 1);
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    ogg_packet op{};
    op.packet = packet.data();
    op.bytes = static_cast<long>(packet.size());
    op.b_o_s = 1;
    ASSERT_GT(th_decode_headerin(&info, &comment, &setup, &op), 0);
    EXPECT_EQ(ours.version_major, info.version_major);
    EXPECT_EQ(ours.version_minor, info.version_minor);
    EXPECT_EQ(ours.version_revision, info.version_subminor);
    EXPECT_EQ(static_cast<uint32_t>(ours.frame_width_mb * 16), info.frame_width);
    EXPECT_EQ(static_cast<uint32_t>(ours.frame_height_mb * 16), info.frame_height);
    EXPECT_EQ(static_cast<uint32_t>(ours.picture_width), info.pic_width);
    EXPECT_EQ(static_cast<uint32_t>(ours.picture_height), info.pic_height);
    EXPECT_EQ(static_cast<uint32_t>(ours.picture_x), info.pic_x);
    // libtheora counts the picture's offset from the top, the header from
    // the bottom.
    EXPECT_EQ(static_cast<uint32_t>(ours.picture_y),
              info.frame_height - info.pic_height - info.pic_y);
    EXPECT_EQ(ours.frame_rate_numerator, info.fps_numerator);
    EXPECT_EQ(ours.frame_rate_denominator, info.fps_denominator);
    EXPECT_EQ(static_cast<uint32_t>(ours.aspect_numerator), info.aspect_numerator);
    EXPECT_EQ(static_cast<uint32_t>(ours.aspect_denominator), info.aspect_denominator);
    EXPECT_EQ(ours.colour_space, static_cast<int32_t>(info.colorspace));
    EXPECT_EQ(ours.pixel_format, static_cast<int32_t>(info.pixel_fmt));
    EXPECT_EQ(ours.nominal_bitrate, info.target_bitrate);
    EXPECT_EQ(ours.quality, info.quality);
    EXPECT_EQ(ours.granule_shift, info.keyframe_granule_shift);
    th_comment_clear(&comment);
    th_info_clear(&info);
    th_setup_free(setup);
  }
}

TEST(TheoraFiles, EncodersFilesAreClean) {
  for (const char* name : {"theora-only-ffmpeg.ogv", "theora-80x48-ffmpeg-libtheora.ogv",
                           "theora-64x32-gstreamer.ogv"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(flaw_codes(name).empty());
  }
}

TEST(TheoraFiles, EachDamagedCopyDrawsItsCode) {
  struct damaged {
    const char* name;
    std::vector<std::string> codes;
  };
  const damaged cases[] = {
      {"damaged-theora-id-version.ogv", {"theora.header.version"}},
      {"damaged-theora-id-frame-rate.ogv", {"theora.header.frame_rate"}},
      {"damaged-theora-id-picture.ogv", {"theora.header.picture"}},
      {"damaged-theora-id-pixel-format.ogv", {"theora.header.pixel_format"}},
      // The lowered position no longer counts the frames either.
      {"damaged-theora-granule-decreases.ogv",
       {"theora.granule.decreases", "theora.granule.frames"}},
      {"damaged-theora-granule-frames.ogv", {"theora.granule.frames"}},
      {"damaged-theora-comment-layout.ogv", {"theora.comment.layout"}},
      {"damaged-theora-comment-no-separator.ogv", {"theora.comment.no_separator"}},
      {"damaged-theora-comment-field-name.ogv", {"theora.comment.field_name"}},
      {"damaged-theora-comment-utf8.ogv", {"theora.comment.utf8"}},
      {"damaged-theora-setup-header.ogv", {"theora.setup.invalid"}},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flaw_codes(c.name), c.codes);
  }
}

// The name of a libtheora result, as theoradec.h and codec.h define them.
std::string libtheora_error_name(int result) {
  switch (result) {
    case TH_EFAULT:
      return "TH_EFAULT";
    case TH_EINVAL:
      return "TH_EINVAL";
    case TH_EBADHEADER:
      return "TH_EBADHEADER";
    case TH_ENOTFORMAT:
      return "TH_ENOTFORMAT";
    case TH_EVERSION:
      return "TH_EVERSION";
    case TH_EIMPL:
      return "TH_EIMPL";
    default:
      return "result " + std::to_string(result);
  }
}

std::vector<captured_finding> findings_coded(const capture& c, const std::string& code) {
  std::vector<captured_finding> found;
  for (const captured_finding& f : c.findings)
    if (f.code == code) found.push_back(f);
  return found;
}

// The bytes scanned as one file, with the Theora analyser bound.
capture scan_bytes(const std::vector<unsigned char>& content) {
  std::vector<unsigned char> copy(content);
  copy.push_back(0);
  std::FILE* input = fmemopen(copy.data(), content.size(), "rb");
  if (input == nullptr) throw std::runtime_error("cannot set up a scan");
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &theora_codecs;
  scan_stream(input, "input.ogv", &sink);
  std::fclose(input);
  return c;
}

std::vector<unsigned char> file_bytes(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

// Makes the analyser look for a library by another name while it lives.
struct library_named {
  explicit library_named(const char* name) { use_theora_library_named(name); }
  ~library_named() { use_theora_library_named(nullptr); }
  library_named(const library_named&) = delete;
  library_named& operator=(const library_named&) = delete;
};

// A setup header libtheora refuses draws theora.setup.invalid, at the page
// that ends it, naming the error libtheora itself gives for the file's three
// headers; one it takes draws nothing.
TEST(TheoraSetup, RefusalNamesLibtheorasError) {
  for (const char* name : {"theora-only-ffmpeg.ogv", "theora-80x48-ffmpeg-libtheora.ogv",
                           "theora-64x32-gstreamer.ogv", "damaged-theora-setup-header.ogv"}) {
    SCOPED_TRACE(name);
    const libtheora_headers theirs = libtheora_read(name);
    const std::vector<captured_finding> refused =
        findings_coded(scan_data(name), "theora.setup.invalid");
    if (theirs.result > 0) {
      EXPECT_EQ(theirs.packets, 3u);
      EXPECT_TRUE(refused.empty());
      continue;
    }
    ASSERT_EQ(theirs.packets, 3u) << "libtheora refuses an earlier header";
    ASSERT_EQ(refused.size(), 1u);
    const captured_value* error = find_value(refused[0].values, "library_error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text, libtheora_error_name(theirs.result));
    EXPECT_EQ(refused[0].severity, severity_warning);
    // The comment and setup headers share the file's second page.
    EXPECT_EQ(refused[0].sequence, 1);
  }
  EXPECT_EQ(libtheora_read("damaged-theora-setup-header.ogv").result, TH_EBADHEADER);
}

// A damaged comment header does not keep the setup header from being
// judged: the analyser hands libtheora a comment header of its own.
TEST(TheoraSetup, JudgedBehindADamagedCommentHeader) {
  // libtheora refuses this comment header (a comment runs past its end), so
  // reading the stream's own headers would never reach the setup header.
  const libtheora_headers theirs = libtheora_read("damaged-theora-comment-layout.ogv");
  EXPECT_EQ(theirs.packets, 2u);
  EXPECT_EQ(theirs.result, TH_EBADHEADER);
  // Its setup header damaged too, as damaged-theora-setup-header.ogv's is:
  // the first byte after its signature, on the second page, inverted.
  std::vector<unsigned char> file = file_bytes("damaged-theora-comment-layout.ogv");
  const size_t second_page = 27 + 1 + theora_id_header_size;
  ASSERT_GT(file.size(), second_page + 27);
  const size_t body = second_page + 27 + file[second_page + 26];
  const size_t setup_byte = body + 47 + 7;  // after the 47-byte comment header
  ASSERT_EQ(file[setup_byte - 7], 0x82);
  file[setup_byte] ^= 0xFF;
  refresh_checksum(file, second_page);
  const std::string expected =
      libtheora_error_name(libtheora_read("damaged-theora-setup-header.ogv").result);
  const capture c = scan_bytes(file);
  EXPECT_EQ(findings_coded(c, "theora.comment.layout").size(), 1u);
  const std::vector<captured_finding> refused = findings_coded(c, "theora.setup.invalid");
  ASSERT_EQ(refused.size(), 1u);
  const captured_value* error = find_value(refused[0].values, "library_error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text, expected);
}

// Without the library the setup header goes unchecked, told once for each
// stream as information with the dynamic loader's reason, and nothing else
// changes: the clean files draw no warning, the damaged setup header none.
TEST(TheoraSetup, WithoutTheLibraryItIsToldUnchecked) {
  const library_named absent("libkorrin-test-no-such-library.so.1");
  for (const char* name : {"theora-only-ffmpeg.ogv", "theora-80x48-ffmpeg-libtheora.ogv",
                           "theora-64x32-gstreamer.ogv", "damaged-theora-setup-header.ogv"}) {
    SCOPED_TRACE(name);
    const capture c = scan_data(name);
    EXPECT_TRUE(flaws_of(c).empty());
    const std::vector<captured_finding> unchecked = findings_coded(c, "theora.setup.unchecked");
    ASSERT_EQ(unchecked.size(), 1u);
    EXPECT_EQ(unchecked[0].severity, severity_info);
    const captured_value* reason = find_value(unchecked[0].values, "reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(reason->text.find("libkorrin-test-no-such-library.so.1"), std::string::npos)
        << reason->text;
    EXPECT_NE(unchecked[0].text.find(reason->text), std::string::npos) << unchecked[0].text;
  }
  // A chain of two Theora streams: one for each.
  std::vector<unsigned char> chain = file_bytes("theora-80x48-ffmpeg-libtheora.ogv");
  const std::vector<unsigned char> second = file_bytes("theora-64x32-gstreamer.ogv");
  chain.insert(chain.end(), second.begin(), second.end());
  const capture c = scan_bytes(chain);
  ASSERT_EQ(c.streams.size(), 2u);
  const std::vector<captured_finding> unchecked = findings_coded(c, "theora.setup.unchecked");
  ASSERT_EQ(unchecked.size(), 2u);
  EXPECT_EQ(unchecked[0].stream_number, 1);
  EXPECT_EQ(unchecked[1].stream_number, 2);
}

// A library that is not there, or a file there that is no library, is not
// a shortage either: the analyser tells the loader's reason, and goes on
// without the library.
TEST(TheoraSetup, AFileThatIsNoLibraryIsToldUnchecked) {
  const std::string folder = ::testing::TempDir() + "korrin-theora-libraries";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/a-folder.so.1");
  std::ofstream(folder + "/short.so.1") << "not a library\n";
  std::ofstream(folder + "/text.so.1") << std::string(4096, 'x');
  const struct {
    std::string name;
    const char* loader_says;  // a part of the dynamic loader's message
  } cases[] = {
      {"libkorrin-test-no-such-library.so.1", "No such file or directory"},
      {folder + "/no-such-library.so.1", "No such file or directory"},
      {folder + "/short.so.1", "file too short"},
      {folder + "/text.so.1", "invalid ELF header"},
      {folder + "/a-folder.so.1", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const library_named broken(c.name.c_str());
    const theora_library_use use = use_theora_library();
    EXPECT_EQ(use.status, theora_library_missing) << use.reason;
    EXPECT_NE(std::string(use.reason).find(c.loader_says), std::string::npos) << use.reason;
    const std::vector<captured_finding> unchecked =
        findings_coded(scan_data("theora-only-ffmpeg.ogv"), "theora.setup.unchecked");
    ASSERT_EQ(unchecked.size(), 1u);
    EXPECT_EQ(find_value(unchecked[0].values, "reason")->text, use.reason);
  }
  std::filesystem::remove_all(folder);
}

// Many scan threads asking at once: every one is given the loaded library,
// the same functions, the ones this program links.
TEST(TheoraLibrary, ThreadsAskingAtOnceAllGetIt) {
  const library_named fresh(nullptr);  // forgets an earlier outcome
  constexpr int threads = 8;
  std::vector<theora_library_use> uses(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&uses, i] { uses[static_cast<size_t>(i)] = use_theora_library(); });
  for (std::thread& worker : workers) worker.join();
  for (const theora_library_use& use : uses) {
    ASSERT_EQ(use.status, theora_library_loaded) << use.reason;
    EXPECT_EQ(use.library.decode_headerin, &th_decode_headerin);
    EXPECT_EQ(use.library.info_init, &th_info_init);
    EXPECT_EQ(use.library.setup_free, &th_setup_free);
  }
}

// The record's vendor and comments are the ones libtheora reads; a comment
// header whose comment runs past its end libtheora refuses.
TEST(TheoraRecord, VendorAndCommentsAreLibtheoras) {
  for (const char* name : {"theora-only-ffmpeg.ogv", "theora-80x48-ffmpeg-libtheora.ogv",
                           "theora-64x32-gstreamer.ogv"}) {
    SCOPED_TRACE(name);
    const libtheora_headers theirs = libtheora_read(name);
    ASSERT_EQ(theirs.packets, 3u);
    ASSERT_GT(theirs.result, 0);
    const capture c = scan_data(name);
    ASSERT_EQ(c.streams.size(), 1u);
    const captured_value* vendor = find_value(c.streams[0].fields, "vendor");
    const captured_value* comments = find_value(c.streams[0].fields, "comments");
    ASSERT_NE(vendor, nullptr);
    ASSERT_NE(comments, nullptr);
    EXPECT_EQ(vendor->text, theirs.vendor);
    EXPECT_EQ(comments->texts, theirs.comments);
  }
  EXPECT_EQ(libtheora_read("damaged-theora-comment-layout.ogv").result, TH_EBADHEADER);
}

// The frame count is the data packets, the duration that count over the
// header's frame rate; the last granule position's parts add up to it.
TEST(TheoraRecord, FramesAndDurationAreTheStreams) {
  const capture c = scan_data("theora-80x48-ffmpeg-libtheora.ogv");
  ASSERT_EQ(c.streams.size(), 1u);
  const captured_value* frames = find_value(c.streams[0].fields, "frame_count");
  const captured_value* shift = find_value(c.streams[0].fields, "granule_shift");
  const captured_value* duration = find_value(c.streams[0].fields, "duration_seconds");
  ASSERT_NE(frames, nullptr);
  ASSERT_NE(shift, nullptr);
  ASSERT_NE(duration, nullptr);
  // ffmpeg wrote 2 s at 10 frames a second; its last granule is 1091.
  EXPECT_EQ(frames->integer, 20);
  EXPECT_EQ((1091 >> shift->integer) + (1091 & ((1 << shift->integer) - 1)), frames->integer);
  EXPECT_DOUBLE_EQ(duration->real, 2.0);
}

}  // namespace
}  // namespace korrin
