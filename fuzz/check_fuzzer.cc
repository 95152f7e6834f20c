// Fuzz target for the extended checks' parsers, fed directly: the input as
// a METADATA_BLOCK_PICTURE value (strict base64, then the picture block),
// as a picture block itself, as an R128 gain value, and, cut at its first
// zero bytes, as a list of comments with identification header fields taken
// from its first bytes; and as an Opus packet of one elementary stream and
// of the number of streams its first byte names, read whole and read only
// in part. Only crashes, sanitizer reports and broken promises count (a
// decoded block longer than its text allows, a digest of the wrong length,
// a framing fault outside the packet, a packet read in part judged other
// than read whole).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "report/opus_facts.h"
#include "report/sink.h"
#include "rules/base64.h"
#include "rules/loudness.h"
#include "rules/opus_framing.h"
#include "rules/picture_block.h"
#include "rules/sha256.h"
#include "rules/stream_additions.h"
#include "rules/stream_checks.h"

namespace {

void check_framing(const uint8_t* data, int32_t size, int32_t streams) {
  korrin::opus_framing_fault whole;
  const int32_t verdict = korrin::check_opus_framing(data, size, size, streams, &whole);
  if (verdict != 0 && verdict != 1) std::abort();
  if (verdict == 1) {
    if (whole.requirement < 1 || whole.requirement > korrin::opus_framing_duration) std::abort();
    if ((whole.requirement == korrin::opus_framing_duration) != (whole.samples != 0)) std::abort();
    if (whole.elementary_stream < 0 || whole.elementary_stream >= (streams > 1 ? streams : 1))
      std::abort();
    if (whole.elementary_at < 0 || whole.elementary_at > whole.fault_at || whole.fault_at > size)
      std::abort();
  }
  // Read in part, the check either needs more or says what it says whole.
  for (int32_t held : {0, 1, size / 2, size - 1}) {
    if (held < 0 || held > size) continue;
    korrin::opus_framing_fault part;
    const int32_t told = korrin::check_opus_framing(data, held, size, streams, &part);
    if (told == -1) continue;
    if (told != verdict || part.requirement != whole.requirement || part.fault_at != whole.fault_at)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t n = static_cast<int64_t>(size);
  if (size <= (1 << 20)) {
    check_framing(data, static_cast<int32_t>(size), 1);
    if (size > 1) check_framing(data + 1, static_cast<int32_t>(size - 1), data[0]);
  }
  std::vector<unsigned char> block;
  std::string reason;
  const int32_t decoded = korrin::base64_decode_strict(data, n, &block, &reason);
  if (decoded == 1 && static_cast<int64_t>(block.size()) > n / 4 * 3) std::abort();
  if (decoded != 1 && !block.empty()) std::abort();
  auto parse = [&](const unsigned char* at, int64_t length) {
    korrin::picture_block picture;
    if (korrin::parse_picture_block(at, length, &picture, &reason) != 1) return;
    if (picture.data_at + picture.data_size != at + length) std::abort();
    if (korrin::sha256_hex(picture.data_at, picture.data_size).size() != 64) std::abort();
    if (korrin::picture_type_name(picture.picture_type) == nullptr) std::abort();
  };
  parse(block.data(), static_cast<int64_t>(block.size()));
  parse(data, n);
  int32_t q78 = 0;
  if (korrin::parse_r128_gain(korrin::text_span{data, n}, &q78) == 1 &&
      (q78 < -32768 || q78 > 32767 || size > 6)) {
    std::abort();
  }

  korrin::opus_facts facts;
  facts.analysed = 1;
  facts.has_id_header = size > 0;
  facts.channels = size > 0 ? data[0] : 0;
  facts.mapping_family = size > 1 ? data[1] : 0;
  facts.stream_count = size > 2 ? data[2] : 0;
  facts.coupled_count = size > 3 ? data[3] : 0;
  facts.output_gain_q78 = size > 5 ? static_cast<int16_t>(data[4] | data[5] << 8) : 0;
  for (size_t i = 6; i < size && i < 6 + static_cast<size_t>(facts.channels); ++i) {
    facts.channel_mapping[facts.channel_mapping_count++] = data[i];
  }
  facts.demixing_matrix_bytes = size > 6 ? static_cast<int64_t>(size) - 6 : -1;
  std::vector<korrin::text_span> comments;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == 0) {
      comments.push_back(korrin::text_span{data + start, static_cast<int64_t>(i - start)});
      start = i + 1;
    }
  }
  facts.has_comments = 1;
  facts.comments = comments.data();
  facts.comment_count = static_cast<int32_t>(comments.size());
  korrin::stream_report stream;
  stream.stream_number = 1;
  stream.type = "opus";
  stream.opus = &facts;
  // Every finding is formatted, so each message meets the bytes it quotes.
  korrin::report_sink sink;
  sink.on_finding = [](korrin::report_sink*, const korrin::finding& found) {
    if (found.text.size <= 0 || found.text.at[found.text.size - 1] != '\n') std::abort();
  };
  korrin::stream_additions added;
  if (korrin::check_stream_report(stream, korrin::extended_options{}, &sink, &added) != 1)
    std::abort();
  if (added.comments.size() != comments.size()) std::abort();
  return 0;
}
