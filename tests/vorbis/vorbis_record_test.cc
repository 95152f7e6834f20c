// The "stream" record of a Vorbis stream, held to libvorbis and
// libvorbisfile: its header fields against libvorbis's reading of the same
// headers, its texts against libvorbis's comments, its packet count and
// digest against the encoder's packets, and its playback length per link
// against ov_pcm_total for every Vorbis file of the test data and the fuzz
// corpus that libvorbisfile opens.
#include <gtest/gtest.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "rules/sha256.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"
#include "vorbis/vorbis_analyser.h"
#include "vorbis/vorbis_encoded.h"

namespace korrin {
namespace {

using namespace korrin::testing;

// Scans a file with korrin-check's codec table, as the tests below need for the stream records.
capture scan_path(const std::string& path) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &korrin_check_codecs();
  scan_file(path.c_str(), &sink);
  return c;
}

// A missing field fails the test and gives -1. The check is an EXPECT because gtest's ASSERT
// macros return without a value and so cannot stand in a function that returns one.
int64_t integer_field(const captured_stream& s, const char* name) {
  const captured_value* v = find_value(s.fields, name);
  EXPECT_NE(v, nullptr) << name;
  return v != nullptr ? v->integer : -1;
}

TEST(VorbisRecord, FieldsAgreeWithLibvorbisAndTheEncoder) {
  const vorbis_encoded stream = encode_vorbis(2, 44100, 30000);
  const bytes file = vorbis_file(stream, 5);
  const capture c = scan_path(write_temp_file(file, "record.ogg"));
  ASSERT_EQ(c.streams.size(), 1u);
  const captured_stream& record = c.streams[0];
  EXPECT_EQ(record.type, "vorbis");
  // libvorbis's reading of the same headers.
  vorbis_info info;
  // The info filled from the three headers serves beyond the field checks: vorbis_packet_blocksize
  // needs the modes of the setup header to size the audio packets. It is therefore cleared only
  // after that loop.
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
    // libvorbis takes the three headers only in this order, and a refusal would leave nothing to
    // compare with.
    ASSERT_EQ(vorbis_synthesis_headerin(&info, &comment, &packet), 0);
  }
  EXPECT_EQ(integer_field(record, "channels"), info.channels);
  EXPECT_EQ(integer_field(record, "rate"), info.rate);
  EXPECT_EQ(integer_field(record, "bitrate_maximum"), info.bitrate_upper);
  EXPECT_EQ(integer_field(record, "bitrate_nominal"), info.bitrate_nominal);
  EXPECT_EQ(integer_field(record, "bitrate_minimum"), info.bitrate_lower);
  EXPECT_EQ(integer_field(record, "blocksize_0"), vorbis_info_blocksize(&info, 0));
  EXPECT_EQ(integer_field(record, "blocksize_1"), vorbis_info_blocksize(&info, 1));
  const captured_value* vendor = find_value(record.fields, "vendor");
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->text, comment.vendor);
  const captured_value* comments = find_value(record.fields, "comments");
  ASSERT_NE(comments, nullptr);
  ASSERT_EQ(comments->texts.size(), static_cast<size_t>(comment.comments));
  for (int i = 0; i < comment.comments; ++i)
    EXPECT_EQ(comments->texts[static_cast<size_t>(i)], comment.user_comments[i]);
  // Each packet sized by libvorbis itself: a quarter of the previous block
  // and a quarter of its own, none for the first.
  int64_t completed = 0;
  // Zero marks that no block has come before. As an example, a block of 256 followed by one of
  // 2048 completes 64 + 512 = 576 samples.
  long previous = 0;
  for (const bytes& audio : stream.audio) {
    bytes copy = audio;
    ogg_packet packet{};
    packet.packet = copy.data();
    packet.bytes = static_cast<long>(copy.size());
    const long block = vorbis_packet_blocksize(&info, &packet);
    ASSERT_GT(block, 0);
    if (previous != 0) completed += previous / 4 + block / 4;
    previous = block;
  }
  // This total comes from the block sizes alone, whereas playback_samples further down follows the
  // granule position of the end, 30000.
  EXPECT_EQ(integer_field(record, "packet_samples_total"), completed);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  // The encoder's packets: their count, their digest, and the samples up
  // to the last granule position it gave.
  EXPECT_EQ(integer_field(record, "packet_count"), static_cast<int64_t>(stream.audio.size()));
  // The digest covers, for each audio packet, its size as four little-endian bytes and then its
  // content. The sizes make the packet boundaries count: "ab", "c" and "a", "bc" would otherwise
  // hash alike.
  bytes digested;
  for (const bytes& packet : stream.audio) {
    const size_t at = digested.size();
    // Makes room for the size that put_le32 writes in place.
    digested.resize(at + 4);
    put_le32(digested, at, static_cast<uint32_t>(packet.size()));
    digested.insert(digested.end(), packet.begin(), packet.end());
  }
  const captured_value* digest = find_value(record.fields, "audio_sha256");
  ASSERT_NE(digest, nullptr);
  EXPECT_EQ(digest->text, sha256_hex(digested.data(), static_cast<int64_t>(digested.size())));
  EXPECT_EQ(integer_field(record, "playback_samples"), 30000);
  const captured_value* seconds = find_value(record.fields, "playback_seconds");
  ASSERT_NE(seconds, nullptr);
  EXPECT_DOUBLE_EQ(seconds->real, 30000.0 / 44100.0);
  // The file holds one stream and nothing else, so the stream's bytes are those of the whole file.
  EXPECT_EQ(integer_field(record, "data_bytes"), static_cast<int64_t>(file.size()));
  EXPECT_EQ(integer_field(record, "id_header_offset"), 0);
  // The comment and setup headers share page 1, and the record gives the offset of the page, so
  // both fields hold the same number.
  EXPECT_EQ(integer_field(record, "comment_header_offset"),
            static_cast<int64_t>(offset_of_page(file, 1)));
  EXPECT_EQ(integer_field(record, "setup_header_offset"),
            static_cast<int64_t>(offset_of_page(file, 1)));
}

