// kelvara-web under load: a journal server of a million periods of three
// stations, read through a SELECT-only role by two kelvara-web processes.
#pragma once

#include <QString>

#include "bench/report.h"

class PgServer;

namespace bench {

void webRun(Report &report);

// A year of a million periods of three stations ending now, written by the
// server itself into database (made by the caller) with the journal's
// schema; false with error set when it could not be.
bool fillWebServer(const PgServer &pg, const QString &database, QString &error);

} // namespace bench
