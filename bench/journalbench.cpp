/*
 * Times how fast a Journal writes the rows that piled up while another connection held its SQLite
 * file. The run writes one period, locks the file, records the backlog, waits for the journal to
 * report a failure, then releases the lock and times the flush. The same number of rows onto the
 * free file follows for comparison, and a count of the rows at the end shows whether any were
 * lost.
 */
#include "bench/journalbench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "journal/journal.h"
#include "support/journalfiles.h" // periodNo

namespace bench {

namespace {

constexpr std::chrono::milliseconds kPatience{120'000};
constexpr double kTargetSeconds = 10.0;

// A connection of the bench's own: holds the lock, then counts the rows.
class Connection {
public:
    // The connection name is fixed and Qt keeps connections by name, so only one object of this
    // class may live at a time. The run ends the locker's block before it makes the counter.
    explicit Connection(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Connection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    // Gives the first column of the first row, true for a statement without rows, and an invalid
    // QVariant when the statement fails, which toInt() turns into 0.
    QVariant exec(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            return {};
        return q.next() ? q.value(0) : QVariant(true);
    }

private:
    QString m_name = QStringLiteral("bench-journal");
};

// Runs an event loop until the signal comes or kPatience is over, and returns false in the second
// case. Only a signal that arrives after the connect counts, so call it when the awaited event is
// still ahead.
bool waitFor(Journal &journal, void (Journal::*signal)(const QString &))
{
    QEventLoop loop;
    bool seen = false;
    QObject::connect(&journal, signal, &loop, [&] {
        seen = true;
        loop.quit();
    });
    QTimer::singleShot(kPatience, &loop, &QEventLoop::quit);
    loop.exec();
    return seen;
}

} // namespace

void journalBacklogRun(Report &report, int rows)
{
    std::printf("journal backlog of %d rows...\n", rows);
    std::fflush(stdout);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kelvara.db"));
    JournalConf conf;
    conf.file = file;
    conf.station = QStringLiteral("bench");
    Journal journal(conf, dir.path());
    // Written and flushed first, so that the journal has its file open and working before the lock
    // is taken.
    journal.record(periodNo(0));
    const bool opened = journal.flush(kPatience);

    // The rows wait while another program holds the file.
    QElapsedTimer timer;
    bool reported = false;
    {
        Connection locker(file);
        locker.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        for (int i = 1; i <= rows; ++i)
            journal.record(periodNo(i));
        // The failure shows that the journal has met the lock. Without it the lock could be
        // released before a write was tried, and the time would not be that of a backlog.
        reported = waitFor(journal, &Journal::failed);
        locker.exec(QStringLiteral("ROLLBACK"));
        timer.start();
    }
    // The clock has run since the rollback, so any pause the journal makes before it tries again
    // is part of the figure.
    const bool drained = journal.flush(kPatience);
    const double backlogS = double(timer.nsecsElapsed()) / 1e9;

    // For comparison, the same number onto a journal that works.
    timer.start();
    for (int i = rows + 1; i <= 2 * rows; ++i)
        journal.record(periodNo(i));
    const bool drainedAgain = journal.flush(kPatience);
    const double writeAloneS = double(timer.nsecsElapsed()) / 1e9;

    Connection counter(file);
    const int count = counter.exec(QStringLiteral("SELECT count(*) FROM periods")).toInt();
    // Period 0, the backlog and the comparison rows make 2 * rows + 1: with 1000 rows, numbers 0
    // to 2000, so 2001 in the file.
    const bool complete = opened && reported && drained && drainedAgain && count == 2 * rows + 1;
    Figure f{QStringLiteral("journal backlog of %1 rows").arg(rows),
             QStringLiteral("%1 s after the lock is released (the same rows onto a free file: %2 s)")
                 .arg(backlogS, 0, 'f', 2)
                 .arg(writeAloneS, 0, 'f', 2),
             QStringLiteral("< %1 s").arg(kTargetSeconds, 0, 'f', 0), complete && backlogS < kTargetSeconds, {}};
    if (!complete)
        f.value += QStringLiteral("; %1 of %2 rows in the file").arg(count).arg(2 * rows + 1);
    f.data.insert(QStringLiteral("backlogSeconds"), backlogS);
    f.data.insert(QStringLiteral("writeAloneSeconds"), writeAloneS);
    f.data.insert(QStringLiteral("rows"), rows);
    f.data.insert(QStringLiteral("rowsInFile"), count);
    report.add(f);
}

} // namespace bench
