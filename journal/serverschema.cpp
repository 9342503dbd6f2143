#include "journal/serverschema.h"

#include <QAtomicInteger>
#include <QSqlQuery>
#include <QVariant>

#include <iterator>
#include <vector>

namespace journal {

namespace {

// Any number of this program's own; it only has to be the same everywhere.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(847012)";

const char *const kCreate[] = {
    "CREATE TABLE periods ("
    " seq bigserial PRIMARY KEY,"
    " id text NOT NULL UNIQUE,"
    " station text NOT NULL,"
    " station_seq bigint NOT NULL,"
    " start_utc text NOT NULL,"
    " end_utc text NOT NULL,"
    " duration_ms bigint NOT NULL,"
    " frequency_hz bigint,"
    " frequency_text text NOT NULL,"
    " status_byte integer NOT NULL,"
    " level integer NOT NULL,"
    " logged integer NOT NULL,"
    " why_not text,"
    " log_line text,"
    " clip_path text,"
    " clip_offset_ms bigint,"
    " clip_length_ms bigint,"
    " clip_state text,"
    " clip_overruns integer)",
    // History: a range of time, one frequency over a range, one station.
    "CREATE INDEX periods_start ON periods (start_utc)",
    "CREATE INDEX periods_frequency ON periods (frequency_hz, start_utc)",
    "CREATE INDEX periods_station ON periods (station, start_utc)",
    "CREATE TABLE port_events ("
    " seq bigserial PRIMARY KEY,"
    " id text NOT NULL UNIQUE,"
    " station text NOT NULL,"
    " station_seq bigint NOT NULL,"
    " at_utc text NOT NULL,"
    " kind text NOT NULL,"
    " device text NOT NULL,"
    " reason text NOT NULL)",
    "CREATE INDEX port_events_at ON port_events (at_utc)",
    "CREATE INDEX port_events_station ON port_events (station, at_utc)",
};

// Version 1's periods gain the clip columns at their end.
const char *const kUpgradeFrom1[] = {
    "ALTER TABLE periods ADD COLUMN clip_path text",
    "ALTER TABLE periods ADD COLUMN clip_offset_ms bigint",
    "ALTER TABLE periods ADD COLUMN clip_length_ms bigint",
    "ALTER TABLE periods ADD COLUMN clip_state text",
    "ALTER TABLE periods ADD COLUMN clip_overruns integer",
};

// Both: a station's note on a deleted file finds its rows with that path.
const char *const kClipIndexes[] = {
    "CREATE INDEX periods_clip_path ON periods (station, clip_path) WHERE clip_path IS NOT NULL",
};

// Version 3: the channel list. revision orders the changes as the server
// committed them (every write takes the channel lock first, so a later
// revision never commits before an earlier one): a station asks for what
// came after the last revision it took.
const char *const kChannelTables[] = {
    "CREATE SEQUENCE channels_revision",
    "CREATE TABLE channels ("
    " frequency_hz bigint PRIMARY KEY,"
    " name text NOT NULL,"
    " tag text NOT NULL,"
    " note text NOT NULL,"
    " watch integer NOT NULL,"
    " skip integer NOT NULL,"
    " tolerance_hz bigint,"
    " tone text,"
    " deleted integer NOT NULL,"
    " changed_utc text NOT NULL,"
    " changed_by text NOT NULL,"
    " revision bigint NOT NULL DEFAULT nextval('channels_revision'))",
    "CREATE INDEX channels_by_revision ON channels (revision)",
    "ALTER TABLE kelvara_schema ADD COLUMN readable_by integer",
};

// What a watcher reads beside the journal: each station's live state, and
// a notification on kLiveChannel naming the station whenever its rows
// change. Stations of version 2 never touch these, so they come without a
// new version number and are added to a server of version 2 in place.
const char kStationNow[] =
    "CREATE TABLE station_now ("
    " station text PRIMARY KEY,"
    " port text NOT NULL,"
    " device text NOT NULL,"
    " cat_on boolean NOT NULL,"
    " squelch_open boolean NOT NULL,"
    " open_since_utc text,"
    " frequency_hz bigint,"
    " frequency_text text NOT NULL,"
    " changed_utc text NOT NULL,"
    " seen_utc text NOT NULL)";

// One notification a station a statement: a batch of 500 rows is one, and
// PostgreSQL folds equal ones within a transaction.
const char kNotifyBody[] = "\n"
                           "BEGIN\n"
                           "    PERFORM pg_notify('kelvara_journal', s.station) FROM (SELECT DISTINCT station FROM changed) s;\n"
                           "    RETURN NULL;\n"
                           "END\n";

struct NotifyTrigger {
    const char *table;
    const char *name;
    const char *event;
};
// The clip notes update periods; old stations write periods too.
const NotifyTrigger kNotifyTriggers[] = {
    {"periods", "kelvara_periods_inserted", "INSERT"},
    {"periods", "kelvara_periods_updated", "UPDATE"},
    {"port_events", "kelvara_port_events_inserted", "INSERT"},
    {"station_now", "kelvara_station_now_inserted", "INSERT"},
    {"station_now", "kelvara_station_now_updated", "UPDATE"},
};

// Adds what is missing, and leaves alone what is there: a connect that
// finds everything in place writes nothing.
bool ensureLiveAdditions(QSqlQuery &q)
{
    // Asked first: IF NOT EXISTS would say so on stderr at every connect.
    if (!q.exec(QStringLiteral("SELECT to_regclass('station_now') IS NOT NULL")) || !q.next())
        return false;
    if (!q.value(0).toBool() && !q.exec(QLatin1String(kStationNow)))
        return false;
    if (!q.exec(QStringLiteral("SELECT prosrc FROM pg_proc WHERE oid = to_regprocedure('kelvara_journal_notify()')")))
        return false;
    const bool current = q.next() && q.value(0).toString() == QLatin1String(kNotifyBody);
    if (!current
        && !q.exec(QStringLiteral("CREATE OR REPLACE FUNCTION kelvara_journal_notify() RETURNS trigger"
                                  " LANGUAGE plpgsql AS $kelvara$%1$kelvara$")
                       .arg(QLatin1String(kNotifyBody))))
        return false;
    for (const NotifyTrigger &t : kNotifyTriggers) {
        q.prepare(QStringLiteral("SELECT 1 FROM pg_trigger WHERE tgrelid = to_regclass(?) AND tgname = ?"));
        q.addBindValue(QLatin1String(t.table));
        q.addBindValue(QLatin1String(t.name));
        if (!q.exec())
            return false;
        if (q.next())
            continue;
        if (!q.exec(QStringLiteral("CREATE TRIGGER %1 AFTER %2 ON %3 REFERENCING NEW TABLE AS changed"
                                   " FOR EACH STATEMENT EXECUTE FUNCTION kelvara_journal_notify()")
                        .arg(QLatin1String(t.name), QLatin1String(t.event), QLatin1String(t.table))))
            return false;
    }
    return true;
}

ServerSchemaOutcome failedWith(QSqlDatabase &db, const QSqlQuery &q)
{
    ServerSchemaOutcome out;
    out.kind = ServerSchemaOutcome::Failed;
    out.error = q.lastError();
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return out;
}

} // namespace

OpenedServer openServer(const QString &uri, const QString &name)
{
    OpenedServer out;
    out.db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    const ParsedAddress parsed = parseServerUri(uri);
    if (!parsed.address) {
        out.error = QStringLiteral("the address is no PostgreSQL URI: ") + parsed.error;
        return out;
    }
    const ServerAddress &a = *parsed.address;
    if (!out.db.isValid()) {
        out.error = QStringLiteral("the PostgreSQL driver of Qt (QPSQL) is not installed");
        return out;
    }
    out.db.setHostName(a.host);
    out.db.setPort(a.port);
    out.db.setDatabaseName(a.database);
    out.db.setUserName(a.user);
    out.db.setPassword(a.password);
    out.db.setConnectOptions(connectOptions(a));
    if (!out.db.open())
        out.error = serverReason(out.db.lastError(), a);
    return out;
}

QString serverReason(const QSqlError &error, const ServerAddress &address)
{
    QString reason = error.databaseText().trimmed();
    if (reason.isEmpty())
        reason = error.driverText().trimmed();
    // libpq's texts run over several lines and tab-indented hints.
    reason = reason.simplified();
    return scrubbed(reason, address);
}

std::optional<int> serverReadableBy(QSqlDatabase &db, int version)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_name = 'kelvara_schema'"
                               " AND column_name = 'readable_by' AND table_schema = current_schema()"))
        || !q.next())
        return std::nullopt;
    if (q.value(0).toInt() == 0)
        return 0;
    q.prepare(QStringLiteral("SELECT coalesce(max(readable_by), 0) FROM kelvara_schema WHERE version = ?"));
    q.addBindValue(version);
    if (!q.exec() || !q.next())
        return std::nullopt;
    return q.value(0).toInt();
}

