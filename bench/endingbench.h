// The program's end while its workers hang: a rigctld and a journal server
// that accept and never answer, and the journal held by another program.
#pragma once

#include "bench/report.h"

namespace bench {

// SIGTERM to the end of the window's program, worst of launches.
void endingRun(Report &report, int launches);

} // namespace bench
