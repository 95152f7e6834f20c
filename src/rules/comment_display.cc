#include "rules/comment_display.h"

#include <new>
#include <string>
#include <vector>

#include "rules/base64.h"
#include "rules/comment_field.h"
#include "rules/picture_block.h"
#include "rules/sha256.h"

namespace korrin {
namespace {

struct picture_lists {
  std::vector<int64_t> comment_index, type, width, height, depth, colors, data_bytes;
  std::vector<std::string> type_name, mime, description, sha256;
};

struct long_lists {
  std::vector<int64_t> comment_index, bytes;
  std::vector<std::string> field;
};

std::string view_text(const unsigned char* at, uint32_t size) {
  return span_text(text_span{at, static_cast<int64_t>(size)});
}

// Checks one METADATA_BLOCK_PICTURE value. Returns 1 with *summary and the
// lists filled for a valid picture, 0 after adding its finding, -1 when
// memory ran out.
int32_t check_picture(const stream_facts& facts, const extended_options& options, int32_t index,
                      const text_span& name, const text_span& value, extended_result* result,
                      picture_lists* lists, std::string* summary) {
  const std::string field = span_text(name);
  std::vector<unsigned char> block;
  std::string reason;
  const int32_t decoded = base64_decode_strict(value.at, value.size, &block, &reason);
  if (decoded < 0) return -1;
  if (decoded == 0) {
    extended_finding& f =
        add_finding(result, extended_code::opus_picture_base64, facts.comment_header_offset,
                    text_printf("WARNING: %s in comment %d (stream %d) is not valid base64: %s\n",
                                field.c_str(), index, facts.stream_number, reason.c_str()));
    add_text(&f.values, "field", field);
    add_integer(&f.values, "comment_index", index);
    add_text(&f.values, "reason", reason);
    return 0;
  }
  picture_block picture;
  if (parse_picture_block(block.data(), static_cast<int64_t>(block.size()), &picture, &reason) ==
      0) {
    extended_finding& f = add_finding(
        result, extended_code::opus_picture_block, facts.comment_header_offset,
        text_printf("WARNING: the picture block in comment %d (stream %d) is not well formed: %s\n",
                    index, facts.stream_number, reason.c_str()));
    add_text(&f.values, "field", field);
    add_integer(&f.values, "comment_index", index);
    add_text(&f.values, "reason", reason);
    return 0;
  }
  const std::string mime = view_text(picture.mime_at, picture.mime_size);
  const text_span description_span{picture.description_at,
                                   static_cast<int64_t>(picture.description_size)};
  const std::string description = options.full_comments
                                      ? span_text(description_span)
                                      : span_prefix(description_span, long_comment_shown);
  const std::string sha = sha256_hex(picture.data_at, picture.data_size);
  const char* type_name = picture_type_name(picture.picture_type);
  lists->comment_index.push_back(index);
  lists->type.push_back(picture.picture_type);
  lists->type_name.push_back(type_name);
  lists->mime.push_back(mime);
  lists->description.push_back(description);
  lists->width.push_back(picture.width);
  lists->height.push_back(picture.height);
  lists->depth.push_back(picture.depth);
  lists->colors.push_back(picture.colors);
  lists->data_bytes.push_back(picture.data_size);
  lists->sha256.push_back(sha);
  // Built by appending: the description may hold any UTF-8, NUL included.
  *summary = field;
  *summary += text_printf("=picture type %u (%s), ", picture.picture_type, type_name);
  *summary += mime;
  *summary += ", \"";
  *summary += description;
  *summary += text_printf("\", %ux%ux%u, %u bytes, sha256 ", picture.width, picture.height,
                          picture.depth, picture.data_size);
  *summary += sha;
  return 1;
}

}  // namespace

int32_t check_comment_display(const stream_facts& facts, const extended_options& options,
                              extended_result* result) {
  if (!facts.has_comment_header) return 0;
  try {
    result->has_comments = 1;
    result->comments.clear();
    result->comments.reserve(facts.comments.size());
    picture_lists pictures;
    long_lists longs;
    const int32_t n = static_cast<int32_t>(facts.comments.size());
    for (int32_t i = 0; i < n; ++i) {
      const text_span& comment = facts.comments[static_cast<size_t>(i)];
      text_span name;
      text_span value;
      const int32_t split = split_comment(comment, &name, &value);
      if (split && field_name_is(name, "METADATA_BLOCK_PICTURE")) {
        std::string summary;
        const int32_t checked =
            check_picture(facts, options, i, name, value, result, &pictures, &summary);
        if (checked < 0) return -1;
        if (checked == 1) {
          result->comments.push_back(std::move(summary));
          continue;
        }
      }
      if (comment.size > long_comment_limit && !options.full_comments) {
        longs.comment_index.push_back(i);
        longs.bytes.push_back(comment.size);
        longs.field.push_back(span_prefix(split ? name : comment, long_comment_shown));
        result->comments.push_back(span_prefix(comment, long_comment_shown));
      } else {
        result->comments.push_back(span_text(comment));
      }
    }
    std::vector<owned_value>& fields = result->fields;
    if (!pictures.comment_index.empty()) {
      add_integer_list(&fields, "picture_comment_index", std::move(pictures.comment_index));
      add_integer_list(&fields, "picture_type", std::move(pictures.type));
      add_text_list(&fields, "picture_type_name", std::move(pictures.type_name));
      add_text_list(&fields, "picture_mime", std::move(pictures.mime));
      add_text_list(&fields, "picture_description", std::move(pictures.description));
      add_integer_list(&fields, "picture_width", std::move(pictures.width));
      add_integer_list(&fields, "picture_height", std::move(pictures.height));
      add_integer_list(&fields, "picture_depth", std::move(pictures.depth));
      add_integer_list(&fields, "picture_colors", std::move(pictures.colors));
      add_integer_list(&fields, "picture_data_bytes", std::move(pictures.data_bytes));
      add_text_list(&fields, "picture_sha256", std::move(pictures.sha256));
    }
    if (!longs.comment_index.empty()) {
      add_integer_list(&fields, "long_comment_index", std::move(longs.comment_index));
      add_text_list(&fields, "long_comment_field", std::move(longs.field));
      add_integer_list(&fields, "long_comment_bytes", std::move(longs.bytes));
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

}  // namespace korrin
