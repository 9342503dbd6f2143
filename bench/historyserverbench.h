// History on a distant journal server: a real PostgreSQL holding a million
// periods of three stations over thirty days, read through a loopback
// proxy that holds each way for 30 ms, as History opens on them.
#pragma once

#include "bench/report.h"

namespace bench {

void historyServerRun(Report &report);

} // namespace bench
