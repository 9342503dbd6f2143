// What recording every period costs and how exact it is, through a
// PulseAudio null sink of the bench's own: kelvarad's CPU with recording on
// against off and its poll interval against the poll() floor, in processes
// of their own; then the window program in the bench's process, each clip's
// first sample against the instant the busy byte was seen less the
// pre-roll, and the storage the clips take per hour.
#pragma once

#include "bench/report.h"

namespace bench {

void recordingRun(Report &report, double seconds);

} // namespace bench
