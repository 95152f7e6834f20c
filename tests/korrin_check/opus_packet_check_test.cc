// korrin-check's framing findings on Opus audio packets, through the whole
// program: where each finding stands and what it names, multistream
// packets, korrin's own TOC findings left alone, one finding a bad packet;
// and libopus as the oracle on every audio packet of the test files, the
// fuzz corpus and a generated set: each packet libopus rejects draws a
// finding that names it, and no packet it accepts draws one.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/code_pages.h"
#include "robustness/report_vocabulary.h"
#include "support/libopus_oracle.h"
#include "support/opus_packets.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using json = nlohmann::json;
using namespace korrin::testing;

constexpr int celt20 = 31 << 3;
constexpr int celt10 = 30 << 3;

bytes of(std::initializer_list<int> values) {
  bytes b;
  for (int v : values) b.push_back(static_cast<unsigned char>(v));
  return b;
}

bytes with_zeros(bytes b, size_t count) {
  b.insert(b.end(), count, 0);
  return b;
}

// The findings of korrin-check -f jsonl on the file whose codes begin with
// "opus.packet.", korrin's own among them.
std::vector<json> packet_findings(const bytes& file, const std::string& name = "packets.opus") {
  const std::string path = write_temp_file(file, name);
  const run_result run = run_check({"-f", "jsonl", "-S", "info", path}, "");
  std::vector<json> found;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    json record = json::parse(line);
    if (record["type"] != "finding") continue;
    if (record["code"].get<std::string>().rfind("opus.packet.", 0) != 0) continue;
    found.push_back(record);
  }
  return found;
}

bool message_on_its_page(const json& finding) {
  const code_page* page = find_code_page(finding["code"].get<std::string>());
  if (page == nullptr) return false;
  const std::string text = finding["message"].get<std::string>() + "\n";
  for (const char* format : page->messages)
    if (format != nullptr && matches_format(text, format)) return true;
  return false;
}

// Each requirement's finding, where it stands: the page the packet ends
// on, the packet's place in that page's body, the fault's in the packet.
TEST(OpusPacketCheck, EachFaultNamesItsPacketPageAndPlace) {
  const bytes good = audio_packet(40);
  const bytes r2 = with_zeros(of({celt20}), 1276);
  const bytes r3 = with_zeros(of({celt20 | 1}), 3);
  const bytes r4 = with_zeros(of({celt20 | 2, 255, 255}), 298);
  const bytes r6 = with_zeros(of({celt20 | 3, 3}), 7);
  const bytes r7 = of({celt20 | 3, 0x82});
  const bytes toc = of({celt20 | 3, 0});  // korrin's own opus.packet.toc
  // Page 2: good, r3, r6 in place; page 3: r2 across from page 2's end...
  // laid out by hand so the positions are known.
  page_layout first = page_of({good, r3, r6, bytes(r2.begin(), r2.begin() + 510)}, 2880);
  first.last_unfinished = true;
  page_layout second = page_of({bytes(r2.begin() + 510, r2.end()), toc, r4, r7}, 5760,
                               continued_flag | last_page_flag);
  const bytes file = opus_file({first, second});
  const size_t second_offset = offset_of_page(file, 3);
  const std::vector<json> found = packet_findings(file);
  struct expected {
    const char* code;
    int64_t packet_number;
    int64_t requirement;
    int64_t page_offset;
    int64_t packet_at;
    int64_t fault_at;
  };
  const int64_t first_offset = static_cast<int64_t>(offset_of_page(file, 2));
  const int64_t later = static_cast<int64_t>(second_offset);
  const int64_t r2_rest = static_cast<int64_t>(r2.size()) - 510;
  const expected wanted[] = {
      {"opus.packet.code1_odd", 3, 3, first_offset, 40, 0},
      {"opus.packet.cbr_size", 4, 6, first_offset, 40 + 4, 1},
      {"opus.packet.frame_size", 5, 2, later, 0, 1},
      {"opus.packet.toc", 6, 0, later, 0, 0},
      {"opus.packet.frame_lengths", 7, 4, later, r2_rest + 2, 1},
      {"opus.packet.vbr_size", 8, 7, later, r2_rest + 2 + static_cast<int64_t>(r4.size()), 2},
  };
  ASSERT_EQ(found.size(), std::size(wanted));
  for (size_t i = 0; i < found.size(); ++i) {
    const json& f = found[i];
    const expected& w = wanted[i];
    SCOPED_TRACE(w.code);
    EXPECT_EQ(f["code"], w.code);
    EXPECT_EQ(f["offset"], w.page_offset);
    EXPECT_EQ(f["values"]["packet_number"], w.packet_number);
    EXPECT_TRUE(message_on_its_page(f)) << f["message"];
    if (w.requirement == 0) {
      // korrin's own finding carries none of the framing check's values.
      EXPECT_FALSE(f["values"].contains("requirement"));
      continue;
    }
    EXPECT_EQ(f["origin"], "extended");
    EXPECT_EQ(f["values"]["requirement"], w.requirement);
    EXPECT_EQ(f["values"]["page_offset"], w.page_offset);
    EXPECT_EQ(f["values"]["packet_at"], w.packet_at);
    EXPECT_EQ(f["values"]["fault_at"], w.fault_at);
    EXPECT_FALSE(f["values"].contains("elementary_stream"));
    const std::string message = f["message"];
    EXPECT_NE(message.find("Packet " + std::to_string(w.packet_number) + " "), std::string::npos);
    EXPECT_NE(message.find("(R" + std::to_string(w.requirement) + ")"), std::string::npos);
  }
}

