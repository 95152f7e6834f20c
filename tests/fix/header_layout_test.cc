// The Opus header pages laid out anew: inputs built with the page builder
// and from real encoder files, the header pages put together as writers
// that break the rule put them; the output held to the pages the builder
// lays out as the rule has them (and to the encoder's own file), read back
// by the ogg layer's synchroniser, decoded by libopusfile to the same
// samples, and found sound by korrin-check.
#include "fix/header_layout.h"

#include <gtest/gtest.h>
#include <opusfile.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "ogg/page_sync.h"
#include "support/corpus.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using json = nlohmann::json;
using namespace korrin::testing;

// The pages of a file of whole pages, as views into it.
std::vector<page_view> views_of(const bytes& file) {
  std::vector<page_view> views;
  for (size_t at = 0; at + 27 <= file.size() && at + 27 + file[at + 26] <= file.size();) {
    const size_t size = page_size_at(file, at);
    if (at + size > file.size()) break;
    page_view v;
    v.header_at = file.data() + at;
    v.header_size = 27 + file[at + 26];
    v.body_at = v.header_at + v.header_size;
    v.body_size = static_cast<int32_t>(size) - v.header_size;
    v.offset = static_cast<int64_t>(at);
    views.push_back(v);
    at += size;
  }
  return views;
}

// The packets the pages complete, in order, each whole, and the bytes of a
// packet left unfinished at the end (if any) as the last entry.
std::vector<bytes> packets_of(const std::vector<page_view>& views) {
  std::vector<bytes> packets(1);
  for (const page_view& v : views) {
    size_t at = 0;
    for (int s = 0; s < v.header_at[26]; ++s) {
      const unsigned char value = v.header_at[27 + s];
      packets.back().insert(packets.back().end(), v.body_at + at, v.body_at + at + value);
      at += value;
      if (value < 255) packets.emplace_back();
    }
  }
  return packets;
}

// The file with its first input_pages pages replaced by the new pages and
// every later page's sequence number moved by delta, as the caller does.
bytes repaired(const bytes& file, const opus_header_pages& pages) {
  const std::vector<page_view> views = views_of(file);
  bytes out(pages.bytes.get(), pages.bytes.get() + pages.size);
  for (size_t i = static_cast<size_t>(pages.input_pages); i < views.size(); ++i) {
    const size_t at = out.size();
    out.insert(out.end(), views[i].header_at,
               views[i].body_at + static_cast<size_t>(views[i].body_size));
    put_le32(out, at + 18, static_cast<uint32_t>(page_sequence(views[i]) + pages.page_delta));
    refresh_checksum(out, at);
  }
  return out;
}

// The lacing of one packet laid whole, and a page of the given lacing and
// body, for inputs that split a packet where a writer would.
std::vector<unsigned char> lacing_of(size_t size) {
  std::vector<unsigned char> lacing(size / 255, 255);
  lacing.push_back(static_cast<unsigned char>(size % 255));
  return lacing;
}

