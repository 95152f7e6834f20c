// Writes the inputs of the speed goals into a folder:
//   long.opus            a realistic Ogg Opus file of the given size (1 GiB by
//                        default): OpusHead, OpusTags, then pages of 50
//                        packets of 20 ms with correct granule positions
//   short.opus           the same kind of file, 3 seconds long
//   bos-200000.opus      200,000 streams whose beginning pages come in a row,
//                        each holding a 19-byte identification header, and
//                        nothing else
//   interleaved-N.opus   N streams (50,000 and 100,000): beginning pages in a
//                        row, comment headers, rounds of audio pages taking
//                        the streams in turn, and the last pages
//   endless-packet.opus  OpusHead, OpusTags, then one audio packet that never
//                        ends: 2400 pages (157 MB) whose lacing values are
//                        all 255
//   single-packet-opus.opus   OpusHead, OpusTags, then one audio packet of
//                        100 MB over many pages, the last one ending the
//                        stream
//   single-packet-other.ogg   the same for a stream of another type (its
//                        first page a Speex header): one 100 MB packet
//   single-packet-mux.ogg     both of those streams, their pages taken in
//                        turn
// Usage: make_test_files FOLDER [SIZE_IN_MIB]
//        make_test_files --endless-packet SIZE_IN_MIB
//            writes an endless-packet stream of that size to standard output
//        make_test_files --long-packet BYTES
//            writes to standard output OpusHead, OpusTags (vendor "big", no
//            comments), one audio packet of BYTES bytes carried in pages of
//            255 segments of 255 bytes and ending on a shorter page, then
//            three ordinary audio pages, the last ending the stream
//        make_test_files --large-header MIB FILE
//            writes to FILE OpusHead, an OpusTags of about MIB MiB (comments
//            of about 1 MiB, by turns a text comment and a cover picture),
//            then a second of audio, the last page ending the stream
//        make_test_files --chained-links COUNT FILE
//            writes to FILE COUNT chained links one after another, each a
//            short stream of three pages (OpusHead, OpusTags, one page of
//            audio that ends the stream), every serial distinct
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "random_packets.h"

