// korrin-check's page-layout checks of Opus headers (opus.layout.*), its
// checks of a file's name against its content (naming.*) and the content it
// names for a file that is not Ogg, run as the whole program over files built
// with the page builder and over files of tests/data, its JSON Lines read
// back with a JSON parser.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/code_pages.h"
#include "robustness/report_vocabulary.h"
#include "support/corpus.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using json = nlohmann::json;
using namespace korrin::testing;

std::vector<json> lines_of(const std::string& out) {
  std::vector<json> records;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    records.push_back(json::parse(out.substr(at, end - at)));
    at = end + 1;
  }
  return records;
}

// The findings whose code begins with prefix, of korrin-check -S info over
// path.
std::vector<json> findings_of(const std::string& path, const std::string& prefix,
                              std::vector<json>* all = nullptr) {
  const run_result run = run_check({"-S", "info", path}, "");
  std::vector<json> records = lines_of(run.out);
  std::vector<json> found;
  for (const json& r : records) {
    if (r["type"] == "finding" && r["code"].get<std::string>().rfind(prefix, 0) == 0)
      found.push_back(r);
  }
  if (all != nullptr) *all = records;
  return found;
}

// Pages numbered as one stream of serial 1, the first flagged first, the
// last flagged last.
bytes numbered(std::vector<page_layout> pages) {
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i].serial = 1;
    pages[i].sequence = static_cast<uint32_t>(i);
  }
  pages.front().flags |= first_page_flag;
  pages.back().flags |= last_page_flag;
  return build_pages(pages);
}

struct layout_case {
  const char* name;
  std::vector<page_layout> pages;
  std::vector<std::string> codes;
  std::vector<int> page_index;  // of each finding's page
  std::vector<int> others;      // each finding's other_packets
};

TEST(CheckLayout, HeaderPagesHoldTheirHeadersAlone) {
  const bytes audio = audio_packet();
  page_layout spill = page_of({tags_packet(), bytes(255, 0xFC)});
  spill.last_unfinished = true;
  page_layout spill_end = page_of({bytes(10, 0x00)}, 960);
  spill_end.flags = continued_flag;
  const layout_case cases[] = {
      {"sound",
       {page_of({head_packet()}), page_of({tags_packet()}), second_of_audio(48000)},
       {},
       {},
       {}},
      {"both headers on the first page",
       {page_of({head_packet(), tags_packet()}), second_of_audio(48000)},
       {"opus.layout.id_page_shared"},
       {0},
       {1}},
      {"all on one page",
       {page_of({head_packet(), tags_packet(), audio, audio}, 1920)},
       {"opus.layout.id_page_shared", "opus.layout.comment_page_audio"},
       {0, 0},
       {3, 2}},
      {"audio after the comment header",
       {page_of({head_packet()}), page_of({tags_packet(), audio, audio, audio}, 2880),
        second_of_audio(50880)},
       {"opus.layout.comment_page_audio"},
       {1},
       {3}},
      {"audio begun after the comment header",
       {page_of({head_packet()}), spill, spill_end, second_of_audio(48960)},
       {"opus.layout.comment_page_audio"},
       {1},
       {1}},
  };
  scratch_folder folder;
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<page_layout> pages = c.pages;
    const bytes content = numbered(pages);
    // The page offsets, by the builder's own sizes.
    std::vector<size_t> offsets;
    size_t at = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      page_layout p = pages[i];
      p.serial = 1;
      p.sequence = static_cast<uint32_t>(i);
      if (i == 0) p.flags |= first_page_flag;
      if (i + 1 == pages.size()) p.flags |= last_page_flag;
      offsets.push_back(at);
      at += build_page(p).size();
    }
    const std::string path = folder.write("layout.opus", content);
    const std::vector<json> found = findings_of(path, "opus.layout.");
    ASSERT_EQ(found.size(), c.codes.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const size_t page = static_cast<size_t>(c.page_index[i]);
      const size_t next = page + 1 < offsets.size() ? offsets[page + 1] : content.size();
      EXPECT_EQ(found[i]["code"], c.codes[i]);
      EXPECT_EQ(found[i]["severity"], "warning");
      EXPECT_EQ(found[i]["origin"], "extended");
      EXPECT_EQ(found[i]["offset"], offsets[page]);
      EXPECT_EQ(found[i]["length"], next - offsets[page]);
      EXPECT_EQ(found[i]["values"]["other_packets"], c.others[i]);
    }
  }
}

