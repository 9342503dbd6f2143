// kelvara-web under careless and hostile clients: dropped upgrades,
// half-sent requests, 1,000 idle connections at a limit of 1,024
// descriptors, a 40 MB pipelined flood never read, with the rate lifted so
// that it cuts none short. For each, beside a quiet run of the same view:
// its growth in memory, its CPU while the attack is held, and a
// well-behaved client's p99 for Now as a ratio to the quiet one. Loopback
// only; every loop bounded in count and time.
#pragma once

#include "bench/report.h"

namespace bench {

void webAbuseRun(Report &report);

} // namespace bench