namespace korrin::bench {
namespace {

class file_writer {
 public:
  explicit file_writer(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~file_writer() {
    flush();
    if (std::fclose(file_) != 0) {
      std::perror(path_.c_str());
      std::exit(1);
    }
  }
  bytes& buffer() { return buffer_; }
  // Writes the buffer out once it is large, so memory stays small.
  void maybe_flush() {
    if (buffer_.size() >= (size_t{4} << 20)) flush();
  }
  void flush() {
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      std::perror(path_.c_str());
      std::exit(1);
    }
    buffer_.clear();
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bytes buffer_;
};

// One stereo stream of at least size bytes or of audio_pages pages, whichever
// comes first, with 50 packets of 20 ms on each audio page; the page that
// reaches the limit is the last one and carries the end-of-stream flag.
void write_long_file(const std::string& path, int64_t size, int64_t audio_pages) {
  const int packets_per_page = 50;
  file_writer out(path);
  random_bits random;
  const uint32_t serial = 0x4B6F7272;
  append_page(out.buffer(), serial, 0, 0, page_flag_first, {testing::head_packet()});
  append_page(out.buffer(), serial, 1, 0, 0,
              {testing::tags_packet(
                  "korrin benchmark writer 1.0",
                  {"TITLE=Benchmark input", "ARTIST=korrin", "ENCODER=make_test_files"})});
  int64_t written = static_cast<int64_t>(out.buffer().size());
  uint32_t sequence = 2;
  int64_t granule = 0;
  std::vector<bytes> packets;
  for (bool last = false; !last;) {
    packets.clear();
    int64_t page_size = 27;
    for (int i = 0; i < packets_per_page; ++i) {
      packets.push_back(random_audio_packet(random));
      page_size += static_cast<int64_t>(packets.back().size() + packets.back().size() / 255 + 1);
    }
    written += page_size;
    last = written >= size || sequence - 1 == audio_pages;
    granule += samples_per_packet * packets_per_page;
    append_page(out.buffer(), serial, sequence++, granule, last ? page_flag_last : 0, packets);
    out.maybe_flush();
  }
}

// Serial numbers spread over the whole 32-bit range and all distinct (an odd
// multiplier is a bijection), never 0 or all ones.
uint32_t spread_serial(uint32_t i) { return (i + 1) * 2654435761u; }

void write_bos_file(const std::string& path, uint32_t streams) {
  file_writer out(path);
  const bytes head = testing::head_packet();
  for (uint32_t i = 0; i < streams; ++i) {
    append_page(out.buffer(), spread_serial(i), 0, 0, page_flag_first, {head});
    out.maybe_flush();
  }
}

void write_interleaved_file(const std::string& path, uint32_t streams, int rounds) {
  file_writer out(path);
  random_bits random;
  const bytes head = testing::head_packet({.channels = 1});
  const bytes tags = testing::tags_packet("korrin benchmark writer 1.0", {"TITLE=One of many"});
  for (uint32_t i = 0; i < streams; ++i) {
    append_page(out.buffer(), spread_serial(i), 0, 0, page_flag_first, {head});
    out.maybe_flush();
  }
  for (uint32_t i = 0; i < streams; ++i) {
    append_page(out.buffer(), spread_serial(i), 1, 0, 0, {tags});
    out.maybe_flush();
  }
  std::vector<bytes> packets;
  for (int round = 0; round < rounds; ++round) {
    const int64_t granule = samples_per_packet * 3 * (round + 1);
    for (uint32_t i = 0; i < streams; ++i) {
      packets.clear();
      for (int k = 0; k < 3; ++k) {
        bytes p = random_audio_packet(random);
        p.resize(24 + p.size() % 40);  // a low-rate mono stream
        p[0] = 0xF4;                   // fullband CELT, 20 ms, mono, one frame
        packets.push_back(std::move(p));
      }
      append_page(out.buffer(), spread_serial(i), static_cast<uint32_t>(2 + round), granule,
                  round + 1 == rounds ? page_flag_last : 0, packets);
      out.maybe_flush();
    }
  }
}

// COUNT links in a chain: each stream ends before the next begins, so all
// but the latest have ended.
void write_chained_links(const std::string& path, uint32_t count) {
  file_writer out(path);
  random_bits random;
  const bytes head = testing::head_packet({.channels = 1});
  const bytes tags = testing::tags_packet("korrin benchmark writer 1.0", {"TITLE=A short link"});
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t serial = spread_serial(i);
    append_page(out.buffer(), serial, 0, 0, page_flag_first, {head});
    append_page(out.buffer(), serial, 1, 0, 0, {tags});
    bytes p = random_audio_packet(random);
    p.resize(24 + p.size() % 40);  // a low-rate mono packet
    p[0] = 0xF4;                   // fullband CELT, 20 ms, mono, one frame
    append_page(out.buffer(), serial, 2, samples_per_packet, page_flag_last, {p});
    out.maybe_flush();
  }
}

// A page of the given lacing values and body, its checksum korrin's fast one.
bytes raw_page(uint32_t serial, uint32_t sequence, int64_t granule, unsigned char flags,
               const std::vector<unsigned char>& lacing, const unsigned char* body,
               size_t body_size) {
  bytes page = {'O', 'g', 'g', 'S', 0, flags};
  for (int i = 0; i < 8; ++i)
    page.push_back(static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * i)));
  page.resize(27);
  testing::put_le32(page, 14, serial);
  testing::put_le32(page, 18, sequence);
  page[26] = static_cast<unsigned char>(lacing.size());
  page.insert(page.end(), lacing.begin(), lacing.end());
  page.insert(page.end(), body, body + body_size);
  testing::put_le32(page, page_checksum_offset, page_checksum(0, page.data(), page.size()));
  return page;
}

