// Whole-program tests of korrin's command line: options, help and version
// texts, the verbosity switches and the exit status over several files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korrin_version.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// The version macro has to be a string literal, as it is joined to its neighbours at compile time.
// The whole text is compared, tabs and line ends included.
const char* const full_help =
    "korrin from brannock " KORRIN_VERSION
    "\n"
    " by the korrin developers\n"
    "\n"
    "korrin reads Ogg (RFC 3533) files that carry Opus audio (RFC 7845),\n"
    "and reports what it finds in each logical stream.\n"
    "\n"
    "Korrin is a fork of dellwyn from the harrowgate package\n"
    "which has been cut down to only support opus files.\n"
    "\n"
    "Usage: korrin [flags] file1.opus [file2.opus ... fileN.opus]\n"
    "Flags supported:\n"
    "\t-h Show this help message.\n"
    "\t-q Make less verbose. Once will remove detailed informative\n"
    "\t   messages, twice will remove warnings.\n"
    "\t-v Make more verbose. This may enable more detailed checks\n"
    "\t   for some stream types.\n"
    "\t-V Output version information and exit.\n";

const char* const version_line = "korrin from brannock " KORRIN_VERSION "\n";

// A FLAC stream of two pages that ends properly: only informative lines.
bytes clean_file() {
  // The escape is octal because it ends after three digits; written in hexadecimal, it would
  // swallow the F of FLAC. Serial 42 is the 0000002a of the expected reports.
  return build_pages({
      {.serial = 42, .flags = first_page_flag, .packets = {text("\177FLAC")}},
      {.serial = 42, .sequence = 1, .flags = last_page_flag, .packets = {filled(10, 0x11)}},
  });
}

// Holds the file's name, so it fits only a clean_file() written as clean.opus and scanned without
// a quieting option.
const char* const clean_report =
    "Processing file \"clean.opus\"...\n"
    "\n"
    "New logical stream (#1, serial: 0000002a): type FLAC\n"
    "Logical stream 1 ended\n";

// A FLAC stream that never ends: one informative line and one warning.
bytes unended_file() {
  // Differs from clean_file() only in the second page, which lacks last_page_flag; that alone
  // draws the EOS warning.
  return build_pages({
      {.serial = 42, .flags = first_page_flag, .packets = {text("\177FLAC")}},
      {.serial = 42, .sequence = 1, .packets = {filled(10, 0x11)}},
  });
}

