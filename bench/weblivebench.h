// Listening from afar, measured: from a period's end at the radio to its
// clip starting to play in a browser's Listen queue (kelvarad on the
// simulated radio recording a sound server's null sink, the view on its
// kelvara.db, a headless chromium), and the search over a million periods
// (a kelvara.db and a journal server) by one frequency and by a range over
// a year, first pages and pages deep along the cursor.
#pragma once

#include "bench/report.h"

namespace bench {

void webLiveRun(Report &report, int periods);

} // namespace bench