std::string base64_of(const bytes& data) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const uint32_t a = data[i];
    const uint32_t b = i + 1 < data.size() ? data[i + 1] : 0;
    const uint32_t c = i + 2 < data.size() ? data[i + 2] : 0;
    const uint32_t v = a << 16 | b << 8 | c;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < data.size() ? alphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < data.size() ? alphabet[v & 63] : '=');
  }
  return out;
}

void put_be32(bytes& out, uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(n >> shift));
}

// A comment header of about mib MiB, its pages written as it is made, so
// the writer holds about one comment at a time.
void write_large_header(const std::string& path, int64_t mib) {
  file_writer out(path);
  random_bits random;
  const uint32_t serial = 0x42696754;
  append_page(out.buffer(), serial, 0, 0, page_flag_first, {testing::head_packet()});
  const std::string vendor = "korrin benchmark writer 1.0";
  const auto count = static_cast<uint32_t>(mib);
  bytes pending = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  for (int shift = 0; shift < 32; shift += 8)
    pending.push_back(static_cast<unsigned char>(vendor.size() >> shift));
  pending.insert(pending.end(), vendor.begin(), vendor.end());
  for (int shift = 0; shift < 32; shift += 8)
    pending.push_back(static_cast<unsigned char>(count >> shift));
  uint32_t sequence = 1;
  size_t taken = 0;  // bytes of pending already written
  const std::vector<unsigned char> full_lacing(255, 255);
  auto write_full_pages = [&] {
    for (; pending.size() - taken >= 65025; taken += 65025) {
      const bytes page = raw_page(serial, sequence, -1, sequence == 1 ? 0 : page_flag_continued,
                                  full_lacing, pending.data() + taken, 65025);
      ++sequence;
      out.buffer().insert(out.buffer().end(), page.begin(), page.end());
      out.maybe_flush();
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
    taken = 0;
  };
  for (uint32_t i = 0; i < count; ++i) {
    std::string comment;
    if (i % 2 == 0) {
      comment = "COMMENT=";
      comment.resize((size_t{1} << 20) - 4, 'k');
    } else {
      bytes block;
      put_be32(block, 3);
      const std::string mime = "image/png", description = "cover";
      put_be32(block, static_cast<uint32_t>(mime.size()));
      block.insert(block.end(), mime.begin(), mime.end());
      put_be32(block, static_cast<uint32_t>(description.size()));
      block.insert(block.end(), description.begin(), description.end());
      for (const uint32_t n : {600u, 600u, 24u, 0u}) put_be32(block, n);
      const uint32_t data_size = 786000;
      put_be32(block, data_size);
      for (uint32_t k = 0; k < data_size; ++k)
        block.push_back(static_cast<unsigned char>(random.next()));
      comment = "METADATA_BLOCK_PICTURE=" + base64_of(block);
    }
    for (int shift = 0; shift < 32; shift += 8)
      pending.push_back(static_cast<unsigned char>(comment.size() >> shift));
    pending.insert(pending.end(), comment.begin(), comment.end());
    write_full_pages();
  }
  // The header's last page ends it.
  std::vector<unsigned char> lacing(pending.size() / 255, 255);
  lacing.push_back(static_cast<unsigned char>(pending.size() % 255));
  const bytes last = raw_page(serial, sequence, 0, sequence == 1 ? 0 : page_flag_continued, lacing,
                              pending.data(), pending.size());
  ++sequence;
  out.buffer().insert(out.buffer().end(), last.begin(), last.end());
  std::vector<bytes> packets;
  for (int j = 0; j < 50; ++j) packets.push_back(random_audio_packet(random));
  append_page(out.buffer(), serial, sequence, samples_per_packet * 50, page_flag_last, packets);
}

// Writes to a file, or to standard output when the path is "-".
class stream_writer {
 public:
  explicit stream_writer(const std::string& path) : path_(path) {
    file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) fail();
  }
  ~stream_writer() {
    if (std::fflush(file_) != 0 || (file_ != stdout && std::fclose(file_) != 0)) fail();
  }
  void write(const bytes& b) {
    if (std::fwrite(b.data(), 1, b.size(), file_) != b.size()) fail();
  }

 private:
  [[noreturn]] void fail() {
    std::perror(path_.c_str());
    std::exit(1);
  }
  std::string path_;
  std::FILE* file_ = nullptr;
};

