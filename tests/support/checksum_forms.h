// Every form of the page checksum korrin has, each with the test of whether
// this processor can run it, for tests that go through them all.
#ifndef KORRIN_TESTS_SUPPORT_CHECKSUM_FORMS_H_
#define KORRIN_TESTS_SUPPORT_CHECKSUM_FORMS_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ogg/page.h"

namespace korrin::testing {

struct checksum_form {
  const char* name;   // the function's name
  const char* label;  // the name of its tests
  checksum_function checksum;
  bool (*supported)();  // whether this processor can run it
  const char* needs;    // what it needs of the processor, for skip messages
};

// The table definition, the table forms, the processor-specific forms and
// page_checksum itself, supported or not.
const std::vector<checksum_form>& checksum_forms();

// The forms that can run here.
std::vector<checksum_form> supported_checksum_forms();

// The form whose function is checksum, or null.
const checksum_form* find_checksum_form(checksum_function checksum);

// A test parameterised over the forms is named after the form.
std::string checksum_form_name(const ::testing::TestParamInfo<checksum_form>& info);

inline void PrintTo(const checksum_form& form, std::ostream* out) { *out << form.name; }

// The message of a test that skips a form this processor lacks.
std::string checksum_form_skip_message(const checksum_form& form);

// Feature sets numbered 0 to checksum_feature_set_count - 1, one bit per
// field of cpu_features, for tests of a choice of form over all of them.
inline constexpr int checksum_feature_set_count = 32;
cpu_features checksum_feature_set(int bits);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_CHECKSUM_FORMS_H_