// A multistream packet is checked stream by stream, each later one also for
// its duration against the first's; the finding names the elementary
// stream and where its packet begins, and the first stream's TOC stays
// korrin's.
TEST(OpusPacketCheck, MultistreamFaultsNameTheirElementaryStream) {
  head_fields head;
  head.channels = 3;
  head.family = 1;
  head.streams = 2;
  head.coupled = 1;
  head.mapping = {0, 2, 1};
  const bytes sound = with_zeros(of({celt20, 3, 0, 0, 0, celt20}), 4);
  const bytes first_bad = of({celt20, 9, 0, 0, celt20});
  const bytes second_r5 = of({celt20, 1, 0, celt20 | 3, 7});
  const bytes second_r1 = of({celt20, 1, 0});
  const bytes second_shorter = of({celt20, 0, celt10});
  const bytes first_toc = of({celt20 | 3, 0, 0, celt20});
  const bytes file =
      opus_file({page_of({sound, first_bad, second_r5, second_r1, second_shorter, first_toc, sound},
                         6720, last_page_flag)},
                head);
  const std::vector<json> found = packet_findings(file);
  ASSERT_EQ(found.size(), 5u);
  const char* codes[] = {"opus.packet.frame_lengths", "opus.packet.frame_count",
                         "opus.packet.stream_empty", "opus.packet.stream_duration",
                         "opus.packet.toc"};
  const int64_t elementary[] = {0, 1, 1, 1, -1};
  const int64_t elementary_at[] = {0, 3, 3, 2, -1};
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(codes[i]);
    EXPECT_EQ(found[i]["code"], codes[i]);
    EXPECT_EQ(found[i]["values"]["packet_number"], static_cast<int64_t>(i + 3));
    EXPECT_TRUE(message_on_its_page(found[i])) << found[i]["message"];
    if (elementary[i] < 0) continue;
    EXPECT_EQ(found[i]["values"]["elementary_stream"], elementary[i]);
    EXPECT_EQ(found[i]["values"]["elementary_at"], elementary_at[i]);
    const std::string message = found[i]["message"];
    EXPECT_NE(message.find("elementary stream " + std::to_string(elementary[i])),
              std::string::npos);
  }
  // The durations in place of a requirement.
  EXPECT_EQ(found[3]["values"]["samples"], 480);
  EXPECT_EQ(found[3]["values"]["first_samples"], 960);
  EXPECT_FALSE(found[3]["values"].contains("requirement"));
}

// A stream of bad packets gives one finding a packet, each naming its own.
TEST(OpusPacketCheck, ManyBadPacketsGiveOneFindingEachNoTwoAlike) {
  const bytes bad = with_zeros(of({celt20 | 1}), 3);
  std::vector<bytes> packets(3000, bad);
  const std::vector<json> found =
      packet_findings(opus_stream_of_packets(head_packet(), packets), "bad.opus");
  ASSERT_EQ(found.size(), packets.size());
  std::set<std::string> messages;
  for (const json& f : found) messages.insert(f["message"].get<std::string>());
  EXPECT_EQ(messages.size(), packets.size());
}

// The audio packets of an Ogg file's Opus streams, as libogg takes them
// out: each stream's identification header and the packets after its two
// headers.
struct opus_stream_packets {
  bytes head;
  std::vector<bytes> audio;
};

