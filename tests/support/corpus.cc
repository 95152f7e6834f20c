#include "support/corpus.h"

#include <fstream>
#include <sstream>

namespace korrin::testing {
namespace {

// The goldens name the data folder as this placeholder, so that they do not
// depend on where the repository lies.
const std::string data_placeholder = "@DATA@";

}  // namespace

std::string data_path(const std::string& name) {
  return std::string(KORRIN_TEST_DATA) + "/" + name;
}

// The golden report of one file, with the placeholder replaced by the folder.
std::string golden_report(const std::string& name) {
  std::ifstream in(data_path("expected/" + name + ".out"), std::ios::binary);
  EXPECT_TRUE(in.good()) << "no golden for " << name;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  const std::string folder = KORRIN_TEST_DATA;
  for (size_t at = text.find(data_placeholder); at != std::string::npos;
       at = text.find(data_placeholder, at + folder.size())) {
    text.replace(at, data_placeholder.size(), folder);
  }
  return text;
}

const std::vector<corpus_case>& corpus_cases() {
  static const std::vector<corpus_case> cases = {
      {"damaged-bitflip.opus", 1},
      {"damaged-drop-page.opus", 1},
      {"damaged-garbage-head.opus", 1},
      {"damaged-page-after-eos.opus", 1},
      // Damage only korrin-check's Skeleton checks see: korrin's report is clean.
      {"damaged-skeleton-fisbone-content-type.opus", 0},
      {"damaged-skeleton-fisbone-granulerate.opus", 0},
      {"damaged-skeleton-fisbone-offset.opus", 0},
      {"damaged-skeleton-fisbone-serial.opus", 0},
      {"damaged-skeleton-fishead-denominator.opus", 0},
      {"damaged-skeleton-fishead-version.opus", 0},
      // Damage only korrin-check's Speex checks see: korrin's report is clean.
      {"damaged-speex-comment-separator.spx", 0},
      {"damaged-speex-comment-utf8.spx", 0},
      {"damaged-speex-comment-vendor.spx", 0},
      {"damaged-speex-granule-beyond.spx", 0},
      {"damaged-speex-granule-decreases.spx", 0},
      {"damaged-speex-granule-missing.spx", 0},
      {"damaged-speex-header-channels.spx", 0},
      {"damaged-speex-header-frame-size.spx", 0},
      {"damaged-speex-header-frames-per-packet.spx", 0},
      {"damaged-speex-header-mode.spx", 0},
      {"damaged-speex-header-version.spx", 0},
      // Damage only korrin-check's Theora checks see: korrin's report is clean.
      {"damaged-theora-comment-field-name.ogv", 0},
      {"damaged-theora-comment-layout.ogv", 0},
      {"damaged-theora-comment-no-separator.ogv", 0},
      {"damaged-theora-comment-utf8.ogv", 0},
      {"damaged-theora-granule-decreases.ogv", 0},
      {"damaged-theora-granule-frames.ogv", 0},
      {"damaged-theora-id-frame-rate.ogv", 0},
      {"damaged-theora-id-picture.ogv", 0},
      {"damaged-theora-id-pixel-format.ogv", 0},
      {"damaged-theora-id-version.ogv", 0},
      {"damaged-theora-setup-header.ogv", 0},
      {"damaged-trunc-mid.opus", 1},
      // Damage only korrin-check's Vorbis checks see: korrin's report is clean.
      {"damaged-vorbis-comment-framing.ogg", 0},
      {"damaged-vorbis-comment-vendor.ogg", 0},
      {"damaged-vorbis-granule-behind.ogg", 0},
      {"damaged-vorbis-granule-decreases.ogg", 0},
      {"damaged-vorbis-granule-missing.ogg", 0},
      {"damaged-vorbis-id-blocksize.ogg", 0},
      {"damaged-vorbis-id-version.ogg", 0},
      {"damaged-vorbis-packet-type.ogg", 0},
      {"damaged-vorbis-setup-codebook.ogg", 0},
      {"empty-file.opus", 1},
      {"flac-in-ogg-flac-cli.oga", 0},
      {"layout-one-packet-per-page-libogg.opus", 0},
      {"layout-packets-across-pages-libogg.opus", 0},
      {"mux-opus-skeleton-gstreamer.opus", 0},
      {"mux-opus-skeleton-small-gstreamer.opus", 0},
      {"mux-opus-vorbis-ffmpeg.ogg", 0},
      {"mux-two-opus-gstreamer.opus", 1},
      {"mux-vorbis-skeleton-gstreamer.ogg", 0},
      {"not-ogg-mp3.mp3", 1},
      {"not-ogg-random.bin", 1},
      {"not-ogg-wav.wav", 1},
      {"opus-ambisonic-family3-libopusenc.opus", 0},
      {"opus-cbr-ffmpeg-libopus.opus", 0},
      {"opus-chained-2links-libopusenc.opus", 0},
      {"opus-frame-120ms-ffmpeg-libopus.opus", 0},
      {"opus-frame-2.5ms-ffmpeg-libopus.opus", 0},
      {"opus-frame-60ms-libopusenc.opus", 0},
      {"opus-gain-plus3db-libopusenc.opus", 0},
      {"opus-headers-only-ffmpeg-libopus.opus", 1},
      {"opus-long-3m30s-mono-6k-ffmpeg-libopus.opus", 0},
      {"opus-mono-48k-ffmpeg-libopus.opus", 0},
      {"opus-mono-8k-ffmpeg-libopus.opus", 0},
      {"opus-serial-zero-ffmpeg-libopus.opus", 0},
      {"opus-single-packet-ffmpeg-libopus.opus", 0},
      {"opus-stereo-16k-gstreamer.opus", 0},
      {"opus-stereo-44k1-libopusenc.opus", 0},
      {"opus-stereo-48k-gstreamer.opus", 0},
      {"opus-stereo-family1-ffmpeg-libopus.opus", 0},
      {"opus-stereo-ffmpeg-native.opus", 0},
      {"opus-tags-ascii-ffmpeg-libopus.opus", 0},
      {"opus-tags-many-libopusenc.opus", 0},
      {"opus-tags-picture-libopusenc.opus", 0},
      {"opus-tags-utf8-libopusenc.opus", 0},
      {"speex-speexenc-cli.spx", 0},
      {"speex-stereo-8k-speexenc.spx", 0},
      {"speex-uwb-32k-ffmpeg-libspeex.spx", 0},
      {"theora-64x32-gstreamer.ogv", 0},
      {"theora-80x48-ffmpeg-libtheora.ogv", 0},
      {"theora-only-ffmpeg.ogv", 0},
      {"vorbis-chained-2links-ffmpeg-libvorbis.ogg", 0},
      {"vorbis-gstreamer.ogg", 0},
      {"vorbis-mono-16k-sox.ogg", 0},
      {"vorbis-mono-22k-ffmpeg-libvorbis.ogg", 0},
      {"vorbis-mono-8k-gstreamer.ogg", 0},
      {"vorbis-stereo-44k1-ffmpeg-libvorbis.ogg", 0},
  };
  return cases;
}

std::string corpus_case_name(const ::testing::TestParamInfo<corpus_case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum) ch = '_';
  }
  return name;
}

}  // namespace korrin::testing
