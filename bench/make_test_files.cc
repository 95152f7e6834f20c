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
// Usage: make_test_files FOLDER [SIZE_IN_MIB]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace
}  // namespace korrin::bench

int main(int argc, char** argv) {
  using namespace korrin::bench;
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
  return 0;
}
