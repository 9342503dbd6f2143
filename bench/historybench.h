// History's figures on a journal of a million periods over ten thousand
// frequencies and thirty days: the window opened on "All", changes of
// range, the CSV export of every period, kelvara-journal stats, and the
// poll cadence of the program while its History window recomputes.
#pragma once

#include "bench/report.h"

namespace bench {

void historyRun(Report &report, double seconds);
// What an open History window costs the program on a journal of 127,000
// periods: CPU while nothing is written, and while a period a second is,
// each beside the same run without the window.
void historyIdleRun(Report &report, double seconds);

} // namespace bench