// A program that shows no stream record (comment_keeping's record_digests
// 0) has the audio left unhashed and the end record without its digest;
// every other field stays as it is.
TEST(VorbisRecord, NoDigestWhereNoRecordIsShown) {
  const vorbis_encoded stream = encode_vorbis(2, 44100, 30000);
  const std::string path = write_temp_file(vorbis_file(stream, 5), "record.ogg");
  const capture shown = scan_path(path);
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &korrin_check_codecs();
  comment_keeping keeping;
  // This is the one setting that differs from the scan in scan_path; both scans read the same
  // file.
  keeping.record_digests = 0;
  // The sink holds a pointer, so keeping has to live until the scan is over.
  sink.keeping = &keeping;
  scan_file(path.c_str(), &sink);
  ASSERT_EQ(shown.streams.size(), 1u);
  ASSERT_EQ(c.streams.size(), 1u);
  EXPECT_NE(find_value(shown.streams[0].fields, "audio_sha256"), nullptr);
  EXPECT_EQ(find_value(c.streams[0].fields, "audio_sha256"), nullptr);
  // The names are compared in order, so a field that is missing, added or moved fails the test.
  // The values are not compared.
  std::vector<std::string> names, shown_names;
  for (const captured_value& v : c.streams[0].fields) names.push_back(v.name);
  for (const captured_value& v : shown.streams[0].fields) {
    if (v.name != "audio_sha256") shown_names.push_back(v.name);
  }
  EXPECT_EQ(names, shown_names);
}

// The packet is too long to be kept whole, so no digest can be given, but the record must still
// appear with its packet count.
TEST(VorbisRecord, AudioPacketPastTheBytesKeptLeavesTheDigestOut) {
  // An audio packet of 1 MiB and a byte, over 17 pages, among the tone's.
  const vorbis_encoded stream = encode_vorbis(1, 22050, 22050);
  std::vector<page_layout> pages = vorbis_pages(stream, 4);
  bytes huge(static_cast<size_t>((1 << 20) + 1), 0x55);
  // The first byte comes from a real audio packet, so the huge one starts with the same packet
  // type bit.
  huge[0] = stream.audio[3][0];
  std::vector<page_layout> spread;
  size_t at = 0;
  // A page holds at most 255 segments of 255 bytes, 65025 in all. Sixteen full pages take 1040400
  // bytes of the packet and the seventeenth the last 8177.
  const size_t per_page = 255 * 255;
  // The strict comparison leaves at least one byte for the page that ends the packet.
  while (huge.size() - at > per_page) {
    page_layout part;
    part.packets = {bytes(huge.begin() + static_cast<long>(at),
                          huge.begin() + static_cast<long>(at + per_page))};
    part.last_unfinished = true;
    // A granule position of -1 says that no packet ends on the page. The flag 0x01 marks a page
    // that continues a packet, so the first of the pages goes without it.
    part.granule = -1;
    if (at != 0) part.flags = 0x01;
    spread.push_back(part);
    at += per_page;
  }
  page_layout end;
  end.packets = {bytes(huge.begin() + static_cast<long>(at), huge.end())};
  end.flags = 0x01;
  // The pages go in just before pages[3], so taking its granule position keeps the positions from
  // decreasing.
  end.granule = pages[3].granule;
  spread.push_back(end);
  pages.insert(pages.begin() + 3, spread.begin(), spread.end());
  const capture c = scan_path(write_temp_file(stream_of(pages), "huge-packet.ogg"));
  ASSERT_EQ(c.streams.size(), 1u);
  EXPECT_EQ(find_value(c.streams[0].fields, "audio_sha256"), nullptr);
  EXPECT_NE(find_value(c.streams[0].fields, "packet_count"), nullptr);
}

