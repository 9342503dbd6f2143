#include "journal/schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <iterator>
#include <vector>

namespace journal {

QString isoUtc(const QDateTime &instant)
{
    return instant.toUTC().toString(QLatin1String(kTimeFormat));
}

QDateTime fromIsoUtc(const QString &text)
{
    // Date and time parsed apart, so no local-time rule can move or refuse
    // the instant.
    if (text.size() != 24 || text[10] != u'T' || text[23] != u'Z')
        return {};
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 12), QStringLiteral("HH:mm:ss.zzz"));
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

namespace {

const char *const kCreate[] = {
    "CREATE TABLE IF NOT EXISTS periods ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " id TEXT NOT NULL UNIQUE,"
    " station TEXT NOT NULL,"
    " start_utc TEXT NOT NULL,"
    " end_utc TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " frequency_hz INTEGER,"
    " frequency_text TEXT NOT NULL,"
    " status_byte INTEGER NOT NULL,"
    " level INTEGER NOT NULL,"
    " logged INTEGER NOT NULL,"
    " why_not TEXT,"
    " log_line TEXT,"
    " sent INTEGER NOT NULL DEFAULT 0,"
    " clip_path TEXT,"
    " clip_offset_ms INTEGER,"
    " clip_length_ms INTEGER,"
    " clip_state TEXT,"
    " clip_overruns INTEGER)",
    // History: a range of time, one frequency over a range; the sync: what
    // no server has confirmed yet, in order.
    "CREATE INDEX IF NOT EXISTS periods_start ON periods (start_utc)",
    "CREATE INDEX IF NOT EXISTS periods_frequency ON periods (frequency_hz, start_utc)",
    "CREATE INDEX IF NOT EXISTS periods_unsent ON periods (seq) WHERE sent = 0",
    "CREATE TABLE IF NOT EXISTS port_events ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " id TEXT NOT NULL UNIQUE,"
    " station TEXT NOT NULL,"
    " at_utc TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " device TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS port_events_at ON port_events (at_utc)",
    "CREATE INDEX IF NOT EXISTS port_events_unsent ON port_events (seq) WHERE sent = 0",
};

// Version 1's periods gain the clip columns at their end, so that the
// columns it knows stay where they were.
const char *const kUpgradeFrom1[] = {
    "ALTER TABLE periods ADD COLUMN clip_path TEXT",
    "ALTER TABLE periods ADD COLUMN clip_offset_ms INTEGER",
    "ALTER TABLE periods ADD COLUMN clip_length_ms INTEGER",
    "ALTER TABLE periods ADD COLUMN clip_state TEXT",
    "ALTER TABLE periods ADD COLUMN clip_overruns INTEGER",
};

// Both a new file and an upgraded one.
const char *const kClipTables[] = {
    "CREATE TABLE IF NOT EXISTS clip_notes ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " id TEXT NOT NULL UNIQUE,"
    " station TEXT NOT NULL,"
    " period_id TEXT,"
    " clip_path TEXT NOT NULL,"
    " clip_offset_ms INTEGER NOT NULL,"
    " clip_length_ms INTEGER NOT NULL,"
    " clip_state TEXT NOT NULL,"
    " clip_overruns INTEGER NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS clip_notes_unsent ON clip_notes (seq) WHERE sent = 0",
    // A period written after a note on it takes the note.
    "CREATE INDEX IF NOT EXISTS clip_notes_period ON clip_notes (period_id) WHERE period_id IS NOT NULL",
    // A note on a deleted file finds the station's rows with its path.
    "CREATE INDEX IF NOT EXISTS periods_clip_path ON periods (station, clip_path) WHERE clip_path IS NOT NULL",
    // At start, the rows of a run that was killed while recording: few.
    "CREATE INDEX IF NOT EXISTS periods_recording ON periods (station, start_utc) WHERE clip_state = 'recording'",
};

// History's aggregates read these alone, never the wide rows: per frequency
// in one ordered pass, and per hour by ranges of start. Made on journals of
// this version that predate them too (once, by the writer's thread).
const char *const kHistoryIndexes[] = {
    "CREATE INDEX IF NOT EXISTS periods_by_frequency ON periods"
    " (frequency_hz, logged, why_not, start_utc, end_utc, duration_ms, level, station)",
    "CREATE INDEX IF NOT EXISTS periods_by_start ON periods"
    " (start_utc, logged, why_not, frequency_hz, end_utc, duration_ms, level, station)",
    // The stations, one index step each instead of a pass over every row.
    "CREATE INDEX IF NOT EXISTS periods_by_station ON periods (station)",
};

// Version 3: the channel list, and the stamp of who may read the file.
const char *const kChannelTables[] = {
    "CREATE TABLE IF NOT EXISTS channels ("
    " frequency_hz INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " tag TEXT NOT NULL DEFAULT '',"
    " note TEXT NOT NULL DEFAULT '',"
    " watch INTEGER NOT NULL DEFAULT 0,"
    " skip INTEGER NOT NULL DEFAULT 0,"
    " tolerance_hz INTEGER,"
    " tone TEXT,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " changed_utc TEXT NOT NULL,"
    " changed_by TEXT NOT NULL,"
    " sent INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS channels_unsent ON channels (frequency_hz) WHERE sent = 0",
    "CREATE TABLE IF NOT EXISTS schema_info (readable_by INTEGER NOT NULL)",
};

bool stampReadableBy(QSqlQuery &q)
{
    return q.exec(QStringLiteral("DELETE FROM schema_info"))
           && q.exec(QStringLiteral("INSERT INTO schema_info (readable_by) VALUES (%1)").arg(kReadableBy));
}

// What the station is doing now, one row a station, replaced at each
// change: read by the web view on this file when no server keeps it.
// Additive, so older programs read the file as before.
const char kStationNow[] =
    "CREATE TABLE IF NOT EXISTS station_now ("
    " station TEXT PRIMARY KEY,"
    " port TEXT NOT NULL,"
    " device TEXT NOT NULL,"
    " cat_on INTEGER NOT NULL,"
    " squelch_open INTEGER NOT NULL,"
    " open_since_utc TEXT,"
    " frequency_hz INTEGER,"
    " frequency_text TEXT NOT NULL,"
    " changed_utc TEXT NOT NULL,"
    " seen_utc TEXT NOT NULL)";

bool createHistoryIndexes(QSqlQuery &q)
{
    for (const char *statement : kHistoryIndexes)
        if (!q.exec(QLatin1String(statement)))
            return false;
    return true;
}

SchemaOutcome failedWith(const QSqlQuery &q)
{
    SchemaOutcome out;
    out.kind = SchemaOutcome::Failed;
    out.error = q.lastError();
    return out;
}

} // namespace

