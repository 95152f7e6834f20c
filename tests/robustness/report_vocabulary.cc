#include "robustness/report_vocabulary.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_set>

namespace korrin::testing {
namespace {

// Every message format of src/, as written at its call site, keyed by its
// finding code. A format may hold several lines; each line becomes one
// pattern of the line vocabulary.
constexpr message_format message_formats[] = {
    // scan/scan_file.cc (the "Processing file" line is checked apart: it
    // comes first and once, from the sink's begin_file)
    {"ogg.sequence_gap",
     "WARNING: sequence number gap in stream %d. Got page %ld when expecting page %ld. "
     "Indicates missing data.%s\n"},
    {"ogg.hole",
     "WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes. Corrupted Ogg.\n"},
    {"file.out_of_memory", "ERROR: Out of memory while reading \"%s\".\n"},
    {"file.read", "Error reading input file \"%s\": %s\n"},
    {"stream.no_processor", "Could not find a processor for stream, bailing\n"},
    {"stream.after_eos",
     "WARNING: illegally placed page(s) for logical stream %d\n"
     "This indicates a corrupt Ogg file: Page found for stream after EOS flag.\n"},
    {"stream.muxing",
     "WARNING: illegally placed page(s) for logical stream %d\n"
     "This indicates a corrupt Ogg file: Ogg muxing constraints violated, new stream before EOS "
     "of all previous streams.\n"},
    {"stream.start", "New logical stream (#%d, serial: %08x): type %s\n"},
    {"stream.bos_missing", "WARNING: stream start flag not set on stream %d\n"},
    {"stream.bos_mid_stream", "WARNING: stream start flag found in mid-stream on stream %d\n"},
    {"stream.end", "Logical stream %d ended\n"},
    {"file.no_ogg", "ERROR: No Ogg data found in file \"%s\".\nInput probably not Ogg.\n"},
    {"file.open", "Error opening input file \"%s\": %s\n"},
    // scan/stream_registry.cc
    {"stream.serial",
     "Note: Stream %d has serial number %d, which is legal but may cause problems with some "
     "tools.\n"},
    {"stream.eos_missing", "WARNING: EOS not set on stream %d (normal for live streams)\n"},
    // scan/stream_type.cc
    {"stream.no_packet", "WARNING: Invalid header page, no packet found\n"},
    {"stream.multiple_packets",
     "WARNING: Invalid header page in stream %d, contains multiple packets\n"},
    {"stream.hint", "Use dellwyn for more information on this file.\n"},
    // opus/opus_analyser.cc
    {"opus.id_header.invalid",
     "WARNING: Could not decode Opus header packet %d - invalid Opus stream (%d)\n"},
    {"opus.id_header.low_preskip", "WARNING: Implausibly low preskip in Opus stream (%d)\n"},
    {"opus.comment_header.invalid",
     "WARNING: Could not decode OpusTags header packet %d - invalid Opus stream (%d)\n"},
    {"opus.comment_header.corrupted", "Invalid/corrupted comments in stream %d\n"},
    {"opus.vendor", "Encoded with %.*s\n"},
    {"opus.comments", "User comments section follows...\n"},
    {"opus.packet.header", "WARNING: Invalid packet or misplaced header in stream %d\n"},
    {"opus.packet.empty", "WARNING: Invalid zero byte packet in stream %d\n"},
    {"opus.packet.toc", "WARNING: Invalid packet TOC in stream %d\n"},
    {"opus.granule.decreases", "WARNING: granulepos in stream %d decreases from %lld to %lld\n"},
    {"opus.granule.negative_samples", "WARNING: Samples with negative granpos in stream %d\n"},
    {"opus.granule.behind", "WARNING: Sample count behind granule (%lld>%lld) in stream %d\n"},
    {"opus.granule.ahead", "WARNING: Sample count ahead of granule (%lld>%lld) in stream %d\n"},
    {"opus.granule.no_packet",
     "WARNING: Page with positive granpos (%lld) on a page with no completed packets in "
     "stream %d\n"},
    {"opus.granule.nonpositive",
     "Negative or zero granulepos (%lld) on Opus stream outside of headers. This file was "
     "created by a buggy encoder\n"},
    {"opus.discontinuity", "WARNING: discontinuity in stream (%d)\n"},
    // opus/comment.cc
    {"opus.comment.utf8",
     "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): invalid sequence \"%s\": %s\n"},
    {"opus.comment.no_separator",
     "WARNING: Comment %d in stream %d has invalid format, does not contain '=': \"%s\"\n"},
    {"opus.comment.field_name",
     "WARNING: Invalid comment fieldname in comment %d (stream %d): \"%s\"\n"},
    {"opus.comment.utf8_lead",
     "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): length marker wrong\n"},
    {"opus.comment.utf8_short",
     "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): too few bytes\n"},
    {"opus.comment", "\t%s\n"},
    // opus/opus_summary.cc
    {"opus.summary", "Opus stream %d:\n"},
    {"opus.summary.empty", "\tWARNING: stream %d is empty\n"},
    {"opus.summary.negative_duration",
     "\tERROR: stream %d has a negative duration: %lld-%lld-%d=%lld\n"},
    {"opus.summary.holes",
     "\tERROR: stream %d has interior holes or more than one page of end trimming\n"},
    {"opus.summary.end_trimming",
     "\tWARNING: stream %d has more than one packet of end trimming\n"},
    {"opus.summary.muxing_delay", "\tWARNING: stream %d has high muxing delay\n"},
    {"opus.summary.pre_skip", "\tPre-skip: %d\n"},
    {"opus.summary.gain", "\tPlayback gain: %g dB\n"},
    {"opus.summary.channels", "\tChannels: %d\n"},
    {"opus.summary.input_rate", "\tOriginal sample rate: %uHz\n"},
    {"opus.summary.streams", "\tStreams: %d, Coupled: %d\n"},
    {"opus.summary.mapping", "\tChannel Mapping family: %d Map: [%s]\n"},
    {"opus.summary.demixing", "\tChannel Mapping family: 3 Demixing matrix: %dx%d\n"},
    {"opus.summary.packet_duration",
     "\tPacket duration: %6.1fms (max), %6.1fms (avg), %6.1fms (min)\n"},
    {"opus.summary.page_duration",
     "\tPage duration: %8.1fms (max), %6.1fms (avg), %6.1fms (min)\n"},
    {"opus.summary.data_length", "\tTotal data length: %lld bytes (overhead: %0.3g%%)\n"},
    {"opus.summary.playback_length", "\tPlayback length: %lldm:%02lld.%03llds\n"},
    {"opus.summary.bitrate", "\tAverage bitrate: %0.4g kb/s, w/o overhead: %.04g kb/s%s\n"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t count_digits(std::string_view text, size_t at) {
  size_t n = 0;
  while (at + n < text.size() && is_digit(text[at + n])) ++n;
  return n;
}

// Matches text from at against format from format_at on. Numbers are taken
// greedily (no message puts a digit right after a number); a text field
// tries every length, longest first.
bool match_from(std::string_view text, size_t at, std::string_view format, size_t format_at) {
  while (format_at < format.size()) {
    if (format[format_at] != '%' ||
        (format_at + 1 < format.size() && format[format_at + 1] == '%')) {
      if (at >= text.size() || text[at] != format[format_at]) return false;
      ++at;
      format_at += format[format_at] == '%' ? 2 : 1;
      continue;
    }
    size_t j = format_at + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j]) != nullptr) ++j;
    j += count_digits(format, j);
    if (j < format.size() && format[j] == '.') {
      ++j;
      if (j < format.size() && format[j] == '*') ++j;
      j += count_digits(format, j);
    }
    while (j < format.size() && std::strchr("hlz", format[j]) != nullptr) ++j;
    if (j >= format.size()) return false;
    const char conversion = format[j];
    format_at = j + 1;
    if (conversion == 's') {
      for (size_t end = text.size() + 1; end-- > at;) {
        if (match_from(text, end, format, format_at)) return true;
      }
      return false;
    }
    while (at < text.size() && text[at] == ' ') ++at;  // width padding
    if (conversion == 'x' || conversion == 'X') {
      const char* digits = conversion == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      size_t n = 0;
      while (at + n < text.size() && std::strchr(digits, text[at + n]) != nullptr) ++n;
      if (n == 0) return false;
      at += n;
      continue;
    }
    const bool floating = conversion == 'f' || conversion == 'g';
    if (conversion != 'u' && at < text.size() && text[at] == '-') ++at;
    if (floating && (text.substr(at, 3) == "inf" || text.substr(at, 3) == "nan")) {
      at += 3;
      continue;
    }
    const size_t n = count_digits(text, at);
    if (n == 0) return false;
    at += n;
    if (floating && at < text.size() && text[at] == '.') at += 1 + count_digits(text, at + 1);
    if (conversion == 'g' && at + 2 < text.size() && text[at] == 'e' &&
        (text[at + 1] == '+' || text[at + 1] == '-') && is_digit(text[at + 2])) {
      at += 2 + count_digits(text, at + 2);
    }
  }
  return at == text.size();
}

// The mapping line's table is one %s at its call site, built from the
// channel mapping: this holds it to ", "-separated numbers.
bool is_channel_mapping_line(std::string_view line) {
  constexpr std::string_view lead = "\tChannel Mapping family: ";
  constexpr std::string_view map = " Map: [";
  if (line.substr(0, lead.size()) != lead || line.empty() || line.back() != ']') return false;
  const size_t map_at = line.find(map);
  if (map_at == std::string_view::npos) return false;
  if (!matches_format(line.substr(lead.size(), map_at - lead.size()), "%d")) return false;
  std::string_view channels = line.substr(map_at + map.size());
  channels.remove_suffix(1);
  for (;;) {
    const size_t comma = channels.find(", ");
    if (!matches_format(channels.substr(0, comma), "%d")) return false;
    if (comma == std::string_view::npos) return true;
    channels.remove_prefix(comma + 2);
  }
}

const std::vector<std::string_view>& line_formats() {
  static const std::vector<std::string_view> lines = [] {
    std::vector<std::string_view> all;
    for (const message_format& message : message_formats) {
      if (std::string_view(message.code) == "opus.summary.mapping") continue;
      std::string_view rest(message.format);
      while (!rest.empty()) {
        const size_t end = rest.find('\n');
        all.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      }
    }
    return all;
  }();
  return lines;
}

}  // namespace

