// kelvara-web under load: a journal server of a million periods of three
// stations, read through a SELECT-only role by two kelvara-web processes.
#pragma once

#include "bench/report.h"

namespace bench {

void webRun(Report &report);

} // namespace bench
