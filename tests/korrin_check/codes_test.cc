// The joined table of codes: every name unique and lower-case dotted, a
// rule with its reference exactly for the extended codes, and each entry
// found at the position its index names.
#include "korrin_check/codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>

namespace korrin {
namespace {

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

TEST(AllCodes, NamesAreUniqueAndLowerCaseDotted) {
  // Two or more parts joined by single dots, each a lower-case letter and
  // then lower-case letters, digits or underscores.
  const std::regex dotted("[a-z][a-z0-9_]*(\\.[a-z][a-z0-9_]*)+");
  std::set<std::string> seen;
  for (const code_info* c : all_codes) {
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->name, nullptr);
    SCOPED_TRACE(c->name);
    EXPECT_TRUE(seen.insert(c->name).second) << "name listed twice";
    EXPECT_TRUE(std::regex_match(c->name, dotted));
  }
}

TEST(AllCodes, ExactlyTheExtendedCodesHaveAReferenceAndARule) {
  for (const code_info* c : all_codes) {
    SCOPED_TRACE(c->name);
    if (c->origin == origin_extended) {
      EXPECT_TRUE(has_text(c->reference));
      EXPECT_TRUE(has_text(c->rule));
    } else {
      EXPECT_EQ(c->origin, origin_report);
      EXPECT_EQ(c->reference, nullptr);
      EXPECT_EQ(c->rule, nullptr);
    }
  }
}

TEST(AllCodes, EveryEntryHasASeverityAndAOneLineMeaning) {
  for (const code_info* c : all_codes) {
    SCOPED_TRACE(c->name);
    EXPECT_TRUE(c->severity == severity_info || c->severity == severity_warning ||
                c->severity == severity_error);
    ASSERT_TRUE(has_text(c->meaning));
    EXPECT_EQ(std::strchr(c->meaning, '\n'), nullptr);
  }
}

// korrin's report's codes in their order, then the extended ones in theirs;
// each entry's index is its position, the ruleIndex SARIF gives it.
TEST(AllCodes, ReportCodesThenExtendedCodesEachAtItsIndex) {
  ASSERT_EQ(all_codes.size(),
            std::size(report_codes) + std::size(extended_codes) + std::size(check_codes));
  for (size_t i = 0; i < std::size(report_codes); ++i) {
    EXPECT_EQ(all_codes[i], &report_codes[i]);
  }
  for (size_t i = 0; i < std::size(extended_codes); ++i) {
    EXPECT_EQ(all_codes[std::size(report_codes) + i], &extended_codes[i]);
  }
  for (size_t i = 0; i < std::size(check_codes); ++i) {
    EXPECT_EQ(all_codes[std::size(report_codes) + std::size(extended_codes) + i], &check_codes[i]);
  }
  for (size_t i = 0; i < all_codes.size(); ++i) {
    SCOPED_TRACE(all_codes[i]->name);
    EXPECT_EQ(all_codes_index(*all_codes[i]), static_cast<int32_t>(i));
  }
  EXPECT_EQ(all_codes_index(code_entry(report_code::file_open)), 0);
  EXPECT_EQ(all_codes_index(code_entry(extended_code::opus_r128_invalid)), report_code_count);
  EXPECT_EQ(all_codes_index(code_entry(check_code::file_directory)),
            report_code_count + extended_code_count);
}

}  // namespace
}  // namespace korrin
