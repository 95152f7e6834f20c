// libopus's verdict on an Opus packet's framing, for the tests of the
// framing check: header-only, so that only the tests that include it link
// libopus.
#ifndef KORRIN_TESTS_SUPPORT_LIBOPUS_ORACLE_H_
#define KORRIN_TESTS_SUPPORT_LIBOPUS_ORACLE_H_

#include <opus/opus.h>
#include <opus/opus_multistream.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace korrin::testing {

// 1 when libopus takes the packet of streams elementary streams as well
// formed. One stream: opus_packet_parse. Several: the packet must unpad
// (opus_multistream_packet_unpad parses every stream's packet but the last
// self-delimited, and fails on the first that is malformed) and decode
// with a multistream decoder of one channel a stream (which also holds
// every stream to the first one's duration, as unpadding does not). The
// frames the tests build are of no bytes or zeros, which decode without
// complaint, so a refusal is the framing's.
inline int libopus_accepts(const std::vector<unsigned char>& packet, int32_t streams) {
  if (packet.empty()) return 0;
  std::vector<unsigned char> copy = packet;
  const opus_int32 size = static_cast<opus_int32>(copy.size());
  if (streams <= 1) {
    const unsigned char* frames[48];
    opus_int16 sizes[48];
    unsigned char toc = 0;
    int payload = 0;
    return opus_packet_parse(copy.data(), size, &toc, frames, sizes, &payload) >= 0;
  }
  if (opus_multistream_packet_unpad(copy.data(), size, streams) < 0) return 0;
  // One decoder for each stream count, kept: a refused packet leaves its
  // state as it was, and the tests ask from one thread.
  using decoder_ptr = std::unique_ptr<OpusMSDecoder, void (*)(OpusMSDecoder*)>;
  static std::map<int32_t, decoder_ptr> decoders;
  auto found = decoders.find(streams);
  if (found == decoders.end()) {
    std::vector<unsigned char> mapping;
    for (int32_t c = 0; c < streams; ++c) mapping.push_back(static_cast<unsigned char>(c));
    int error = 0;
    decoder_ptr made(
        opus_multistream_decoder_create(48000, streams, streams, 0, mapping.data(), &error),
        opus_multistream_decoder_destroy);
    if (made == nullptr) return 0;
    found = decoders.emplace(streams, std::move(made)).first;
  }
  OpusMSDecoder* decoder = found->second.get();
  std::vector<float> pcm(static_cast<size_t>(5760) * static_cast<size_t>(streams));
  return opus_multistream_decode_float(decoder, packet.data(), size, pcm.data(), 5760, 0) >= 0;
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_LIBOPUS_ORACLE_H_
