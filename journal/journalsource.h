// Opening a journal for reading only, as History and kelvara-journal do:
// nothing is created or written, and a program writing it at the same time
// (WAL) is never held up.
#pragma once

#include <QString>

namespace journal {

struct ReadOpening {
    enum Kind {
        Ready,   // a journal of this program's version
        Empty,   // a file with no journal in it yet: nothing to show
        Newer,   // a newer program's journal: read as far as it goes, never written
        Missing, // no such file
        Failed,  // not a database, damaged, or not readable (message says which)
    } kind = Ready;
    int version = 0;
    // Newer, but stamped readable by this version: its additions are
    // things this version never asks for, so every figure is whole.
    bool readableHere = false;
    QString message; // one line for the user; empty when Ready or Empty
    bool usable() const { return kind == Ready || kind == Empty || kind == Newer; }
};

// Adds the QSQLITE connection `connection` onto path, read-only. The
// caller removes it (QSqlDatabase::removeDatabase) when done.
ReadOpening openForReading(const QString &path, const QString &connection);

} // namespace journal
