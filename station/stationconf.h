// The station's own settings from kelvara.conf (INI), the file beside
// kelvara.ini for everything that file does not hold. Reading gives the
// defaults for a missing file and never creates it; the journal server's
// window writes its two keys and leaves the others as they are.
#pragma once

#include <QString>

struct JournalConf {
    bool enabled = true;
    QString file = QStringLiteral("kelvara.db"); // absolute once loaded from a file
    QString station;                             // loaded: the host name when not set
    QString server; // a PostgreSQL URI; empty: no journal server
};

struct StationConf {
    JournalConf journal;
};

// Reads [journal] enabled, file and station. A relative file is taken
// relative to the folder that holds kelvara.conf.
StationConf loadStationConf(const QString &path);

// Writes [journal] server (without any password in it) and station, keeping
// every other key; an empty value removes its key. Empty on success, else
// why the file could not be written.
QString saveJournalServer(const QString &path, const QString &server, const QString &station);
