// Between the scan of one input and its output form: the include/exclude
// selection of codes, the severity threshold and the counts behind the exit
// status. The extended checks, where the form shows them, stand before it
// in the chain, so their findings are filtered like the scan's.
#ifndef KORRIN_KORRIN_CHECK_FILTER_H_
#define KORRIN_KORRIN_CHECK_FILTER_H_

#include "korrin_check/baseline.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/options.h"
#include "report/sink.h"

namespace korrin {

// One input's filter: settings, result and input are the caller's and
// must outlive it; early may be null.
struct check_filter {
  const check_settings* settings = nullptr;
  check_result* result = nullptr;
  form_input* input = nullptr;  // handed to each of settings->form's functions
  const early_output* early = nullptr;
  // The input's side of the baseline, or null when none is asked for.
  baseline_input* baseline = nullptr;
  int32_t shortage_shown = 0;  // a file.out_of_memory finding has been let out
  int32_t ended = 0;           // the file's end has come
};

// The sink the scan reports to. It counts every finding that the selection
// keeps in result->counts, hands those at or above the threshold and every
// stream's end to the form, and the file's end with its verdict in
// result->unreadable. A form read by people (people_messages) is handed
// each finding with the message people_text makes for it, where it makes
// one.
// With early, after each record let out, the output is handed on once it
// holds early_output_size bytes. The filter must outlive the sink.
//
// Memory that runs out is a shortage, never a fault of the file. Each
// record reaches result->output whole or not at all: one that memory ran
// out for while the form wrote it is dropped, and no exception leaves the
// sink. A shortage (one of those, a finding of file.out_of_memory or one
// marked out_of_memory, or result->out_of_memory set by a stage before the
// filter) makes the input unreadable. In every form but korrin's text, the
// input then shows one file.out_of_memory error (the scan's own, or at its
// end, korrin-check's), a finding marked out_of_memory is not shown, and
// nothing found after the shortage is let out or counted.
report_sink filter_sink(check_filter* filter);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_FILTER_H_
