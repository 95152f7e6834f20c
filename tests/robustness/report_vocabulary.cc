#include "robustness/report_vocabulary.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_set>

namespace korrin::testing {
namespace {

// Every message format of src/, as written at its call site. A format may
// hold several lines; each line becomes one pattern.
constexpr const char* message_formats[] = {
    // scan/scan_file.cc (the "Processing file" line is checked apart: it
    // comes first and once)
    "WARNING: sequence number gap in stream %d. Got page %ld when expecting page %ld. "
    "Indicates missing data.%s\n",
    "WARNING: Hole in data (%d bytes) found at approximate offset %lld bytes. Corrupted Ogg.\n",
    "ERROR: Out of memory while reading \"%s\".\n",
    "Error reading input file \"%s\": %s\n",
    "Could not find a processor for stream, bailing\n",
    "WARNING: illegally placed page(s) for logical stream %d\n"
    "This indicates a corrupt Ogg file: Page found for stream after EOS flag.\n",
    "WARNING: illegally placed page(s) for logical stream %d\n"
    "This indicates a corrupt Ogg file: Ogg muxing constraints violated, new stream before EOS "
    "of all previous streams.\n",
    "New logical stream (#%d, serial: %08x): type %s\n",
    "WARNING: stream start flag not set on stream %d\n",
    "WARNING: stream start flag found in mid-stream on stream %d\n",
    "Logical stream %d ended\n",
    "ERROR: No Ogg data found in file \"%s\".\nInput probably not Ogg.\n",
    "Error opening input file \"%s\": %s\n",
    // scan/stream_registry.cc
    "Note: Stream %d has serial number %d, which is legal but may cause problems with some "
    "tools.\n",
    "WARNING: EOS not set on stream %d (normal for live streams)\n",
    // scan/stream_type.cc
    "WARNING: Invalid header page, no packet found\n",
    "WARNING: Invalid header page in stream %d, contains multiple packets\n",
    "Use dellwyn for more information on this file.\n",
    // opus/opus_analyser.cc
    "WARNING: Could not decode Opus header packet %d - invalid Opus stream (%d)\n",
    "WARNING: Implausibly low preskip in Opus stream (%d)\n",
    "WARNING: Could not decode OpusTags header packet %d - invalid Opus stream (%d)\n",
    "Invalid/corrupted comments in stream %d\n",
    "Encoded with %.*s\n",
    "User comments section follows...\n",
    "WARNING: Invalid packet or misplaced header in stream %d\n",
    "WARNING: Invalid zero byte packet in stream %d\n",
    "WARNING: Invalid packet TOC in stream %d\n",
    "WARNING: granulepos in stream %d decreases from %lld to %lld\n",
    "WARNING: Samples with negative granpos in stream %d\n",
    "WARNING: Sample count behind granule (%lld>%lld) in stream %d\n",
    "WARNING: Sample count ahead of granule (%lld>%lld) in stream %d\n",
    "WARNING: Page with positive granpos (%lld) on a page with no completed packets in "
    "stream %d\n",
    "Negative or zero granulepos (%lld) on Opus stream outside of headers. This file was "
    "created by a buggy encoder\n",
    "WARNING: discontinuity in stream (%d)\n",
    // opus/comment.cc (and opus_analyser.cc for the first)
    "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): invalid sequence \"%s\": %s\n",
    "WARNING: Comment %d in stream %d has invalid format, does not contain '=': \"%s\"\n",
    "WARNING: Invalid comment fieldname in comment %d (stream %d): \"%s\"\n",
    "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): length marker wrong\n",
    "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): too few bytes\n",
    "\t%s\n",
    // opus/opus_summary.cc
    "Opus stream %d:\n",
    "\tWARNING: stream %d is empty\n",
    "\tERROR: stream %d has a negative duration: %lld-%lld-%d=%lld\n",
    "\tERROR: stream %d has interior holes or more than one page of end trimming\n",
    "\tWARNING: stream %d has more than one packet of end trimming\n",
    "\tWARNING: stream %d has high muxing delay\n",
    "\tPre-skip: %d\n",
    "\tPlayback gain: %g dB\n",
    "\tChannels: %d\n",
    "\tOriginal sample rate: %uHz\n",
    "\tStreams: %d, Coupled: %d\n",
    "\tChannel Mapping family: 3 Demixing matrix: %dx%d\n",
    "\tPacket duration: %6.1fms (max), %6.1fms (avg), %6.1fms (min)\n",
    "\tPage duration: %8.1fms (max), %6.1fms (avg), %6.1fms (min)\n",
    "\tTotal data length: %lld bytes (overhead: %0.3g%%)\n",
    "\tPlayback length: %lldm:%02lld.%03llds\n",
    "\tAverage bitrate: %0.4g kb/s, w/o overhead: %.04g kb/s%s\n",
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
    if (format[format_at] != '%' || (format_at + 1 < format.size() && format[format_at + 1] == '%')) {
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
    if (conversion == 'x') {
      size_t n = 0;
      while (at + n < text.size() && std::strchr("0123456789abcdef", text[at + n]) != nullptr) ++n;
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

// The one line printed by several calls: "\tChannel Mapping family: %d Map:"
// and then " [%d", ", %d" ... "]\n", one call per channel.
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
    for (const char* format : message_formats) {
      std::string_view rest(format);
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
  return std::vector<std::string_view>(std::begin(message_formats), std::end(message_formats));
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
