// The JSON writer: punctuation by layout, values of every kind, the raw-bytes
// fallback of texts, its depth bound; every text it writes read back by a
// JSON parser.
#include "korrin_check/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "korrin_check/json.h"
#include "report/values.h"

namespace korrin {
namespace {

using json = nlohmann::json;

// The span only points into s, so the string has to outlive every use of it.
text_span bytes_of(const std::string& s) {
  return text_span{reinterpret_cast<const unsigned char*>(s.data()),
                   static_cast<int64_t>(s.size())};
}

TEST(JsonWriter, CompactObjectsAndListsOfEveryValue) {
  std::string out;
  json_writer w{&out};
  json_begin_object(&w);
  json_key(&w, "type");
  json_string(&w, "finding");
  json_key(&w, "offset");
  json_null(&w);
  json_key(&w, "big");
  json_integer(&w, INT64_MIN);
  json_key(&w, "ratio");
  json_real(&w, 0.1);
  json_key(&w, "nan");
  json_real(&w, std::nan(""));
  json_key(&w, "ok");
  json_bool(&w, 1);
  json_key(&w, "no");
  json_bool(&w, 0);
  json_key(&w, "empty");
  json_begin_object(&w);
  // json_end closes whichever is innermost, object or list, so the caller's begins and ends must
  // pair up.
  json_end(&w);
  json_key(&w, "nested");
  json_begin_list(&w);
  json_integer(&w, 1);
  json_begin_list(&w);
  json_end(&w);
  json_begin_object(&w);
  json_key_text(&w, "a\"b");  // a key known at run time is escaped
  // The size 2 keeps the leading zero byte, which gives "00ff". The temporary string lives until
  // the end of this statement, long enough for the span into it.
  json_hex(&w, bytes_of(std::string("\x00\xff", 2)));
  json_end(&w);
  // The text goes out as it is, without new quotes or escapes, but still gets its comma as an item
  // of the list.
  json_encoded(&w, "\"ready\"");
  json_end(&w);
  EXPECT_EQ(json_end(&w), 0);
  EXPECT_EQ(out, R"({"type":"finding","offset":null,"big":-9223372036854775808,"ratio":0.1,)"
                 R"("nan":null,"ok":true,"no":false,"empty":{},"nested":[1,[],{"a\"b":"00ff"},)"
                 R"("ready"]})");
  const json parsed = json::parse(out);
  EXPECT_EQ(parsed["big"], INT64_MIN);
  EXPECT_EQ(parsed["nested"][2]["a\"b"], "00ff");
  // An end too many is refused with -1, where the end that closed the outermost object gave 0.
  EXPECT_EQ(json_end(&w), -1);  // nothing open
  EXPECT_EQ(out.back(), '}');
}

// A frame laid out in lines around items on one line: the layouts place
// every separator, and a closing's lead is written even when it is empty.
TEST(JsonWriter, LayoutsPlaceEverySeparator) {
  // The four strings are what is written before the first item, between items, after a key and
  // before the closing bracket.
  constexpr json_layout outer{"\n  ", ",\n  ", ": ", "\n"};
  // A list has no keys, so the third string is empty. The closing lead is indented by two, which
  // puts the bracket level with the "tool" line.
  constexpr json_layout lines{"\n    ", ",\n    ", "", "\n  "};
  std::string out;
  json_writer w{&out};
  json_begin_object(&w, outer);
  json_key(&w, "tool");
  json_begin_object(&w, json_spaced);
  json_key(&w, "name");
  json_string(&w, "korrin-check");
  json_key(&w, "rules");
  json_begin_list(&w, lines);
  for (const char* id : {"a", "b"}) {
    // A layout is not inherited: begun without one, this object is compact, {"id":"a"}, though the
    // list around it is laid out in lines.
    json_begin_object(&w);
    json_key(&w, "id");
    json_string(&w, id);
    json_end(&w);
  }
  json_end(&w);
  json_end(&w);
  json_key(&w, "results");
  // With no items only the closing lead is written, so the list comes out as a bracket, a line
  // end, two spaces and the closing bracket.
  json_begin_list(&w, lines);
  json_end(&w);
  json_key(&w, "done");
  json_begin_list(&w, json_spaced);
  json_integer(&w, 1);
  json_integer(&w, 2);
  json_end(&w);
  json_end(&w);
  EXPECT_EQ(out,
            "{\n"
            "  \"tool\": {\"name\": \"korrin-check\", \"rules\": [\n"
            "    {\"id\":\"a\"},\n"
            "    {\"id\":\"b\"}\n"
            "  ]},\n"
            "  \"results\": [\n"
            "  ],\n"
            "  \"done\": [1, 2]\n"
            "}");
  EXPECT_EQ(json::parse(out)["tool"]["rules"][1]["id"], "b");
}

