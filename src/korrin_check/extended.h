// korrin-check's extended checks as a stage of the sink chain between the
// scan and the selection: everything the scan hands it goes on to the sink
// downstream, each stream's end record after the findings of its checks
// (loudness tags, channel layout, cover pictures, long comments) and with
// their fields and its comments as they show them; the file's end record
// gains the chained links and their Opus playback length.
#ifndef KORRIN_KORRIN_CHECK_EXTENDED_H_
#define KORRIN_KORRIN_CHECK_EXTENDED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/sink.h"
#include "rules/chain_tracker.h"
#include "rules/comment_display.h"
#include "rules/file_naming.h"

namespace korrin {

// One per input.
struct extended_stage {
  report_sink* downstream = nullptr;  // not owned
  extended_options options;
  chain_tracker chain;       // follows the starts and ends of the file's streams
  file_naming_facts naming;  // the file's name and what its content showed
  // The content file.no_ogg named (scan/content_magic.h), for the end
  // record; empty when the file held Ogg.
  std::string content;
  // Set to 1 where memory ran out for a check, whose findings or fields are
  // then missing; null: not noted.
  int32_t* out_of_memory = nullptr;
  // The serials of the streams begun in the chain's current link, whose
  // first stream is link_first; a Skeleton stream's fisbones are held to
  // them as it ends.
  int32_t link_first = 0;
  std::vector<uint32_t> link_serials;
};

// A sink over stage (reset here) that hands everything on to downstream,
// formatting findings as downstream's text_severity says; both must outlive
// it. Each stream's checks report to downstream. Where memory runs out for
// them, the record goes on as it came, and *out_of_memory (when it is not
// null) is set.
report_sink extended_sink(extended_stage* stage, report_sink* downstream,
                          const extended_options& options, int32_t* out_of_memory = nullptr);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_EXTENDED_H_
