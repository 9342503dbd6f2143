// The station's own settings from kelvara.conf (INI), the file beside
// kelvara.ini for everything that file does not hold. Reading only: a
// missing file gives the defaults and is never created.
#pragma once

#include <QString>

struct JournalConf {
    bool enabled = true;
    QString file = QStringLiteral("kelvara.db"); // absolute once loaded from a file
    QString station;                             // loaded: the host name when not set
};

struct StationConf {
    JournalConf journal;
};

// Reads [journal] enabled, file and station. A relative file is taken
// relative to the folder that holds kelvara.conf.
StationConf loadStationConf(const QString &path);
