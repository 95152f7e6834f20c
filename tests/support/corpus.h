// The real encoder files of tests/data and their golden reports in
// tests/data/expected.
#ifndef KORRIN_TESTS_SUPPORT_CORPUS_H_
#define KORRIN_TESTS_SUPPORT_CORPUS_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace korrin::testing {

struct corpus_case {
  const char* name;  // file name in tests/data
  int status;        // 0: the file draws no warning or error; 1: it does
};

// Every file of tests/data that has a golden report.
const std::vector<corpus_case>& corpus_cases();

// The path of a file in tests/data.
std::string data_path(const std::string& name);

// The golden report of one file, as korrin prints it for data_path(name).
std::string golden_report(const std::string& name);

// A test parameterised over the files is named after the file, with every
// character other than a letter or digit as an underscore.
std::string corpus_case_name(const ::testing::TestParamInfo<corpus_case>& info);

inline void PrintTo(const corpus_case& c, std::ostream* out) { *out << c.name; }

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_CORPUS_H_