std::vector<std::string_view> report_message_formats() {
  std::vector<std::string_view> formats;
  for (const message_format& message : message_formats) formats.push_back(message.format);
  return formats;
}

const message_format* message_formats_begin() { return std::begin(message_formats); }
const message_format* message_formats_end() { return std::end(message_formats); }

const char* format_of_code(std::string_view code) {
  for (const message_format& message : message_formats)
    if (code == message.code) return message.format;
  return nullptr;
}

bool finding_text_matches_code(std::string_view code, std::string_view text) {
  if (code == "opus.summary.mapping") {
    return !text.empty() && text.back() == '\n' &&
           is_channel_mapping_line(text.substr(0, text.size() - 1));
  }
  const char* format = format_of_code(code);
  return format != nullptr && matches_format(text, format);
}

bool matches_format(std::string_view text, std::string_view format) {
  return match_from(text, 0, format, 0);
}

bool in_report_vocabulary(const std::string& line) {
  // Reports repeat their lines a lot; each distinct line is matched once.
  static std::mutex mutex;
  static std::unordered_set<std::string> known;
  std::lock_guard<std::mutex> lock(mutex);
  if (known.count(line) != 0) return true;
  bool found = is_channel_mapping_line(line);
  for (size_t i = 0; !found && i < line_formats().size(); ++i) {
    found = matches_format(line, line_formats()[i]);
  }
  if (found) known.insert(line);
  return found;
}

std::vector<std::string> foreign_lines(const std::string& report, const std::string& name,
                                       const std::vector<std::string>& also_known) {
  std::vector<std::string> foreign;
  const std::string head = "Processing file \"" + name + "\"...\n\n";
  if (report.compare(0, head.size(), head) != 0) {
    foreign.push_back("(no \"Processing file\" line and empty line first)");
    return foreign;
  }
  if (report.back() != '\n') foreign.push_back("(no line end at the end)");
  for (size_t start = head.size(); start < report.size();) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(start, end - start);
    if (!in_report_vocabulary(line) &&
        std::find(also_known.begin(), also_known.end(), line) == also_known.end()) {
      foreign.push_back(line);
    }
    start = end + 1;
  }
  return foreign;
}

}  // namespace korrin::testing
