// korrin-check over the Vorbis files of tests/data: the encoders' files
// draw no Vorbis finding, and each damaged copy (scripts/make_vorbis_damage.py)
// draws the codes of its damage, in order, and no finding of the container.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "vorbis/vorbis_analyser.h"

namespace korrin {
namespace {

using namespace korrin::testing;

// The codes of the warnings and errors korrin-check finds in the file.
std::vector<std::string> flaw_codes(const std::string& name) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &korrin_check_codecs();
  scan_file(data_path(name).c_str(), &sink);
  std::vector<std::string> codes;
  for (const captured_finding& f : flaws_of(c)) codes.push_back(f.code);
  return codes;
}

TEST(VorbisFiles, EncodersFilesAreClean) {
  for (const char* name :
       {"vorbis-gstreamer.ogg", "vorbis-mono-8k-gstreamer.ogg", "vorbis-mono-16k-sox.ogg",
        "vorbis-mono-22k-ffmpeg-libvorbis.ogg", "vorbis-stereo-44k1-ffmpeg-libvorbis.ogg",
        "vorbis-chained-2links-ffmpeg-libvorbis.ogg", "mux-opus-vorbis-ffmpeg.ogg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(flaw_codes(name).empty());
  }
}

TEST(VorbisFiles, EachDamagedCopyDrawsItsCodes) {
  struct damaged {
    const char* name;
    std::vector<std::string> codes;
  };
  const damaged cases[] = {
      {"damaged-vorbis-id-version.ogg", {"vorbis.header.version"}},
      {"damaged-vorbis-id-blocksize.ogg", {"vorbis.header.blocksize"}},
      {"damaged-vorbis-comment-vendor.ogg", {"vorbis.comment.vendor_length"}},
      {"damaged-vorbis-comment-framing.ogg", {"vorbis.comment.framing"}},
      {"damaged-vorbis-setup-codebook.ogg", {"vorbis.setup.invalid"}},
      {"damaged-vorbis-granule-behind.ogg", {"vorbis.granule.behind"}},
      {"damaged-vorbis-granule-decreases.ogg",
       {"vorbis.granule.behind", "vorbis.granule.decreases"}},
      {"damaged-vorbis-granule-missing.ogg", {"vorbis.granule.missing"}},
      // The packet's samples are lost, so each later page is behind.
      {"damaged-vorbis-packet-type.ogg",
       {"vorbis.packet.type", "vorbis.granule.behind", "vorbis.granule.behind"}},
  };
  for (const damaged& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flaw_codes(c.name), c.codes);
  }
}

}  // namespace
}  // namespace korrin
