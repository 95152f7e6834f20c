// One self-contained HTML5 page for the run, for people to look at: no
// network, no external script, font or stylesheet. For each input, its
// verdict, a table of each stream's end record, and inline SVG drawings: the
// page strip (the file from byte 0 to its end, one mark a page coloured by
// stream, holes and pages with a warning or an error in colours of their
// own, a marker at the exact offset of every warning and error, linked to
// its row of the findings table), and for each timed stream (Opus) four
// plots over playback time: bitrate per page, page duration, the shortest
// and longest packet of each page, and the granule drift (the page's granule
// position minus the samples counted up to it), with the stream's findings
// at their time. Then the findings table, sortable by a click on a heading
// (a small inline script; the page reads the same without it). Inputs with
// no warning or error are folded (<details>); an index of every input with
// its verdict and counts comes at the end of the page, linked from its top.
// (The run's first input is never folded, so that a run of one shows it.)
//
// Memory per input is bounded whatever its length: the strip keeps at most
// strip_mark_limit marks of each kind and a plot plot_point_limit points,
// past which neighbours are merged into bins that keep their extremes (each
// bin is drawn from its minimum to its maximum); the findings table keeps
// the first finding_row_limit findings and counts the rest; stream tables
// are kept for the first stream_table_limit streams, plots for the first
// plot_stream_limit timed streams. Each input's section is written as the
// input ends; only the index lines wait for the end of the run, in a
// temporary file.
//
// Every text from a file or a path is escaped: the characters HTML marks up
// as entities, and a control character, a C1 control, a noncharacter or a
// byte that is not well-formed UTF-8 as \xHH.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/markup_text.h"
#include "korrin_check/message_parts.h"

namespace korrin {
namespace {

inline constexpr size_t strip_mark_limit = 5000;
inline constexpr size_t plot_point_limit = 50000;
inline constexpr size_t finding_row_limit = 5000;
inline constexpr int32_t stream_table_limit = 64;
inline constexpr int32_t plot_stream_limit = 8;
inline constexpr size_t shown_value_limit = 4096;  // bytes of one text value shown

// Okabe and Ito's palette, which stays distinguishable for the common
// colour-vision deficiencies: five colours for streams, in turn; holes,
// pages with findings, warnings and errors have their own.
constexpr const char* stream_colours[] = {"#0072B2", "#009E73", "#56B4E9", "#CC79A7", "#F0E442"};
constexpr const char* hole_colour = "#D55E00";
constexpr const char* bad_colour = "#000000";
constexpr const char* mixed_colour = "#999999";
constexpr const char* warning_colour = "#E69F00";
constexpr const char* error_colour = "#D55E00";

// The part of an input begins with a line for the index, between these
// marks; in the part, the id prefix mark stands for the input's id, which
// only the run knows (the inputs' parts are made side by side). Neither mark
// is ever a byte of the page, which escapes every control character.
inline constexpr char mark_lead = '\x01';
inline constexpr char mark_end = '\x02';
inline constexpr char mark_id = '\x03';
// Where a clean input's section opens: " open" for the run's first input (a
// run of one file shows it), nothing for the others.
inline constexpr char mark_fold = '\x04';

// C1 controls and noncharacters are hex escapes: an HTML parser reports
// either as an error of the page.
bool html_shows(uint32_t c) {
  const bool c1 = c >= 0x80 && c <= 0x9F;
  const bool nonchar = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFEu) == 0xFFFEu;
  return !c1 && !nonchar;
}

constexpr markup_rules html_rules() {
  markup_rules rules = markup_base_rules();
  rules.ascii['"'] = "&quot;";
  rules.ascii['\''] = "&#39;";
  rules.ascii['\t'] = nullptr;
  rules.ascii['\n'] = " ";
  rules.shows = html_shows;
  return rules;
}
constexpr markup_rules html_text_rules = html_rules();

// Text or an attribute's value, escaped as the header says; a line end
// becomes a blank.
void append_html(std::string* out, std::string_view text) {
  append_markup(out, text, html_text_rules);
}

void append_html(std::string* out, text_span text) {
  append_html(out, std::string_view(reinterpret_cast<const char*>(text.at),
                                    static_cast<size_t>(text.size)));
}

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof buffer) {
    out->append(buffer, static_cast<size_t>(n));
    return;
  }
  // Longer than the buffer: formatted again in place at the output's end.
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(n) + 1);
  va_start(args, format);
  std::vsnprintf(out->data() + at, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  out->resize(at + static_cast<size_t>(n));
}