std::vector<opus_stream_packets> libogg_opus_streams(const bytes& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  std::map<int, ogg_stream_state> states;
  std::map<int, opus_stream_packets> streams;
  std::map<int, int> packets_seen;
  std::vector<int> order;
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  if (!file.empty()) std::copy(file.begin(), file.end(), buffer);
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_page page;
  for (;;) {
    const int got = ogg_sync_pageout(&sync, &page);
    if (got == 0) break;
    if (got < 0) continue;
    const int serial = ogg_page_serialno(&page);
    if (states.find(serial) == states.end()) {
      ogg_stream_init(&states[serial], serial);
      order.push_back(serial);
    }
    ogg_stream_state* state = &states[serial];
    if (ogg_stream_pagein(state, &page) != 0) continue;
    ogg_packet packet;
    for (int r; (r = ogg_stream_packetout(state, &packet)) != 0;) {
      if (r < 0) continue;
      const bytes content(packet.packet, packet.packet + packet.bytes);
      const int seen = packets_seen[serial]++;
      if (seen == 0) {
        if (content.size() >= 19 && std::equal(content.begin(), content.begin() + 8, "OpusHead"))
          streams[serial].head = content;
        continue;
      }
      auto it = streams.find(serial);
      if (it == streams.end() || seen == 1) continue;
      it->second.audio.push_back(content);
    }
  }
  for (auto& [serial, state] : states) ogg_stream_clear(&state);
  ogg_sync_clear(&sync);
  std::vector<opus_stream_packets> result;
  for (int serial : order)
    if (streams.count(serial) != 0) result.push_back(streams[serial]);
  return result;
}

// The elementary stream count of an identification header.
int32_t head_streams(const bytes& head) {
  return head[18] == 0 ? 1 : head.size() > 19 ? head[19] : 0;
}

// Counts of one comparison, for the trace.
struct oracle_tally {
  int64_t packets = 0;
  int64_t rejected = 0;
};

// A sound identification header of the elementary stream count given:
// family 0 for one, family 255 of one channel a stream for more.
bytes head_of_streams(int32_t streams) {
  head_fields fields;
  if (streams > 1) {
    fields.family = 255;
    fields.channels = streams;
    fields.streams = streams;
    fields.coupled = 0;
    for (int32_t c = 0; c < streams; ++c) fields.mapping.push_back(static_cast<unsigned char>(c));
  }
  return head_packet(fields);
}

// The packets of one stream, in a clean file of their own behind a sound
// header of the stream's elementary stream count (a damaged file's own may
// be refused, and then nothing after it is checked), through korrin-check:
// the packet numbers named by findings are exactly those libopus rejects
// (the two headers are packets 0 and 1).
void hold_to_libopus(const opus_stream_packets& stream, const std::string& what,
                     oracle_tally* tally) {
  const int32_t streams = head_streams(stream.head);
  if (streams < 1 || stream.audio.empty()) return;
  std::set<int64_t> rejected;
  for (size_t i = 0; i < stream.audio.size(); ++i) {
    if (!libopus_accepts(stream.audio[i], streams)) rejected.insert(static_cast<int64_t>(i) + 2);
  }
  std::set<int64_t> named;
  for (const json& f :
       packet_findings(opus_stream_of_packets(head_of_streams(streams), stream.audio)))
    named.insert(f["values"]["packet_number"].get<int64_t>());
  EXPECT_EQ(named, rejected) << what;
  tally->packets += static_cast<int64_t>(stream.audio.size());
  tally->rejected += static_cast<int64_t>(rejected.size());
}

bytes read_file(const std::filesystem::path& path) {
  bytes content;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return content;
  unsigned char block[65536];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;)
    content.insert(content.end(), block, block + n);
  std::fclose(f);
  return content;
}

TEST(OpusPacketCheck, AgreesWithLibopusOnEveryPacketOfTheTestFilesAndCorpus) {
  oracle_tally tally;
  int64_t multistream = 0;
  for (const char* folder : {KORRIN_TEST_DATA, KORRIN_FUZZ_CORPUS}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const bytes file = read_file(entry.path());
      for (const opus_stream_packets& stream : libogg_opus_streams(file)) {
        if (head_streams(stream.head) > 1) multistream += 1;
        hold_to_libopus(stream, entry.path().filename().string(), &tally);
      }
    }
  }
  // The files hold real audio, multistream among it.
  EXPECT_GT(tally.packets, 10000);
  EXPECT_GT(multistream, 0);
  std::printf("test files and corpus: %lld packets, %lld rejected by libopus\n",
              static_cast<long long>(tally.packets), static_cast<long long>(tally.rejected));
}

TEST(OpusPacketCheck, AgreesWithLibopusOnGeneratedPackets) {
  std::mt19937 random(7845);
  oracle_tally tally;
  for (int32_t streams : {1, 2, 3, 5}) {
    opus_stream_packets stream;
    stream.head = head_of_streams(streams);
    for (int i = 0; i < 3000; ++i) stream.audio.push_back(generated_opus_packet(&random, streams));
    hold_to_libopus(stream, "generated, streams " + std::to_string(streams), &tally);
  }
  EXPECT_GT(tally.rejected, 1000);
  EXPECT_GT(tally.packets - tally.rejected, 1000);
  std::printf("generated: %lld packets, %lld rejected by libopus\n",
              static_cast<long long>(tally.packets), static_cast<long long>(tally.rejected));
}

}  // namespace
}  // namespace korrin
