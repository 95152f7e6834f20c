/*
 * Draws Opus packets from a random engine and lays packets out on Ogg pages. generated_opus_packet
 * joins one generated_stream_packet per stream; opus_stream_of_packets laces whatever packets it
 * is given, without looking at their framing, and passes the layouts to build_pages. The draws use
 * the caller's engine in a fixed order, so adding or moving one changes what a seed gives from
 * there on.
 */
#include "support/opus_packets.h"

namespace korrin::testing {

bytes generated_stream_packet(std::mt19937* random, bool self_delimited, int toc, int count) {
  auto pick = [random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(*random);
  };
  bytes p;
  p.push_back(static_cast<unsigned char>(toc >= 0 ? toc : pick(0, 255)));
  const int code = p[0] & 3;
  auto length = [&](int value) {
    if (value < 252) {
      p.push_back(static_cast<unsigned char>(value));
    } else {
      // The low two bits go in the first byte and the rest, in fours, in the second: 300 becomes
      // 252 and 12, as 252 + 4 * 12 = 300. The largest value, 1275, becomes 255 and 255.
      const int first = 252 + (value & 3);
      p.push_back(static_cast<unsigned char>(first));
      p.push_back(static_cast<unsigned char>((value - first) / 4));
    }
  };
  auto some_length = [&] { return pick(0, 3) == 0 ? pick(0, 1275) : pick(0, 12); };
  int frames_bytes = 0;
  if (code == 3) {
    const int frames = count >= 0 ? count : pick(0, 3) == 0 ? pick(0, 63) : pick(1, 6);
    const bool vbr = pick(0, 1) == 1;
    const bool padded = pick(0, 2) == 0;
    p.push_back(static_cast<unsigned char>((vbr ? 0x80 : 0) | (padded ? 0x40 : 0) | frames));
    if (padded) {
      int runs = pick(0, 3) == 0 ? pick(1, 3) : 0;
      while (runs-- > 0) p.push_back(255);
      p.push_back(static_cast<unsigned char>(pick(0, 254)));
    }
    if (vbr) {
      // Only a self-delimited packet writes the last frame's length: three frames take three
      // lengths there, otherwise two.
      for (int i = 0; i + (self_delimited ? 0 : 1) < frames; ++i) {
        const int n = some_length();
        length(n);
        frames_bytes += n;
      }
    } else if (self_delimited) {
      const int n = some_length();
      length(n);
      frames_bytes = n * frames;
    } else {
      frames_bytes = pick(0, 12) * frames;
    }
  } else if (code == 2) {
    const int n = some_length();
    length(n);
    frames_bytes = n;
    if (self_delimited) {
      const int m = some_length();
      length(m);
      frames_bytes += m;
    } else {
      frames_bytes += some_length();
    }
  } else {
    const int n = some_length();
    if (self_delimited) length(n);
    frames_bytes = n * (code == 1 ? 2 : 1);
  }
  int body = frames_bytes;
  if (pick(0, 1) == 0) body += pick(-3, 3);
  if (body < 0) body = 0;
  p.insert(p.end(), static_cast<size_t>(body), 0);
  // The cut may leave nothing at all, so callers must be ready for an empty packet.
  if (pick(0, 9) == 0 && !p.empty())
    p.resize(static_cast<size_t>(pick(0, static_cast<int>(p.size()) - 1)));
  return p;
}

bytes generated_opus_packet(std::mt19937* random, int32_t streams) {
  bytes packet;
  // Mostly of one TOC byte and frame count, so that the streams'
  // durations agree as often as not.
  const bool alike = std::uniform_int_distribution<int>(0, 3)(*random) != 0;
  int toc = -1;
  int count = -1;
  for (int32_t s = 0; s < streams; ++s) {
    const bytes part = generated_stream_packet(random, s + 1 < streams, toc, count);
    // If the first part was cut below two bytes, toc and count stay -1 and the later streams draw
    // their own.
    if (alike && s == 0 && part.size() >= 2) {
      toc = part[0];
      if ((toc & 3) == 3) count = part[1] & 0x3F;
    }
    packet.insert(packet.end(), part.begin(), part.end());
  }
  return packet;
}

bytes opus_stream_of_packets(const bytes& head, const std::vector<bytes>& packets) {
  std::vector<page_layout> pages = {page_of({head}, 0, first_page_flag), page_of({tags_packet()})};
  page_layout page;
  bool continued = false;  // the page begins with the rest of a packet
  bool ended = false;      // a packet ends on the page
  int64_t granule = 0;
  auto flush = [&](bool packet_goes_on) {
    page.flags = continued ? continued_flag : 0;
    // A page on which no packet ends carries -1 for its granule position.
    page.granule = ended ? granule : -1;
    pages.push_back(page);
    page = page_layout{};
    continued = packet_goes_on;
    ended = false;
  };
  for (const bytes& packet : packets) {
    size_t at = 0;
    for (;;) {
      // The table is full in mid-packet, so the next page is marked as continued. granule still
      // counts only finished packets here.
      if (page.raw_lacing.size() == 255) flush(true);
      // A piece under 255 ends the packet, so 510 bytes are laced as 255, 255, 0 and an empty
      // packet as a single 0.
      const size_t piece = packet.size() - at < 255 ? packet.size() - at : 255;
      page.raw_lacing.push_back(static_cast<unsigned char>(piece));
      page.raw_body.insert(page.raw_body.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                           packet.begin() + static_cast<std::ptrdiff_t>(at + piece));
      at += piece;
      if (piece < 255) break;
    }
    granule += 960;
    ended = true;
    // Flushing here, between packets, keeps the next page from being marked as continued.
    if (page.raw_lacing.size() == 255) flush(false);
  }
  // With no packets an empty page is still added, so that the end flag does not fall on the
  // comment header's page.
  if (!page.raw_lacing.empty() || pages.size() == 2) flush(false);
  pages.back().flags |= last_page_flag;
  for (size_t i = 0; i < pages.size(); ++i) {
    pages[i].serial = 1;
    pages[i].sequence = static_cast<uint32_t>(i);
  }
  return build_pages(pages);
}

}  // namespace korrin::testing
