#include "report/terminal_text.h"

#include "base/hex_digits.h"

namespace korrin {
namespace {

// How many bytes at text[at] make one control: 0 for none, 1 for a C0
// control or DEL, 2 for a C1 control in UTF-8.
int32_t control_size(const unsigned char* text, int64_t at, int64_t size) {
  const unsigned char b = text[at];
  if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return 1;
  if (b == 0xC2 && at + 1 < size && text[at + 1] >= 0x80 && text[at + 1] <= 0x9F) return 2;
  return 0;
}

bool put_run(std::FILE* out, const unsigned char* run, int64_t count) {
  return count <= 0 ||
         std::fwrite(run, 1, static_cast<size_t>(count), out) == static_cast<size_t>(count);
}

}  // namespace

int32_t write_terminal_text(std::FILE* out, const unsigned char* text, int64_t size) {
  if (out == nullptr) return -1;
  if (size <= 0) return 0;
  if (text == nullptr) return -1;
  bool written = true;
  int64_t run_start = 0;  // first byte not yet written
  for (int64_t at = 0; at < size;) {
    const int32_t control = control_size(text, at, size);
    if (control == 0) {
      ++at;
      continue;
    }
    written = put_run(out, text + run_start, at - run_start) && written;
    for (int32_t i = 0; i < control; ++i, ++at) {
      const char shown[4] = {'\\', 'x', upper_hex_digit(text[at] >> 4), upper_hex_digit(text[at])};
      written = std::fwrite(shown, 1, sizeof shown, out) == sizeof shown && written;
    }
    run_start = at;
  }
  written = put_run(out, text + run_start, size - run_start) && written;
  return written ? 0 : -1;
}

}  // namespace korrin
