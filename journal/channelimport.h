// An import of a channel file into a journal, as kelvara-journal does it
// and the Channels window will: the bytes read and checked whole first,
// compared with the list there, then written in one transaction (or not at
// all: a dry run, a file that cannot be read, a fault under strict). The
// report says what was read, what was faulty and what was (or would be)
// added and changed; the caller shows it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

#include "journal/channelfile.h"

namespace channels {

struct ImportReport {
    ChannelFile file;  // the format, the good rows and the faults
    ImportPlan plan;   // against the list in the journal
    bool refused = false; // nothing planned: the file unreadable, or strict with a fault
    bool written = false; // the plan is in the journal
    QString error;        // the journal's error, when writing failed
    bool clean() const { return !refused && file.faults.empty() && error.isEmpty(); }
};

// db: a journal of this version open for writing; with dryRun any open
// journal, or an invalid QSqlDatabase (no journal yet: all is new).
ImportReport importChannelBytes(const QSqlDatabase &db, const QByteArray &bytes, bool strict, bool dryRun,
                                const QDateTime &nowUtc, const QString &station);
// The same for a file already read (to see whether it is worth opening the
// journal at all).
ImportReport importChannelFile(const QSqlDatabase &db, ChannelFile file, bool strict, bool dryRun,
                               const QDateTime &nowUtc, const QString &station);
// Whether an import of this file takes nothing whatever the journal holds.
bool refusedWhole(const ChannelFile &file, bool strict);

} // namespace channels
