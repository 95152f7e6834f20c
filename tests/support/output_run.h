// Runs the korrin binary with its standard output somewhere other than a
// pipe: a pseudo-terminal, or a file such as /dev/full.
#ifndef KORRIN_TESTS_SUPPORT_OUTPUT_RUN_H_
#define KORRIN_TESTS_SUPPORT_OUTPUT_RUN_H_

#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {

// Runs korrin in folder (empty: the current one) with the arguments, its
// standard output a pseudo-terminal in raw mode, so that the bytes read from
// the terminal are exactly those korrin wrote. Standard error is a pipe.
run_result run_korrin_on_terminal(const std::vector<std::string>& args,
                                  const std::string& folder = "");

// Runs korrin with the arguments, its standard output opened for writing
// on path; out stays empty.
run_result run_korrin_writing_to(const std::string& path, const std::vector<std::string>& args);

// Runs korrin with the arguments, its standard output a pipe whose reading
// end is already closed, and SIGPIPE at its default action, as a shell
// leaves it; out stays empty.
run_result run_korrin_into_closed_pipe(const std::vector<std::string>& args);

// Opens a pseudo-terminal in raw mode, so that the bytes read from
// *controller are exactly those written to *terminal; throws
// std::runtime_error when it cannot.
void open_raw_terminal(int* controller, int* terminal);

// In a child after fork: runs program (a path) with the arguments after
// it, or ends the child with status 127.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args);

// The folder of a path that write_temp_file returned.
std::string folder_of(const std::string& path);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_OUTPUT_RUN_H_
