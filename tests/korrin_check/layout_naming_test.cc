// korrin-check's page-layout checks of Opus headers (opus.layout.*), run
// as the whole program over files built with the page builder and over the
// layouts of tests/data, its JSON Lines read back with a JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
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

}  // namespace
}  // namespace korrin
