// Process entry: options, help and version texts, one scan per named file,
// and the exit status (1 when any file drew a warning or an error).
#include <unistd.h>

#include <cstdio>

#include "korrin/standard_output.h"
#include "korrin_version.h"
#include "report/sink.h"
#include "scan/scan_file.h"

namespace korrin {
namespace {

constexpr char program_name[] = "korrin";
constexpr char package_name[] = "brannock";
constexpr char version[] = KORRIN_VERSION;

void print_version() { std::printf("%s from %s %s\n", program_name, package_name, version); }

void print_full_help() {
  print_version();
  std::fputs(" by the korrin developers\n\n", stdout);
  std::fputs(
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
      "\t   for some stream types.\n",
      stdout);
  std::fputs("\t-V Output version information and exit.\n", stdout);
}

int run(int argc, char** argv) {
  if (argc <= 1) {
    static constexpr char usage[] =
        "Usage: korrin [flags] file1.opus [file2.opus ... fileN.opus]\n\n"
        "korrin is a tool for printing information about Opus files\n"
        "and for diagnosing problems with them.\n"
        "Full help shown with \"korrin -h\".\n";
    std::fwrite(usage, 1, sizeof usage - 1, stdout);
    return 1;
  }
  int verbosity = 1;
  for (int option; (option = getopt(argc, argv, "hqvV")) != -1;) {
    switch (option) {
      case 'h':
        print_full_help();
        check_standard_output();
        return 0;
      case 'V':
        print_version();
        check_standard_output();
        return 0;
      case 'v':
        ++verbosity;
        break;
      case 'q':
        --verbosity;
        break;
      default:  // getopt has already said what was wrong
        break;
    }
  }
  text_sink_state state;
  state.out = stdout;
  // Texts from the files are escaped for a terminal.
  state.escape_controls = isatty(STDOUT_FILENO);
  if (verbosity <= 0) state.info_enabled = 0;
  if (verbosity < 0) state.warnings_enabled = 0;
  report_sink sink = text_sink(&state);
  // What the switches hide is never shown, so it need not be formatted.
  sink.text_severity = state.info_enabled       ? severity_info
                       : state.warnings_enabled ? severity_warning
                                                : severity_error;
  if (optind >= argc) {
    std::fputs("No input files specified. \"korrin -h\" for help\n", stderr);
    return 1;
  }
  int result = 0;
  // One file at a time: a large one is read ahead on the processors the
  // machine has to spare.
  const scan_options options = scan_options_for_one_file();
  for (int i = optind; i < argc; ++i) {
    scan_file(argv[i], &sink, options);
    if (sink.file_flawed) result = 1;
  }
  note_output_error(state.write_error);
  return result;
}

}  // namespace
}  // namespace korrin

// Whatever the files held, a report that could not be written whole ends in
// status 1.
int main(int argc, char** argv) { return korrin::finish_standard_output(korrin::run(argc, argv)); }
