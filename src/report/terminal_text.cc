#include "report/terminal_text.h"

#include "base/hex_digits.h"
#include "base/utf8.h"

namespace korrin {
namespace {

// A byte that a terminal reading eight-bit controls takes as a C1 control
// (0x9B as CSI, 0x9D as OSC) when it stands outside a well-formed UTF-8
// sequence.
bool is_c1_byte(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

// What stands at text[at]: size is how many bytes the step covers, escape 1
// when they are all shown as \xHH, 0 when they are written as they are.
struct step {
  int64_t size = 1;
  int32_t escape = 0;
};

step step_at(const unsigned char* text, int64_t at, int64_t size) {
  const unsigned char b = text[at];
  if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) return {1, 1};
  if (b < 0x80) return {1, 0};
  const utf8_sequence sequence = utf8_sequence_at(text + at, size - at);
  if (sequence.fault == utf8_well_formed) {
    // The two-byte forms of U+0080 to U+009F are C1 controls in UTF-8.
    return {sequence.size, b == 0xC2 && is_c1_byte(text[at + 1]) ? 1 : 0};
  }
  // Outside well-formed UTF-8, one byte at a time: a C1 byte is escaped,
  // any other (a lead byte cut short, 0xFF) is kept.
  return {1, is_c1_byte(b) ? 1 : 0};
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
    const step here = step_at(text, at, size);
    if (!here.escape) {
      at += here.size;
      continue;
    }
    written = put_run(out, text + run_start, at - run_start) && written;
    for (int64_t i = 0; i < here.size; ++i, ++at) {
      const char shown[4] = {'\\', 'x', upper_hex_digit(text[at] >> 4), upper_hex_digit(text[at])};
      written = std::fwrite(shown, 1, sizeof shown, out) == sizeof shown && written;
    }
    run_start = at;
  }
  written = put_run(out, text + run_start, size - run_start) && written;
  return written ? 0 : -1;
}

}  // namespace korrin
