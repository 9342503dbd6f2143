// Moving a damaged database file out of the way, with its -wal and -shm,
// so that a new one can start at its name and the old is never written over.
#pragma once

#include <QDateTime>
#include <QString>

namespace journal {

struct SetAside {
    bool ok = false;
    QString aside;  // where the file went: PATH.corrupt-20261216T070000Z
    QString error;  // the system's reason when it could not be moved
};

// Renames PATH (and PATH-wal, PATH-shm where present) to a free name
// stamped with the time given. Nothing is moved when the file itself cannot
// be: a -wal left at the old name would be read into the new database.
SetAside setAside(const QString &path, const QDateTime &nowUtc);

} // namespace journal
