#include "rules/comment_display.h"

#include <cstring>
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

// What a METADATA_BLOCK_PICTURE value comes to, as its checks and its
// summary need it: a valid picture's fields (its description as shown, the
// digest of its data), or the fault that makes it invalid.
enum picture_outcome : unsigned char {
  picture_base64_fault = 0,
  picture_valid = 1,
  picture_block_fault = 2
};

struct picture_digest {
  unsigned char outcome = picture_base64_fault;
  std::string reason;  // of a fault
  uint32_t type = 0, width = 0, height = 0, depth = 0, colors = 0, data_size = 0;
  std::string mime, description, sha;
};

// Examines a picture value. Returns 0, or -1 when memory ran out. May throw
// std::bad_alloc. The decoded block is held only while this runs.
int32_t examine_picture(const text_span& value, const extended_options& options,
                        picture_digest* digest) {
  std::vector<unsigned char> block;
  const int32_t decoded = base64_decode_strict(value.at, value.size, &block, &digest->reason);
  if (decoded < 0) return -1;
  if (decoded == 0) {
    digest->outcome = picture_base64_fault;
    return 0;
  }
  picture_block picture;
  if (parse_picture_block(block.data(), std::ssize(block), &picture, &digest->reason) == 0) {
    digest->outcome = picture_block_fault;
    return 0;
  }
  digest->outcome = picture_valid;
  digest->type = picture.picture_type;
  digest->width = picture.width;
  digest->height = picture.height;
  digest->depth = picture.depth;
  digest->colors = picture.colors;
  digest->data_size = picture.data_size;
  digest->mime = span_text(text_span{picture.mime_at, picture.mime_size});
  const text_span whole{picture.description_at, picture.description_size};
  digest->description =
      options.full_comments ? span_text(whole) : span_prefix(whole, long_comment_shown);
  digest->sha = sha256_hex(picture.data_at, picture.data_size);
  return 0;
}

// A digest as bytes, for korrin-check's comment_keeping: the field name
// and "=", so that the bytes read as a picture comment's, then the outcome
// and the fields, each text after its length. A fault's digest ends with the
// comment as the record shows it (kept): an invalid picture is shown like
// any other comment. Only this file writes and reads them, in one process.
void put_number(std::string* out, uint64_t n) {
  out->append(reinterpret_cast<const char*>(&n), sizeof n);
}

void put_text(std::string* out, const std::string& text) {
  put_number(out, text.size());
  out->append(text);
}

std::string digest_bytes(const text_span& name, const picture_digest& digest,
                         const text_span& kept) {
  std::string out = span_text(name);
  out.push_back('=');
  out.push_back(static_cast<char>(digest.outcome));
  if (digest.outcome == picture_valid) {
    for (const uint32_t n : {digest.type, digest.width, digest.height, digest.depth, digest.colors,
                             digest.data_size}) {
      put_number(&out, n);
    }
    put_text(&out, digest.mime);
    put_text(&out, digest.description);
    put_text(&out, digest.sha);
  } else {
    put_text(&out, digest.reason);
    put_text(&out, span_text(kept));
  }
  return out;
}

// Reads digest_bytes back: the field name, the digest and, of a fault, the
// comment kept (a view into bytes). May throw std::bad_alloc.
void read_digest(const text_span& bytes, text_span* name, picture_digest* digest, text_span* kept) {
  text_span value;
  split_comment(bytes, name, &value);
  const unsigned char* at = value.at;
  auto number = [&at] {
    uint64_t n = 0;
    std::memcpy(&n, at, sizeof n);
    at += sizeof n;
    return n;
  };
  auto text = [&at, &number] {
    const auto size = static_cast<int64_t>(number());
    const text_span t{at, size};
    at += size;
    return t;
  };
  digest->outcome = *at++;
  if (digest->outcome == picture_valid) {
    uint32_t* fields[] = {&digest->type,  &digest->width,  &digest->height,
                          &digest->depth, &digest->colors, &digest->data_size};
    for (uint32_t* field : fields) *field = static_cast<uint32_t>(number());
    digest->mime = span_text(text());
    digest->description = span_text(text());
    digest->sha = span_text(text());
  } else {
    digest->reason = span_text(text());
    *kept = text();
  }
}

