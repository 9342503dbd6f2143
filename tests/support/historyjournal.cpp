#include "support/historyjournal.h"

#include <QSqlError>
#include <QSqlQuery>

#include "machine/frequency.h"
#include "journal/schema.h"
#include "journal/serverschema.h"
#include "support/journalfiles.h"

namespace {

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
bool insertRows(QSqlDatabase &db, bool server)
{
    int n = 0;
    for (const HistoryRow &r : kRows) {
        ++n;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                                 " frequency_text, status_byte, level, logged, why_not, log_line%1)"
                                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?%2)")
                      .arg(server ? QStringLiteral(", station_seq") : QString(),
                           server ? QStringLiteral(", ?") : QString()));
        const QDateTime start = journal::fromIsoUtc(QString::fromLatin1(r.startUtc));
        const std::optional<qint64> hz = frequencyHz(QString::fromLatin1(r.frequencyText));
        q.addBindValue(QStringLiteral("p%1").arg(n));
        q.addBindValue(QString::fromLatin1(r.station));
        q.addBindValue(QString::fromLatin1(r.startUtc));
        q.addBindValue(journal::isoUtc(start.addMSecs(r.durationMs)));
        q.addBindValue(r.durationMs);
        q.addBindValue(hz ? QVariant(*hz) : QVariant(QMetaType::fromType<qint64>()));
        q.addBindValue(QString::fromLatin1(r.frequencyText));
        q.addBindValue(r.level);
        q.addBindValue(r.level);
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

} // namespace

bool writeHistoryJournal(const QString &path)
{
    JournalWriterConnection connection(path);
    QSqlDatabase db = connection.db();
    if (journal::prepareSchema(db, false).kind != journal::SchemaOutcome::Ready)
        return false;
    return insertRows(db, false);
}

bool writeHistoryServer(const QString &uri)
{
    const QString name = QStringLiteral("history-server-writer");
    bool ok = false;
    {
        journal::OpenedServer opened = journal::openServer(uri, name);
        if (opened.error.isEmpty() && journal::prepareServerSchema(opened.db).kind == journal::ServerSchemaOutcome::Ready)
            ok = insertRows(opened.db, true);
        else
            qWarning("%s", qPrintable(opened.error));
        opened.db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

bool setJournalVersion(const QString &path, int version)
{
    JournalWriterConnection connection(path);
    return connection.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}