// A page of 255 segments of 255 bytes of one long packet, built by the page
// builder (restamp gives it its number, granule position and flags). The
// body starts with a 20 ms fullband TOC byte, so the packet is valid audio if
// it ever ends.
bytes full_page(uint32_t serial) {
  bytes body(65025);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 13);
  body[0] = 0xFC;
  testing::page_layout layout;
  layout.serial = serial;
  layout.packets = {std::move(body)};
  layout.last_unfinished = true;
  return testing::build_page(layout);
}

// Sets a page's sequence number, granule position and flags and puts its
// checksum right. The generators write gigabytes of pages, so the checksum is
// korrin's fast one, not the page builder's bit-at-a-time reference.
void restamp(bytes& page, uint32_t sequence, int64_t granule, unsigned char flags) {
  page[5] = flags;
  for (int i = 0; i < 8; ++i)
    page[6 + i] = static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * i));
  testing::put_le32(page, 18, sequence);
  testing::put_le32(page, page_checksum_offset, 0);
  testing::put_le32(page, page_checksum_offset, page_checksum(0, page.data(), page.size()));
}

// The last page of a long packet: its last size bytes (at most 65024).
bytes packet_end_page(uint32_t serial, uint32_t sequence, int64_t granule, unsigned char flags,
                      size_t size) {
  bytes page;
  append_page(page, serial, sequence, granule, flags, {bytes(size, 0x55)});
  return page;
}

void write_headers(stream_writer& out, uint32_t serial, const std::string& vendor,
                   const std::vector<std::string>& comments) {
  bytes pages;
  append_page(pages, serial, 0, 0, page_flag_first, {testing::head_packet()});
  append_page(pages, serial, 1, 0, 0, {testing::tags_packet(vendor, comments)});
  out.write(pages);
}

void write_endless_packet(const std::string& path, int64_t size) {
  stream_writer out(path);
  const uint32_t serial = 0x456E646C;
  write_headers(out, serial, "korrin benchmark writer 1.0", {});
  bytes page = full_page(serial);
  for (int64_t written = 0, sequence = 2; written < size; written += page.size(), ++sequence) {
    restamp(page, static_cast<uint32_t>(sequence), -1, sequence == 2 ? 0 : page_flag_continued);
    out.write(page);
  }
}

void write_long_packet(const std::string& path, int64_t size) {
  stream_writer out(path);
  const uint32_t serial = 0x4C6F6E67;
  write_headers(out, serial, "big", {});
  bytes page = full_page(serial);
  uint32_t sequence = 2;
  int64_t left = size;
  for (; left > 65024; left -= 65025, ++sequence) {
    restamp(page, sequence, -1, sequence == 2 ? 0 : page_flag_continued);
    out.write(page);
  }
  const unsigned char flags = sequence == 2 ? 0 : page_flag_continued;
  bytes last = packet_end_page(serial, sequence++, 960, flags, static_cast<size_t>(left));
  if (flags == 0) {  // the whole packet on one page: it needs its TOC byte too
    last[27 + last[26]] = 0xFC;
    restamp(last, sequence - 1, 960, 0);
  }
  out.write(last);
  random_bits random;
  for (int k = 0; k < 3; ++k) {
    bytes audio;
    std::vector<bytes> packets;
    for (int i = 0; i < 50; ++i) packets.push_back(random_audio_packet(random));
    append_page(audio, serial, sequence++, 960 + samples_per_packet * 50 * (k + 1),
                k == 2 ? page_flag_last : 0, packets);
    out.write(audio);
  }
}