// A coordinate with one decimal, written without printf, which the plots'
// hundreds of thousands of points would wait on.
void append_coordinate(std::string* out, double v) {
  if (!std::isfinite(v) || std::fabs(v) > 1e12) v = 0;
  long long tenths = std::llround(v * 10);
  if (tenths < 0) {
    out->push_back('-');
    tenths = -tenths;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, tenths / 10).ptr;
  out->append(digits, static_cast<size_t>(end - digits));
  out->push_back('.');
  out->push_back(static_cast<char>('0' + tenths % 10));
}

// A series of at most 2 x limit items, kept in order: when it is full,
// neighbours are merged in pairs. Item has merge(const Item&).
template <typename Item, size_t limit>
struct binned {
  std::vector<Item> items;
  int32_t merged = 0;  // items hold bins of several

  void add(const Item& item) {
    if (items.size() >= 2 * limit) halve();
    items.push_back(item);
  }
  void halve() {
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); i += 2) {
      Item bin = items[i];
      if (i + 1 < items.size()) bin.merge(items[i + 1]);
      items[kept++] = bin;
    }
    items.resize(kept);
    merged = 1;
  }
  // At most limit items, merged as needed, for drawing.
  void settle() {
    if (items.size() > limit) halve();
  }
};

struct strip_mark {
  int64_t start = 0;
  int64_t end = 0;
  int32_t stream = 0;  // 1-based; -1 for a bin of several streams
  void merge(const strip_mark& next) {
    end = next.end;
    if (stream != next.stream) stream = -1;
  }
};

// One page of a timed stream (or a bin of pages): the playback time at its
// end in seconds, bitrate in kbit/s, page duration and packet durations in
// milliseconds, granule drift in samples. A value that is NaN is not known.
struct plot_point {
  double t_min = 0, t_max = 0;
  double v_min[4] = {NAN, NAN, NAN, NAN};
  double v_max[4] = {NAN, NAN, NAN, NAN};
  void merge(const plot_point& next) {
    t_max = next.t_max;
    for (int32_t k = 0; k < 4; ++k) {
      if (std::isnan(v_min[k]) || next.v_min[k] < v_min[k]) v_min[k] = next.v_min[k];
      if (std::isnan(v_max[k]) || next.v_max[k] > v_max[k]) v_max[k] = next.v_max[k];
    }
  }
};

using strip_marks = binned<strip_mark, strip_mark_limit>;

struct timed_stream {
  int32_t number = 0;
  int64_t samples = 0;  // counted up to the latest page
  int32_t rate = 0;     // samples a second, from the stream's pages; 0 until known
  binned<plot_point, plot_point_limit> points;
};

struct kept_finding {
  const code_info* code = nullptr;
  int64_t offset = -1;
  int32_t stream = 0;
  double time = -1;     // seconds of playback where known
  std::string message;  // escaped
};

struct html_input {
  strip_marks pages;
  strip_marks holes;
  strip_marks bad;
  int64_t page_count = 0;
  int64_t hole_count = 0;
  int64_t end_offset = 0;           // the end of the furthest page or hole
  int64_t flawed_offset = -1;       // of the page whose latest finding is a warning or an error
  std::vector<timed_stream> timed;  // at most plot_stream_limit
  int32_t timed_left_out = 0;
  std::vector<kept_finding> findings;
  int64_t findings_left_out = 0;
  std::string stream_tables;
  int32_t streams_shown = 0;
  int32_t streams_left_out = 0;
  int32_t max_stream = 0;
};

html_input* state_of(form_input* input) { return form_state_of<html_input>(&input->state); }

timed_stream* timed_of(html_input* state, int32_t number, int32_t add) {
  for (timed_stream& t : state->timed)
    if (t.number == number) return &t;
  if (!add) return nullptr;
  if (state->timed.size() >= static_cast<size_t>(plot_stream_limit)) {
    ++state->timed_left_out;
    return nullptr;
  }
  timed_stream added;
  added.number = number;
  state->timed.push_back(std::move(added));
  return &state->timed.back();
}