TEST(CheckLayout, TheLayoutsOfRealFilesDrawNothing) {
  for (const char* name :
       {"layout-one-packet-per-page-libogg.opus", "layout-packets-across-pages-libogg.opus",
        "opus-stereo-48k-gstreamer.opus", "opus-chained-2links-libopusenc.opus",
        "opus-tags-picture-libopusenc.opus"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(findings_of(std::string(KORRIN_SOURCE_DIR) + "/tests/data/" + name, "opus.layout.")
                    .empty());
  }
}

bytes data_file(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each finding's message is one of its code's page's formats.
void expect_page_message(const json& found) {
  const code_page* page = find_code_page(found["code"].get<std::string>());
  ASSERT_NE(page, nullptr);
  bool matched = false;
  for (const char* m : page->messages) {
    if (m != nullptr && testing::matches_format(found["message"].get<std::string>() + "\n", m))
      matched = true;
  }
  EXPECT_TRUE(matched) << found["message"];
}

// What a file that holds no Ogg is, named in file.no_ogg's values and in
// the end record; korrin's own report is unchanged by it.
TEST(CheckContent, FilesThatAreNotOggAreNamedByTheirMagic) {
  const struct {
    const char* file;
    const char* content;
  } cases[] = {
      {"not-ogg-mp3.mp3", "mp3_id3v2"},  {"not-ogg-wav.wav", "wav"},
      {"not-ogg-random.bin", "unknown"}, {"not-ogg-flac.flac", "flac"},
      {"not-ogg-webm.webm", "webm"},     {"not-ogg-matroska.mka", "matroska"},
      {"not-ogg-mp4.m4a", "mp4"},        {"not-ogg-aiff.aiff", "aiff"},
      {"empty-file.opus", "empty"},
  };
  scratch_folder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<json> records;
    const std::vector<json> found = findings_of(data_path(c.file), "file.no_ogg", &records);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]["values"]["content"], c.content);
    EXPECT_EQ(records.back()["type"], "end");
    EXPECT_EQ(records.back()["content"], c.content);
  }
  // A file with Ogg in it has no content field.
  std::vector<json> records;
  findings_of(data_path("opus-mono-48k-ffmpeg-libopus.opus"), "file.", &records);
  EXPECT_FALSE(records.back().contains("content"));
  // An MPEG audio frame with no tag before it.
  const std::string bare = folder.write("bare.mp3", {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0});
  EXPECT_EQ(findings_of(bare, "file.no_ogg").at(0)["values"]["content"], "mp3");
  // ADTS (layer 00) is not MPEG audio layer I to III.
  const std::string adts = folder.write("adts.aac", {0xFF, 0xF1, 0x50, 0x80, 0, 0, 0, 0});
  EXPECT_EQ(findings_of(adts, "file.no_ogg").at(0)["values"]["content"], "unknown");
}

struct naming_case {
  const char* name;  // as the file is named in the scratch folder
  const char* data;  // the file of tests/data it holds
  std::vector<std::string> codes;
};

TEST(CheckNaming, NamesAgainstContent) {
  const naming_case cases[] = {
      {"a.opus", "opus-stereo-48k-gstreamer.opus", {}},
      {"chained.opus", "opus-chained-2links-libopusenc.opus", {}},
      {"two.opus", "mux-two-opus-gstreamer.opus", {"naming.opus_extension"}},
      {"skeleton.OPUS", "mux-opus-skeleton-gstreamer.opus", {"naming.opus_extension"}},
      {"vorbis.opus", "vorbis-gstreamer.ogg", {"naming.opus_extension"}},
      {"vorbis.oga", "vorbis-gstreamer.ogg", {}},
      {"mux.ogg", "mux-opus-vorbis-ffmpeg.ogg", {}},
      {"video.oga", "theora-only-ffmpeg.ogv", {"naming.oga_video"}},
      {"video.ogv", "theora-only-ffmpeg.ogv", {}},
      {"video.ogg", "theora-only-ffmpeg.ogv", {}},
      {"flac.oga", "not-ogg-flac.flac", {"naming.not_ogg"}},
      {"mp3.ogg", "not-ogg-mp3.mp3", {"naming.not_ogg"}},
      {"wav.opus", "not-ogg-wav.wav", {"naming.not_ogg"}},
      {"wav.wav", "not-ogg-wav.wav", {}},
      {"dir.opus/x.mp3", "not-ogg-mp3.mp3", {}},
  };
  scratch_folder folder;
  for (const naming_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.write(c.name, data_file(c.data));
    std::vector<json> records;
    const std::vector<json> found = findings_of(path, "naming.", &records);
    std::vector<std::string> codes;
    for (const json& f : found) {
      codes.push_back(f["code"]);
      EXPECT_EQ(f["severity"], "info");
      EXPECT_EQ(f["origin"], "extended");
      EXPECT_EQ(f["values"]["file"], path);
      expect_page_message(f);
    }
    EXPECT_EQ(codes, c.codes);
  }
  // The values say which link, or which stream, and what it holds.
  const std::string two = folder.write("again/two.opus", data_file("mux-two-opus-gstreamer.opus"));
  const json opus = findings_of(two, "naming.").at(0);
  EXPECT_EQ(opus["values"]["link"], 1);
  EXPECT_EQ(opus["values"]["opus_streams"], 2);
  EXPECT_EQ(opus["values"]["other_streams"], 0);
  EXPECT_EQ(opus["offset"], 0);
  const std::string video = folder.write("again/video.oga", data_file("theora-only-ffmpeg.ogv"));
  const json oga = findings_of(video, "naming.").at(0);
  EXPECT_EQ(oga["values"]["stream_type"], "Theora");
  EXPECT_EQ(oga["stream"], 1);
  const std::string wav = folder.write("again/wav.opus", data_file("not-ogg-wav.wav"));
  const json not_ogg = findings_of(wav, "naming.").at(0);
  EXPECT_EQ(not_ogg["values"]["content"], "wav");
  EXPECT_EQ(not_ogg["values"]["extension"], ".opus");
  EXPECT_EQ(not_ogg["length"], 48044);
  // -i naming selects the naming codes alone.
  const run_result only = run_check({"-S", "info", "-i", "naming", two}, "");
  for (const json& r : lines_of(only.out)) {
    if (r["type"] == "finding") EXPECT_EQ(r["code"], "naming.opus_extension");
  }
}

}  // namespace
}  // namespace korrin