// Streams of one 100 MB packet each, Opus when opus is set, else typed from
// a Speex header on the first page; with both set, their pages in turn.
void write_single_packets(const std::string& path, bool opus, bool other) {
  stream_writer out(path);
  const int64_t size = 100'000'000;
  const uint32_t opus_serial = 0x4F707573, other_serial = 0x4F746872;
  bytes speex(80, 0);
  std::memcpy(speex.data(), "Speex   ", 8);
  bytes firsts;
  if (opus) append_page(firsts, opus_serial, 0, 0, page_flag_first, {testing::head_packet()});
  if (other) append_page(firsts, other_serial, 0, 0, page_flag_first, {speex});
  if (opus) append_page(firsts, opus_serial, 1, 0, 0, {testing::tags_packet("korrin", {})});
  out.write(firsts);
  bytes opus_page = full_page(opus_serial), other_page = full_page(other_serial);
  uint32_t sequence = opus ? 2 : 1;
  int64_t left = size;
  for (; left > 65024; left -= 65025, ++sequence) {
    const unsigned char flags = left == size ? 0 : page_flag_continued;
    if (opus) {
      restamp(opus_page, sequence, -1, flags);
      out.write(opus_page);
    }
    if (other) {
      restamp(other_page, sequence - (opus ? 1 : 0), -1, flags);
      out.write(other_page);
    }
  }
  if (opus) {
    out.write(packet_end_page(opus_serial, sequence, 960, page_flag_continued | page_flag_last,
                              static_cast<size_t>(left)));
  }
  if (other) {
    out.write(packet_end_page(other_serial, sequence - (opus ? 1 : 0), 0,
                              page_flag_continued | page_flag_last, static_cast<size_t>(left)));
  }
}

}  // namespace
}  // namespace korrin::bench

int main(int argc, char** argv) {
  using namespace korrin::bench;
  if (argc == 3 && (std::strcmp(argv[1], "--endless-packet") == 0 ||
                    std::strcmp(argv[1], "--long-packet") == 0)) {
    const long long n = std::strtoll(argv[2], nullptr, 10);
    if (n <= 0) {
      std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[2]);
      return 2;
    }
    if (argv[1][2] == 'e') {
      write_endless_packet("-", int64_t{n} << 20);
    } else {
      write_long_packet("-", n);
    }
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--large-header") == 0) {
    const long long n = std::strtoll(argv[2], nullptr, 10);
    if (n <= 0 || n > 2000) {
      std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[2]);
      return 2;
    }
    write_large_header(argv[3], n);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--chained-links") == 0) {
    const long long n = std::strtoll(argv[2], nullptr, 10);
    if (n <= 0 || n > 0xFFFFFFFFLL) {
      std::fprintf(stderr, "%s: bad count %s\n", argv[0], argv[2]);
      return 2;
    }
    write_chained_links(argv[3], static_cast<uint32_t>(n));
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: %s FOLDER [SIZE_IN_MIB]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const long size_mib = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 1024;
  if (size_mib <= 0) {
    std::fprintf(stderr, "%s: bad size %s\n", argv[0], argv[2]);
    return 2;
  }
  write_long_file(folder + "/long.opus", int64_t{size_mib} << 20, INT64_MAX);
  write_long_file(folder + "/short.opus", INT64_MAX, 3);  // 150 packets: 3 seconds
  write_bos_file(folder + "/bos-200000.opus", 200000);
  write_interleaved_file(folder + "/interleaved-50000.opus", 50000, 4);
  write_interleaved_file(folder + "/interleaved-100000.opus", 100000, 4);
  write_endless_packet(folder + "/endless-packet.opus", int64_t{2400} * 65307);
  write_single_packets(folder + "/single-packet-opus.opus", true, false);
  write_single_packets(folder + "/single-packet-other.ogg", false, true);
  write_single_packets(folder + "/single-packet-mux.ogg", true, true);
  return 0;
}
