// A stage of korrin-check's sink chain, right after the scan, for the forms
// that leave out the holes of an input that is not Ogg at all: the holes met
// before the first page are held back until the scan knows whether a page
// comes. At the first page they go on, in order and exactly as the scan
// reported them; at "no Ogg data" they are dropped, so that such an input
// shows its one error.
#ifndef KORRIN_KORRIN_CHECK_HOLE_HOLD_H_
#define KORRIN_KORRIN_CHECK_HOLE_HOLD_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "report/sink.h"

namespace korrin {

// At most this many holes are held (24 bytes each): some 20 megabytes of
// input that is not Ogg. At the next hole the held ones go on and the
// input is shown as if nothing were held, so that every hole of an input
// with a page is kept however far its first page lies.
inline constexpr size_t hole_hold_limit = 65536;

// One held hole: what the scan reported it with.
struct held_hole {
  int64_t offset = 0;
  int64_t approximate_offset = 0;
  int32_t bytes = 0;
};

// One per input.
struct hole_hold_stage {
  report_sink* downstream = nullptr;  // not owned
  int32_t holding = 1;                // no page, no "no Ogg data" and no overflow yet
  std::vector<held_hole> held;
};

// A sink over stage (reset here) that hands everything on to downstream
// (formatting findings as downstream's text_severity says) but the holes it
// holds back; both must outlive it. Held holes never reach downstream's
// counts unless they go on. Where memory runs out to hold one, the held
// holes go on and holding stops.
report_sink hole_hold_sink(hole_hold_stage* stage, report_sink* downstream);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_HOLE_HOLD_H_
