// The check that korrin's whole output reached standard output. A report
// that was lost, to a full disk say, must not end in a status that says all
// went well.
#ifndef KORRIN_KORRIN_STANDARD_OUTPUT_H_
#define KORRIN_KORRIN_STANDARD_OUTPUT_H_

#include <cstdint>

namespace korrin {

// Remembers error as the reason output was lost, unless one is already
// remembered (the first failure is the one reported). 0 is ignored.
void note_output_error(int32_t error);

// Remembers the error of the latest write to standard output if it failed;
// call right after a write, while errno still holds its reason.
void check_standard_output();

// Flushes standard output and checks it. When no write to it failed,
// returns status. Otherwise writes "Error writing output: %s\n" with the
// system's text for the first failure to standard error and returns 1.
int32_t finish_standard_output(int32_t status);

}  // namespace korrin

#endif  // KORRIN_KORRIN_STANDARD_OUTPUT_H_
