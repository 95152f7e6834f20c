// Text for a terminal: bytes that a terminal would take as commands are
// shown as \xHH instead, so that reading an untrusted file cannot move the
// cursor, retitle the window or recolour the screen.
#ifndef KORRIN_REPORT_TERMINAL_TEXT_H_
#define KORRIN_REPORT_TERMINAL_TEXT_H_

#include <cstdint>
#include <cstdio>

namespace korrin {

// Writes the size bytes of text to out. The C0 controls 0x00 to 0x08 and
// 0x0B to 0x1F, DEL (0x7F), both bytes of every two-byte UTF-8 form of a
// C1 control (C2 80 to C2 9F), and every byte 0x80 to 0x9F that is not part
// of a well-formed UTF-8 sequence (a lone 0x9B, which a terminal reading
// eight-bit controls takes as CSI) are written as a backslash, "x" and two
// upper-case hexadecimal digits each (ESC as \x1B, CSI as \xC2\x9B or
// \x9B); tab and line feed, and every other byte, are written as they are,
// so a well-formed UTF-8 character other than a C1 control is kept whole
// (the terminal is taken to read UTF-8). A C2 that ends the text is written
// as it is. Returns 0 when every byte was handed to out, -1 when a write
// failed or out is null (text may be null only when size is 0 or less,
// which writes nothing).
int32_t write_terminal_text(std::FILE* out, const unsigned char* text, int64_t size);

}  // namespace korrin

#endif  // KORRIN_REPORT_TERMINAL_TEXT_H_