std::vector<unsigned char> concat_lacing(std::vector<unsigned char> a,
                                         const std::vector<unsigned char>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

page_layout raw_page(std::vector<unsigned char> lacing, bytes body, int64_t granule,
                     unsigned char flags = 0) {
  page_layout page;
  page.raw_lacing = std::move(lacing);
  page.raw_body = std::move(body);
  page.granule = granule;
  page.flags = flags;
  return page;
}

// The samples libopusfile decodes from the bytes, or an empty vector with
// opened false when it refuses them.
std::vector<float> decoded(const bytes& file, bool* opened) {
  int error = 0;
  OggOpusFile* of = op_open_memory(file.data(), file.size(), &error);
  *opened = of != nullptr;
  std::vector<float> samples;
  if (of == nullptr) return samples;
  float buffer[5760 * 8];
  for (;;) {
    const int n =
        op_read_float(of, buffer, static_cast<int>(sizeof buffer / sizeof buffer[0]), nullptr);
    if (n <= 0) break;
    samples.insert(samples.end(), buffer, buffer + n * op_channel_count(of, -1));
  }
  op_free(of);
  return samples;
}

// korrin-check's findings whose code begins with "opus.layout.".
std::vector<json> layout_findings(const bytes& file) {
  const std::string path = write_temp_file(file, "layout.opus");
  const run_result run = run_check({"-S", "info", path}, "");
  std::vector<json> found;
  size_t at = 0;
  while (at < run.out.size()) {
    size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    const json r = json::parse(run.out.substr(at, end - at));
    if (r["type"] == "finding" && r["code"].get<std::string>().rfind("opus.layout.", 0) == 0)
      found.push_back(r);
    at = end + 1;
  }
  return found;
}

// Every check of a repair: the reading agrees with korrin-check's findings
// on the input, the new pages are whole pages to the ogg layer's
// synchroniser, the repaired file is the expected one, korrin-check finds no
// layout fault in it and libopusfile decodes it to the expected file's
// samples (and to the input's, where it opens the input).
void check_repair(const bytes& input, const bytes& expected) {
  const std::vector<page_view> views = views_of(input);
  opus_header_reading reading;
  ASSERT_EQ(read_opus_header_layout(views.data(), static_cast<int32_t>(views.size()), &reading),
            header_layout_changed);
  int32_t id_others = 0;
  int32_t comment_others = 0;
  for (const json& f : layout_findings(input)) {
    const int32_t others = f["values"]["other_packets"].get<int32_t>();
    if (f["code"] == "opus.layout.id_page_shared") id_others = others;
    if (f["code"] == "opus.layout.comment_page_audio") comment_others = others;
  }
  EXPECT_EQ(reading.id_page_others, id_others);
  EXPECT_EQ(reading.comment_page_others, comment_others);

  opus_header_pages pages;
  ASSERT_EQ(lay_out_opus_headers(views.data(), static_cast<int32_t>(views.size()), &pages),
            header_layout_changed);
  EXPECT_EQ(pages.input_pages, reading.header_pages);
  EXPECT_EQ(pages.page_delta, pages.page_count - pages.input_pages);
  std::vector<verified_page> found(static_cast<size_t>(pages.size / 27 + 1));
  const int32_t whole = page_find_verified(pages.bytes.get(), static_cast<int32_t>(pages.size), 0,
                                           found.data(), static_cast<int32_t>(found.size()));
  ASSERT_EQ(whole, pages.page_count);
  int64_t next = 0;
  for (int32_t i = 0; i < whole; ++i) {
    EXPECT_EQ(found[i].offset, next);
    next += found[i].size;
  }
  EXPECT_EQ(next, pages.size);

  const bytes out = repaired(input, pages);
  EXPECT_TRUE(out == expected);
  EXPECT_TRUE(packets_of(views_of(out)) == packets_of(views));
  EXPECT_TRUE(layout_findings(out).empty());
  bool opened_out = false;
  bool opened_expected = false;
  bool opened_input = false;
  const std::vector<float> samples = decoded(out, &opened_out);
  EXPECT_TRUE(opened_out);
  EXPECT_FALSE(samples.empty());
  EXPECT_EQ(samples, decoded(expected, &opened_expected));
  const std::vector<float> input_samples = decoded(input, &opened_input);
  if (opened_input) {
    EXPECT_EQ(samples, input_samples);
  }
}

TEST(HeaderLayout, BuiltInputsAreLaidOutAsTheRuleHasThem) {
  const bytes head = head_packet();
  const bytes tags = tags_packet();
  const bytes a = audio_packet();
  // A comment header of 70,000 bytes: 275 segments, over two pages.
  const bytes big_tags = tags_packet("korrin tests", {"COMMENT=" + std::string(69950, 'x')});
  const std::vector<unsigned char> big_lacing = lacing_of(big_tags.size());
  const std::vector<unsigned char> first_part(big_lacing.begin(), big_lacing.begin() + 255);
  const std::vector<unsigned char> last_part(big_lacing.begin() + 255, big_lacing.end());
  const size_t first_bytes = 255 * 255;
  const bytes tags_head(big_tags.begin(), big_tags.begin() + first_bytes);
  const bytes tags_tail(big_tags.begin() + first_bytes, big_tags.end());
  // The same split a segment earlier, to share the first page with the
  // identification header.
  const std::vector<unsigned char> early_part(big_lacing.begin(), big_lacing.begin() + 254);
  const std::vector<unsigned char> late_part(big_lacing.begin() + 254, big_lacing.end());
  const bytes tags_early(big_tags.begin(), big_tags.begin() + 254 * 255);
  const bytes tags_late(big_tags.begin() + 254 * 255, big_tags.end());
  // An audio packet of 300 bytes begun after the comment header: 255 of its
  // bytes there, 45 on the next page.
  const bytes long_audio = audio_packet(300);
  std::vector<unsigned char> begun = lacing_of(tags.size());
  begun.push_back(255);
  std::vector<unsigned char> rest = {45, 40};

  struct layout_case {
    const char* name;
    std::vector<page_layout> input;
    std::vector<page_layout> expected;
  };
  std::vector<unsigned char> tail_with_audio = last_part;
  for (int i = 0; i < 3; ++i) tail_with_audio.push_back(static_cast<unsigned char>(a.size()));
  const layout_case cases[] = {
      {"the identification header shares its page with the comment header",
       {page_of({head, tags}), second_of_audio(48000), second_of_audio(96000, last_page_flag)},
       {page_of({head}), page_of({tags}), second_of_audio(48000),
        second_of_audio(96000, last_page_flag)}},
      {"audio on the comment header's page",
       {page_of({head}), page_of({tags, a, a, a}, 2880), second_of_audio(50880, last_page_flag)},
       {page_of({head}), page_of({tags}), page_of({a, a, a}, 2880),
        second_of_audio(50880, last_page_flag)}},
      {"everything on one page, the stream's last",
       {page_of({head, tags, a, a}, 1920, last_page_flag)},
       {page_of({head}), page_of({tags}), page_of({a, a}, 1920, last_page_flag)}},
      {"a comment header over two pages with audio after it on the last",
       {page_of({head}), raw_page(first_part, tags_head, -1),
        raw_page(tail_with_audio, concat({tags_tail, a, a, a}), 2880, continued_flag),
        second_of_audio(50880, last_page_flag)},
       {page_of({head}), raw_page(first_part, tags_head, -1),
        raw_page(last_part, tags_tail, 0, continued_flag), page_of({a, a, a}, 2880),
        second_of_audio(50880, last_page_flag)}},
      {"the id header and the comment header's start on the first page",
       {raw_page(concat_lacing(lacing_of(head.size()), early_part), concat({head, tags_early}), 0),
        raw_page(late_part, tags_late, 0, continued_flag), second_of_audio(48000, last_page_flag)},
       {page_of({head}), raw_page(first_part, tags_head, -1),
        raw_page(last_part, tags_tail, 0, continued_flag), second_of_audio(48000, last_page_flag)}},
      {"an audio packet begun after the comment header",
       {page_of({head}),
        raw_page(begun, concat({tags, bytes(long_audio.begin(), long_audio.begin() + 255)}), 0),
        raw_page(rest, concat({bytes(long_audio.begin() + 255, long_audio.end()), a}), 1920,
                 continued_flag | last_page_flag)},
       {page_of({head}), page_of({tags}),
        raw_page({255}, bytes(long_audio.begin(), long_audio.begin() + 255), -1),
        raw_page(rest, concat({bytes(long_audio.begin() + 255, long_audio.end()), a}), 1920,
                 continued_flag | last_page_flag)}},
      // A writer that left granule 0 on the comment page: the audio page's
      // granule comes from the next page less its 50 packets of 20 ms.
      {"audio on the comment header's page, its granule left at 0",
       {page_of({head}), page_of({tags, a, a, a}, 0), second_of_audio(50880, last_page_flag)},
       {page_of({head}), page_of({tags}), page_of({a, a, a}, 2880),
        second_of_audio(50880, last_page_flag)}},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_repair(stream_of(c.input), stream_of(c.expected));
  }
}

// Real encoder files, their header pages put together as a writer that
// breaks the rule would: the first two pages as one, or the comment
// header's last page with the first audio page. The repair gives back the
// encoder's file byte for byte.
TEST(HeaderLayout, RealFilesComeBackByteForByte) {
  int merges = 0;
  for (const char* name : {"opus-stereo-44k1-libopusenc.opus", "opus-tags-picture-libopusenc.opus",
                           "opus-mono-8k-ffmpeg-libopus.opus"}) {
    SCOPED_TRACE(name);
    const bytes file = [&] {
      std::FILE* in = std::fopen(data_path(name).c_str(), "rb");
      EXPECT_NE(in, nullptr);
      const std::string text = in != nullptr ? read_to_end(in) : std::string();
      if (in != nullptr) std::fclose(in);
      return bytes(text.begin(), text.end());
    }();
    const std::vector<page_view> views = views_of(file);
    ASSERT_GT(views.size(), 3u);
    opus_header_reading reading;
    ASSERT_EQ(read_opus_header_layout(views.data(), static_cast<int32_t>(views.size()), &reading),
              header_layout_sound);
    // The comment header's last page and the page after it, merged.
    const size_t last = static_cast<size_t>(reading.header_pages) - 1;
    for (size_t merge_at : {size_t{0}, last}) {
      SCOPED_TRACE(merge_at == 0 ? "first two pages merged" : "comment page and audio merged");
      const page_view& a = views[merge_at];
      const page_view& b = views[merge_at + 1];
      if (a.header_at[26] + b.header_at[26] > 255) continue;
      page_layout merged;
      merged.raw_lacing.assign(a.header_at + 27, a.header_at + a.header_size);
      merged.raw_lacing.insert(merged.raw_lacing.end(), b.header_at + 27,
                               b.header_at + b.header_size);
      merged.raw_body.assign(a.body_at, a.body_at + a.body_size);
      merged.raw_body.insert(merged.raw_body.end(), b.body_at, b.body_at + b.body_size);
      merged.serial = static_cast<uint32_t>(page_serial(a));
      merged.sequence = static_cast<uint32_t>(page_sequence(a));
      merged.granule = page_granule(b);
      merged.flags = static_cast<unsigned char>(a.header_at[5] | (b.header_at[5] & last_page_flag));
      bytes input;
      for (size_t i = 0; i < views.size(); ++i) {
        if (i == merge_at) {
          const bytes page = build_page(merged);
          input.insert(input.end(), page.begin(), page.end());
          continue;
        }
        if (i == merge_at + 1) continue;
        const size_t at = input.size();
        input.insert(input.end(), views[i].header_at,
                     views[i].body_at + static_cast<size_t>(views[i].body_size));
        if (i > merge_at) {
          put_le32(input, at + 18, static_cast<uint32_t>(page_sequence(views[i]) - 1));
          refresh_checksum(input, at);
        }
      }
      check_repair(input, file);
      ++merges;
    }
  }
  EXPECT_GE(merges, 5);
}

TEST(HeaderLayout, SoundFilesAreLeftAlone) {
  // Every Opus file of tests/data whose headers korrin-check finds sound.
  int read = 0;
  for (const corpus_case& c : corpus_cases()) {
    const std::string name = c.name;
    if (name.find(".opus") == std::string::npos || name.rfind("opus-", 0) != 0) continue;
    SCOPED_TRACE(name);
    std::FILE* in = std::fopen(data_path(name).c_str(), "rb");
    ASSERT_NE(in, nullptr);
    const std::string text = read_to_end(in);
    std::fclose(in);
    const bytes file(text.begin(), text.end());
    const std::vector<page_view> views = views_of(file);
    opus_header_pages pages;
    const int32_t status =
        lay_out_opus_headers(views.data(), static_cast<int32_t>(views.size()), &pages);
    EXPECT_TRUE(status == header_layout_sound || status == header_layout_malformed) << status;
    EXPECT_EQ(pages.size, 0);
    if (status == header_layout_sound) ++read;
  }
  EXPECT_GT(read, 10);
}

// Any damage to the bytes of the header packets and the first audio
// pages, every page list cut short: a result, never a crash, and where new
// pages come out, whole pages that hold the input's packets.
TEST(HeaderLayout, DamagedAndShortInputs) {
  const bytes a = audio_packet();
  const bytes file = stream_of({page_of({head_packet(), tags_packet(), a}, 960),
                                page_of({a, a}, 2880), second_of_audio(50880, last_page_flag)});
  const std::vector<page_view> clean = views_of(file);
  for (size_t count = 0; count <= clean.size(); ++count) {
    SCOPED_TRACE(count);
    opus_header_pages pages;
    EXPECT_EQ(lay_out_opus_headers(clean.data(), static_cast<int32_t>(count), &pages),
              count == 0 ? header_layout_malformed : header_layout_changed);
  }
  const size_t first_page = page_size_at(file, 0);
  int changed = 0;
  for (size_t at = 27; at < first_page + 60; ++at) {
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      bytes damaged = file;
      damaged[at] ^= mask;
      // The lacing may now say other sizes; views_of reads them as they
      // stand, as far as the bytes go.
      if (at < 27 + static_cast<size_t>(file[26])) continue;
      const std::vector<page_view> views = views_of(damaged);
      opus_header_pages pages;
      const int32_t status =
          lay_out_opus_headers(views.data(), static_cast<int32_t>(views.size()), &pages);
      if (status != header_layout_changed) continue;
      ++changed;
      const bytes out = repaired(damaged, pages);
      EXPECT_TRUE(packets_of(views_of(out)) == packets_of(views)) << at;
      std::vector<verified_page> found(static_cast<size_t>(pages.size / 27 + 1));
      EXPECT_EQ(page_find_verified(pages.bytes.get(), static_cast<int32_t>(pages.size), 0,
                                   found.data(), static_cast<int32_t>(found.size())),
                pages.page_count);
    }
  }
  EXPECT_GT(changed, 100);
}

