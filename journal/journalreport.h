// How the journal's troubles are told apart and put into words: the one-line
// reports that name the file and the system's reason.
#pragma once

#include <QSqlError>
#include <QString>

namespace journal {

// SQLite's primary result code of an error (extended codes folded), 0 when
// the error carries none.
int sqliteCode(const QSqlError &error);

// The file is not a database or its pages are damaged.
bool isDamage(const QSqlError &error);
// Another connection holds the lock.
bool isLocked(const QSqlError &error);
// Cured in place, without opening the file again: a lock, a full disk.
bool keepsConnection(const QSqlError &error);

// SQLite's own text; where SQLite only says it could not open or write the
// file, the operating system's reason found on the folder or the file is
// added: "unable to open database file; folder: Permission denied".
QString reasonOf(const QSqlError &error, const QString &path);

// Why this process may not write the file or its -wal or -shm, where they
// exist ("file: Permission denied"); empty when it may. Asked of the system
// without opening them: SQLite gives the -wal and -shm it creates the
// file's mode, so a read-only file once opened leaves read-only companions
// that outlast the file's own repair.
QString writeRefusal(const QString &path);

QString cannotOpenReport(const QString &path, const QString &reason);
QString cannotWriteReport(const QString &path, const QString &reason);
QString lockedReport(const QString &path, const QString &reason);
QString newerReport(const QString &path, int found, int known);
QString setAsideReport(const QString &path, const QString &reason, const QString &aside);
QString cannotSetAsideReport(const QString &path, const QString &reason, const QString &renameReason);

// The report for a failed open (opening: the file itself would not open)
// or write, by the kind of error.
QString troubleReport(const QSqlError &error, const QString &path, bool opening);

} // namespace journal
