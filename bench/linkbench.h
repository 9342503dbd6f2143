// The figures of the serial link, each measured through the real program in
// a process of its own against the simulator, beside a floor in the same run.
#pragma once

#include "bench/report.h"

namespace bench {

// Poll interval and CPU with no signals, for this many seconds.
void idleRun(Report &report, double seconds);
// CPU with a signal every 2 s.
void signalRun(Report &report, double seconds);
// Busy status byte to read-frequency frame over this many signals, and
// squelch open to frequency against a Hamlib rigctl loop.
void latencyRun(Report &report, int signalCount);
// Squelch open to frequency through the Hamlib link (FT-847 backend on the
// simulator): with Hamlib's delays against a rigctl loop, with none against
// the native link.
void hamlibRun(Report &report, int signalCount);
// kelvarad beside the window program: poll interval, CPU and memory while
// polling, and SIGTERM in a period to its end.
void serviceRun(Report &report, double seconds);
// Start to the first CAT-on frame.
void startupRun(Report &report, int launches);

} // namespace bench
