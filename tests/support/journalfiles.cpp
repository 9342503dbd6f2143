/*
 * Gives tests their own SQLite connections to a journal file, helpers for files and modes, and
 * sample periods with predictable contents. A reader or writer object keeps just the name of its
 * Qt connection: the constructor registers it, db() looks it up, and the destructor closes and
 * removes it. Handles and queries taken from db() must therefore be gone before the object is.
 * Rows made by periodNo reach a Journal through recordPeriods and can be read back in seq order.
 */
#include "support/journalfiles.h"

#include <QFile>
#include <QSqlQuery>
#include <QTest>

#include <sys/stat.h>

namespace {

QString connectionName(const char *kind)
{
    // One counter for both kinds keeps names unique, as in "test-reader-1" then "test-writer-2";
    // addDatabase with a name in use would replace the earlier connection.
    static int serial = 0;
    return QStringLiteral("test-%1-%2").arg(QLatin1String(kind)).arg(++serial);
}

void closeConnection(const QString &name)
{
    {
        // The false asks for the handle without opening the connection. The block drops that
        // handle before removeDatabase, which needs no user left.
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

JournalReader::JournalReader(const QString &path) : m_name(connectionName("reader"))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    // Read-only also means that a missing file makes open() fail instead of creating an empty one;
    // opened() tells which.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    m_opened = db.open();
}

JournalReader::~JournalReader()
{
    closeConnection(m_name);
}

QSqlDatabase JournalReader::db() const
{
    return QSqlDatabase::database(m_name, false);
}

QVariant JournalReader::scalar(const QString &sql) const
{
    QSqlQuery q(db());
    // A failed statement and an empty result both give an invalid QVariant.
    if (!q.exec(sql) || !q.next())
        return {};
    return q.value(0);
}

QStringList JournalReader::ids(const QString &table) const
{
    QStringList out;
    QSqlQuery q(db());
    // The table must have id and seq columns. A failed query is not reported: next() is then false
    // and the list stays empty.
    q.exec(QStringLiteral("SELECT id FROM %1 ORDER BY seq").arg(table));
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

QList<QSqlRecord> JournalReader::records(const QString &table) const
{
    QList<QSqlRecord> out;
    QSqlQuery q(db());
    q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY seq").arg(table));
    while (q.next())
        out.append(q.record());
    return out;
}

QList<QSqlRecord> JournalReader::portEventsButGaps() const
{
    QList<QSqlRecord> out = records(QStringLiteral("port_events"));
    out.removeIf([](const QSqlRecord &r) { return r.value("kind").toString() == QLatin1String("gap"); });
    return out;
}

QStringList JournalReader::clipCells(const char *keyColumn) const
{
    QStringList clips;
    for (const QSqlRecord &r : records(QStringLiteral("periods"))) {
        QStringList cells{r.value(keyColumn).toString()};
        for (const char *column : {"clip_path", "clip_offset_ms", "clip_length_ms", "clip_state", "clip_overruns"})
            cells.append(r.isNull(column) ? QStringLiteral("NULL") : r.value(column).toString());
        clips.append(cells.join(u'|'));
    }
    return clips;
}

JournalWriterConnection::JournalWriterConnection(const QString &path) : m_name(connectionName("writer"))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    db.open();
}

JournalWriterConnection::~JournalWriterConnection()
{
    closeConnection(m_name);
}

QSqlDatabase JournalWriterConnection::db() const
{
    return QSqlDatabase::database(m_name, false);
}

bool JournalWriterConnection::exec(const QString &sql) const
{
    QSqlQuery q(db());
    return q.exec(sql);
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // When one of these checks fails, it marks the running test as failed and by default returns
    // from this function only, so the caller carries on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

JournalConf confFor(const QString &file, bool enabled)
{
    JournalConf conf;
    conf.enabled = enabled;
    conf.file = file;
    conf.station = QStringLiteral("OH2TEST");
    return conf;
}

PeriodRow periodNo(int i, int lineLength)
{
    PeriodRow row;
    // Six digits with leading zeros, so 7 gives "period-000007" and sorting ids as text agrees
    // with sorting by number up to 999999.
    row.id = QStringLiteral("period-%1").arg(i, 6, 10, QChar(u'0'));
    // The cast comes before the multiplication, so a large i cannot overflow an int. Starts are 1
    // s apart and each period lasts 2.5 s, so neighbours overlap: number 3 runs from 07:00:03.000
    // to 07:00:05.500.
    row.startUtc = QDateTime(QDate(2026, 1, 3), QTime(7, 0), Qt::UTC).addMSecs(qint64(i) * 1000);
    row.endUtc = row.startUtc.addMSecs(2500);
    row.durationMs = 2500;
    row.frequencyText = QStringLiteral("145.200.00 MHz");
    row.statusByte = 12;
    row.level = 12;
    // The clock times in the text are the same for every i; the number after # tells lines apart.
    // Padding with dots sets the row's size, but a lineLength below the text's own length cuts
    // nothing.
    row.logLine = QStringLiteral("3.1.2026  9:00:00 - 9:00:02   145.200.00 MHz   signal: 12  dur:  0:00:02 2 #%1")
                      .arg(i)
                      .leftJustified(lineLength, u'.');
    return row;
}

QStringList recordPeriods(Journal &journal, int first, int count, int lineLength)
{
    QStringList ids;
    for (int i = first; i < first + count; ++i) {
        const PeriodRow row = periodNo(i, lineLength);
        journal.record(row);
        ids.append(row.id);
    }
    return ids;
}
