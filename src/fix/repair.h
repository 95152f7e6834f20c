// korrin-fix's repairs of the container: a survey pass over the file that
// decides, stream by stream, what each page needs, then a pass that writes
// the repaired file and names each change. Audio packets are never changed:
// a page is copied byte for byte unless a repair touches its header, its
// lacing (only to remove a packet a cut left unfinished) or its checksum,
// and every page a repair touches gets its checksum recomputed.
#ifndef KORRIN_FIX_REPAIR_H_
#define KORRIN_FIX_REPAIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korrin {

struct repair_options {
  // Recompute the checksum of a page whose structure is sound but whose
  // checksum is wrong (its bytes cannot be proven).
  int32_t trust_payload = 0;
  // Compute each input stream's audio digest (repair_outcome::input_streams).
  int32_t digest = 1;
};

// One change of the plan: the code of the finding it answers, the bytes of
// the input it touches, and what it does in words.
struct repair_change {
  const char* code = "";
  int64_t offset = 0;
  int64_t length = 0;
  std::string action;
};

// Where the repaired bytes go, and where each change is told, in order of
// offset. write returns 0, or an errno value, which ends the repair.
struct repair_output {
  int32_t (*write)(void* context, const unsigned char* data, size_t size) = nullptr;
  void (*change)(void* context, const repair_change& change) = nullptr;
  void* context = nullptr;
};

// The audio digest of one stream, in the order streams begin.
struct stream_digest {
  uint32_t serial = 0;
  std::string codec;         // "opus", "vorbis", ... or "unknown"
  std::string audio_sha256;  // empty when a packet was too long to hold
  int64_t packets = 0;       // audio packets hashed
};

// Packets a repair cannot bring back: a page cut short, a packet a cut
// left unfinished.
struct repair_loss {
  int32_t stream = 0;  // 1-based; 0 when the stream cannot be told
  int64_t offset = 0;
  int64_t length = 0;
  int64_t samples = -1;  // of 48 kHz Opus audio lost, -1 when not known
  std::string what;
};

struct repair_outcome {
  int64_t pages = 0;    // pages of the input, sound or with a wrong checksum
  int64_t changes = 0;  // changes told
  int64_t bytes_written = 0;
  // What the Opus header pages laid out anew add to the output (their new
  // page headers, less those of the pages they replace): the output is never
  // larger than the input by more.
  int64_t header_growth = 0;
  int32_t read_error = 0;   // errno of a failed read of the input
  int32_t write_error = 0;  // what output.write returned
  // Set when the file begins more streams than the repair keeps facts for
  // (repair_stream_limit): nothing is written then.
  int32_t too_many_streams = 0;
  std::vector<stream_digest> input_streams;  // the input's audio, by stream
  std::vector<repair_loss> losses;
};

// The most streams a repair follows; a file with more is refused, so that
// memory stays bounded on hostile input.
inline constexpr int32_t repair_stream_limit = 20000;

// Repairs the file open on fd (not owned; read with pread(2)) into output.
// Returns 0 when the whole input was read and written, -1 otherwise (the
// outcome says why).
int32_t repair_file(int fd, const repair_options& options, const repair_output& output,
                    repair_outcome* outcome);

// The audio digests of the streams of the file open on fd, as
// repair_outcome::input_streams gives them. Returns 0, or an errno value.
int32_t digest_file(int fd, std::vector<stream_digest>* streams);

// n with a comma between each group of three digits, as korrin prints
// byte counts for people.
std::string with_separators(int64_t n);

}  // namespace korrin

#endif  // KORRIN_FIX_REPAIR_H_
