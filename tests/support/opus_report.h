// Expected report lines of the default Opus fixtures (opus_file with the
// default identification and comment headers, second_of_audio pages).
#ifndef KORRIN_TESTS_SUPPORT_OPUS_REPORT_H_
#define KORRIN_TESTS_SUPPORT_OPUS_REPORT_H_

#include <string>

namespace korrin::testing {

// The stream's announcement, run on a file named input.opus.
inline const std::string opus_announced =
    "Processing file \"input.opus\"...\n\n"
    "New logical stream (#1, serial: 00000001): type opus\n";
inline const std::string opus_opening = opus_announced + "Encoded with korrin tests\n";

// The header fields of the default identification header.
inline const std::string default_fields =
    "\tPre-skip: 312\n"
    "\tPlayback gain: 0 dB\n"
    "\tChannels: 2\n"
    "\tOriginal sample rate: 48000Hz\n";

inline const std::string twenty_ms_packets =
    "\tPacket duration:   20.0ms (max),   20.0ms (avg),   20.0ms (min)\n";
inline const std::string one_second_pages =
    "\tPage duration:   1000.0ms (max), 1000.0ms (avg), 1000.0ms (min)\n";

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_OPUS_REPORT_H_
