// The packets of each logical stream of an Ogg file as Debian's libogg
// takes them out of the pages: a reading independent of korrin's own, for
// tests that hand packets to a decoder. Header only, so that only the
// programs that use it link libogg.
#ifndef KORRIN_TESTS_SUPPORT_OGG_PACKETS_H_
#define KORRIN_TESTS_SUPPORT_OGG_PACKETS_H_

#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korrin::testing {

struct ogg_packet_copy {
  std::vector<unsigned char> content;
  int64_t granule = -1;  // the page's, on the last packet to end there
  int64_t packet_number = 0;
  int32_t ends_stream = 0;  // the last packet of the stream's last page
};

struct ogg_stream_packets {
  int32_t serial = 0;
  std::vector<ogg_packet_copy> packets;
};

// Every stream of the file at path, in order of first page, with every
// packet libogg gives (a gap it finds is skipped). Empty when the file
// cannot be read.
inline std::vector<ogg_stream_packets> read_ogg_packets(const std::string& path) {
  std::vector<ogg_stream_packets> streams;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return streams;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::map<int32_t, ogg_stream_state> states;
  std::map<int32_t, size_t> index;
  for (;;) {
    char* buffer = ogg_sync_buffer(&sync, 4096);
    const size_t n = std::fread(buffer, 1, 4096, f);
    ogg_sync_wrote(&sync, static_cast<long>(n));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
      const int32_t serial = ogg_page_serialno(&page);
      if (states.count(serial) == 0) {
        ogg_stream_init(&states[serial], serial);
        index[serial] = streams.size();
        streams.push_back(ogg_stream_packets{serial, {}});
      }
      ogg_stream_state& state = states[serial];
      ogg_stream_pagein(&state, &page);
      ogg_packet packet;
      for (;;) {
        const int got = ogg_stream_packetout(&state, &packet);
        if (got == 0) break;
        if (got < 0) continue;
        ogg_packet_copy copy;
        copy.content.assign(packet.packet, packet.packet + packet.bytes);
        copy.granule = packet.granulepos;
        copy.packet_number = packet.packetno;
        copy.ends_stream = packet.e_o_s ? 1 : 0;
        streams[index[serial]].packets.push_back(std::move(copy));
      }
    }
    if (n == 0) break;
  }
  for (auto& entry : states) ogg_stream_clear(&entry.second);
  ogg_sync_clear(&sync);
  std::fclose(f);
  return streams;
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_OGG_PACKETS_H_
