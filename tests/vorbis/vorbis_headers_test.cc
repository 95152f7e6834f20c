// The identification and comment headers of Vorbis streams as korrin-check
// reads them: streams made by libvorbisenc, damaged one field at a time,
// scanned with korrin-check's codec table; each damage must draw its code at
// its page and byte, and libvorbis, reading the same header, must refuse
// what the codes call unreadable.
#include <gtest/gtest.h>
#include <vorbis/codec.h>

#include <string>
#include <vector>

#include "rules/extended_codes.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"
#include "vorbis/vorbis_analyser.h"
#include "vorbis/vorbis_encoded.h"

namespace korrin {
namespace {

using namespace korrin::testing;

// The scan of the bytes with korrin-check's codecs (or none).
capture scan_with_codecs(const bytes& file, bool codecs = true) {
  // The scanner takes a path, so the bytes go through a temporary file first.
  const std::string path = write_temp_file(file, "vorbis.ogg");
  capture c;
  report_sink sink = capture_sink(&c);
  // Without the table, sink.codecs stays as capture_sink left it, which gives the first test below
  // its scan for comparison.
  if (codecs) sink.codecs = &korrin_check_codecs();
  scan_file(path.c_str(), &sink);
  return c;
}

// Keeps the findings of the Vorbis rules in the order the scan made them. Findings of the
// container are dropped here, so the tests can ask for an exact number of findings without
// counting those.
std::vector<captured_finding> vorbis_findings(const capture& c) {
  std::vector<captured_finding> out;
  for (const captured_finding& f : c.findings) {
    // With a start position of 0, rfind can match only at the front of the code, so this is a test
    // for the prefix.
    if (f.code.rfind("vorbis.", 0) == 0) out.push_back(f);
  }
  return out;
}

// Whether libvorbis takes the headers given, in order, from the first.
bool library_takes(const std::vector<bytes>& headers) {
  // Both structures are initialised before the first header and cleared after the loop. A refusal
  // ends the loop instead of returning, so the clearing is reached either way.
  vorbis_info info;
  vorbis_comment comment;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  bool taken = true;
  for (size_t i = 0; i < headers.size() && taken; ++i) {
    ogg_packet packet{};
    // ogg_packet wants a pointer to writable bytes, so it gets a copy that lives until the call is
    // over.
    bytes copy = headers[i];
    packet.packet = copy.data();
    packet.bytes = static_cast<long>(copy.size());
    // libvorbis accepts an identification header only in a packet marked as the beginning of the
    // stream, so the first one carries the mark.
    packet.b_o_s = i == 0;
    packet.packetno = static_cast<ogg_int64_t>(i);
    taken = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
  }
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return taken;
}

// The stream is encoded once, half a second long (22050 frames at 44100 Hz), and shared by the
// tests. It is const: a test that damages a header works on its own copy.
const vorbis_encoded& tone() {
  static const vorbis_encoded stream = encode_vorbis(2, 44100, 22050);
  return stream;
}

// Scans the same bytes with and without the codec table and compares the findings pair by pair.
// Having the codecs on must neither add, drop nor reword a finding of the scan itself. The sizes
// are asserted first because the loop indexes both lists.
TEST(VorbisHeaders, EncodedStreamDrawsNoVorbisFindingAndKeepsTheScansOwn) {
  const bytes file = vorbis_file(tone());
  ASSERT_TRUE(library_takes({tone().id, tone().comment, tone().setup}));
  const capture with = scan_with_codecs(file);
  EXPECT_TRUE(vorbis_findings(with).empty());
  const capture without = scan_with_codecs(file, false);
  ASSERT_EQ(with.findings.size(), without.findings.size());
  for (size_t i = 0; i < with.findings.size(); ++i) {
    EXPECT_EQ(with.findings[i].code, without.findings[i].code);
    EXPECT_EQ(with.findings[i].text, without.findings[i].text);
  }
}

// One damage to the identification header. A value of -2 zeroes the four bytes from `at`, and
// other values except -1 replace the single byte there. A packet_byte of -1 means that the finding
// must carry no such value.
struct id_case {
  const char* name;
  size_t at;
  int value;  // -1: cut the header to `at` bytes
  const char* code;
  int64_t packet_byte;
};

// The offsets count from the packet type byte: seven bytes of type and "vorbis", the version at 7,
// channels at 11, rate at 12, block sizes at 28 and framing at 29. The low four bits of byte 28
// are the exponent of the short block, the high four that of the long one. So 0x9A gives a short
// block of 2^10 = 1024 above a long one of 2^9 = 512. Damage to byte 10 is still reported at 7,
// where the version field begins.
TEST(VorbisHeaders, EachIdentificationFieldOutOfRangeDrawsItsCode) {
  const id_case cases[] = {
      {"version 1", 7, 1, "vorbis.header.version", 7},
      {"version high byte", 10, 0x80, "vorbis.header.version", 7},
      {"no channels", 11, 0, "vorbis.header.channels", 11},
      {"rate 0", 12, -2, "vorbis.header.rate", 12},
      {"short block 2^5", 28, 0xB5, "vorbis.header.blocksize", 28},
      {"long block 2^14", 28, 0xE8, "vorbis.header.blocksize", 28},
      {"short above long", 28, 0x9A, "vorbis.header.blocksize", 28},
      {"framing bit clear", 29, 0x00, "vorbis.header.framing", 29},
      {"framing in a higher bit only", 29, 0x80, "vorbis.header.framing", 29},
      {"cut before the framing byte", 29, -1, "vorbis.header.short", -1},
  };
  for (const id_case& c : cases) {
    SCOPED_TRACE(c.name);
    vorbis_encoded stream = tone();
    if (c.value == -1) {
      // Keeping 29 of the header's 30 bytes drops just the framing byte.
      stream.id.resize(c.at);
    } else if (c.value == -2) {
      put_le32(stream.id, c.at, 0);
    } else {
      stream.id[c.at] = static_cast<unsigned char>(c.value);
    }
    // The identification header is given alone, so the refusal can come from no other header.
    EXPECT_FALSE(library_takes({stream.id}));
    const std::vector<captured_finding> found =
        vorbis_findings(scan_with_codecs(vorbis_file(stream)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, c.code);
    EXPECT_EQ(found[0].severity, severity_warning);
    // The identification header lies on the first page, which begins at byte 0 of the file.
    EXPECT_EQ(found[0].offset, 0);
    const captured_value* byte = find_value(found[0].values, "packet_byte");
    if (c.packet_byte < 0) {
      EXPECT_EQ(byte, nullptr);
    } else {
      ASSERT_NE(byte, nullptr);
      EXPECT_EQ(byte->integer, c.packet_byte);
    }
  }
}

// Exponents 6 and 13 are the limits, 64 and 8192 samples: 0x66 has both blocks at 64, 0xDD both at
// 8192, and 0xD6 goes from 64 to 8192. Equal sizes are allowed. Only the block size code is ruled
// out, because the setup and audio were encoded for other sizes and may draw findings of their
// own.
TEST(VorbisHeaders, BlockSizesAtTheEdgesOfTheirRangeAreSound) {
  for (const int byte : {0x66, 0xDD, 0xD6}) {
    SCOPED_TRACE(byte);
    vorbis_encoded stream = tone();
    stream.id[28] = static_cast<unsigned char>(byte);
    EXPECT_TRUE(library_takes({stream.id}));
    for (const captured_finding& f : vorbis_findings(scan_with_codecs(vorbis_file(stream))))
      EXPECT_NE(f.code, "vorbis.header.blocksize");
  }
}

TEST(VorbisHeaders, IdentificationHeaderNotAloneOnTheFirstPage) {
  std::vector<page_layout> pages = vorbis_pages(tone());
  // The comment header moves onto the first page, and then begins there.
  pages[0].packets.push_back(tone().comment);
  // Page 1 now begins with the setup header, so the order of the packets in the stream is
  // unchanged and only their paging is at fault.
  pages[1].packets.erase(pages[1].packets.begin());
  const std::vector<captured_finding> found = vorbis_findings(scan_with_codecs(stream_of(pages)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "vorbis.header.page");
  EXPECT_EQ(found[0].offset, 0);
}

// One comment header and the code it must draw. In the cases below, libvorbis refuses those whose
// structure is broken and takes those where only the text breaks a rule. The packet_byte counts
// from the start of the comment packet, not of the file.
struct comment_case {
  const char* name;
  bytes packet;
  const char* code;
  bool library_refuses;
  int64_t packet_byte;
};

TEST(VorbisHeaders, CommentHeaderFaults) {
  const std::string vendor = "korrin tests";
  // The vendor has 12 bytes, so the count is at 7 + 4 + 12 = 23. The first comment's length
  // follows at 27 and its text at 31. After the three bytes of "A=b", byte 34 is the second
  // comment's length or, with one comment, the framing byte.
  const int64_t count_at = 7 + 4 + static_cast<int64_t>(vendor.size());
  bytes wrong_type = vorbis_comment_packet(vendor, {"A=b"});
  wrong_type[0] = 5;
  bytes long_vendor = vorbis_comment_packet(vendor, {});
  put_le32(long_vendor, 7, 0xFFFFFFFFu);
  bytes big_count = vorbis_comment_packet(vendor, {"A=b"});
  // Eight bytes follow the count: a length, "A=b" and the framing byte. Three comments would need
  // twelve for their lengths alone.
  put_le32(big_count, static_cast<size_t>(count_at), 3);
  bytes long_comment = vorbis_comment_packet(vendor, {"A=b", "C=d"});
  // Four bytes follow this length, "C=d" and the framing byte, so 5 reaches one byte past the end.
  put_le32(long_comment, static_cast<size_t>(count_at + 4 + 4 + 3), 5);
  bytes no_framing = vorbis_comment_packet(vendor, {"A=b"});
  no_framing.pop_back();
  bytes framing_zero = vorbis_comment_packet(vendor, {"A=b"});
  // 0xFE sets each bit but the lowest, the one that counts as framing.
  framing_zero.back() = 0xFE;
  const comment_case cases[] = {
      {"not a comment header", wrong_type, "vorbis.comment.header", true, 0},
      {"vendor past the end", long_vendor, "vorbis.comment.vendor_length", true, 7},
      {"count past the end", big_count, "vorbis.comment.count", true, count_at},
      {"second comment past the end", long_comment, "vorbis.comment.length", true,
       count_at + 4 + 4 + 3},
      {"no framing byte", no_framing, "vorbis.comment.framing", true, count_at + 4 + 4 + 3},
      {"framing bit 0", framing_zero, "vorbis.comment.framing", true, count_at + 4 + 4 + 3},
      {"no separator", vorbis_comment_packet(vendor, {"TITLE"}), "vorbis.comment.no_separator",
       false, count_at + 4 + 4},
      {"tilde in the name", vorbis_comment_packet(vendor, {"TI~TLE=x"}),
       "vorbis.comment.field_name", false, count_at + 4 + 4},
      {"control byte in the name", vorbis_comment_packet(vendor, {"T\x01=x"}),
       "vorbis.comment.field_name", false, count_at + 4 + 4},
      {"Latin-1 value", vorbis_comment_packet(vendor, {"TITLE=caf\xE9"}), "vorbis.comment.utf8",
       false, count_at + 4 + 4},
      {"Latin-1 vendor", vorbis_comment_packet("caf\xE9", {}), "vorbis.comment.vendor_utf8", false,
       11},
  };
  for (const comment_case& c : cases) {
    SCOPED_TRACE(c.name);
    vorbis_encoded stream = tone();
    stream.comment = c.packet;
    EXPECT_EQ(library_takes({stream.id, stream.comment}), !c.library_refuses);
    const bytes file = vorbis_file(stream);
    const std::vector<captured_finding> found = vorbis_findings(scan_with_codecs(file));
    // Exactly one finding: the sound setup header and audio after the faulty comment header must
    // draw nothing further.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, c.code);
    EXPECT_EQ(found[0].severity, severity_warning);
    EXPECT_EQ(found[0].offset, static_cast<int64_t>(offset_of_page(file, 1)));
    const captured_value* byte = find_value(found[0].values, "packet_byte");
    ASSERT_NE(byte, nullptr);
    EXPECT_EQ(byte->integer, c.packet_byte);
  }
}

TEST(VorbisHeaders, WellFormedCommentsPass) {
  vorbis_encoded stream = tone();
  // Empty values are allowed, and the space and the closing brace are the first and last
  // characters a field name may hold. The accented letter is the two-byte UTF-8 form of the
  // Latin-1 byte that fails above.
  stream.comment =
      vorbis_comment_packet("Xiph.Org libVorbis I 20200704 (Reducing Environment)",
                            {"TITLE=caf\xC3\xA9", "ARTIST=", " }=space and brace", "EMPTY="});
  EXPECT_TRUE(library_takes({stream.id, stream.comment, stream.setup}));
  EXPECT_TRUE(vorbis_findings(scan_with_codecs(vorbis_file(stream))).empty());
}

TEST(VorbisSetup, HeaderLibvorbisRefusesIsNamedWithItsError) {
  struct setup_case {
    const char* name;
    int32_t keep;    // bytes of the header kept; -1 all
    size_t flip_at;  // a byte changed, or 0 for none
    const char* error;
  };
  const setup_case cases[] = {
      {"cut to half", static_cast<int32_t>(tone().setup.size() / 2), 0, "OV_EBADHEADER"},
      {"codebook sync damaged", -1, 8, "OV_EBADHEADER"},
      {"type 1 instead of 5", -1, 0, "OV_EBADHEADER"},
  };
  for (const setup_case& c : cases) {
    SCOPED_TRACE(c.name);
    vorbis_encoded stream = tone();
    if (c.keep >= 0) stream.setup.resize(static_cast<size_t>(c.keep));
    // Byte 8 follows the seven bytes of type and "vorbis" and the codebook count, so it is the
    // first byte of the first codebook's sync pattern.
    if (c.flip_at != 0) stream.setup[c.flip_at] ^= 0xFF;
    // A flip_at of 0 stands for no change, so damage to byte 0 cannot be given in the table and is
    // picked by the case's name.
    if (std::string(c.name) == "type 1 instead of 5") stream.setup[0] = 1;
    EXPECT_FALSE(library_takes({stream.id, stream.comment, stream.setup}));
    const bytes file = vorbis_file(stream);
    const std::vector<captured_finding> found = vorbis_findings(scan_with_codecs(file));
    // Only the first finding is held to a code; others may follow it.
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(found[0].code, "vorbis.setup.invalid");
    EXPECT_EQ(found[0].offset, static_cast<int64_t>(offset_of_page(file, 1)));
    const captured_value* error = find_value(found[0].values, "library_error");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text, c.error);
    EXPECT_NE(found[0].text.find(c.error), std::string::npos);
  }
}

TEST(VorbisSetup, SetupHeaderAcrossPagesIsRead) {
  std::vector<page_layout> pages = vorbis_pages(tone());
  // The comment and setup headers each on a page of their own.
  pages.insert(pages.begin() + 2, page_of({pages[1].packets[1]}));
  // The setup header was copied to its new page above, before this removes it from page 1.
  pages[1].packets.pop_back();
  EXPECT_TRUE(vorbis_findings(scan_with_codecs(stream_of(pages))).empty());
}

// Audio must begin on a fresh page after the setup header. Moving the first audio packet back one
// page keeps the order and content of the packets, so the paging is the single fault, reported at
// the page where the setup header lies.
TEST(VorbisSetup, FirstAudioPacketOnTheSetupPage) {
  std::vector<page_layout> pages = vorbis_pages(tone());
  pages[1].packets.push_back(pages[2].packets.front());
  pages[2].packets.erase(pages[2].packets.begin());
  const bytes file = stream_of(pages);
  const std::vector<captured_finding> found = vorbis_findings(scan_with_codecs(file));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, "vorbis.setup.page");
  EXPECT_EQ(found[0].offset, static_cast<int64_t>(offset_of_page(file, 1)));
}

}  // namespace
}  // namespace korrin
