#include "report/sink.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "report/terminal_text.h"
#include "report/text_size_bound.h"

namespace korrin {

void report_begin_file(report_sink* sink, const char* name, int32_t opened) {
  if (sink == nullptr) return;
  sink->file_flawed = 0;
  if (sink->begin_file != nullptr) sink->begin_file(sink, name, opened);
}

void report_finding(report_sink* sink, const finding& found, const char* format, ...) {
  if (sink == nullptr) return;
  const int32_t severity = found.code->severity;
  if (severity != severity_info) sink->file_flawed = 1;
  if (sink->on_finding == nullptr) return;
  if (severity < sink->text_severity) {
    finding shown = found;
    shown.text = text_span{};
    sink->on_finding(sink, shown);
    return;
  }
  // Most texts are one short line and go into the line buffer; a longer one
  // (a comment, its hex dump) into a block of its size.
  char line[512];
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int64_t bound = text_size_bound(format, measure);
  va_end(measure);
  std::unique_ptr<char, decltype(&std::free)> long_line(nullptr, &std::free);
  char* into = line;
  size_t room = sizeof line;
  if (bound > static_cast<int64_t>(sizeof line)) {
    long_line.reset(static_cast<char*>(std::malloc(static_cast<size_t>(bound))));
    if (long_line != nullptr) {
      into = long_line.get();
      room = static_cast<size_t>(bound);
    }
  }
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(into, room, format, args);
  va_end(args);
  finding shown = found;
  if (length < 0) {
    shown.text = text_span{};
    shown.text_cut = 1;
  } else if (static_cast<size_t>(length) < room) {
    shown.text = text_span{reinterpret_cast<const unsigned char*>(into), length};
  } else {
    // The bound was short (or unknown): a block of the exact size.
    long_line.reset(static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1)));
    if (long_line != nullptr) {
      std::vsnprintf(long_line.get(), static_cast<size_t>(length) + 1, format, again);
      shown.text = text_span{reinterpret_cast<const unsigned char*>(long_line.get()), length};
    } else {
      // Without memory for the whole text the finding keeps its start.
      shown.text =
          text_span{reinterpret_cast<const unsigned char*>(into), static_cast<int64_t>(room) - 1};
      shown.text_cut = 1;
    }
  }
  va_end(again);
  sink->on_finding(sink, shown);
}

void report_pass_finding(report_sink* sink, const finding& found) {
  if (sink == nullptr) return;
  if (found.code->severity != severity_info) sink->file_flawed = 1;
  if (sink->on_finding != nullptr) sink->on_finding(sink, found);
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

// Remembers the first write error of out; called right after each write,
// while errno still holds the failing write's reason.
void note_write(text_sink_state* state) {
  if (state->write_error == 0 && std::ferror(state->out))
    state->write_error = errno != 0 ? errno : EIO;
}

void write_text(text_sink_state* state, const text_span& text) {
  if (state->escape_controls) {
    (void)write_terminal_text(state->out, text.at, text.size);
  } else if (text.size > 0) {
    std::fwrite(text.at, 1, static_cast<size_t>(text.size), state->out);
  }
  note_write(state);
}

void text_begin_file(report_sink* sink, const char* name, int32_t opened) {
  text_sink_state* state = state_of(sink);
  if (!opened || state->out == nullptr) return;
  // The heading is shown whatever the switches say.
  std::fputs("Processing file \"", state->out);
  note_write(state);
  write_text(state, text_span{reinterpret_cast<const unsigned char*>(name),
                              static_cast<int64_t>(std::strlen(name))});
  std::fputs("\"...\n\n", state->out);
  note_write(state);
}

void text_on_finding(report_sink* sink, const finding& found) {
  text_sink_state* state = state_of(sink);
  if (state->out == nullptr) return;
  const int32_t severity = found.code->severity;
  if (severity == severity_info && !state->info_enabled) return;
  if (severity == severity_warning && !state->warnings_enabled) return;
  if (found.text_cut) {
    // A message is written whole or not at all; the report then ends in an
    // output error rather than passing for complete.
    if (state->write_error == 0) state->write_error = ENOMEM;
    return;
  }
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