SchemaOutcome inspectSchema(QSqlDatabase &db, bool checkIntegrity)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failedWith(q);
    SchemaOutcome out;
    out.version = q.value(0).toInt();
    if (out.version > kSchemaVersion) {
        out.kind = SchemaOutcome::Newer;
        // Its stamp, where it has one; none reads as not readable here.
        if (q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_info'"))
            && q.next() && q.value(0).toInt() == 1 && q.exec(QStringLiteral("SELECT max(readable_by) FROM schema_info"))
            && q.next())
            out.readableBy = q.value(0).toInt();
        return out;
    }
    if (checkIntegrity) {
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next())
            return failedWith(q);
        const QString first = q.value(0).toString();
        if (first != u"ok") {
            out.kind = SchemaOutcome::Damaged;
            out.detail = first;
        }
    }
    return out;
}

SchemaOutcome prepareSchema(QSqlDatabase &db, bool checkIntegrity)
{
    // Read first: a file that is no database, or one of a newer program,
    // must be left exactly as it is.
    SchemaOutcome out = inspectSchema(db, checkIntegrity);
    if (out.kind != SchemaOutcome::Ready)
        return out;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return failedWith(q);
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return failedWith(q);
    if (out.version == kSchemaVersion) {
        for (const char *statement : kClipTables)
            if (!q.exec(QLatin1String(statement)))
                return failedWith(q);
        return createHistoryIndexes(q) && q.exec(QLatin1String(kStationNow)) ? out : failedWith(q);
    }

    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return failedWith(q);
    std::vector<const char *> statements;
    if (out.version == 1)
        statements.assign(std::begin(kUpgradeFrom1), std::end(kUpgradeFrom1));
    else if (out.version == 0)
        statements.assign(std::begin(kCreate), std::end(kCreate));
    statements.insert(statements.end(), std::begin(kClipTables), std::end(kClipTables));
    statements.insert(statements.end(), std::begin(kChannelTables), std::end(kChannelTables));
    for (const char *statement : statements) {
        if (!q.exec(QLatin1String(statement))) {
            SchemaOutcome failed = failedWith(q);
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return failed;
        }
    }
    if (!createHistoryIndexes(q) || !stampReadableBy(q) || !q.exec(QLatin1String(kStationNow))
        || !q.exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion))
        || !q.exec(QStringLiteral("COMMIT"))) {
        SchemaOutcome failed = failedWith(q);
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return failed;
    }
    out.version = kSchemaVersion;
    return out;
}

} // namespace journal