// A valid picture as it is shown:
//   FIELD=picture type T (NAME), MIME, "DESCRIPTION", WxHxD, N bytes, sha256 HEX
// with the description as shown. May throw std::bad_alloc.
std::string picture_summary(const std::string& field, const picture_digest& picture) {
  // Built by appending: the description may hold any UTF-8, NUL included.
  std::string summary = field;
  summary += text_printf("=picture type %u (%s), ", picture.type, picture_type_name(picture.type));
  summary += picture.mime;
  summary += ", \"";
  summary += picture.description;
  summary += text_printf("\", %ux%ux%u, %u bytes, sha256 ", picture.width, picture.height,
                         picture.depth, picture.data_size);
  summary += picture.sha;
  return summary;
}

// Reports the finding of an invalid picture, or adds a valid one to the
// lists with *summary set. Returns 1 for a valid picture, 0 after reporting
// its finding. May throw std::bad_alloc.
int32_t check_picture(const stream_report& stream, int32_t index, const text_span& name,
                      const picture_digest& digest, report_sink* sink, stream_additions* added,
                      picture_lists* lists, std::string* summary) {
  const int64_t offset = stream.opus->comment_header_offset;
  // The name as written (it is the field's, so it holds no NUL),
  // NUL-terminated for the messages.
  const std::string field = span_text(name);
  const std::string& reason = digest.reason;
  if (digest.outcome == picture_base64_fault) {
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
  if (digest.outcome == picture_block_fault) {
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
  const text_span mime = keep_text(added, digest.mime);
  const text_span description = keep_text(added, digest.description);
  const text_span sha = keep_text(added, digest.sha);
  lists->comment_index.push_back(index);
  lists->type.push_back(digest.type);
  lists->type_name.push_back(span_of_string(picture_type_name(digest.type)));
  lists->mime.push_back(mime);
  lists->description.push_back(description);
  lists->width.push_back(digest.width);
  lists->height.push_back(digest.height);
  lists->depth.push_back(digest.depth);
  lists->colors.push_back(digest.colors);
  lists->data_bytes.push_back(digest.data_size);
  lists->sha256.push_back(sha);
  *summary = picture_summary(field, digest);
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
      picture_digest digest;
      if (examine_picture(value, options, &digest) < 0) return -1;
      if (digest.outcome == picture_valid) {
        *shown = picture_summary(span_text(name), digest);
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

int32_t reduce_comment(const void* context, const text_span& comment, std::string* kept,
                       int32_t* digested) {
  const extended_options& options = *static_cast<const extended_options*>(context);
  try {
    // What the record shows of a comment that is not a picture: the whole
    // comment, or its cut, which the first long_comment_limit + 1 bytes give
    // as the whole would (it is still long, its field name or its cut ends
    // within them); the whole length is kept beside it.
    const bool cut = comment.size > long_comment_limit && !options.full_comments;
    const text_span shown{comment.at, cut ? long_comment_limit + 1 : comment.size};
    text_span name;
    text_span value;
    if (split_comment(comment, &name, &value) && field_name_is(name, "METADATA_BLOCK_PICTURE")) {
      picture_digest digest;
      if (examine_picture(value, options, &digest) < 0) return -1;
      *kept = digest_bytes(name, digest, shown);
      *digested = 1;
      return 1;
    }
    if (!cut) return 0;
    *kept = span_text(shown);
    *digested = 0;
    return 1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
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
      // As kept: the comment, its first bytes, or a picture's digest.
      text_span comment = facts.comments[i];
      const int64_t size = facts.comment_sizes != nullptr ? facts.comment_sizes[i] : comment.size;
      const bool digested = facts.comment_digested != nullptr && facts.comment_digested[i] != 0;
      text_span name;
      text_span value;
      picture_digest digest;
      bool picture = false;
      if (digested) {
        read_digest(comment, &name, &digest, &comment);
        picture = true;
      } else if (split_comment(comment, &name, &value) &&
                 field_name_is(name, "METADATA_BLOCK_PICTURE")) {
        if (examine_picture(value, options, &digest) < 0) return -1;
        picture = true;
      }
      if (picture) {
        std::string summary;
        if (check_picture(stream, i, name, digest, sink, added, &pictures, &summary) == 1) {
          added->comments.push_back(keep_text(added, std::move(summary)));
          continue;
        }
      }
      if (size > long_comment_limit && !options.full_comments) {
        const int32_t split = split_comment(comment, &name, &value);
        const text_span& cut_field = split ? name : comment;
        longs.comment_index.push_back(i);
        longs.bytes.push_back(size);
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
