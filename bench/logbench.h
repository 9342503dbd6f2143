// The figures of the log itself, measured in this process on the program's
// own windows: appending one line at a time, saving and condensing a log of
// a million lines.
#pragma once

#include "bench/report.h"

namespace bench {

void appendRun(Report &report, int lines);
void bulkRun(Report &report, int lines, int distinct);

} // namespace bench
