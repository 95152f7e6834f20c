// Whole-program tests of stream typing: the type each first packet gives its
// stream, the hint line, and the warnings about first pages that do not hold
// exactly one packet.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {
namespace {

using namespace std::string_literals;

// The tests compare whole output, so each piece of expected text here carries its own newline, and
// the blank line after the file name is part of the match.
const std::string processing = "Processing file \"input.opus\"...\n\n";
const std::string hint = "Use dellwyn for more information on this file.\n";
const std::string no_packet = "WARNING: Invalid header page, no packet found\n";
// Names stream 1, so it fits only files whose faulty stream comes first; the no-packet warning
// names no stream.
const std::string multiple_packets =
    "WARNING: Invalid header page in stream 1, contains multiple packets\n";

// 0000002a is 42 in eight hexadecimal digits, so every page these tests build must have serial 42
// for this line to match.
std::string new_stream(const char* type) {
  return std::string("New logical stream (#1, serial: 0000002a): type ") + type + "\n";
}

// Resizing keeps the first size bytes of a good header; a size beyond its length would pad it with
// zeros.
bytes opus_head_of(size_t size) {
  bytes head = head_packet();
  head.resize(size);
  return head;
}

// Each case is one page that both begins and ends its stream, so the output is just the typing
// lines and the end line. Near misses stand beside the signatures they resemble, to show how much
// of each must match.
TEST(StreamType, FirstPacketGivesTheType) {
  struct type_case {
    const char* name;
    std::vector<bytes> packets;
    const char* type;
    // Printed before the stream line; empty for a type that draws no hint.
    std::string hint_line;
  };
  // The s suffix keeps zero bytes: "OggMIDI\0"s is eight bytes, where a plain literal turned into
  // a std::string would stop at seven. 0x7F is written in octal as \177 because a hexadecimal
  // escape would go on to take the F of FLAC as another digit.
  const type_case cases[] = {
      {"Opus header one byte short", {opus_head_of(18)}, "unknown", ""},
      {"Vorbis", {text("\x01vorbis")}, "Vorbis", hint},
      {"Vorbis signature cut short", {text("\x01vorbi")}, "unknown", ""},
      {"Theora", {text("\x80theora and more")}, "Theora", hint},
      {"MIDI", {text("OggMIDI\0"s)}, "MIDI", ""},
      {"MIDI without its zero byte", {text("OggMIDI!")}, "unknown", ""},
      {"FLAC", {text("\177FLAC")}, "FLAC", ""},
      {"legacy FLAC", {text("fLaC")}, "FLAC (legacy)", ""},
      {"legacy FLAC longer than four bytes", {text("fLaC\0"s)}, "unknown", ""},
      {"Speex", {text("Speex   1.2")}, "speex", ""},
      {"Speex with two blanks", {text("Speex  1.2")}, "unknown", ""},
      {"Skeleton", {text("fishead\0"s)}, "skeleton", ""},
      {"Dirac", {text("BBCD\0"s)}, "dirac", ""},
      {"legacy Dirac", {text("KW-DIRAC")}, "dirac (legacy)", ""},
      {"Kate", {text("\x80kate\0\0\0"s)}, "Kate", hint},
      {"Kate without its third zero byte", {text("\x80kate\0\0!"s)}, "unknown", ""},
      {"unrecognised bytes", {text("hello, world")}, "unknown", ""},
      {"empty packet", {bytes{}}, "unknown", ""},
  };
  for (const type_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file =
        build_page({.serial = 42, .flags = first_page_flag | last_page_flag, .packets = c.packets});
    run_result r = run_korrin_on(file);
    // Equality over the whole output also catches a stray warning or hint. An unknown type is no
    // error: the status stays 0.
    EXPECT_EQ(r.out, processing + c.hint_line + new_stream(c.type) + "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(StreamType, FirstPageWithoutExactlyOnePacketIsWarnedAbout) {
  struct page_case {
    const char* name;
    page_layout first_page;
    // What is printed between the file name and the stream line, in order: warnings first, then
    // any hint.
    std::string detection;
    const char* type;
  };
  const unsigned char only_page = first_page_flag | last_page_flag;
  // In Ogg a segment of 255 bytes says that its packet goes on, so 255 bytes left unfinished
  // complete no packet on the page. A stream typed invalid gets no hint, even when a packet with a
  // hinted signature is on the page.
  const page_case cases[] = {
      {"two packets",
       {.serial = 42, .flags = only_page, .packets = {text("\177FLAC"), text("more")}},
       multiple_packets,
       "FLAC"},
      {"two packets, the first with a hint",
       {.serial = 42, .flags = only_page, .packets = {text("\x01vorbis"), text("more")}},
       multiple_packets + hint,
       "Vorbis"},
      {"a packet that goes on on the next page",
       {.serial = 42, .flags = only_page, .packets = {filled(255, 'x')}, .last_unfinished = true},
       no_packet,
       "invalid"},
      {"no segments", {.serial = 42, .flags = only_page}, no_packet, "invalid"},
      // The packet that the page continues is lost; the next one types it.
      {"continuing a packet",
       {.serial = 42,
        .flags = only_page | continued_flag,
        .packets = {text("\x01vorbis"), text("\177FLAC")}},
       "",
       "FLAC"},
      // A first page numbered other than 0 opens with a hole, so its packet
      // comes second.
      {"numbered 5",
       {.serial = 42, .sequence = 5, .flags = only_page, .packets = {text("\177FLAC")}},
       no_packet + multiple_packets,
       "invalid"},
      {"numbered 1, with a hinted type",
       {.serial = 42, .sequence = 1, .flags = only_page, .packets = {text("\x01vorbis")}},
       no_packet + multiple_packets,
       "invalid"},
      {"numbered 5, without a complete packet",
       {.serial = 42,
        .sequence = 5,
        .flags = only_page,
        .packets = {filled(255, 'x')},
        .last_unfinished = true},
       no_packet,
       "invalid"},
  };
  for (const page_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_on(build_page(c.first_page));
    EXPECT_EQ(r.out, processing + c.detection + new_stream(c.type) + "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    // A case's status follows from its expected text: 1 if that holds a warning, else 0. The
    // continued packet expects no text and so 0; two packets with a hint expect 1 for the warning,
    // not for the hint.
    EXPECT_EQ(r.status, c.detection.find("WARNING") == std::string::npos ? 0 : 1);
  }
}

// The pages are numbered 0, 1 and 3. The first completes no packet, which makes the stream
// invalid, and the jump from 1 to 3 must still be reported, after the stream line.
TEST(StreamType, InvalidStreamIsStillFollowedByTheScan) {
  // The handler ignores the pages, but the scan checks their numbering.
  bytes file = build_pages({
      {.serial = 42,
       .flags = first_page_flag,
       .packets = {filled(255, 'x')},
       .last_unfinished = true},
      {.serial = 42, .sequence = 1, .flags = continued_flag, .packets = {filled(3, 'x')}},
      {.serial = 42, .sequence = 3, .flags = last_page_flag, .packets = {filled(3, 'x')}},
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, processing + no_packet + new_stream("invalid") +
                       "WARNING: sequence number gap in stream 1. Got page 3 when expecting page "
                       "2. Indicates missing data. (normal for live streams)\n"
                       "Logical stream 1 ended\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// The lines of text that begin with one of the prefixes: the typing lines of
// an Opus stream, without what its analysis prints.
std::string lines_beginning_with(const std::string& text,
                                 const std::vector<std::string>& prefixes) {
  // Lines keep the order of the text, not of the prefixes. getline drops the newline, so it is put
  // back; the break keeps a line that matches two prefixes from being added twice.
  std::istringstream in(text);
  std::string kept, line;
  while (std::getline(in, line)) {
    for (const std::string& prefix : prefixes) {
      // Searching backwards from position 0 can match only at the start of the line.
      if (line.rfind(prefix, 0) == 0) {
        kept += line + "\n";
        break;
      }
    }
  }
  return kept;
}

TEST(StreamType, OpusHeaderOfNineteenBytesStartsOpusAnalysis) {
  struct opus_case {
    const char* name;
    std::vector<page_layout> pages;
    std::string typing;
  };
  // With both headers on one page the audio page moves from number 2 to 1, so that the numbering
  // has no hole.
  const opus_case cases[] = {
      {"header pages of their own",
       {{.serial = 42, .flags = first_page_flag, .packets = {head_packet()}},
        {.serial = 42, .sequence = 1, .packets = {tags_packet()}},
        {.serial = 42,
         .sequence = 2,
         .granule = 960 + 312,
         .flags = last_page_flag,
         .packets = {audio_packet()}}},
       new_stream("opus") + "Encoded with korrin tests\n"},
      // The second packet is still read, as the comment header.
      {"both headers on the first page",
       {{.serial = 42, .flags = first_page_flag, .packets = {head_packet(), tags_packet()}},
        {.serial = 42,
         .sequence = 1,
         .granule = 960 + 312,
         .flags = last_page_flag,
         .packets = {audio_packet()}}},
       multiple_packets + new_stream("opus") + "Encoded with korrin tests\n"},
  };
  for (const opus_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_on(build_pages(c.pages));
    // The prefix for header page warnings covers both kinds, and the hint's prefix is there to
    // prove its absence, since no case expects one. Other lines, a sequence gap warning among
    // them, are dropped unchecked. The "Encoded with" line shows that the comment header was read.
    EXPECT_EQ(lines_beginning_with(r.out, {"New logical stream", "WARNING: Invalid header page",
                                           "Use dellwyn", "Encoded with"}),
              c.typing);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace korrin::testing
