// The journal's figures, measured in this process on a real SQLite file: a
// backlog gathered while the file was locked by another connection, written
// once the lock is gone.
#pragma once

#include "bench/report.h"

namespace bench {

void journalBacklogRun(Report &report, int rows);

} // namespace bench
