// The channel list's figures: an import of 5,000 channels (the parse and
// the write, and the command as a user runs it), naming 1,000,000 periods
// by 5,000 channels, and kelvara-journal's stats and export with names
// over a journal of 1,000,000 periods.
#pragma once

#include "bench/report.h"

namespace bench {

void channelRun(Report &report);

} // namespace bench
