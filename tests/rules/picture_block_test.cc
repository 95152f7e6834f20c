/*
 * Tests the parser of a picture block and the lookup of a picture type's name. The blocks come
 * from picture_bytes, fed with a picture_fields whose defaults already make a valid block, so a
 * test states only what it changes. The parser is expected to return 1 and fill the picture, or to
 * return 0 and put the fault into reason. The tests go from one good block, through single faults
 * with their exact messages, to a block cut at every length short of its own.
 */
#include "rules/picture_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/picture_test_support.h"

namespace korrin {
namespace {

using testing::picture_bytes;
using testing::picture_fields;

TEST(ParsePictureBlock, WellFormedBlock) {
  picture_fields p;
  // The two letters outside ASCII take two bytes each in UTF-8, so these five characters make the
  // description size of 7 expected below: sizes count bytes, not characters.
  p.description = "Grüße";
  const std::vector<unsigned char> block = picture_bytes(p);
  picture_block picture;
  std::string reason;
  ASSERT_EQ(
      parse_picture_block(block.data(), static_cast<int64_t>(block.size()), &picture, &reason), 1)
      << reason;
  EXPECT_EQ(picture.picture_type, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture.mime_at), picture.mime_size),
            "image/png");
  EXPECT_EQ(picture.description_size, 7u);
  EXPECT_EQ(picture.width, 640u);
  EXPECT_EQ(picture.height, 480u);
  EXPECT_EQ(picture.depth, 24u);
  EXPECT_EQ(picture.colors, 0u);
  EXPECT_EQ(picture.data_size, 10u);
  // The data is not copied: data_at points into the block itself, here at its last 10 bytes, so
  // the block must outlive the picture.
  EXPECT_EQ(picture.data_at, block.data() + block.size() - 10);
}

