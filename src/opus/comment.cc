#include "opus/comment.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/heap_block.h"
#include "base/hex_digits.h"
#include "base/utf8.h"
#include "report/values.h"

namespace korrin {
namespace {

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// Where a comment's finding is placed: the page that ends the comment
// header, or the stream's latest page.
finding comment_finding(const stream_record& stream, const page_view* page, report_code code) {
  return page != nullptr ? page_finding(stream, *page, code) : stream_finding(stream, code);
}

// Shows the whole comment, as printable ASCII with "?" for anything else and
// as a hex dump, since the offending bytes alone would not locate it.
void report_ill_formed(const stream_record& stream, int32_t comment_index,
                       const unsigned char* comment, int32_t length, const page_view* page) {
  const size_t n = static_cast<size_t>(length);
  heap_block<char> printable(static_cast<char*>(std::malloc(n + 1)));
  heap_block<char> dump(static_cast<char*>(std::malloc(3 * n + 1)));
  if (printable == nullptr || dump == nullptr) {
    report_comment_out_of_memory(stream, comment_index, page);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = comment[i];
    dump[3 * i] = upper_hex_digit(b >> 4);
    dump[3 * i + 1] = upper_hex_digit(b);
    dump[3 * i + 2] = ' ';
    printable[i] = in(b, 0x20, 0x7D) ? static_cast<char>(b) : '?';
  }
  printable[n] = '\0';
  dump[3 * n] = '\0';
  const report_value values[] = {integer_value("comment_index", comment_index),
                                 integer_value("stream", stream.stream_number),
                                 text_value("shown", printable.get(), static_cast<int64_t>(n)),
                                 text_value("hex_dump", dump.get(), static_cast<int64_t>(3 * n)),
                                 text_value("comment", comment, length)};
  report_finding(
      stream.sink,
      with_values(comment_finding(stream, page, report_code::opus_comment_utf8), values),
      "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): invalid sequence \"%s\": %s\n",
      comment_index, stream.stream_number, printable.get(), dump.get());
}

}  // namespace

void report_comment_out_of_memory(const stream_record& stream, int32_t comment_index,
                                  const page_view* page) {
  // The same message as an ill-formed comment's, with the text it cannot
  // show replaced; it carries no comment bytes.
  const report_value values[] = {
      integer_value("comment_index", comment_index), integer_value("stream", stream.stream_number),
      text_value("shown", "(out of memory)"), text_value("hex_dump", "(out of memory)")};
  finding found = comment_finding(stream, page, report_code::opus_comment_utf8);
  found.out_of_memory = 1;
  report_finding(
      stream.sink, with_values(found, values),
      "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): invalid sequence \"%s\": %s\n",
      comment_index, stream.stream_number, "(out of memory)", "(out of memory)");
}

void check_comment(const stream_record& stream, int32_t comment_index, const unsigned char* comment,
                   int32_t length, const page_view* page) {
  const char* text = reinterpret_cast<const char*>(comment);
  // The comment as it stands, NUL bytes and all; the text shows it up to
  // its first NUL.
  const report_value values[] = {integer_value("comment_index", comment_index),
                                 integer_value("stream", stream.stream_number),
                                 text_value("comment", comment, length)};
  // The separator is looked for only up to the first NUL byte, which is
  // where the comment as printed ends.
  const char* separator = std::strchr(text, '=');
  if (separator == nullptr) {
    report_finding(
        stream.sink,
        with_values(comment_finding(stream, page, report_code::opus_comment_no_separator), values),
        "WARNING: Comment %d in stream %d has invalid format, does not contain '=': "
        "\"%s\"\n",
        comment_index, stream.stream_number, text);
    return;
  }
  const int32_t name_length = static_cast<int32_t>(separator - text);
  for (int32_t i = 0; i < name_length; ++i) {
    if (!in(comment[i], 0x20, 0x7D)) {
      report_finding(
          stream.sink,
          with_values(comment_finding(stream, page, report_code::opus_comment_field_name), values),
          "WARNING: Invalid comment fieldname in comment %d (stream %d): \"%s\"\n", comment_index,
          stream.stream_number, text);
      return;
    }
  }
  // The value's first sequence that is not well formed decides the warning:
  // a byte that cannot lead one, a lead announcing more bytes than are left
  // (tested before the bytes that follow it), or any other.
  const int32_t value_from = name_length + 1;
  utf8_sequence fault;
  if (utf8_find_fault(comment + value_from, length - value_from, &fault) < length - value_from) {
    if (fault.fault == utf8_bad_lead) {
      report_finding(
          stream.sink,
          with_values(comment_finding(stream, page, report_code::opus_comment_utf8_lead), values),
          "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): length marker wrong\n",
          comment_index, stream.stream_number);
      return;
    }
    if (fault.fault == utf8_cut_short) {
      report_finding(
          stream.sink,
          with_values(comment_finding(stream, page, report_code::opus_comment_utf8_short), values),
          "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): too few bytes\n",
          comment_index, stream.stream_number);
      return;
    }
    report_ill_formed(stream, comment_index, comment, length, page);
    return;
  }
  report_finding(stream.sink,
                 with_values(comment_finding(stream, page, report_code::opus_comment), values),
                 "\t%s\n", text);
}

}  // namespace korrin
