/*
 * Makes Vorbis streams in memory for the tests by encoding a sine tone with libvorbisenc. The
 * encoder's three headers and audio packets are copied out with a granule position for each audio
 * packet, then grouped into page layouts, which are turned into file bytes last. Tests can
 * therefore alter packets or pages between the steps. A comment header with chosen contents can
 * also be built by hand, apart from the encoder.
 */
#include "vorbis/vorbis_encoded.h"

#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <stdexcept>

namespace korrin::testing {
namespace {

// Copies the data, since the encoder owns the packet's memory and may reuse it on a later call.
bytes bytes_of(const ogg_packet& packet) {
  return bytes(packet.packet, packet.packet + packet.bytes);
}

}  // namespace

vorbis_encoded encode_vorbis(int32_t channels, int32_t rate, int32_t samples) {
  vorbis_encoded out;
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, channels, rate, 0.0f) != 0)
    throw std::runtime_error("libvorbisenc refuses the settings");
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_comment_add_tag(&comment, "TITLE", "korrin tone");
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_packet id, tags, setup;
  vorbis_analysis_headerout(&dsp, &comment, &id, &tags, &setup);
  out.id = bytes_of(id);
  out.comment = bytes_of(tags);
  out.setup = bytes_of(setup);
  int32_t written = 0;
  bool ended = false;
  // Runs until the packet marked end of stream, not until the input is used up, because the
  // encoder holds samples back. For 44100 samples it writes 43 blocks of 1024, one of 68, then the
  // end mark.
  while (!ended) {
    if (written < samples) {
      const int32_t n = std::min(1024, samples - written);
      float** buffer = vorbis_analysis_buffer(&dsp, n);
      for (int32_t i = 0; i < n; ++i) {
        // The phase counts from the start of the stream, so the tone has no jump between blocks.
        const float v = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f *
                                        static_cast<float>(written + i) / static_cast<float>(rate));
        for (int32_t c = 0; c < channels; ++c) buffer[c][i] = v;
      }
      vorbis_analysis_wrote(&dsp, n);
      written += n;
    } else {
      // Writing zero samples tells the encoder that the input has ended; without it no packet
      // would carry e_o_s.
      vorbis_analysis_wrote(&dsp, 0);
    }
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        out.audio.push_back(bytes_of(packet));
        out.granules.push_back(packet.granulepos);
        if (packet.e_o_s) ended = true;
      }
    }
  }
  // The info goes last because the dsp state refers to it.
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return out;
}

bytes vorbis_comment_packet(const std::string& vendor, const std::vector<std::string>& comments) {
  bytes p = text("\x03vorbis");
  auto put = [&p](const std::string& s) {
    const size_t at = p.size();
    // Room is made first, as put_le32 writes in place. The string "ab" becomes the length 2 in
    // four bytes, then its two characters.
    p.resize(at + 4);
    put_le32(p, at, static_cast<uint32_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
  };
  put(vendor);
  const size_t at = p.size();
  p.resize(at + 4);
  put_le32(p, at, static_cast<uint32_t>(comments.size()));
  for (const std::string& c : comments) put(c);
  // The framing bit that must close a comment header.
  p.push_back(1);
  return p;
}

// The headers take pages 0 and 1, so audio begins on page 2. per_page must be above zero, being
// the loop's step.
std::vector<page_layout> vorbis_pages(const vorbis_encoded& stream, int32_t per_page) {
  std::vector<page_layout> pages{page_of({stream.id}), page_of({stream.comment, stream.setup})};
  for (size_t i = 0; i < stream.audio.size(); i += static_cast<size_t>(per_page)) {
    page_layout page;
    const size_t end = std::min(stream.audio.size(), i + static_cast<size_t>(per_page));
    page.packets.assign(stream.audio.begin() + static_cast<std::ptrdiff_t>(i),
                        stream.audio.begin() + static_cast<std::ptrdiff_t>(end));
    // A page carries the position of the last packet completed on it: ten packets at four a page
    // take granules 3, 7 and 9.
    page.granule = stream.granules[end - 1];
    pages.push_back(page);
  }
  // Marks the last page as the end of the stream.
  pages.back().flags |= 0x04;
  return pages;
}

bytes vorbis_file(const vorbis_encoded& stream, int32_t per_page) {
  return stream_of(vorbis_pages(stream, per_page));
}

}  // namespace korrin::testing