ServerSchemaOutcome prepareServerSchema(QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN")))
        return failedWith(db, q);
    if (!q.exec(QLatin1String(kSchemaLock))
        || !q.exec(QStringLiteral("SELECT to_regclass('kelvara_schema') IS NOT NULL")) || !q.next())
        return failedWith(db, q);
    ServerSchemaOutcome out;
    if (q.value(0).toBool()) {
        if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM kelvara_schema")) || !q.next())
            return failedWith(db, q);
        out.version = q.value(0).toInt();
    } else if (!q.exec(QStringLiteral("CREATE TABLE kelvara_schema (version integer NOT NULL)"))) {
        return failedWith(db, q);
    }
    if (out.version > kServerSchemaVersion) {
        out.kind = ServerSchemaOutcome::Newer;
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return out;
    }
    if (out.version < kServerSchemaVersion) {
        std::vector<const char *> statements;
        if (out.version == 1)
            statements.assign(std::begin(kUpgradeFrom1), std::end(kUpgradeFrom1));
        else if (out.version == 0)
            statements.assign(std::begin(kCreate), std::end(kCreate));
        if (out.version < 2)
            statements.insert(statements.end(), std::begin(kClipIndexes), std::end(kClipIndexes));
        statements.insert(statements.end(), std::begin(kChannelTables), std::end(kChannelTables));
        for (const char *statement : statements)
            if (!q.exec(QLatin1String(statement)))
                return failedWith(db, q);
        q.prepare(QStringLiteral("INSERT INTO kelvara_schema (version, readable_by) VALUES (?, ?)"));
        q.addBindValue(kServerSchemaVersion);
        q.addBindValue(kServerReadableBy);
        if (!q.exec())
            return failedWith(db, q);
    }
    // A role that may write rows but not add these (tables made by an
    // administrator) still sends its rows; only the live view goes without.
    if (!q.exec(QStringLiteral("SAVEPOINT live")))
        return failedWith(db, q);
    if (!ensureLiveAdditions(q)) {
        out.liveError = q.lastError();
        if (!q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT live")))
            return failedWith(db, q);
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return failedWith(db, q);
    return out;
}

ServerTest testServer(const QString &uri)
{
    static QAtomicInteger<int> serial;
    const QString name = QStringLiteral("kelvara-server-test-%1").arg(serial.fetchAndAddRelaxed(1));
    ServerTest out;
    {
        OpenedServer opened = openServer(uri, name);
        if (!opened.error.isEmpty()) {
            out.text = QStringLiteral("Not connected: ") + opened.error;
        } else {
            QSqlQuery q(opened.db);
            int version = -1;
            if (q.exec(QStringLiteral("SELECT to_regclass('kelvara_schema') IS NOT NULL")) && q.next()) {
                version = 0;
                if (q.value(0).toBool() && q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM kelvara_schema"))
                    && q.next())
                    version = q.value(0).toInt();
            }
            q.finish();
            if (version < 0) {
                const ParsedAddress parsed = parseServerUri(uri);
                out.text = QStringLiteral("Connected, but the server answers no query: ")
                           + serverReason(q.lastError(), parsed.address.value_or(ServerAddress{}));
            } else if (version > kServerSchemaVersion) {
                out.text = QStringLiteral("Connected, but the journal there was set up by a newer version of the "
                                          "program (schema %1, this one knows %2).")
                               .arg(version)
                               .arg(kServerSchemaVersion);
            } else {
                out.ok = true;
                out.text = version == 0 ? QStringLiteral("Connected; the journal tables are made with the first rows.")
                                        : QStringLiteral("Connected; journal schema %1.").arg(version);
            }
            opened.db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

} // namespace journal