// The short usage goes to standard output, yet the status is 1.
TEST(CommandLine, NoArgumentsPrintsShortUsage) {
  run_result r = run_korrin({});
  EXPECT_EQ(r.out,
            "Usage: korrin [flags] file1.opus [file2.opus ... fileN.opus]\n"
            "\n"
            "korrin is a tool for printing information about Opus files\n"
            "and for diagnosing problems with them.\n"
            "Full help shown with \"korrin -h\".\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// One option is enough to get the error on standard error in place of the short usage.
TEST(CommandLine, OptionsWithoutFileNamesAreAnError) {
  run_result r = run_korrin({"-q"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No input files specified. \"korrin -h\" for help\n");
  EXPECT_EQ(r.status, 1);
}

// The first of -h and -V decides: -V before -h prints the version alone, and -h before -V the help
// alone. A -q given earlier does not shorten the help.
TEST(CommandLine, HelpAndVersionEndTheRunBeforeAnyFile) {
  struct help_case {
    const char* name;
    std::vector<std::string> args;
    const char* out;
  };
  // missing.opus does not exist: an attempt to open it would be reported.
  const help_case cases[] = {
      {"help then a file", {"-h", "missing.opus"}, full_help},
      {"version then help", {"-V", "-h", "missing.opus"}, version_line},
      {"help then version", {"-h", "-V"}, full_help},
      {"help after other options", {"-q", "-v", "-h"}, full_help},
  };
  for (const help_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_in_temp_folder(c.args);
    // An exact match also shows that missing.opus was not tried, since a failed open adds a line
    // to standard output.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// The complaint goes to standard error and leaves both the report and the status as they are for a
// clean file.
TEST(CommandLine, UnknownOptionIsReportedAndIgnored) {
  write_temp_file(clean_file(), "clean.opus");
  run_result r = run_korrin_in_temp_folder({"-x", "clean.opus"}, "korrin");
  EXPECT_EQ(r.out, clean_report);
  EXPECT_EQ(r.err, "korrin: invalid option -- 'x'\n");
  EXPECT_EQ(r.status, 0);
}

// One run covers all three kinds of message: unended.opus gives information and a warning,
// noise.opus a warning and an error. The "Processing file" lines stay at every level.
TEST(CommandLine, VerbositySwitchesHideInfoThenWarningsButNeverErrors) {
  write_temp_file(unended_file(), "unended.opus");
  // Thirty times 'x' holds no Ogg page, so the whole file is one hole of 30 bytes, reported as a
  // warning, and the lack of any Ogg data is an error besides.
  write_temp_file(filled(30, 'x'), "noise.opus");
  const std::string processing_unended = "Processing file \"unended.opus\"...\n\n";
  const std::string info = "New logical stream (#1, serial: 0000002a): type FLAC\n";
  const std::string unended_warning =
      "WARNING: EOS not set on stream 1 (normal for live streams)\n";
  const std::string processing_noise = "Processing file \"noise.opus\"...\n\n";
  const std::string hole_warning =
      "WARNING: Hole in data (30 bytes) found at approximate offset 30 bytes. Corrupted Ogg.\n";
  const std::string no_ogg_error =
      "ERROR: No Ogg data found in file \"noise.opus\".\nInput probably not Ogg.\n";
  // Joined in the order in which the files are given to the program below.
  const std::string everything =
      processing_unended + info + unended_warning + processing_noise + hole_warning + no_ogg_error;

  struct verbosity_case {
    const char* name;
    std::vector<std::string> options;
    std::string out;
  };
  // The switches add up: -v and -q cancel out in either order, and -qq counts as two. One -q drops
  // only the info line, two drop both warnings as well. For these files -v adds nothing to the
  // default.
  const verbosity_case cases[] = {
      {"no option", {}, everything},
      {"more verbose", {"-v"}, everything},
      {"more then less verbose", {"-v", "-q"}, everything},
      {"less then more verbose", {"-q", "-v"}, everything},
      {"quiet",
       {"-q"},
       processing_unended + unended_warning + processing_noise + hole_warning + no_ogg_error},
      {"quiet twice", {"-q", "-q"}, processing_unended + processing_noise + no_ogg_error},
      {"quiet twice in one word", {"-qq"}, processing_unended + processing_noise + no_ogg_error},
  };
  for (const verbosity_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    // The files follow the options, unended.opus first, to match the order of the expected text.
    args.push_back("unended.opus");
    args.push_back("noise.opus");
    run_result r = run_korrin_in_temp_folder(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The status is 1 in every row, whatever the switches hide.
    EXPECT_EQ(r.status, 1);
  }
}

// This file has a warning and no error, so the status can only come from the hidden warning; in
// the table above, the error of noise.opus would be enough to set it.
TEST(CommandLine, HiddenWarningsStillMakeTheStatusOne) {
  write_temp_file(unended_file(), "unended.opus");
  run_result r = run_korrin_in_temp_folder({"-q", "-q", "unended.opus"});
  EXPECT_EQ(r.out, "Processing file \"unended.opus\"...\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// The clean file comes last on purpose of the check: a status taken from the last file alone would
// be 0.
TEST(CommandLine, CleanFileAfterFlawedOneKeepsStatusOne) {
  write_temp_file(unended_file(), "unended.opus");
  write_temp_file(clean_file(), "clean.opus");
  run_result r = run_korrin_in_temp_folder({"unended.opus", "clean.opus"});
  // Each file has its own streams, numbered from 1.
  EXPECT_EQ(r.out, std::string("Processing file \"unended.opus\"...\n"
                               "\n"
                               "New logical stream (#1, serial: 0000002a): type FLAC\n"
                               "WARNING: EOS not set on stream 1 (normal for live streams)\n") +
                       clean_report);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// A file that cannot be opened gets its message on standard output, among the reports, and no
// "Processing file" line. The next file is still reported in full, its stream numbered 1, but the
// status stays 1.
TEST(CommandLine, MissingFileIsReportedAndNextFileStillScanned) {
  write_temp_file(clean_file(), "clean.opus");
  run_result r = run_korrin_in_temp_folder({"missing.opus", "clean.opus"});
  EXPECT_EQ(r.out,
            std::string("Error opening input file \"missing.opus\": No such file or directory\n") +
                clean_report);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace korrin::testing
