/*
 * Gathers facts about one file while its streams go by, then reports where the file's name and its
 * content disagree. naming_file_begins must come first, since it resets the shared facts and picks
 * the extension that decides which checks apply. Each naming_stream_begins call adds to the counts
 * of the current link, and a change of link number judges the link before it. check_file_naming
 * comes last, because the final link has no successor to close it.
 */
#include "rules/file_naming.h"

#include <cstring>
#include <string_view>

#include "report/values.h"
#include "rules/extended_codes.h"

namespace korrin {
namespace {

// Folds only a, and only ASCII letters, so b must be given in lower case: "OGG" matches "ogg", but
// nothing holding a capital in b can match.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The kinds stream_start names that carry video.
bool is_video(std::string_view type) {
  // Compares prefixes, so a longer type that starts with one of these names also counts as video.
  // A type shorter than the name yields a shorter view, which fails on size.
  return same_letters(type.substr(0, 6), "theora") || same_letters(type.substr(0, 5), "dirac") ||
         same_letters(type.substr(0, 5), "daala");
}

// The link just closed is held to .opus's rule.
void close_link(file_naming_facts* facts) {
  // A link none of whose streams was typed tells nothing.
  if (facts->link == 0 || facts->bad_link != 0) return;
  // Both counts stay 0 when each stream of the link came with a null type.
  if (facts->link_opus == 0 && facts->link_other == 0) return;
  if (facts->link_opus == 1 && facts->link_other == 0) return;
  // Reached by two Opus streams (2, 0), by Opus beside another type (1, 1) or by no Opus at all
  // (0, 1). Once set, bad_link makes later calls return early, so the first such link is the one
  // reported.
  facts->bad_link = facts->link;
  facts->bad_link_offset = facts->link_offset;
  facts->bad_link_opus = facts->link_opus;
  facts->bad_link_other = facts->link_other;
}

const char* extension_text(ogg_extension extension) {
  switch (extension) {
    case ogg_extension::ogg:
      return ".ogg";
    case ogg_extension::oga:
      return ".oga";
    case ogg_extension::opus:
      return ".opus";
    case ogg_extension::other:
      break;
  }
  return "";
}

}  // namespace

ogg_extension extension_of(const char* name) {
  if (name == nullptr) return ogg_extension::other;
  std::string_view whole(name);
  const size_t slash = whole.rfind('/');
  // The directory part is cut off before the dot is sought, so "a.ogg/b" has no extension.
  const std::string_view last = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  const size_t dot = last.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension: ".opus" gives other, while
  // "a.b.OPUS" gives opus.
  if (dot == std::string_view::npos || dot == 0) return ogg_extension::other;
  const std::string_view extension = last.substr(dot + 1);
  if (same_letters(extension, "ogg")) return ogg_extension::ogg;
  if (same_letters(extension, "oga")) return ogg_extension::oga;
  if (same_letters(extension, "opus")) return ogg_extension::opus;
  return ogg_extension::other;
}

void naming_file_begins(file_naming_facts* facts, const char* name) {
  *facts = file_naming_facts{};
  facts->extension = extension_of(name);
  // The name is copied only when a later report can quote it; for other, check_file_naming returns
  // before using it.
  if (facts->extension != ogg_extension::other && name != nullptr) facts->name = name;
}

void naming_stream_begins(file_naming_facts* facts, int64_t link, int32_t stream_number,
                          uint32_t serial, int64_t offset, const char* type, int64_t type_size) {
  if (facts->extension == ogg_extension::other) return;
  // On the first stream facts->link is still 0, which close_link ignores. Closing must come before
  // the counts are cleared, or the finished link would be lost.
  if (link != facts->link) {
    close_link(facts);
    facts->link = link;
    facts->link_offset = offset;
    facts->link_opus = 0;
    facts->link_other = 0;
  }
  // An untyped stream still opens its link above but is counted as neither Opus nor other.
  if (type == nullptr) return;
  // The type is read by its size and needs no terminating NUL; type_size must not be negative.
  const std::string_view kind(type, static_cast<size_t>(type_size));
  if (kind == "opus") {
    facts->link_opus += 1;
  } else {
    facts->link_other += 1;
  }
  // Keeps the first video stream only, which relies on stream numbers never being 0.
  if (facts->video_stream == 0 && is_video(kind)) {
    facts->video_stream = stream_number;
    facts->video_serial = serial;
    facts->video_offset = offset;
    facts->video_type.assign(kind);
  }
}

int32_t check_file_naming(file_naming_facts* facts, report_sink* sink) {
  if (facts->extension == ogg_extension::other) return 0;
  close_link(facts);
  const char* name = facts->name.c_str();
  int32_t reported = 0;
  // Without Ogg data there are no links or streams to judge, so this finding stands alone, for all
  // three extensions.
  if (facts->no_ogg) {
    finding found = make_finding(code_entry(extended_code::naming_not_ogg));
    found.offset = 0;
    found.length = facts->no_ogg_length;
    const report_value values[] = {text_value("file", name),
                                   text_value("extension", extension_text(facts->extension)),
                                   text_value("content", facts->content.c_str())};
    report_finding(sink, with_values(found, values),
                   "Note: \"%s\" has an Ogg name but holds no Ogg data (content: %s)\n", name,
                   facts->content.c_str());
    return 1;
  }
  if (facts->extension == ogg_extension::opus && facts->bad_link != 0) {
    finding found = make_finding(code_entry(extended_code::naming_opus_extension));
    found.offset = facts->bad_link_offset;
    const report_value values[] = {text_value("file", name), integer_value("link", facts->bad_link),
                                   integer_value("opus_streams", facts->bad_link_opus),
                                   integer_value("other_streams", facts->bad_link_other)};
    report_finding(sink, with_values(found, values),
                   "Note: \"%s\" is named .opus, but link %lld holds %d Opus stream(s) and %d "
                   "other stream(s)\n",
                   name, static_cast<long long>(facts->bad_link), facts->bad_link_opus,
                   facts->bad_link_other);
    ++reported;
  }
  // A file has one extension, so this check and the .opus one never both report.
  if (facts->extension == ogg_extension::oga && facts->video_stream != 0) {
    finding found = make_finding(code_entry(extended_code::naming_oga_video));
    found.offset = facts->video_offset;
    found.stream_number = facts->video_stream;
    found.serial = facts->video_serial;
    const report_value values[] = {text_value("file", name),
                                   integer_value("stream", facts->video_stream),
                                   text_value("stream_type", facts->video_type.c_str())};
    report_finding(sink, with_values(found, values),
                   "Note: \"%s\" is named .oga but holds video: stream %d (%s)\n", name,
                   facts->video_stream, facts->video_type.c_str());
    ++reported;
  }
  return reported;
}

}  // namespace korrin