void html_on_finding(form_input* input, const finding& found) {
  html_input* state = state_of(input);
  const int32_t severity = found.code->severity;
  if (severity >= severity_warning && found.has_page) state->flawed_offset = found.offset;
  if (state->findings.size() >= finding_row_limit) {
    ++state->findings_left_out;
    return;
  }
  kept_finding kept;
  kept.code = found.code;
  kept.offset = found.offset;
  kept.stream = found.stream_number;
  if (found.stream_number != 0) {
    const timed_stream* t = timed_of(state, found.stream_number, 0);
    if (t != nullptr && t->rate > 0) kept.time = static_cast<double>(t->samples) / t->rate;
  }
  append_html(&kept.message, bare_message(found.text));
  state->findings.push_back(std::move(kept));
}

void html_on_page(form_input* input, const page_report& page) {
  html_input* state = state_of(input);
  const strip_mark mark{
      .start = page.offset, .end = page.offset + page.length, .stream = page.stream_number};
  if (mark.end > state->end_offset) state->end_offset = mark.end;
  if (page.kind == page_report_hole) {
    ++state->hole_count;
    state->holes.add(mark);
    return;
  }
  ++state->page_count;
  if (page.stream_number > state->max_stream) state->max_stream = page.stream_number;
  state->pages.add(mark);
  if (state->flawed_offset == page.offset) state->bad.add(mark);
  // A stream is drawn over time once its pages say at what rate it is
  // counted: 48 kHz for Opus, the header's rate for Vorbis.
  if (page.samples_completed < 0 || page.sample_rate <= 0) return;
  timed_stream* t = timed_of(state, page.stream_number, 1);
  if (t == nullptr) return;
  t->rate = page.sample_rate;
  const double rate = page.sample_rate;
  t->samples += page.samples_completed;
  if (page.samples_completed == 0) return;
  plot_point point;
  point.t_min = point.t_max = static_cast<double>(t->samples) / rate;
  const double seconds = static_cast<double>(page.samples_completed) / rate;
  point.v_min[0] = point.v_max[0] = static_cast<double>(page.length) * 8 / seconds / 1000;
  point.v_min[1] = point.v_max[1] = seconds * 1000;
  if (page.packet_samples_min >= 0) {
    point.v_min[2] = page.packet_samples_min * 1000.0 / rate;
    point.v_max[2] = page.packet_samples_max * 1000.0 / rate;
  }
  if (page.granule != -1) {
    // In reals: a hostile granule position may lie anywhere in 64 bits.
    point.v_min[3] = point.v_max[3] =
        static_cast<double>(page.granule) - static_cast<double>(t->samples);
  }
  t->points.add(point);
  // The findings of this page came before it: they stand at its end.
  for (size_t i = state->findings.size(); i-- > 0;) {
    kept_finding& f = state->findings[i];
    if (f.offset != page.offset) break;
    if (f.stream == page.stream_number) f.time = point.t_max;
  }
}

void append_value(std::string* out, const report_value& value) {
  auto text = [&](text_span t) {
    if (static_cast<size_t>(t.size) > shown_value_limit) {
      append_html(out, text_span{t.at, static_cast<int64_t>(shown_value_limit)});
      appendf(out, " \xE2\x80\xA6 (%" PRId64 " bytes)", t.size);
    } else {
      append_html(out, t);
    }
  };
  // The shortest text that reads back as the same number, as the JSON
  // records write it.
  auto real = [&](double x) {
    char digits[40];
    const auto end = std::to_chars(digits, digits + sizeof digits, x).ptr;
    out->append(digits, static_cast<size_t>(end - digits));
  };
  switch (value.kind) {
    case value_integer:
      appendf(out, "%" PRId64, value.integer);
      break;
    case value_real:
      real(value.real);
      break;
    case value_real_list:
      for (int32_t i = 0; i < value.count; ++i) {
        if (i > 0) out->append(", ");
        real(value.reals[i]);
      }
      break;
    case value_text:
      text(value.text);
      break;
    case value_integer_list:
      for (int32_t i = 0; i < value.count; ++i)
        appendf(out, i == 0 ? "%" PRId64 : ", %" PRId64, value.integers[i]);
      break;
    case value_text_list:
      for (int32_t i = 0; i < value.count && out->size() < 16 * shown_value_limit; ++i) {
        if (i > 0) out->append("<br>");
        text(value.texts[i]);
      }
      break;
  }
}

