#include "rules/comment_display.h"

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "report/opus_facts.h"
#include "report/values.h"
#include "rules/base64.h"
#include "rules/comment_field.h"
#include "rules/picture_block.h"
#include "rules/sha256.h"

namespace korrin {
namespace {

text_span span_of_text(const std::string& text) {
  return text_span{reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int64_t>(text.size())};
}

// The fields of the valid pictures, one entry each; the texts are kept in
// the additions, or constants (the type names).
struct picture_lists {
  std::vector<int64_t> comment_index, type, width, height, depth, colors, data_bytes;
  std::vector<text_span> type_name, mime, description, sha256;
};

// The comments cut short: the field names view the record's bytes.
struct long_lists {
  std::vector<int64_t> comment_index, bytes;
  std::vector<text_span> field;
};

// A valid picture as it is shown:
//   FIELD=picture type T (NAME), MIME, "DESCRIPTION", WxHxD, N bytes, sha256 HEX
// with the description as shown. May throw std::bad_alloc.
std::string picture_summary(const std::string& field, const picture_block& picture,
                            const text_span& mime, const text_span& description,
                            const text_span& sha) {
  // Built by appending: the description may hold any UTF-8, NUL included.
  std::string summary;
  auto append = [&summary](const text_span& text) {
    summary.append(reinterpret_cast<const char*>(text.at), static_cast<size_t>(text.size));
  };
  summary = field;
  summary += text_printf("=picture type %u (%s), ", picture.picture_type,
                         picture_type_name(picture.picture_type));
  append(mime);
  summary += ", \"";
  append(description);
  summary += text_printf("\", %ux%ux%u, %u bytes, sha256 ", picture.width, picture.height,
                         picture.depth, picture.data_size);
  append(sha);
  return summary;
}

// The description of a picture as it is shown. May throw std::bad_alloc.
std::string description_shown(const picture_block& picture, const extended_options& options) {
  const text_span whole{picture.description_at, picture.description_size};
  return options.full_comments ? span_text(whole) : span_prefix(whole, long_comment_shown);
}

// Checks one METADATA_BLOCK_PICTURE value. Returns 1 with *summary and the
// lists filled for a valid picture, 0 after reporting its finding, -1 when
// memory ran out. May throw std::bad_alloc.
int32_t check_picture(const stream_report& stream, const extended_options& options, int32_t index,
                      const text_span& name, const text_span& value, report_sink* sink,
                      stream_additions* added, picture_lists* lists, std::string* summary) {
  const int64_t offset = stream.opus->comment_header_offset;
  // The name as written (it is the field's, so it holds no NUL),
  // NUL-terminated for the messages.
  const std::string field = span_text(name);
  std::vector<unsigned char> block;
  std::string reason;
  const int32_t decoded = base64_decode_strict(value.at, value.size, &block, &reason);
  if (decoded < 0) return -1;
  if (decoded == 0) {
    const report_value values[] = {text_value("field", field.data(), std::ssize(field)),
                                   integer_value("comment_index", index),
                                   text_value("reason", reason.data(), std::ssize(reason))};
    report_finding(
        sink,
        with_values(stream_check_finding(stream, extended_code::opus_picture_base64, offset),
                    values),
        "WARNING: %s in comment %d (stream %d) is not valid base64: %s\n", field.c_str(), index,
        stream.stream_number, reason.c_str());
    return 0;
  }
  picture_block picture;
  if (parse_picture_block(block.data(), std::ssize(block), &picture, &reason) == 0) {
    const report_value values[] = {text_value("field", field.data(), std::ssize(field)),
                                   integer_value("comment_index", index),
                                   text_value("reason", reason.data(), std::ssize(reason))};
    report_finding(
        sink,
        with_values(stream_check_finding(stream, extended_code::opus_picture_block, offset),
                    values),
        "WARNING: the picture block in comment %d (stream %d) is not well formed: %s\n", index,
        stream.stream_number, reason.c_str());
    return 0;
  }
  // The block goes when this returns: what is shown of it is kept.
  const text_span mime = keep_text(added, span_text(text_span{picture.mime_at, picture.mime_size}));
  const text_span description = keep_text(added, description_shown(picture, options));
  const text_span sha = keep_text(added, sha256_hex(picture.data_at, picture.data_size));
  const char* type_name = picture_type_name(picture.picture_type);
  lists->comment_index.push_back(index);
  lists->type.push_back(picture.picture_type);
  lists->type_name.push_back(span_of_string(type_name));
  lists->mime.push_back(mime);
  lists->description.push_back(description);
  lists->width.push_back(picture.width);
  lists->height.push_back(picture.height);
  lists->depth.push_back(picture.depth);
  lists->colors.push_back(picture.colors);
  lists->data_bytes.push_back(picture.data_size);
  lists->sha256.push_back(sha);
  *summary = picture_summary(field, picture, mime, description, sha);
  return 1;
}

}  // namespace

int32_t comment_shown(const text_span& comment, const extended_options& options,
                      std::string* shown) {
  try {
    text_span name;
    text_span value;
    const int32_t split = split_comment(comment, &name, &value);
    if (split && field_name_is(name, "METADATA_BLOCK_PICTURE")) {
      std::vector<unsigned char> block;
      std::string reason;
      const int32_t decoded = base64_decode_strict(value.at, value.size, &block, &reason);
      if (decoded < 0) return -1;
      picture_block picture;
      if (decoded == 1 && parse_picture_block(block.data(), std::ssize(block), &picture, &reason)) {
        const std::string mime = span_text(text_span{picture.mime_at, picture.mime_size});
        const std::string description = description_shown(picture, options);
        const std::string sha = sha256_hex(picture.data_at, picture.data_size);
        *shown = picture_summary(span_text(name), picture, span_of_text(mime),
                                 span_of_text(description), span_of_text(sha));
        return 1;
      }
    }
    if (comment.size > long_comment_limit && !options.full_comments) {
      *shown = span_prefix(comment, long_comment_shown);
      return 1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int32_t check_comment_display(const stream_report& stream, const extended_options& options,
                              report_sink* sink, stream_additions* added) {
  if (stream.opus == nullptr || !stream.opus->has_comments) return 0;
  const opus_facts& facts = *stream.opus;
  try {
    added->has_comments = 1;
    added->comments.clear();
    added->comments.reserve(static_cast<size_t>(facts.comment_count));
    picture_lists pictures;
    long_lists longs;
    for (int32_t i = 0; i < facts.comment_count; ++i) {
      const text_span& comment = facts.comments[i];
      text_span name;
      text_span value;
      const int32_t split = split_comment(comment, &name, &value);
      if (split && field_name_is(name, "METADATA_BLOCK_PICTURE")) {
        std::string summary;
        const int32_t checked =
            check_picture(stream, options, i, name, value, sink, added, &pictures, &summary);
        if (checked < 0) return -1;
        if (checked == 1) {
          added->comments.push_back(keep_text(added, std::move(summary)));
          continue;
        }
      }
      if (comment.size > long_comment_limit && !options.full_comments) {
        const text_span& cut_field = split ? name : comment;
        longs.comment_index.push_back(i);
        longs.bytes.push_back(comment.size);
        longs.field.push_back(
            text_span{cut_field.at, span_prefix_size(cut_field, long_comment_shown)});
        added->comments.push_back(
            text_span{comment.at, span_prefix_size(comment, long_comment_shown)});
      } else {
        added->comments.push_back(comment);
      }
    }
    std::vector<report_value>& fields = added->fields;
    if (!pictures.comment_index.empty()) {
      fields.push_back(kept_integer_list_value(added, "picture_comment_index",
                                               std::move(pictures.comment_index)));
      fields.push_back(kept_integer_list_value(added, "picture_type", std::move(pictures.type)));
      fields.push_back(
          kept_text_list_value(added, "picture_type_name", std::move(pictures.type_name)));
      fields.push_back(kept_text_list_value(added, "picture_mime", std::move(pictures.mime)));
      fields.push_back(
          kept_text_list_value(added, "picture_description", std::move(pictures.description)));
      fields.push_back(kept_integer_list_value(added, "picture_width", std::move(pictures.width)));
      fields.push_back(
          kept_integer_list_value(added, "picture_height", std::move(pictures.height)));
      fields.push_back(kept_integer_list_value(added, "picture_depth", std::move(pictures.depth)));
      fields.push_back(
          kept_integer_list_value(added, "picture_colors", std::move(pictures.colors)));
      fields.push_back(
          kept_integer_list_value(added, "picture_data_bytes", std::move(pictures.data_bytes)));
      fields.push_back(kept_text_list_value(added, "picture_sha256", std::move(pictures.sha256)));
    }
    if (!longs.comment_index.empty()) {
      fields.push_back(
          kept_integer_list_value(added, "long_comment_index", std::move(longs.comment_index)));
      fields.push_back(kept_text_list_value(added, "long_comment_field", std::move(longs.field)));
      fields.push_back(
          kept_integer_list_value(added, "long_comment_bytes", std::move(longs.bytes)));
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

}  // namespace korrin
