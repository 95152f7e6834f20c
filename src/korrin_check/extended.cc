#include "korrin_check/extended.h"

#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "flac/flac_analyser.h"
#include "korrin_check/opus_audio.h"
#include "report/opus_facts.h"
#include "report/values.h"
#include "rules/comment_display.h"
#include "rules/extended_codes.h"
#include "rules/file_naming.h"
#include "rules/stream_additions.h"
#include "rules/stream_checks.h"
#include "skeleton/skeleton_analyser.h"
#include "speex/speex_analyser.h"
#include "theora/theora_analyser.h"
#include "vorbis/vorbis_analyser.h"

namespace korrin {
namespace {

// The analysers korrin-check binds to the stream types korrin's scan only
// names, one row per codec, and the reader it adds to korrin's own
// analysis of Opus streams.
constexpr stream_codec extended_codec_rows[] = {
    {"vorbis", attach_vorbis_analyser}, {"flac", attach_flac_analyser},
    {"speex", attach_speex_analyser},   {"skeleton", attach_skeleton_analyser},
    {"theora", attach_theora_analyser}, {"opus", attach_opus_audio_reader},
};
constexpr stream_codecs extended_codecs{extended_codec_rows,
                                        static_cast<int32_t>(std::size(extended_codec_rows))};

extended_stage* stage_of(report_sink* sink) { return static_cast<extended_stage*>(sink->context); }

void note_shortage(extended_stage* stage) {
  if (stage->out_of_memory != nullptr) *stage->out_of_memory = 1;
}

// The value of the finding by that name, or null.
const report_value* value_named(const finding& found, std::string_view name) {
  for (int32_t i = 0; i < found.value_count; ++i) {
    if (found.values[i].kind == value_text && name == found.values[i].name) return &found.values[i];
  }
  return nullptr;
}

void stage_begin_file(report_sink* sink, const char* name, int32_t opened) {
  extended_stage* stage = stage_of(sink);
  stage->chain = chain_tracker{};
  stage->link_first = 0;
  stage->link_serials.clear();
  stage->content.clear();
  try {
    naming_file_begins(&stage->naming, name);
  } catch (const std::bad_alloc&) {
    stage->naming = file_naming_facts{};
    note_shortage(stage);
  }
  report_begin_file(stage->downstream, name, opened);
}

// A comment finding with the comment as the stream record shows it (a
// cover picture as its summary, a long comment cut), in its text and in
// its "comment" value, with "comment_bytes", the comment's whole length,
// after the values. Returns 0, and goes on as it came, when the comment is
// shown as it stands or memory ran out (which the stage notes).
int32_t comment_as_shown(extended_stage* stage, report_sink* downstream, const finding& found,
                         const extended_options& options) {
  int32_t at = -1;
  for (int32_t i = 0; i < found.value_count; ++i) {
    if (found.values[i].kind == value_text && std::string_view(found.values[i].name) == "comment")
      at = i;
  }
  if (at < 0) return 0;
  const text_span comment = found.values[at].text;
  std::string shown;
  const int32_t changed_text = comment_shown(comment, options, &shown);
  if (changed_text < 0) note_shortage(stage);
  if (changed_text <= 0) return 0;
  std::vector<report_value> values;
  std::string text;
  try {
    values.assign(found.values, found.values + found.value_count);
    values.push_back(integer_value("comment_bytes", comment.size));
    // korrin's text shows the comment up to its first NUL.
    text.reserve(shown.size() + 2);
    text.push_back('\t');
    text.append(shown.c_str());
    text.push_back('\n');
  } catch (const std::bad_alloc&) {
    note_shortage(stage);
    return 0;
  }
  values[static_cast<size_t>(at)] = text_value("comment", shown.data(), std::ssize(shown));
  finding changed = found;
  changed.values = values.data();
  changed.value_count = static_cast<int32_t>(values.size());
  changed.text = text_span{reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int64_t>(text.size())};
  changed.text_cut = 0;
  downstream->on_finding(downstream, changed);
  return 1;
}

// A stream of serial begins: a new link of the chain forgets the serials
// of the one before.
void note_link_serial(extended_stage* stage, uint32_t serial) {
  if (stage->chain.current_first != stage->link_first) {
    stage->link_first = stage->chain.current_first;
    stage->link_serials.clear();
  }
  try {
    stage->link_serials.push_back(serial);
  } catch (const std::bad_alloc&) {
    note_shortage(stage);
  }
}

// Each serial a Skeleton stream's fisbones name that no stream of its link
// has: by the Skeleton's end every stream of the link has begun, since a
// link's first pages all come before any other.
void check_fisbone_serials(extended_stage* stage, report_sink* downstream,
                           const stream_report& stream) {
  if (stream.type == nullptr || std::string_view(stream.type) != "skeleton") return;
  for (int32_t i = 0; i < stream.field_count; ++i) {
    const report_value& field = stream.fields[i];
    if (field.kind != value_integer_list || std::string_view(field.name) != "fisbone_serials")
      continue;
    for (int32_t k = 0; k < field.count; ++k) {
      const uint32_t serial = static_cast<uint32_t>(field.integers[k]);
      bool found = false;
      for (const uint32_t s : stage->link_serials) found = found || s == serial;
      if (found) continue;
      finding missing;
      missing.code = &code_entry(extended_code::skeleton_fisbone_serial);
      missing.offset = stream.offset;
      missing.stream_number = stream.stream_number;
      missing.serial = stream.serial;
      const report_value values[] = {integer_value("stream", stream.stream_number),
                                     integer_value("fisbone_serial", serial)};
      report_finding(downstream, with_values(missing, values),
                     "WARNING: Skeleton stream %d has a fisbone for serial %08x, which no stream "
                     "of its link has\n",
                     stream.stream_number, serial);
    }
  }
}

// The scan's findings come formatted: they go on as they are (but a
// comment, shown as the stream record shows it), and mark the file flawed
// downstream as they did here.
void stage_on_finding(report_sink* sink, const finding& found) {
  extended_stage* stage = stage_of(sink);
  // Every new stream is announced, whatever the selection lets out.
  if (found.code == &code_entry(report_code::stream_start)) {
    if (chain_stream_begins(&stage->chain, found.stream_number) < 0) note_shortage(stage);
    note_link_serial(stage, found.serial);
    const report_value* type = value_named(found, "type");
    try {
      naming_stream_begins(&stage->naming, stage->chain.link_count, found.stream_number,
                           found.serial, found.offset,
                           type != nullptr ? reinterpret_cast<const char*>(type->text.at) : nullptr,
                           type != nullptr ? type->text.size : 0);
    } catch (const std::bad_alloc&) {
      note_shortage(stage);
    }
  } else if (found.code == &code_entry(report_code::file_no_ogg)) {
    const report_value* content = value_named(found, "content");
    try {
      if (content != nullptr)
        stage->content.assign(reinterpret_cast<const char*>(content->text.at),
                              static_cast<size_t>(content->text.size));
      stage->naming.no_ogg = 1;
      stage->naming.no_ogg_length = found.length;
      stage->naming.content = stage->content;
    } catch (const std::bad_alloc&) {
      note_shortage(stage);
    }
  }
  report_sink* downstream = stage->downstream;
  // A finding without text is only counted: its comment is not looked at.
  // opus.comment is info, so the one shown in its place marks no flaw.
  if (found.code == &code_entry(report_code::opus_comment) && found.text.size > 0 &&
      downstream->on_finding != nullptr &&
      comment_as_shown(stage, downstream, found, stage->options)) {
    return;
  }
  report_pass_finding(downstream, found);
}

void stage_end_stream(report_sink* sink, const stream_report& stream) {
  extended_stage* stage = stage_of(sink);
  report_sink* downstream = stage->downstream;
  chain_stream_report_ends(&stage->chain, stream);
  check_fisbone_serials(stage, downstream, stream);
  stream_additions added;
  const int32_t checked = check_stream_report(stream, stage->options, downstream, &added);
  if (checked <= 0) {
    if (checked < 0) note_shortage(stage);
    report_end_stream(downstream, stream);
    return;
  }
  // The stream's own fields written again from its facts, with the
  // comments as the checks show them, then the checks' fields.
  opus_facts shown = *stream.opus;
  if (added.has_comments) {
    shown.comments = added.comments.data();
    shown.comment_count = static_cast<int32_t>(added.comments.size());
  }
  report_value own[opus_end_field_limit];
  const int32_t own_count = opus_end_fields(shown, own);
  std::vector<report_value> fields;
  try {
    fields.reserve(static_cast<size_t>(own_count + shown.reader_field_count) + added.fields.size());
  } catch (const std::bad_alloc&) {
    note_shortage(stage);
    report_end_stream(downstream, stream);
    return;
  }
  fields.insert(fields.end(), own, own + own_count);
  fields.insert(fields.end(), shown.reader_fields, shown.reader_fields + shown.reader_field_count);
  fields.insert(fields.end(), added.fields.begin(), added.fields.end());
  stream_report record = stream;
  record.fields = fields.data();
  record.field_count = static_cast<int32_t>(fields.size());
  record.opus = &shown;
  report_end_stream(downstream, record);
}

void stage_end_file(report_sink* sink, const file_report& file) {
  extended_stage* stage = stage_of(sink);
  report_sink* downstream = stage->downstream;
  try {
    check_file_naming(&stage->naming, downstream);
  } catch (const std::bad_alloc&) {
    note_shortage(stage);
  }
  // The file's own fields (the scan gives none), then the chain's, then
  // the content of a file that holds no Ogg.
  report_value chain[chain_field_count];
  chain_fields(stage->chain, chain);
  std::vector<report_value> fields;
  try {
    fields.reserve(static_cast<size_t>(file.field_count) + chain_field_count + 1);
  } catch (const std::bad_alloc&) {
    note_shortage(stage);
    report_end_file(downstream, file);
    return;
  }
  fields.insert(fields.end(), file.fields, file.fields + file.field_count);
  fields.insert(fields.end(), chain, chain + chain_field_count);
  if (!stage->content.empty())
    fields.push_back(text_value("content", stage->content.data(), std::ssize(stage->content)));
  file_report record = file;
  record.fields = fields.data();
  record.field_count = static_cast<int32_t>(fields.size());
  report_end_file(downstream, record);
}

// Pages go on as they come: the checks read none.
void stage_on_page(report_sink* sink, const page_report& page) {
  report_sink* downstream = stage_of(sink)->downstream;
  downstream->on_page(downstream, page);
}

}  // namespace

report_sink extended_sink(extended_stage* stage, report_sink* downstream,
                          const extended_options& options, int32_t* out_of_memory) {
  *stage = extended_stage{};
  stage->downstream = downstream;
  stage->options = options;
  stage->out_of_memory = out_of_memory;
  report_sink sink;
  sink.begin_file = stage_begin_file;
  sink.on_finding = stage_on_finding;
  sink.end_stream = stage_end_stream;
  sink.end_file = stage_end_file;
  if (downstream->on_page != nullptr) sink.on_page = stage_on_page;
  sink.context = stage;
  sink.text_severity = downstream->text_severity;
  // The codecs korrin's report only names are analysed here.
  sink.codecs = &extended_codecs;
  return sink;
}

}  // namespace korrin
