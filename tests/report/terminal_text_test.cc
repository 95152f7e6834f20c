/*
 * Checks the bytes write_terminal_text puts on a stream and the status it returns. Most cases go
 * through a memory stream, so output can be compared byte for byte, including NUL and bytes that
 * are not UTF-8. The last test needs a stream whose writes fail and uses /dev/full, which ties it
 * to Linux.
 */
#include "report/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korrin {
namespace {

// What write_terminal_text writes for text, read back from a memory stream.
// The text lies in its own exactly sized heap block.
std::string written(const std::string& text, int32_t* result = nullptr) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_NE(out, nullptr);
  // Exact sizing puts a read past the last byte, such as a look past a trailing C2, outside the
  // allocation, where a memory checker can notice it.
  std::vector<unsigned char> block(text.begin(), text.end());
  const int32_t r = write_terminal_text(out, block.data(), static_cast<int64_t>(block.size()));
  if (result != nullptr) *result = r;
  // Closing flushes the stream and settles buffer and size; before that neither may be relied on.
  // The buffer outlives the stream and is freed separately.
  std::fclose(out);
  std::string s(buffer, size);
  std::free(buffer);
  return s;
}

TEST(TerminalText, ControlsAreShownAsHexAndEverythingElseKept) {
  struct test_case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // In "\xc2\xc2\x9b" the first C2 is followed by C2, not by 80 to 9F, so it stays, while the
  // second forms a pair with 9B and both bytes are escaped. The NUL case passes its length because
  // a plain literal would end at the first byte.
  const test_case cases[] = {
      {"printable ASCII", "TITLE=abc ~}", "TITLE=abc ~}"},
      {"tab and line feed", "a\tb\nc", "a\tb\nc"},
      {"escape", "\x1b[31mred", "\\x1B[31mred"},
      {"title sequence ended by BEL", "\x1b]0;x\x07", "\\x1B]0;x\\x07"},
      {"NUL, first and last of the low C0 run", std::string("\x00\x01\x08", 3), "\\x00\\x01\\x08"},
      {"vertical tab, form feed, carriage return", "\x0b\x0c\x0d", "\\x0B\\x0C\\x0D"},
      {"last C0 control", "\x1f", "\\x1F"},
      {"DEL", "a\x7fz", "a\\x7Fz"},
      {"C1 controls in UTF-8: first, CSI, last", "\xc2\x80\xc2\x9b\xc2\x9f",
       "\\xC2\\x80\\xC2\\x9B\\xC2\\x9F"},
      {"C2 with a following printable character", "\xc2\xa0 \xc2\xbf", "\xc2\xa0 \xc2\xbf"},
      {"C2 before a C2 that starts a C1 control", "\xc2\xc2\x9b", "\xc2\\xC2\\x9B"},
      {"C2 at the end", "a\xc2", "a\xc2"},
      // A terminal that reads eight-bit controls takes a lone 0x9B as CSI.
      {"C1 byte without its C2: CSI, first and last",
       "\x9b"
       "1mz\x80\x9f",
       "\\x9B1mz\\x80\\x9F"},
      {"C1 byte after a lead byte cut short", "\xe2\x9b[2J", "\xe2\\x9B[2J"},
      {"C1 byte after a well-formed character", "\xc3\xb6\x9b", "\xc3\xb6\\x9B"},
      {"continuation bytes 80 to 9F inside UTF-8 kept", "K\xc3\xb6ln \xe2\x80\x9b \xed\x9f\xbf",
       "K\xc3\xb6ln \xe2\x80\x9b \xed\x9f\xbf"},
      {"first byte past the C1 range kept", "\xa0z", "\xa0z"},
      {"high bytes that are not UTF-8 kept, C1 bytes among them escaped", "\xff\xfe\x80\xc0",
       "\xff\xfe\\x80\xc0"},
      {"empty", "", ""},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value other than success, so the check below fails unless the call's result
    // really arrives.
    int32_t result = -1;
    EXPECT_EQ(written(c.text, &result), c.shown);
    EXPECT_EQ(result, 0);
  }
}

TEST(TerminalText, WritesOnlySizeBytes) {
  const unsigned char text[] = {'a', 0x1b, 'b', 0x1b};
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(write_terminal_text(out, text, 2), 0);
  EXPECT_EQ(write_terminal_text(out, text, 0), 0);
  EXPECT_EQ(write_terminal_text(out, nullptr, 0), 0);
  EXPECT_EQ(write_terminal_text(out, nullptr, -1), 0);
  std::fclose(out);
  // All four calls share one stream, so this also shows that the zero and negative sizes added
  // nothing.
  EXPECT_EQ(std::string(buffer, size), "a\\x1B");
  std::free(buffer);
}

TEST(TerminalText, ReportsNullStreamAndFailedWrites) {
  const unsigned char text[] = {'a', 0x1b};
  EXPECT_EQ(write_terminal_text(nullptr, text, 2), -1);
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without buffering the write fails during the call; a buffered stream could hold these few
  // bytes and fail only at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(write_terminal_text(full, text, 2), -1);
  EXPECT_EQ(write_terminal_text(full, text, 1), -1);
  std::fclose(full);
}

}  // namespace
}  // namespace korrin