void html_end_stream(form_input* input, const stream_report& stream) {
  html_input* state = state_of(input);
  if (state->streams_shown >= stream_table_limit) {
    ++state->streams_left_out;
    return;
  }
  ++state->streams_shown;
  std::string& out = state->stream_tables;
  const char* colour = stream_colours[(stream.stream_number - 1 + 5) % 5];
  appendf(&out,
          "<table class=\"stream\"><caption><span class=\"key\" style=\"background:%s\"></span> "
          "Stream %d (serial %08x): ",
          colour, stream.stream_number, stream.serial);
  append_html(&out, stream.type != nullptr ? stream.type : "unknown");
  appendf(&out, "</caption>\n<tr><th scope=\"row\">offset</th><td>%" PRId64 "</td></tr>\n",
          stream.offset);
  for (int32_t i = 0; i < stream.field_count; ++i) {
    if (stream.fields[i].name == nullptr) continue;
    out.append("<tr><th scope=\"row\">");
    append_html(&out, stream.fields[i].name);
    out.append("</th><td>");
    append_value(&out, stream.fields[i]);
    out.append("</td></tr>\n");
  }
  out.append("</table>\n");
}

// Bytes for an axis: B, KiB, MiB, GiB.
std::string bytes_label(double bytes) {
  std::string label;
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int32_t unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  appendf(&label, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return label;
}

const char* verdict_of(const check_result& result) {
  if (result.unreadable) return "unreadable";
  if (result.counts[severity_error] > 0) return "errors";
  if (result.counts[severity_warning] > 0) return "warnings";
  return "clean";
}

// The id of a finding's row.
void append_row_id(std::string* out, size_t row) {
  out->push_back(mark_id);
  appendf(out, "-f%zu", row);
}

// A marker's shape at x over a baseline at y: a triangle for a warning, a
// diamond for an error.
void append_marker(std::string* out, const kept_finding& f, size_t row, double x, double y) {
  out->append("<a href=\"#");
  append_row_id(out, row);
  out->append("\" class=\"marker\" aria-label=\"");
  append_html(out, f.code->name);
  out->append(": ");
  out->append(f.message);
  appendf(out, "\" data-offset=\"%" PRId64 "\" data-code=\"%s\">", f.offset, f.code->name);
  if (f.code->severity >= severity_error) {
    appendf(out, "<path d=\"M%.2f %.1fl5 -7l-5 -7l-5 7z\" fill=\"%s\" stroke=\"#000\"/>", x, y,
            error_colour);
  } else {
    appendf(out, "<path d=\"M%.2f %.1fl5 -12h-10z\" fill=\"%s\" stroke=\"#000\"/>", x, y,
            warning_colour);
  }
  out->append("<title>");
  append_html(out, f.code->name);
  out->append(": ");
  out->append(f.message);
  // The title shows on hover; the same text shows beside the marker while
  // it has the keyboard's focus, which a title does not.
  appendf(out, "</title><text class=\"tip\" x=\"%.2f\" y=\"%.1f\" text-anchor=\"%s\">", x, y - 14,
          x < 500 ? "start" : "end");
  append_html(out, f.code->name);
  out->append(": ");
  out->append(f.message);
  out->append("</text></a>");
}

// The strip: x from strip_left over strip_span for bytes 0 to extent.
constexpr double strip_left = 40;
constexpr double strip_span = 920;

void append_strip(std::string* out, html_input* state, int64_t extent) {
  const double scale = extent > 0 ? strip_span / static_cast<double>(extent) : 0;
  appendf(out,
          "<figure><figcaption>Pages by offset (bytes): %" PRId64 " pages, %" PRId64
          " holes</figcaption>\n<svg class=\"strip\" viewBox=\"0 0 1000 100\" role=\"img\" "
          "aria-label=\"page strip\" data-left=\"%.0f\" data-span=\"%.0f\" data-extent=\"%" PRId64
          "\" data-binned=\"%d\">\n",
          state->page_count, state->hole_count, strip_left, strip_span, extent,
          state->pages.merged || state->holes.merged || state->bad.merged);
  appendf(out, "<rect x=\"%.0f\" y=\"24\" width=\"%.0f\" height=\"40\" fill=\"#f4f4f4\"/>\n",
          strip_left, strip_span);
  // A page with a warning or an error is marked over the lower half of its
  // stream's colour, so that both show.
  auto draw = [&](strip_marks* marks, const char* kind, const char* fixed) {
    marks->settle();
    const int32_t low = marks == &state->bad;
    for (const strip_mark& m : marks->items) {
      const double x = strip_left + static_cast<double>(m.start) * scale;
      const double w = std::max(static_cast<double>(m.end - m.start) * scale, 0.4);
      const char* colour = fixed != nullptr ? fixed
                           : m.stream < 1   ? mixed_colour
                                            : stream_colours[(m.stream - 1) % 5];
      appendf(out,
              "<rect class=\"%s\" x=\"%.3f\" y=\"%d\" width=\"%.3f\" height=\"%d\" "
              "fill=\"%s\" data-offset=\"%" PRId64 "\" data-end=\"%" PRId64 "\"/>\n",
              kind, x, low ? 48 : 24, w, low ? 16 : 40, colour, m.start, m.end);
    }
  };
  draw(&state->pages, "page", nullptr);
  draw(&state->holes, "hole", hole_colour);
  draw(&state->bad, "bad", bad_colour);
  for (size_t i = 0; i < state->findings.size(); ++i) {
    const kept_finding& f = state->findings[i];
    if (f.code->severity < severity_warning || f.offset < 0) continue;
    append_marker(out, f, i, strip_left + static_cast<double>(f.offset) * scale, 22);
    out->push_back('\n');
  }
  for (int32_t k = 0; k <= 4; ++k) {
    const double x = strip_left + strip_span * k / 4;
    appendf(out,
            "<line x1=\"%.1f\" y1=\"64\" x2=\"%.1f\" y2=\"70\" stroke=\"#000\"/><text x=\"%.1f\" "
            "y=\"84\" text-anchor=\"%s\">%s</text>\n",
            x, x, x,
            k == 0   ? "start"
            : k == 4 ? "end"
                     : "middle",
            bytes_label(static_cast<double>(extent) * k / 4).c_str());
  }
  out->append("<text x=\"500\" y=\"98\" text-anchor=\"middle\">offset (bytes)</text>\n");
  out->append("</svg></figure>\n");
}

constexpr const char* plot_titles[] = {"Bitrate per page", "Page duration", "Packet duration",
                                       "Granule drift"};
constexpr const char* plot_units[] = {"kbit/s", "ms", "ms", "samples"};

void append_plot(std::string* out, const timed_stream& t, int32_t k,
                 const std::vector<kept_finding>& findings) {
  double lo = INFINITY, hi = -INFINITY;
  const double t_end = t.points.items.empty() ? 0 : t.points.items.back().t_max;
  for (const plot_point& p : t.points.items) {
    if (!std::isnan(p.v_min[k])) lo = std::min(lo, p.v_min[k]);
    if (!std::isnan(p.v_max[k])) hi = std::max(hi, p.v_max[k]);
  }
  if (lo > hi) return;
  if (hi - lo < 1e-9) {
    lo -= 1;
    hi += 1;
  }
  constexpr double left = 80, width = 880, top = 20, height = 110;
  auto px = [&](double time) { return left + (t_end > 0 ? time / t_end * width : 0); };
  auto py = [&](double v) { return top + height - (v - lo) / (hi - lo) * height; };
  appendf(out,
          "<figure><figcaption>Stream %d: %s (%s) over playback time (s)</figcaption>\n"
          "<svg class=\"plot\" viewBox=\"0 0 1000 170\" role=\"img\" aria-label=\"%s\">\n"
          "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"#f8f8f8\" "
          "stroke=\"#888\"/>\n",
          t.number, plot_titles[k], plot_units[k], plot_titles[k], left, top, width, height);
  // The maxima, then the minima where they differ (bins, or the shortest
  // packet of each page), in two colours.
  const bool two = t.points.merged || k == 2;
  for (int32_t side = 0; side < (two ? 2 : 1); ++side) {
    appendf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" points=\"",
            side == 0 ? "#0072B2" : "#E69F00");
    for (const plot_point& p : t.points.items) {
      const double v = side == 0 ? p.v_max[k] : p.v_min[k];
      if (std::isnan(v)) continue;
      append_coordinate(out, px(side == 0 ? p.t_max : p.t_min));
      out->push_back(',');
      append_coordinate(out, py(v));
      out->push_back(' ');
    }
    out->append("\"/>\n");
  }
  for (size_t i = 0; i < findings.size(); ++i) {
    const kept_finding& f = findings[i];
    if (f.stream != t.number || f.time < 0 || f.code->severity < severity_warning) continue;
    const double x = px(f.time);
    appendf(out, "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"%s\"/>", x, top, x,
            top + height, f.code->severity >= severity_error ? error_colour : warning_colour);
    append_marker(out, f, i, x, top - 1);
    out->push_back('\n');
  }
  appendf(out,
          "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.6g</text>"
          "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"end\">%.6g</text>"
          "<text x=\"20\" y=\"80\" transform=\"rotate(-90 20 80)\" "
          "text-anchor=\"middle\">%s</text>\n",
          left - 4, top + 10, hi, left - 4, top + height, lo, plot_units[k]);
  for (int32_t j = 0; j <= 4; ++j) {
    const double x = left + width * j / 4;
    appendf(out, "<text x=\"%.1f\" y=\"148\" text-anchor=\"%s\">%.3g</text>", x,
            j == 0   ? "start"
            : j == 4 ? "end"
                     : "middle",
            t_end * j / 4);
  }
  out->append("<text x=\"520\" y=\"166\" text-anchor=\"middle\">playback time (s)</text>\n");
  if (two) {
    out->append(
        "<rect x=\"120\" y=\"156\" width=\"10\" height=\"10\" fill=\"#0072B2\"/><text "
        "x=\"134\" y=\"165\">max</text><rect x=\"180\" y=\"156\" width=\"10\" height=\"10\" "
        "fill=\"#E69F00\"/><text x=\"194\" y=\"165\">min</text>\n");
  }
  out->append("</svg></figure>\n");
}

