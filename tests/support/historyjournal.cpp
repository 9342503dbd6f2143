/*
 * Writes known periods, port events and clip columns into a SQLite journal or a journal server,
 * for tests to read back. The row writers hand a lambda to onJournal or onServer, which opens a
 * connection, gets the schema ready and only then runs the lambda on it. insertRows and
 * insertEvents serve both stores, the server's tables taking one more column. The result is false
 * as soon as the schema or a statement fails; rows inserted before a failed one are not undone
 * here.
 */
#include "support/historyjournal.h"

#include <QSqlError>
#include <QSqlQuery>

#include "machine/frequency.h"
#include "journal/schema.h"
#include "journal/serverschema.h"
#include "support/journalfiles.h"

namespace {

// The position in this table decides a row's id and station_seq, so a new row belongs at the end.
// The third row runs from 21:59:50 for 20000 ms to 22:00:10 UTC, which in Helsinki's winter time
// is 23:59:50 to 00:00:10. The fourth runs from 00:59:55 to 01:00:05 UTC, across the moment the
// clocks there go from 03:00 to 04:00.
const HistoryRow kRows[] = {
    {"2026-01-03T07:00:00.000Z", 10000, "145.200.00 MHz", 5, nullptr},
    {"2026-01-03T08:30:00.000Z", 25500, "145.200.00 MHz", 12, nullptr},
    {"2026-01-03T21:59:50.000Z", 20000, "145.200.00 MHz", 7, nullptr},
    {"2026-03-29T00:59:55.000Z", 10000, "439.125.50 MHz", 20, nullptr},
    {"2026-01-03T07:00:01.000Z", 1000, "439.125.50 MHz", 30, "too short"},
    {"2026-01-03T10:00:00.000Z", 3000, "1AB.CDE.F0 MHz", 3, nullptr},
    {"2026-01-03T11:00:00.000Z", 4000, "", 9, nullptr},
    {"2026-01-03T12:00:00.000Z", 8000, "145.200.00 MHz", 25, "skip list"},
    {"2026-01-03T13:00:00.000Z", 1000, "145.200.00 MHz", 1, nullptr, "OTHER"},
};

} // namespace