TEST(HeaderLayout, PagesThatCannotBeLaidOut) {
  const bytes head = head_packet();
  const bytes tags = tags_packet();
  struct refusal {
    const char* name;
    bytes file;
    int32_t status;
  };
  page_layout continued_first = page_of({head, tags});
  continued_first.flags = continued_flag;
  page_layout other_serial = page_of({tags});
  const bytes mixed = concat({stream_of({page_of({head})}), [&] {
                                other_serial.serial = 2;
                                other_serial.sequence = 1;
                                return build_page(other_serial);
                              }()});
  const refusal cases[] = {
      {"the comment header never ends", stream_of({page_of({head})}), header_layout_unended},
      {"the first page continues a packet", build_pages({continued_first}),
       header_layout_malformed},
      {"not an Opus stream", stream_of({page_of({text("OpusHeaX"), tags})}),
       header_layout_malformed},
      {"a serial that changes", mixed, header_layout_malformed},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<page_view> views = views_of(c.file);
    opus_header_reading reading;
    EXPECT_EQ(read_opus_header_layout(views.data(), static_cast<int32_t>(views.size()), &reading),
              c.status);
    opus_header_pages pages;
    EXPECT_EQ(lay_out_opus_headers(views.data(), static_cast<int32_t>(views.size()), &pages),
              c.status);
    EXPECT_EQ(pages.size, 0);
  }
  opus_header_pages pages;
  EXPECT_EQ(lay_out_opus_headers(nullptr, 0, &pages), header_layout_malformed);
}

}  // namespace
}  // namespace korrin