// libvorbisfile over a file of bytes in memory.
struct memory_file {
  // The bytes are borrowed and must outlive the reader. The position stays between 0 and the size,
  // which memory_read relies on when it subtracts.
  const bytes* data = nullptr;
  size_t at = 0;
};

// Follows the contract of fread: copies what is left up to size * count bytes and returns the
// number of whole items, 0 at the end.
size_t memory_read(void* into, size_t size, size_t count, void* source) {
  memory_file* f = static_cast<memory_file*>(source);
  const size_t wanted = size * count;
  const size_t left = f->data->size() - f->at;
  const size_t n = wanted < left ? wanted : left;
  std::copy(f->data->begin() + static_cast<long>(f->at),
            f->data->begin() + static_cast<long>(f->at + n), static_cast<unsigned char*>(into));
  f->at += n;
  return size == 0 ? 0 : n / size;
}

// Follows fseek: 0 on success, -1 for a target outside the data, with the position left as it was.
// The position just past the last byte is allowed, since seeking to the end is how a reader learns
// the length.
int memory_seek(void* source, ogg_int64_t offset, int whence) {
  memory_file* f = static_cast<memory_file*>(source);
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(f->at)
                                            : static_cast<int64_t>(f->data->size());
  const int64_t to = base + offset;
  if (to < 0 || to > static_cast<int64_t>(f->data->size())) return -1;
  f->at = static_cast<size_t>(to);
  return 0;
}

long memory_tell(void* source) { return static_cast<long>(static_cast<memory_file*>(source)->at); }

// ov_pcm_total of each link, or nothing when libvorbisfile does not open
// the bytes.
std::vector<int64_t> library_link_lengths(const bytes& data) {
  memory_file source{&data, 0};
  OggVorbis_File vf;
  // The close callback is null because the caller owns the bytes. Seek and tell are needed for the
  // lengths of single links, which libvorbisfile knows only for a seekable source.
  const ov_callbacks callbacks = {memory_read, memory_seek, nullptr, memory_tell};
  // After a failed open there is nothing to clear, so returning here is enough.
  if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0) return {};
  std::vector<int64_t> lengths;
  for (long i = 0; i < ov_streams(&vf); ++i)
    lengths.push_back(ov_pcm_total(&vf, static_cast<int>(i)));
  ov_clear(&vf);
  return lengths;
}

// A Vorbis stream without the field adds -1 instead of being passed over, so the list keeps one
// entry per stream and the comparison with the library fails visibly.
std::vector<int64_t> checked_link_lengths(const std::string& path) {
  std::vector<int64_t> lengths;
  for (const captured_stream& s : scan_path(path).streams) {
    if (s.type != "vorbis") continue;
    const captured_value* v = find_value(s.fields, "playback_samples");
    lengths.push_back(v != nullptr ? v->integer : -1);
  }
  return lengths;
}

// A file that cannot be opened gives no bytes. libvorbisfile does not open those either, so the
// test below passes over it.
bytes read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  bytes out;
  if (f == nullptr) return out;
  unsigned char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// Compares the two lists of link lengths for each file in both folders, then for a chain whose
// lengths are known from the encoding.
TEST(VorbisRecord, PlaybackSamplesPerLinkEqualLibvorbisfile) {
  int32_t compared = 0;
  for (const char* folder : {KORRIN_TEST_DATA, KORRIN_FUZZ_CORPUS}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const std::vector<int64_t> library = library_link_lengths(read_file(path));
      if (library.empty()) continue;
      SCOPED_TRACE(path);
      EXPECT_EQ(checked_link_lengths(path), library);
      ++compared;
    }
  }
  // Encoded here: a chain of three links, each of another length.
  bytes chain;
  std::vector<int64_t> lengths;
  uint32_t serial = 7;
  for (const int32_t samples : {44100, 1000, 23456}) {
    std::vector<page_layout> pages = vorbis_pages(encode_vorbis(1, 22050, samples), 4);
    for (size_t i = 0; i < pages.size(); ++i) {
      // Each link gets its own serial number, 7, 8 and 9, and counts its pages from 0, as separate
      // streams do in a chain.
      pages[i].serial = serial;
      pages[i].sequence = static_cast<uint32_t>(i);
    }
    pages.front().flags |= first_page_flag;
    const bytes link = build_pages(pages);
    chain.insert(chain.end(), link.begin(), link.end());
    ++serial;
  }
  const std::string path = write_temp_file(chain, "chain.ogg");
  const std::vector<int64_t> library = library_link_lengths(chain);
  // Holds the library to the encoded lengths first, so that agreement with it below also means the
  // right answer.
  ASSERT_EQ(library, (std::vector<int64_t>{44100, 1000, 23456}));
  EXPECT_EQ(checked_link_lengths(path), library);
  // Without this, folders holding no file that libvorbisfile opens would let the test pass with
  // nothing compared.
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace korrin