TEST(ParsePictureBlock, FaultsNameTheirField) {
  struct block_case {
    const char* name;
    picture_fields fields;
    int result;
    std::string reason;
  };
  picture_fields base;
  // Copies base, applies one change and returns the copy, so base keeps its defaults and no case
  // inherits the change of another.
  auto with = [&](auto change) {
    picture_fields p = base;
    change(p);
    return p;
  };
  // A length set by hand overrides the one taken from the contents while the contents stay as they
  // are, which is how the length faults arise. With trailing = 1 the length still says 10, but 11
  // bytes remain. The two bad descriptions are UTF-8 in form only: C0 80 is an overlong NUL and ED
  // A0 80 encodes the surrogate U+D800. Positions in the MIME messages count bytes from 0, so the
  // tab after "image/" is byte 6.
  const block_case cases[] = {
      {"type 20", with([](picture_fields& p) { p.type = 20; }), 1, ""},
      {"type 0", with([](picture_fields& p) { p.type = 0; }), 1, ""},
      {"type 21", with([](picture_fields& p) { p.type = 21; }), 0,
       "picture type 21 is not 0 to 20"},
      {"type with its top bit", with([](picture_fields& p) { p.type = 0x80000000u; }), 0,
       "picture type 2147483648 is not 0 to 20"},
      {"empty MIME type and description",
       with([](picture_fields& p) { p.mime = "", p.description = ""; }), 1, ""},
      {"URL picture", with([](picture_fields& p) { p.mime = "-->"; }), 1, ""},
      {"MIME with a tab", with([](picture_fields& p) { p.mime = "image/\tpng"; }), 0,
       "MIME type byte 6 is 0x09, not printable ASCII"},
      {"MIME with DEL", with([](picture_fields& p) { p.mime = "image\x7f"; }), 0,
       "MIME type byte 5 is 0x7F, not printable ASCII"},
      {"MIME not ASCII", with([](picture_fields& p) { p.mime = "imäge"; }), 0,
       "MIME type byte 2 is 0xC3, not printable ASCII"},
      {"MIME length past the end", with([](picture_fields& p) { p.mime_size = 1000; }), 0,
       "MIME type length 1000 runs past the end of the block"},
      {"description not UTF-8", with([](picture_fields& p) { p.description = "a\xc0\x80"; }), 0,
       "the description is not valid UTF-8"},
      {"description a surrogate", with([](picture_fields& p) { p.description = "\xed\xa0\x80"; }),
       0, "the description is not valid UTF-8"},
      {"description length past the end",
       with([](picture_fields& p) { p.description_size = 0xFFFFFFFFu; }), 0,
       "description length 4294967295 runs past the end of the block"},
      {"data length short", with([](picture_fields& p) { p.data_size = 9; }), 0,
       "data length 9 differs from the 10 bytes that remain"},
      {"data length long", with([](picture_fields& p) { p.data_size = 11; }), 0,
       "data length 11 differs from the 10 bytes that remain"},
      {"bytes after the data", with([](picture_fields& p) { p.trailing = 1; }), 0,
       "data length 10 differs from the 11 bytes that remain"},
      {"no data", with([](picture_fields& p) { p.data.clear(); }), 1, ""},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> block = picture_bytes(c.fields);
    picture_block picture;
    std::string reason;
    EXPECT_EQ(
        parse_picture_block(block.data(), static_cast<int64_t>(block.size()), &picture, &reason),
        c.result);
    // Compared for the accepted cases too: a successful parse must leave reason empty.
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(ParsePictureBlock, CutAtEveryLength) {
  picture_fields p;
  p.mime = "image/jpeg";
  p.description = "cover";
  const std::vector<unsigned char> block = picture_bytes(p);
  // The type and the MIME length take 4 bytes each and "image/jpeg" takes 10, so the MIME type
  // ends at 18. The description's length and its 5 bytes then end at 27.
  const size_t mime_end = 8 + 10;
  const size_t description_end = mime_end + 4 + 5;
  for (size_t size = 0; size < block.size(); ++size) {
    SCOPED_TRACE(size);
    // Each cut in its own exactly sized block, so a read past it is seen.
    std::vector<unsigned char> cut(block.begin(), block.begin() + size);
    cut.shrink_to_fit();
    picture_block picture;
    std::string reason;
    // At size 0 the vector is empty and data() may be null, so the parser has to check the size
    // before it reads.
    EXPECT_EQ(parse_picture_block(cut.data(), static_cast<int64_t>(size), &picture, &reason), 0);
    std::string expected;
    // A cut inside a four-byte number names that number, while a cut inside a text reports the
    // text's length as too long. At size 8, for example, the length 10 can be read but none of its
    // bytes are there.
    if (size < 4) {
      expected = "the block ends inside the picture type";
    } else if (size < 8) {
      expected = "the block ends inside the MIME type length";
    } else if (size < mime_end) {
      expected = "MIME type length 10 runs past the end of the block";
    } else if (size < mime_end + 4) {
      expected = "the block ends inside the description length";
    } else if (size < description_end) {
      expected = "description length 5 runs past the end of the block";
    } else if (size < description_end + 4) {
      expected = "the block ends inside the width";
    } else if (size < description_end + 8) {
      expected = "the block ends inside the height";
    } else if (size < description_end + 12) {
      expected = "the block ends inside the colour depth";
    } else if (size < description_end + 16) {
      expected = "the block ends inside the colour count";
    } else if (size < description_end + 20) {
      expected = "the block ends inside the data length";
    } else {
      // Five numbers of 4 bytes follow the description, so the data starts at 47. A cut at 50
      // leaves 50 - 27 - 20 = 3 bytes.
      expected = "data length 10 differs from the " + std::to_string(size - description_end - 20) +
                 " bytes that remain";
    }
    EXPECT_EQ(reason, expected);
  }
}

TEST(PictureTypeName, EveryDefinedType) {
  EXPECT_STREQ(picture_type_name(0), "other");
  EXPECT_STREQ(picture_type_name(3), "front cover");
  EXPECT_STREQ(picture_type_name(4), "back cover");
  EXPECT_STREQ(picture_type_name(20), "publisher or studio logotype");
  // The names must cover the same range, 0 to 20, that the parser accepts; 21 is the first value
  // without a name.
  for (uint32_t t = 0; t <= 20; ++t) EXPECT_NE(picture_type_name(t), nullptr) << t;
  EXPECT_EQ(picture_type_name(21), nullptr);
}

}  // namespace
}  // namespace korrin
