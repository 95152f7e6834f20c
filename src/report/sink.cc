#include "report/sink.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korrin {

void report_begin_file(report_sink* sink, const char* name, int32_t opened) {
  if (sink == nullptr) return;
  sink->file_flawed = 0;
  if (sink->begin_file != nullptr) sink->begin_file(sink, name, opened);
}

void report_finding(report_sink* sink, const finding& found, const char* format, ...) {
  if (sink == nullptr) return;
  if (found.severity != severity_info) sink->file_flawed = 1;
  if (sink->on_finding == nullptr) return;
  // Most texts are one short line; a longer one (a comment's hex dump) is
  // formatted again into a block of its exact size.
  char line[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  finding shown = found;
  std::unique_ptr<char, decltype(&std::free)> long_line(nullptr, &std::free);
  if (length < 0) {
    shown.text = text_span{};
  } else if (static_cast<size_t>(length) < sizeof line) {
    shown.text = text_span{reinterpret_cast<const unsigned char*>(line), length};
  } else {
    long_line.reset(static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)));
    if (long_line != nullptr) {
      std::vsnprintf(long_line.get(), static_cast<size_t>(length) + 1, format, again);
      shown.text = text_span{reinterpret_cast<const unsigned char*>(long_line.get()), length};
    } else {
      // Without memory for the whole text the finding keeps its start.
      shown.text = text_span{reinterpret_cast<const unsigned char*>(line), sizeof line - 1};
    }
  }
  va_end(again);
  sink->on_finding(sink, shown);
}

void report_end_stream(report_sink* sink, const stream_report& stream) {
  if (sink != nullptr && sink->end_stream != nullptr) sink->end_stream(sink, stream);
}

void report_end_file(report_sink* sink, file_report file) {
  if (sink == nullptr) return;
  file.flawed = sink->file_flawed;
  if (sink->end_file != nullptr) sink->end_file(sink, file);
}

namespace {

text_sink_state* state_of(report_sink* sink) {
  return static_cast<text_sink_state*>(sink->context);
}

void write_text(text_sink_state* state, const text_span& text) {
  if (!state->escape_controls) {
    std::fwrite(text.at, 1, static_cast<size_t>(text.size), state->out);
    return;
  }
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  for (int64_t i = 0; i < text.size; ++i) {
    const unsigned char b = text.at[i];
    if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) {
      const char escaped[4] = {'\\', 'x', hex_digits[b >> 4], hex_digits[b & 0x0F]};
      std::fwrite(escaped, 1, sizeof escaped, state->out);
    } else {
      std::fputc(b, state->out);
    }
  }
}

void text_begin_file(report_sink* sink, const char* name, int32_t opened) {
  text_sink_state* state = state_of(sink);
  if (!opened || state->out == nullptr) return;
  // The heading is shown whatever the switches say.
  std::fputs("Processing file \"", state->out);
  write_text(state, text_span{reinterpret_cast<const unsigned char*>(name),
                              static_cast<int64_t>(std::strlen(name))});
  std::fputs("\"...\n\n", state->out);
}

void text_on_finding(report_sink* sink, const finding& found) {
  text_sink_state* state = state_of(sink);
  if (state->out == nullptr) return;
  if (found.severity == severity_info && !state->info_enabled) return;
  if (found.severity == severity_warning && !state->warnings_enabled) return;
  write_text(state, found.text);
}

}  // namespace

report_sink text_sink(text_sink_state* state) {
  report_sink sink;
  sink.begin_file = text_begin_file;
  sink.on_finding = text_on_finding;
  sink.context = state;
  return sink;
}

}  // namespace korrin
