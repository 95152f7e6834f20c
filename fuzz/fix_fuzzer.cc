// Fuzz target: korrin-fix's repair of the input as if it were a file. The
// repair must finish (or refuse) without a crash, never grow the file (but
// for the page headers of Opus header pages it lays out anew),
// change nothing when run again on its own output, and keep every audio
// packet it did not report lost: each stream's audio digest is the same in
// the input and in the output. Any breach aborts, so the fuzzer reports it
// as a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fix/repair.h"

namespace {

int32_t append(void* context, const unsigned char* data, size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  out->insert(out->end(), data, data + size);
  return 0;
}

// A descriptor of an anonymous file holding the bytes.
int file_of(const unsigned char* data, size_t size) {
  const int fd = memfd_create("korrin-fix-fuzz", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  return fd;
}

int32_t repair_bytes(const unsigned char* data, size_t size, std::vector<unsigned char>* out,
                     korrin::repair_outcome* outcome, korrin::repair_options options) {
  const int fd = file_of(data, size);
  korrin::repair_output output;
  output.write = append;
  output.context = out;
  const int32_t result = korrin::repair_file(fd, options, output, outcome);
  close(fd);
  return result;
}

void fail(const char* what) {
  std::fprintf(stderr, "korrin-fix fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const int32_t trust : {0, 1}) {
    korrin::repair_options options;
    options.trust_payload = trust;
    std::vector<unsigned char> once;
    korrin::repair_outcome first;
    if (repair_bytes(data, size, &once, &first, options) != 0) continue;  // a clear refusal
    // Only the Opus header pages laid out anew may add bytes: their page
    // headers.
    const int64_t growth = first.header_growth > 0 ? first.header_growth : 0;
    if (once.size() > size + static_cast<size_t>(growth)) {
      fail("the output is larger than the input and its new header pages");
    }
    std::vector<unsigned char> twice;
    korrin::repair_outcome second;
    if (repair_bytes(once.data(), once.size(), &twice, &second, options) != 0) {
      fail("the repair of a repair was refused");
    }
    if (twice != once) fail("a second repair changed the output");
    if (!first.losses.empty()) continue;
    if (first.input_streams.size() != second.input_streams.size()) {
      fail("the output holds another number of streams");
    }
    for (size_t i = 0; i < first.input_streams.size(); ++i) {
      if (first.input_streams[i].audio_sha256 != second.input_streams[i].audio_sha256) {
        fail("a stream's audio changed");
      }
    }
  }
  return 0;
}
