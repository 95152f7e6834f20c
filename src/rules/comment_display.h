// Cover pictures and long comments: each METADATA_BLOCK_PICTURE is checked
// (strict base64, then a well-formed picture block) and shown as a summary,
// never as its base64; any other comment longer than 4 KiB is shown as its
// field name, its length and its first 256 bytes unless asked for in full.
#ifndef KORRIN_RULES_COMMENT_DISPLAY_H_
#define KORRIN_RULES_COMMENT_DISPLAY_H_

#include <cstdint>
#include <string>

#include "report/finding.h"
#include "report/sink.h"
#include "rules/stream_additions.h"

namespace korrin {

// A comment longer than this many bytes is cut short...
inline constexpr int64_t long_comment_limit = 4096;
// ...to at most this many bytes, ending on a UTF-8 character boundary.
inline constexpr int64_t long_comment_shown = 256;

struct extended_options {
  int32_t full_comments = 0;  // show long comments (and descriptions) whole
};

// One comment as the stream record shows it (below), when that is not the
// comment as it stands: a valid picture as its summary, a comment over
// long_comment_limit bytes cut (unless options.full_comments). Returns 1
// with *shown set, 0 when the comment is shown as it stands (*shown is left
// alone), -1 when memory ran out. Reports nothing: the stream's end does.
int32_t comment_shown(const text_span& comment, const extended_options& options,
                      std::string* shown);

// korrin-check's comment_keeping reduce (report/sink.h), its context an
// extended_options: what the stream record needs of one comment, made while
// the comment header is in memory. A METADATA_BLOCK_PICTURE comment is kept
// as its digest (its outcome and fields, the SHA-256 of its data, and for an
// invalid one the comment as shown), whatever its size; another comment over
// long_comment_limit bytes as its first long_comment_limit + 1 bytes, unless
// options.full_comments; anything else whole (returns 0).
// check_comment_display gives the same findings, fields and comments shown
// from what is kept as from the comments whole.
int32_t reduce_comment(const void* context, const text_span& comment, std::string* kept,
                       int32_t* digested);

// Checks the pictures of an Opus stream's comments, reports their findings
// to sink as it meets them, and fills added->comments (setting
// has_comments) with every comment as shown, in header order: a valid
// picture as
//   FIELD=picture type T (NAME), MIME, "DESCRIPTION", WxHxD, N bytes, sha256 HEX
// a comment over long_comment_limit bytes cut to long_comment_shown bytes
// (unless options.full_comments), anything else as it stands. A picture that
// is not valid is shown like any other comment. Adds these fields, each a
// list with one entry per valid picture, when there is one:
//   picture_comment_index, picture_type, picture_type_name, picture_mime,
//   picture_description, picture_width, picture_height, picture_depth,
//   picture_colors, picture_data_bytes, picture_sha256
// and, when a comment was cut: long_comment_index, long_comment_field (cut
// like the comment), long_comment_bytes. Nothing when the stream has no
// comment header, or no facts (another type). Comments kept by
// reduce_comment (the facts' comment_sizes and comment_digested) are read as
// it made them. Comments shown as they stand,
// or cut, view the record's own bytes. Returns 0, or -1 when memory ran out
// (added may then be incomplete).
int32_t check_comment_display(const stream_report& stream, const extended_options& options,
                              report_sink* sink, stream_additions* added);

}  // namespace korrin

#endif  // KORRIN_RULES_COMMENT_DISPLAY_H_