namespace {

// The rows into a `periods` table; the server's also holds station_seq.
bool insertRows(QSqlDatabase &db, bool server, const QList<HistoryRow> &rows, const char *idPrefix)
{
    // Counts from 1 and serves twice: the first row with prefix "p" gets the id "p1" and, on a
    // server, station_seq 1.
    int n = 0;
    for (const HistoryRow &r : rows) {
        ++n;
        QSqlQuery q(db);
        // Both insertions must switch together: a journal takes 12 columns and 12 placeholders, a
        // server 13 of each. The values are bound by position, so the calls below have to keep the
        // order of this column list, with station_seq last.
        q.prepare(QStringLiteral("INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                 " frequency_text, status_byte, level, logged, why_not, log_line%1)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?%2)")
                      .arg(server ? QStringLiteral(", station_seq") : QString(),
                           server ? QStringLiteral(", ?") : QString()));
        const QDateTime start = journal::fromIsoUtc(QString::fromLatin1(r.startUtc));
        const std::optional<qint64> hz = frequencyHz(QString::fromLatin1(r.frequencyText));
        q.addBindValue(QString::fromLatin1(idPrefix) + QString::number(n));
        q.addBindValue(QString::fromLatin1(r.station));
        q.addBindValue(QString::fromLatin1(r.startUtc));
        // The end is derived from the start, so the two cannot disagree with the duration:
        // 07:00:00.000 and 10000 ms give 07:00:10.000.
        q.addBindValue(journal::isoUtc(start.addMSecs(r.durationMs)));
        q.addBindValue(r.durationMs);
        // Text that yields no frequency, such as the empty one, is stored as NULL and not as 0;
        // the null variant still carries the column's integer type.
        q.addBindValue(hz ? QVariant(*hz) : QVariant(QMetaType::fromType<qint64>()));
        q.addBindValue(QString::fromLatin1(r.frequencyText));
        // One number fills two columns, status_byte first and then level.
        q.addBindValue(r.level);
        q.addBindValue(r.level);
        // whyNot settles three columns at once. Without it the row has logged 1, why_not NULL and
        // a log_line; with "skip list" it has logged 0, that reason and a NULL log_line.
        q.addBindValue(r.whyNot ? 0 : 1);
        q.addBindValue(r.whyNot ? QVariant(QString::fromLatin1(r.whyNot)) : QVariant(QMetaType::fromType<QString>()));
        q.addBindValue(r.whyNot ? QVariant(QMetaType::fromType<QString>()) : QVariant(QStringLiteral("line")));
        if (server)
            q.addBindValue(qint64(n));
        if (!q.exec()) {
            qWarning("%s", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// Works as insertRows does, with ids "e1", "e2" and so on. The server's station_seq starts at 101,
// which keeps events clear of the numbers 1 to 9 that the fixed periods use.
bool insertEvents(QSqlDatabase &db, bool server, const QList<HistoryEventRow> &events)
{
    int n = 0;
    for (const HistoryEventRow &e : events) {
        ++n;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO port_events (id, station, at_utc, kind, device, reason%1)"
                                 " VALUES (?, ?, ?, ?, ?, ?%2)")
                      .arg(server ? QStringLiteral(", station_seq") : QString(),
                           server ? QStringLiteral(", ?") : QString()));
        q.addBindValue(QStringLiteral("e%1").arg(n));
        q.addBindValue(QString::fromLatin1(e.station));
        q.addBindValue(QString::fromLatin1(e.atUtc));
        q.addBindValue(QString::fromLatin1(e.kind));
        q.addBindValue(QStringLiteral("/dev/ttyUSB0"));
        q.addBindValue(QString::fromLatin1(e.reason));
        if (server)
            q.addBindValue(qint64(100 + n));
        if (!q.exec()) {
            qWarning("%s", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// Runs write on a connection to the server at uri, its schema made first.
template <typename Write>
bool onServer(const QString &uri, Write write)
{
    // The name is the same for each call, so calls must not overlap; it is free again once
    // removeDatabase has run below.
    const QString name = QStringLiteral("history-server-writer");
    bool ok = false;
    {
        // The inner block ends the life of opened, and with it the database handle, before
        // removeDatabase; Qt warns that a connection is still in use when a handle outlives its
        // removal.
        journal::OpenedServer opened = journal::openServer(uri, name);
        // The schema is tried only when the connection opened without an error.
        if (opened.error.isEmpty() && journal::prepareServerSchema(opened.db).kind == journal::ServerSchemaOutcome::Ready)
            ok = write(opened.db);
        else
            qWarning("%s", qPrintable(opened.error));
        opened.db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

template <typename Write>
bool onJournal(const QString &path, Write write)
{
    // The order of these two matters: db is destroyed first, then connection, whose destructor
    // closes and removes the named connection.
    JournalWriterConnection connection(path);
    QSqlDatabase db = connection.db();
    if (journal::prepareSchema(db, false).kind != journal::SchemaOutcome::Ready)
        return false;
    return write(db);
}

} // namespace

bool writeHistoryJournal(const QString &path)
{
    return onJournal(path, [](QSqlDatabase &db) { return insertRows(db, false, QList<HistoryRow>(std::begin(kRows), std::end(kRows)), "p"); });
}

bool writeHistoryServer(const QString &uri)
{
    return onServer(uri, [](QSqlDatabase &db) { return insertRows(db, true, QList<HistoryRow>(std::begin(kRows), std::end(kRows)), "p"); });
}

bool writeHistoryJournal(const QString &path, const QList<HistoryRow> &rows)
{
    return onJournal(path, [&rows](QSqlDatabase &db) { return insertRows(db, false, rows, "r"); });
}

bool writeHistoryServer(const QString &uri, const QList<HistoryRow> &rows)
{
    return onServer(uri, [&rows](QSqlDatabase &db) { return insertRows(db, true, rows, "r"); });
}

// The schema is prepared again on a journal that already exists, so this relies on prepareSchema
// answering Ready there too.
bool writePortEvents(const QString &path, const QList<HistoryEventRow> &events)
{
    return onJournal(path, [&events](QSqlDatabase &db) { return insertEvents(db, false, events); });
}

bool writeServerPortEvents(const QString &uri, const QList<HistoryEventRow> &events)
{
    return onServer(uri, [&events](QSqlDatabase &db) { return insertEvents(db, true, events); });
}

bool writePeriodClip(const QString &path, const QString &periodId, const ClipRef &clip)
{
    return onJournal(path, [&](QSqlDatabase &db) {
        namespace p = journal::periods;
        QSqlQuery q(db);
        // Column names cannot be bound as values, so they are put into the text from the schema's
        // constants; the values themselves are bound.
        q.prepare(QStringLiteral("UPDATE periods SET %1 = ?, %2 = ?, %3 = ?, %4 = ?, %5 = ? WHERE id = ?")
                      .arg(QLatin1String(p::kClipPath), QLatin1String(p::kClipOffsetMs), QLatin1String(p::kClipLengthMs),
                           QLatin1String(p::kClipState), QLatin1String(p::kClipOverruns)));
        // An empty path becomes NULL, not empty text.
        q.addBindValue(clip.path.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(clip.path));
        q.addBindValue(clip.offsetMs);
        q.addBindValue(clip.lengthMs);
        q.addBindValue(QString::fromLatin1(clipStateText(clip.state)));
        q.addBindValue(clip.overruns);
        q.addBindValue(periodId);
        // An UPDATE that matches no row is no SQL error, so the count is what turns an unknown
        // periodId into a failure.
        if (!q.exec() || q.numRowsAffected() != 1) {
            qWarning("%s", qPrintable(q.lastError().text()));
            return false;
        }
        return true;
    });
}

bool setJournalVersion(const QString &path, int version)
{
    JournalWriterConnection connection(path);
    return connection.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}