void append_legend(std::string* out, int32_t streams) {
  out->append("<ul class=\"legend\">");
  for (int32_t s = 1; s <= std::min(streams, 5); ++s) {
    appendf(out, "<li><span class=\"key\" style=\"background:%s\"></span>stream %d%s</li>",
            stream_colours[s - 1], s, streams > 5 ? " (and every fifth after it)" : "");
  }
  appendf(out,
          "<li><span class=\"key\" style=\"background:%s\"></span>several streams (a bin)</li>"
          "<li><span class=\"key\" style=\"background:%s\"></span>hole</li>"
          "<li><span class=\"key\" style=\"background:%s\"></span>page with a warning or an "
          "error</li><li><span class=\"key tri\" style=\"color:%s\">&#9660;</span>warning</li>"
          "<li><span class=\"key tri\" style=\"color:%s\">&#9670;</span>error</li></ul>\n",
          mixed_colour, hole_colour, bad_colour, warning_colour, error_colour);
}

void html_end_file(form_input* input, const file_report& file) {
  html_input* state = state_of(input);
  const check_result& result = *input->result;
  std::string& out = input->result->output;
  const char* verdict = verdict_of(result);
  const int64_t errors = result.counts[severity_error];
  const int64_t warnings = result.counts[severity_warning];
  // The index line.
  out.push_back(mark_lead);
  out.append("<tr><td><a href=\"#");
  out.push_back(mark_id);
  out.append("\">");
  append_html(&out, input->path != nullptr ? input->path : "");
  appendf(&out, "</a></td><td class=\"%s\">%s</td><td>%" PRId64 "</td><td>%" PRId64 "</td></tr>\n",
          verdict, verdict, errors, warnings);
  out.push_back(mark_end);
  // The section.
  out.append("<section><details id=\"");
  out.push_back(mark_id);
  out.push_back('"');
  if (errors > 0 || warnings > 0 || result.unreadable) {
    out.append(" open");
  } else {
    out.push_back(mark_fold);
  }
  out.push_back('>');
  out.append("<summary><h2>");
  append_html(&out, input->path != nullptr ? input->path : "");
  appendf(&out,
          "</h2> <span class=\"%s\">%s</span>: %" PRId64 " errors, %" PRId64 " warnings, %" PRId64
          " bytes read</summary>\n",
          verdict, verdict, errors, warnings, file.bytes_read);
  out.append(state->stream_tables);
  if (state->streams_left_out > 0)
    appendf(&out, "<p>%d more streams are not shown.</p>\n", state->streams_left_out);
  const int64_t extent =
      std::max({state->end_offset, file.bytes_read, input->size > 0 ? input->size : 0});
  if (state->page_count > 0 || state->hole_count > 0) {
    append_legend(&out, state->max_stream);
    append_strip(&out, state, extent);
  }
  for (timed_stream& t : state->timed) {
    t.points.settle();
    for (int32_t k = 0; k < 4; ++k) append_plot(&out, t, k, state->findings);
  }
  if (state->timed_left_out > 0)
    out.append("<p>Plots are drawn for the first 8 timed streams only.</p>\n");
  out.append(
      "<table class=\"findings\"><caption>Findings</caption><thead><tr><th>code</th>"
      "<th>severity</th><th>offset</th><th>time (s)</th><th>message</th></tr></thead><tbody>\n");
  for (size_t i = 0; i < state->findings.size(); ++i) {
    const kept_finding& f = state->findings[i];
    out.append("<tr id=\"");
    append_row_id(&out, i);
    appendf(&out, "\"><td>%s</td><td data-v=\"%d\">%s</td>", f.code->name, f.code->severity,
            severity_word(f.code->severity));
    if (f.offset >= 0) {
      appendf(&out, "<td data-v=\"%" PRId64 "\">%" PRId64 "</td>", f.offset, f.offset);
    } else {
      out.append("<td data-v=\"-1\"></td>");
    }
    if (f.time >= 0) {
      appendf(&out, "<td data-v=\"%.6f\">%.3f</td>", f.time, f.time);
    } else {
      out.append("<td data-v=\"-1\"></td>");
    }
    out.append("<td>");
    out.append(f.message);
    out.append("</td></tr>\n");
  }
  out.append("</tbody></table>\n");
  if (state->findings_left_out > 0)
    appendf(&out, "<p>%" PRId64 " more findings are not shown.</p>\n", state->findings_left_out);
  out.append("</details></section>\n");
  *state = html_input{};
}

