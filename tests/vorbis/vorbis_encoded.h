// Vorbis streams made by Debian's libvorbisenc for the tests: the three
// headers and the audio packets of a tone, with the granule position each
// packet ends at, laid out on pages by the page builder. The encoder is the
// independent source of what a sound stream holds.
#ifndef KORRIN_TESTS_VORBIS_VORBIS_ENCODED_H_
#define KORRIN_TESTS_VORBIS_VORBIS_ENCODED_H_

#include <cstdint>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {

struct vorbis_encoded {
  bytes id;
  bytes comment;
  bytes setup;
  std::vector<bytes> audio;
  std::vector<int64_t> granules;  // of each audio packet, as the encoder gives it
};

// A sine tone of samples frames per channel, encoded at quality 0.
vorbis_encoded encode_vorbis(int32_t channels = 2, int32_t rate = 44100, int32_t samples = 44100);

// The comment header: vendor, then the comments, and the framing byte.
bytes vorbis_comment_packet(const std::string& vendor, const std::vector<std::string>& comments);

// The pages of one stream, serial 1: the identification header alone, the
// comment and setup headers on the second page, then the audio packets
// per_page to a page, each page with the granule position of its last
// packet, the last page ending the stream.
std::vector<page_layout> vorbis_pages(const vorbis_encoded& stream, int32_t per_page = 16);

// The same stream as bytes (stream_of).
bytes vorbis_file(const vorbis_encoded& stream, int32_t per_page = 16);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_VORBIS_VORBIS_ENCODED_H_
