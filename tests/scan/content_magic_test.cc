// The magic numbers that name a file holding no Ogg, at the edges of each
// format's header: short inputs, and EBML headers cut or forged.
#include "scan/content_magic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korrin {
namespace {

// Checks how the first bytes of a file are named by content_of. This helper passes a vector as
// pointer and length and returns a std::string, so that the comparisons are of text and not of
// pointers. One test goes through a table of headers, whole and cut, and the other fills the space
// after an EBML ID with each byte value in turn.
std::string content(const std::vector<unsigned char>& head) {
  return content_of(head.data(), static_cast<int32_t>(head.size()));
}

TEST(ContentMagic, EdgesOfEachHeader) {
  // The frame cases change one part of FF FB 90 64 at a time: EB sets the reserved version bits,
  // F0 the invalid bitrate index 15, and 9C the reserved sample rate. In an EBML size the highest
  // set bit of the first byte gives the width, so 0x87 is a single byte meaning 7, and 0x01 starts
  // a size of eight bytes. An EBML header whose DocType is cut, unknown or out of reach is still
  // "ebml", not "unknown".
  const struct {
    const char* name;
    std::vector<unsigned char> head;
    const char* content;
  } cases[] = {
      {"nothing", {}, "empty"},
      {"ID3 and a version", {'I', 'D', '3', 4}, "mp3_id3v2"},
      {"ID3 alone", {'I', 'D', '3'}, "unknown"},
      {"fLaC", {'f', 'L', 'a', 'C'}, "flac"},
      {"fLa", {'f', 'L', 'a'}, "unknown"},
      {"RIFF WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "wav"},
      {"RIFF AVI", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "unknown"},
      {"ftyp", {0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'M', '4', 'A', ' '}, "mp4"},
      {"AIFF", {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F'}, "aiff"},
      {"AIFC", {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'C'}, "aiff"},
      {"MPEG-1 layer III", {0xFF, 0xFB, 0x90, 0x64}, "mp3"},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x64}, "unknown"},
      {"bad bitrate", {0xFF, 0xFB, 0xF0, 0x64}, "unknown"},
      {"reserved rate", {0xFF, 0xFB, 0x9C, 0x64}, "unknown"},
      {"three bytes of a frame", {0xFF, 0xFB, 0x90}, "unknown"},
      // EBML: ID, header size, then DocType (42 82) with its size.
      {"webm", {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'}, "webm"},
      {"matroska after another element",
       {0x1A, 0x45, 0xDF, 0xA3, 0x8E, 0x42, 0x86, 0x81, 0x01, 0x42,
        0x82, 0x88, 'm',  'a',  't',  'r',  'o',  's',  'k',  'a'},
       "matroska"},
      {"DocType padded with NUL",
       {0x1A, 0x45, 0xDF, 0xA3, 0x88, 0x42, 0x82, 0x85, 'w', 'e', 'b', 'm', 0},
       "webm"},
      {"eight-byte header size",
       {0x1A, 0x45, 0xDF, 0xA3, 0x01, 0, 0, 0, 0, 0, 0, 0x07, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'},
       "webm"},
      {"another DocType",
       {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'x'},
       "ebml"},
      {"DocType cut", {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e'}, "ebml"},
      {"element longer than the head",
       {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x86, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "ebml"},
      {"size byte 0", {0x1A, 0x45, 0xDF, 0xA3, 0x00}, "ebml"},
      {"ID alone", {0x1A, 0x45, 0xDF, 0xA3}, "ebml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content(c.head), c.content);
  }
}

// Every prefix of an EBML header of every byte value is read within its
// bounds (AddressSanitizer watches the reads).
TEST(ContentMagic, ForgedEbmlStaysInsideTheHead) {
  // As the fill changes, the size after the ID takes different widths, and with 0 it has no width
  // bit at all.
  for (int fill = 0; fill < 256; ++fill) {
    std::vector<unsigned char> head = {0x1A, 0x45, 0xDF, 0xA3};
    head.resize(content_head_limit, static_cast<unsigned char>(fill));
    // Starts at 4 because the whole ID must be present; with it the answer stays within the three
    // EBML names, whatever follows.
    for (size_t size = 4; size <= head.size(); ++size) {
      const std::string got = content_of(head.data(), static_cast<int32_t>(size));
      EXPECT_TRUE(got == "ebml" || got == "webm" || got == "matroska");
    }
  }
}

}  // namespace
}  // namespace korrin
