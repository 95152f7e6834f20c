// Comma-separated values for spreadsheets and archive reports: a header
// row, then one row a finding, with the columns path, code, severity,
// offset, length, stream, serial and message, as RFC 4180 writes them (rows
// end in CR LF; a field holding a comma, a double quote, a CR or an LF is
// quoted, its double quotes doubled). The path and the message keep their
// bytes as they stand, so a path maps back to its file whatever it holds;
// the message loses its lead-in (the severity column says it) and its final
// line end. A figure a finding does not have (an offset, a length, a
// stream and its serial) is an empty field.
#include <string>
#include <string_view>

#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/message_parts.h"

namespace korrin {
namespace {

constexpr char csv_header[] = "path,code,severity,offset,length,stream,serial,message\r\n";

void append_field(std::string* out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (const char c : field) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

void append_number(std::string* out, int64_t number, int32_t present) {
  if (present) out->append(std::to_string(number));
}

void csv_begin_run(form_run* run) { std::fputs(csv_header, run->out); }

void csv_on_finding(form_input* input, const finding& found) {
  append_record(&input->result->output, [&](std::string* row) {
    append_field(row, input->path != nullptr ? input->path : "");
    row->push_back(',');
    row->append(found.code->name);
    row->push_back(',');
    row->append(severity_word(found.code->severity));
    row->push_back(',');
    append_number(row, found.offset, found.offset >= 0);
    row->push_back(',');
    append_number(row, found.length, found.length >= 0);
    row->push_back(',');
    append_number(row, found.stream_number, found.stream_number != 0);
    row->push_back(',');
    append_number(row, found.serial, found.stream_number != 0);
    row->push_back(',');
    append_field(row, view_of(bare_message(found.text)));
    row->append("\r\n");
  });
}

}  // namespace

extern const output_form csv_form = {
    .name = "csv",
    .people_messages = 1,
    .begin_run = csv_begin_run,
    .on_finding = csv_on_finding,
};

}  // namespace korrin