struct html_run {
  int64_t inputs = 0;
  std::FILE* index = nullptr;  // the index lines, spooled
  std::string index_memory;    // where no temporary file could be made
  ~html_run() {
    if (index != nullptr) std::fclose(index);
  }
};

constexpr char page_head[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>korrin-check report</title>\n<style>\n"
    "body{font:15px/1.4 sans-serif;margin:1em 2em;color:#000;background:#fff}\n"
    "svg{width:100%;height:auto;font-size:12px;display:block}\n"
    "figure{margin:0.5em 0}\nsummary h2{display:inline;font-size:1.2em}\n"
    "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #bbb;padding:2px "
    "6px;text-align:left;vertical-align:top}\n"
    "table.stream{display:block;font-size:13px}table.stream caption{display:block;"
    "text-align:left}table.stream tbody{display:grid;grid-template-columns:"
    "repeat(auto-fill,minmax(330px,1fr))}table.stream tr{display:flex}table.stream th{flex:0 "
    "0 55%}table.stream td{flex:1;overflow-wrap:anywhere}\n"
    ".errors,.unreadable{color:#fff;background:#D55E00;padding:0 4px}\n"
    ".warnings{background:#E69F00;padding:0 4px}.clean{background:#009E73;color:#fff;"
    "padding:0 4px}\n"
    ".legend{list-style:none;padding:0}.legend li{display:inline-block;margin-right:1.2em}\n"
    ".key{display:inline-block;width:1em;height:1em;margin-right:0.3em;vertical-align:middle;"
    "border:1px solid #000}\n.key.tri{border:none;width:auto;height:auto}\n"
    "a.marker:focus path,a.marker:hover path{stroke-width:3}.tip{display:none}"
    "a.marker:focus .tip{display:inline;paint-order:stroke;stroke:#fff;stroke-width:4px}\n"
    "tr:target{outline:3px solid #0072B2}\nth button{font:inherit;border:none;"
    "background:none;padding:0;cursor:pointer;text-decoration:underline}\n"
    "</style></head><body>\n<h1>korrin-check report</h1>\n"
    "<p><a href=\"#index\">Every input, with its verdict</a> (at the end of the page)</p>\n";

// Sorts a findings table by the column whose heading is clicked, by the
// cells' data-v where they have one, else by their text; again reverses.
constexpr char page_script[] =
    "<script>\n"
    "document.querySelectorAll('table.findings').forEach(function(t){\n"
    " t.querySelectorAll('thead th').forEach(function(th,col){\n"
    "  var b=document.createElement('button');b.textContent=th.textContent;"
    "th.textContent='';th.appendChild(b);\n"
    "  b.addEventListener('click',function(){\n"
    "   var body=t.tBodies[0],rows=Array.prototype.slice.call(body.rows);\n"
    "   var up=th.getAttribute('aria-sort')!=='ascending';\n"
    "   t.querySelectorAll('thead th').forEach(function(o){o.removeAttribute('aria-sort');});\n"
    "   th.setAttribute('aria-sort',up?'ascending':'descending');\n"
    "   function key(r){var c=r.cells[col],v=c.getAttribute('data-v');"
    "return v!==null?parseFloat(v):c.textContent;}\n"
    "   rows.sort(function(a,c){var x=key(a),y=key(c),d=x<y?-1:x>y?1:0;return up?d:-d;});\n"
    "   rows.forEach(function(r){body.appendChild(r);});\n"
    "  });\n });\n});\n"
    "</script>\n";

void note_error(form_run* run, std::FILE* file) {
  if (run->write_error == 0 && (file == nullptr || std::ferror(file)))
    run->write_error = errno != 0 ? errno : EIO;
}

void html_begin_run(form_run* run) {
  html_run* state = form_state_of<html_run>(&run->state);
  state->index = std::tmpfile();
  std::fputs(page_head, run->out);
}

void html_write_part(form_run* run, std::string_view part) {
  html_run* state = form_state_of<html_run>(&run->state);
  if (!part.empty() && part[0] == mark_lead) {
    ++state->inputs;
    const size_t end = part.find(mark_end);
    std::string_view line = part.substr(1, end == std::string_view::npos ? 0 : end - 1);
    part.remove_prefix(end == std::string_view::npos ? part.size() : end + 1);
    std::string shown;
    const std::string id = "i" + std::to_string(state->inputs);
    for (char c : line) {
      if (c == mark_id) {
        shown.append(id);
      } else {
        shown.push_back(c);
      }
    }
    if (state->index != nullptr) {
      errno = 0;
      std::fwrite(shown.data(), 1, shown.size(), state->index);
      note_error(run, state->index);
    } else {
      state->index_memory += shown;
    }
  }
  const std::string id = "i" + std::to_string(state->inputs);
  const std::string_view fold = state->inputs == 1 ? " open" : "";
  size_t from = 0;
  for (size_t at = 0; at < part.size(); ++at) {
    if (part[at] != mark_id && part[at] != mark_fold) continue;
    std::fwrite(part.data() + from, 1, at - from, run->out);
    if (part[at] == mark_id) {
      std::fwrite(id.data(), 1, id.size(), run->out);
    } else {
      std::fwrite(fold.data(), 1, fold.size(), run->out);
    }
    from = at + 1;
  }
  std::fwrite(part.data() + from, 1, part.size() - from, run->out);
}

void html_end_run(form_run* run, int32_t status) {
  (void)status;
  html_run* state = form_state_of<html_run>(&run->state);
  std::fprintf(run->out,
               "<section id=\"index\"><h2>Inputs</h2>\n<table class=\"index\"><thead><tr>"
               "<th>input</th><th>verdict</th><th>errors</th><th>warnings</th></tr></thead>"
               "<tbody>\n");
  if (state->index != nullptr) {
    errno = 0;
    if (std::fflush(state->index) != 0) note_error(run, state->index);
    std::rewind(state->index);
    char block[64 * 1024];
    for (size_t got; (got = std::fread(block, 1, sizeof block, state->index)) > 0;)
      std::fwrite(block, 1, got, run->out);
  } else {
    std::fwrite(state->index_memory.data(), 1, state->index_memory.size(), run->out);
  }
  std::fprintf(run->out,
               "</tbody></table>\n<p>%" PRId64 " inputs.</p></section>\n%s</body></html>\n",
               state->inputs, page_script);
}

}  // namespace

extern const output_form html_form = {
    .name = "html",
    .stream_records = 1,
    .people_messages = 1,
    .page_records = page_records_always,
    .begin_run = html_begin_run,
    .end_run = html_end_run,
    .write_part = html_write_part,
    .on_finding = html_on_finding,
    .end_stream = html_end_stream,
    .on_page = html_on_page,
    .end_file = html_end_file,
};

}  // namespace korrin
