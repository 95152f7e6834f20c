// Vorbis audio packets and granule positions as korrin-check counts them:
// streams made by libvorbisenc, laid out in many ways, draw nothing; each
// damage to a granule position or to the packets draws its code at its page.
#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include <string>
#include <vector>

#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"
#include "vorbis/vorbis_analyser.h"
#include "vorbis/vorbis_encoded.h"

namespace korrin {
namespace {

using namespace korrin::testing;

capture scan_vorbis(const bytes& file) {
  const std::string path = write_temp_file(file, "vorbis-audio.ogg");
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &korrin_check_codecs();
  scan_file(path.c_str(), &sink);
  return c;
}

std::vector<std::string> vorbis_codes(const capture& c) {
  std::vector<std::string> out;
  for (const captured_finding& f : c.findings) {
    if (f.code.rfind("vorbis.", 0) == 0) out.push_back(f.code);
  }
  return out;
}

const vorbis_encoded& tone() {
  static const vorbis_encoded stream = encode_vorbis(2, 44100, 44100);
  return stream;
}

// Eight channels, not six: Debian's libvorbisenc 1.3.7 loses an allocation
// setting up six, which the leak checker of the sanitizer build reports.
TEST(VorbisAudio, EncodedStreamsInEveryLayoutDrawNothing) {
  struct layout {
    int32_t channels, rate, samples, per_page;
  };
  for (const layout& l :
       {layout{2, 44100, 44100, 16}, layout{1, 8000, 12345, 1}, layout{2, 48000, 100, 3},
        layout{8, 48000, 30000, 50}, layout{1, 22050, 22050, 1000}}) {
    SCOPED_TRACE(std::to_string(l.channels) + " channels at " + std::to_string(l.rate) + ", " +
                 std::to_string(l.per_page) + " a page");
    const vorbis_encoded stream = encode_vorbis(l.channels, l.rate, l.samples);
    EXPECT_TRUE(vorbis_codes(scan_vorbis(vorbis_file(stream, l.per_page))).empty());
  }
}

// The pages of the tone with page i's granule position changed by how.
bytes with_granule(size_t page, int64_t (*how)(int64_t)) {
  std::vector<page_layout> pages = vorbis_pages(tone(), 8);
  pages.at(page).granule = how(pages.at(page).granule);
  return stream_of(pages);
}

struct granule_case {
  const char* name;
  bytes file;
  std::vector<std::string> codes;
  size_t page;  // where the first finding is placed
};

TEST(VorbisAudio, GranulePositionFaults) {
  std::vector<page_layout> swapped = vorbis_pages(tone(), 8);
  std::swap(swapped[3].granule, swapped[4].granule);
  std::vector<page_layout> live = vorbis_pages(tone(), 8);
  for (size_t i = 2; i < live.size(); ++i) live[i].granule += 480000;
  std::vector<page_layout> trimmed_start = vorbis_pages(tone(), 8);
  for (size_t i = 2; i < trimmed_start.size(); ++i) trimmed_start[i].granule -= 100;
  std::vector<page_layout> over_trimmed = vorbis_pages(tone(), 8);
  for (size_t i = 2; i < over_trimmed.size(); ++i) over_trimmed[i].granule -= 5000;
  std::vector<page_layout> end_over = vorbis_pages(tone(), 8);
  end_over.back().granule = end_over[end_over.size() - 2].granule - 1;
  std::vector<page_layout> unset = vorbis_pages(tone(), 8);
  unset[5].granule = -1;
  const size_t last = vorbis_pages(tone(), 8).size() - 1;
  const granule_case cases[] = {
      {"a page beyond its samples",
       with_granule(4, [](int64_t g) { return g + 1000; }),
       {"vorbis.granule.behind"},
       4},
      {"a page short of its samples",
       with_granule(4, [](int64_t g) { return g - 1000; }),
       {"vorbis.granule.ahead"},
       4},
      {"two pages swapped",
       stream_of(swapped),
       {"vorbis.granule.behind", "vorbis.granule.decreases", "vorbis.granule.ahead"},
       3},
      {"a live stream", stream_of(live), {"vorbis.granule.live_start"}, 2},
      {"the start trimmed within the first packets", stream_of(trimmed_start), {}, 0},
      {"the start trimmed past the first packets",
       stream_of(over_trimmed),
       {"vorbis.granule.start_trim"},
       2},
      // Trimming past the last page's own audio sets its granule position
      // below the page before it.
      {"the end trimmed past the last page",
       stream_of(end_over),
       {"vorbis.granule.decreases", "vorbis.granule.end_trim"},
       last},
      {"the end trimmed within the last page",
       with_granule(last, [](int64_t g) { return g - 10; }),
       {},
       0},
      {"a page that completes packets without a granule position",
       stream_of(unset),
       {"vorbis.granule.missing"},
       5},
  };
  for (const granule_case& c : cases) {
    SCOPED_TRACE(c.name);
    const capture scanned = scan_vorbis(c.file);
    EXPECT_EQ(vorbis_codes(scanned), c.codes);
    if (c.codes.empty()) continue;
    for (const captured_finding& f : scanned.findings) {
      if (f.code == c.codes.front()) {
        EXPECT_EQ(f.offset, static_cast<int64_t>(offset_of_page(c.file, static_cast<int>(c.page))));
        break;
      }
    }
  }
}

TEST(VorbisAudio, GranuleOnAPageThatCompletesNoPacket) {
  // A page of no segments between two audio pages, with the granule
  // position of the page before it.
  std::vector<page_layout> pages = vorbis_pages(tone(), 8);
  pages.insert(pages.begin() + 5, page_of({}, pages[4].granule));
  const bytes file = stream_of(pages);
  const capture scanned = scan_vorbis(file);
  ASSERT_EQ(vorbis_codes(scanned), std::vector<std::string>{"vorbis.granule.no_packet"});
  for (const captured_finding& f : scanned.findings) {
    if (f.code == "vorbis.granule.no_packet") {
      EXPECT_EQ(f.offset, static_cast<int64_t>(offset_of_page(file, 5)));
    }
  }
  // With the granule position -1 the same page is sound.
  pages[5].granule = -1;
  EXPECT_TRUE(vorbis_codes(scan_vorbis(stream_of(pages))).empty());
}

TEST(VorbisAudio, HeaderPacketAmongTheAudio) {
  std::vector<page_layout> pages = vorbis_pages(tone(), 8);
  pages[4].packets.insert(pages[4].packets.begin() + 2, tone().comment);
  const bytes file = stream_of(pages);
  const capture scanned = scan_vorbis(file);
  ASSERT_EQ(vorbis_codes(scanned), std::vector<std::string>{"vorbis.packet.type"});
  for (const captured_finding& f : scanned.findings) {
    if (f.code == "vorbis.packet.type") {
      EXPECT_EQ(f.offset, static_cast<int64_t>(offset_of_page(file, 4)));
    }
  }
}

// The setup header with a third mode (short blocks, mapping 0) after its
// two: the mode count is the last field before the framing bit, six bits
// of count less one, then 41 bits a mode, the framing bit the highest bit
// set in the last byte.
bytes with_third_mode(const bytes& setup) {
  std::vector<int> bits;
  for (const unsigned char byte : setup) {
    for (int i = 0; i < 8; ++i) bits.push_back((byte >> i) & 1);
  }
  size_t framing = bits.size() - 1;
  while (bits[framing] == 0) --framing;
  const size_t modes = framing - 2 * 41 - 6;
  int count = 0;
  for (int i = 0; i < 6; ++i) count |= bits[modes + static_cast<size_t>(i)] << i;
  EXPECT_EQ(count, 1);  // two modes
  std::vector<int> out(bits.begin(), bits.begin() + static_cast<long>(modes));
  for (int i = 0; i < 6; ++i) out.push_back((2 >> i) & 1);
  out.insert(out.end(), bits.begin() + static_cast<long>(modes + 6),
             bits.begin() + static_cast<long>(framing));
  out.insert(out.end(), 41, 0);
  out.push_back(1);
  bytes packed((out.size() + 7) / 8, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    packed[i / 8] = static_cast<unsigned char>(packed[i / 8] | out[i] << (i % 8));
  }
  return packed;
}

TEST(VorbisAudio, ModeNumberTheSetupHeaderDoesNotDefine) {
  vorbis_encoded stream = tone();
  stream.setup = with_third_mode(stream.setup);
  // libvorbis takes the setup header, and refuses the packets whose two
  // mode bits now read 3.
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  int number = 0;
  for (const bytes* header : {&stream.id, &stream.comment, &stream.setup}) {
    bytes copy = *header;
    ogg_packet packet{};
    packet.packet = copy.data();
    packet.bytes = static_cast<long>(copy.size());
    packet.b_o_s = number == 0;
    packet.packetno = number++;
    ASSERT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0);
  }
  int64_t refused = 0;
  for (const bytes& audio : stream.audio) {
    bytes copy = audio;
    ogg_packet packet{};
    packet.packet = copy.data();
    packet.bytes = static_cast<long>(copy.size());
    if (vorbis_packet_blocksize(&info, &packet) == OV_EBADPACKET) ++refused;
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  ASSERT_GT(refused, 0);
  int64_t found = 0;
  for (const std::string& code : vorbis_codes(scan_vorbis(vorbis_file(stream, 8)))) {
    if (code == "vorbis.packet.mode") ++found;
  }
  EXPECT_EQ(found, refused);
}

}  // namespace
}  // namespace korrin
