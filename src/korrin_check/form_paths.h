// The form of -l (--files-with-findings): only the paths of the inputs
// with a finding at or above the threshold, one a line, for xargs and
// editors. It is not one of -f's forms: -l chooses it.
#ifndef KORRIN_KORRIN_CHECK_FORM_PATHS_H_
#define KORRIN_KORRIN_CHECK_FORM_PATHS_H_

#include "korrin_check/form.h"

namespace korrin {

// Each path as given ("-" for standard input) followed by a line end, or
// with -0 by a NUL byte. Without -0, a path that holds a line end would
// read as two paths: it is left out of the list, and one line on standard
// error names it instead (its control bytes as \xHH), in its place in the
// order of the inputs.
extern const output_form files_with_findings_form;

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_FORM_PATHS_H_
