// Journal files as tests see them: the test's own connections (a read-only
// one that creates nothing, a writing one that makes files and holds locks)
// and the rows of a night's scan.
#pragma once

#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include "journal/journal.h"
#include "support/answers.h" // contentOf

inline constexpr int kGenerousMs = 60'000;

class JournalReader {
public:
    explicit JournalReader(const QString &path);
    ~JournalReader();
    JournalReader(const JournalReader &) = delete;
    JournalReader &operator=(const JournalReader &) = delete;

    bool opened() const { return m_opened; }
    QSqlDatabase db() const;
    QVariant scalar(const QString &sql) const;
    QStringList ids(const QString &table) const; // in the order written
    QList<QSqlRecord> records(const QString &table) const;
    // The port events less the gaps: a loaded machine may stall its polls
    // in any test, and a stall is journalled.
    QList<QSqlRecord> portEventsButGaps() const;
    // Each period's clip columns after its keyColumn, "|" between them and
    // NULL written out: "OH2TEST|recordings/...|1000|20000|kept|0".
    QStringList clipCells(const char *keyColumn) const;

private:
    QString m_name;
    bool m_opened = false;
};

class JournalWriterConnection {
public:
    explicit JournalWriterConnection(const QString &path);
    ~JournalWriterConnection();
    JournalWriterConnection(const JournalWriterConnection &) = delete;
    JournalWriterConnection &operator=(const JournalWriterConnection &) = delete;

    QSqlDatabase db() const;
    bool exec(const QString &sql) const;

private:
    QString m_name;
};

void put(const QString &path, const QByteArray &bytes);
bool setMode(const QString &path, mode_t mode);

// Station OH2TEST, the file given.
JournalConf confFor(const QString &file, bool enabled = true);

// Period number i starts i seconds after 07:00 UTC on 3 January 2026; its
// log line is padded to the length given.
PeriodRow periodNo(int i, int lineLength = 80);

// Records periods first .. first+count-1 and gives their ids.
QStringList recordPeriods(Journal &journal, int first, int count, int lineLength = 80);
