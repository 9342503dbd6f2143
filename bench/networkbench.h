// The journal server's figures: three programs, each in its own process
// against its own simulator, forwarding to one real PostgreSQL started by
// the bench on a Unix socket. In the same run the server is stopped for an
// outage and started again: the backlog's time onto the server, the poll
// cadence during the catch-up against a poll() floor in the same window,
// and the time from the last period's end until every row is on the server.
#pragma once

#include "bench/report.h"

namespace bench {

void networkRun(Report &report, int signalsPerStation, double outageSeconds);

} // namespace bench