TEST(JsonWriter, TextsKeepTheirRawBytesBesideTheReplacement) {
  // 0xC3 opens a two-byte sequence that 0x28 can't continue, so it alone is replaced and the "("
  // is kept. The hex member holds all seven bytes, 41 3d c3 28 09 22 01, from which the text can
  // be restored.
  const unsigned char bad[] = {'A', '=', 0xC3, 0x28, '\t', '"', 0x01};
  const unsigned char good[] = {'A', '=', 0xC3, 0xA9};
  // One ill-formed text is enough to add the hex list, which stays in step with the texts: the
  // well-formed one has null at its place.
  const text_span texts[] = {{bad, 7}, {good, 4}};
  const text_span all_good[] = {{good, 4}, {good, 2}};
  const int64_t numbers[] = {3, -4};
  // The last one is minus infinity, which becomes null inside the list without shifting the items
  // before it.
  const double reals[] = {-0.000125, 0.1, -1.0 / 0.0};
  const struct {
    const char* name;
    report_value value;
    const char* members;
  } cases[] = {
      {"integer", integer_value("n", -5), R"("n":-5)"},
      {"real", real_value("r", 6.7335), R"("r":6.7335)"},
      {"infinite real", real_value("r", 1.0 / 0.0), R"("r":null)"},
      {"UTF-8 text", text_value("t", good, 4), "\"t\":\"A=\xC3\xA9\""},
      {"other text", text_value("t", bad, 7),
       "\"t\":\"A=\xEF\xBF\xBD(\\t\\\"\\u0001\",\"t_hex\":\"413dc328092201\""},
      {"integers", integer_list_value("l", numbers, 2), R"("l":[3,-4])"},
      {"no integers", integer_list_value("l", numbers, 0), R"("l":[])"},
      {"reals", real_list_value("d", reals, 3), R"("d":[-0.000125,0.1,null])"},
      {"no reals", real_list_value("d", reals, 0), R"("d":[])"},
      {"UTF-8 texts", text_list_value("s", all_good, 2), "\"s\":[\"A=\xC3\xA9\",\"A=\"]"},
      {"texts, one not UTF-8", text_list_value("s", texts, 2),
       "\"s\":[\"A=\xEF\xBF\xBD(\\t\\\"\\u0001\",\"A=\xC3\xA9\"],"
       "\"s_hex\":[\"413dc328092201\",null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    json_writer w{&out};
    json_begin_object(&w);
    // A member stands first so that the value under test has to write its own comma, as in
    // {"first":0,"n":-5}.
    json_key(&w, "first");
    json_integer(&w, 0);
    json_value_member(&w, c.value.name, c.value);
    json_end(&w);
    EXPECT_EQ(out, std::string("{\"first\":0,") + c.members + "}");
    EXPECT_NO_THROW(json::parse(out));
  }
  // A kind the writer does not know writes nothing at all. A key without its value would leave the
  // object broken, so the key is left out too.
  report_value unknown = integer_value("u", 1);
  unknown.kind = 99;
  std::string out;
  json_writer w{&out};
  json_begin_object(&w);
  json_value_member(&w, "u", unknown);
  json_end(&w);
  EXPECT_EQ(out, "{}");
}

TEST(JsonWriter, DepthIsBounded) {
  std::string out;
  json_writer w{&out};
  // The loop opens exactly as many lists as the writer allows, so the next begin of either sort
  // has to fail.
  for (int32_t i = 0; i < json_max_depth; ++i) {
    ASSERT_EQ(json_begin_list(&w), 0);
  }
  EXPECT_EQ(json_begin_object(&w), -1);
  EXPECT_EQ(json_begin_list(&w), -1);
  // A refused begin adds nothing to the text.
  EXPECT_EQ(out, std::string(json_max_depth, '['));
  // Exactly json_max_depth ends succeed, so the refused begins took no level. A caller must not
  // send an end for a begin that returned -1.
  for (int32_t i = 0; i < json_max_depth; ++i) EXPECT_EQ(json_end(&w), 0);
  EXPECT_EQ(json_end(&w), -1);
  EXPECT_EQ(out, std::string(json_max_depth, '[') + std::string(json_max_depth, ']'));
  EXPECT_NO_THROW(json::parse(out));
}

// Keys and strings of every byte value, alone and in runs, parse back; the
// well-formed ones read back as themselves.
TEST(JsonWriter, ArbitraryBytesStayValidJson) {
  for (int32_t b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    // The byte stands after an ASCII letter, before a two-byte character and twice at the end.
    // From 0x80 up this is never well-formed: a continuation byte has no lead before it, and a
    // lead byte is followed by 0xC3, which continues nothing.
    const std::string text = std::string("k") + static_cast<char>(b) + "\xC3\xA9" +
                             static_cast<char>(b) + static_cast<char>(b);
    std::string out;
    json_writer w{&out};
    json_begin_object(&w);
    json_text_member(&w, text, bytes_of(text));
    json_end(&w);
    const json parsed = json::parse(out);
    // ASCII bytes, zero and the controls among them, leave the text well-formed, so there is one
    // member and both key and value read back unchanged.
    if (b < 0x80) {
      EXPECT_EQ(parsed.size(), 1u);
      EXPECT_EQ(parsed[text], text);
    } else {
      // The second member is the hex form of the bytes. The key was ill-formed as well, so it
      // can't be looked up by text.
      EXPECT_EQ(parsed.size(), 2u);
    }
  }
}

// Strings of every length around the writer's short and word-at-a-time
// paths, with one byte that needs an escape or a UTF-8 check at every
// place, come out exactly as the encoder writes them alone.
TEST(JsonWriter, StringsAreTheEncodersAtEveryLengthAndPlace) {
  for (size_t size = 0; size <= 80; ++size) {
    // The first four need an escape. 0x7F is kept as it is, 0xC3 is a lead byte that no
    // continuation follows here, and 0xFF is never part of UTF-8.
    for (const char odd : {'"', '\\', '\n', '\x1f', '\x7f', '\xc3', '\xff'}) {
      // place equal to size leaves the string plain, so each length is tried without an odd byte
      // too; for size 0 that is the only round.
      for (size_t place = 0; place <= size; ++place) {
        std::string text(size, 'a');
        if (place < size) text[place] = odd;
        std::string alone;
        const int32_t alone_valid = append_json_string(&alone, bytes_of(text));
        std::string out;
        json_writer w{&out};
        json_begin_list(&w);
        const int32_t valid = json_string(&w, bytes_of(text));
        json_end(&w);
        // These are assertions so that the first mismatch ends the test; the loops run through
        // 23,247 combinations.
        ASSERT_EQ(out, "[" + alone + "]") << size << " " << place;
        // The writer must also pass on the encoder's verdict on the text, not only its output.
        ASSERT_EQ(valid, alone_valid);
      }
    }
  }
}

}  // namespace
}  // namespace korrin
