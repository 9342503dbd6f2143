// The channel list between stations through a real PostgreSQL journal
// server: two stations editing the same channel (the later change stands
// at both, whichever reaches the server first), a deletion that travels,
// a server of version 2 brought to 3 with its rows kept, and a newer
// server read where it says it may be.
#include <QtTest>

#include <QSqlQuery>

#include "journal/channels.h"
#include "journal/journalsync.h"
#include "journal/schema.h"
#include "journal/serverschema.h"
#include "journal/serversource.h"
#include "support/journalfiles.h"
#include "support/pgserver.h"

using channels::Channel;

namespace {

// A station's kelvara.db as the writer leaves it (schema made, no rows).
bool makeJournal(const QString &file)
{
    JournalWriterConnection connection(file);
    QSqlDatabase db = connection.db();
    // Any outcome but Ready counts as failure, so the caller's QVERIFY ends the test before a
    // station runs on a file without its tables.
    return journal::prepareSchema(db, false).kind == journal::SchemaOutcome::Ready;
}

// The time of the change is an argument, not the clock, so each test decides which of two edits is
// the later one, whatever order they are saved in.
bool save(const QString &file, const Channel &c, const QString &whenUtc, const QString &station)
{
    JournalWriterConnection connection(file);
    QString error;
    // The reason goes to the log here, as the caller's QVERIFY sees only true or false.
    const bool ok = channels::saveChannels(connection.db(), {c}, journal::fromIsoUtc(whenUtc), station, &error);
    if (!ok)
        qWarning() << error;
    return ok;
}

// name|changed_by|deleted|sent of the channel at hz in a station's file.
QString localRow(const QString &file, qint64 hz)
{
    // The file is opened anew at each call, so a polling QTRY_COMPARE sees what has been written
    // by then.
    JournalReader reader(file);
    QSqlQuery q(reader.db());
    q.prepare(QStringLiteral("SELECT name, changed_by, deleted, sent FROM channels WHERE frequency_hz = ?"));
    q.addBindValue(hz);
    // A failed query and a missing row both give "none", so a polling comparison simply goes on
    // until the row is there or the time runs out.
    if (!q.exec() || !q.next())
        return QStringLiteral("none");
    // For example "Alpha|OH2AAA|0|1": a live row that has been sent. A deleted one has 1 in the
    // third place.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(q.value(0).toString(), q.value(1).toString())
        .arg(q.value(2).toInt())
        .arg(q.value(3).toInt());
}

Channel named(qint64 hz, const QString &name)
{
    Channel c;
    c.frequencyHz = hz;
    c.name = name;
    return c;
}

// The value is in hertz, despite the name: 145.2 MHz. Adding 10'000 gives a channel 10 kHz higher.
constexpr qint64 kHz = 145'200'000;

} // namespace

// All tests share one server, started once. Each test, and each data row of a test, creates its
// own database and its own station files, so no row of one is seen by another.
class TestChannelSync : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The server is made here rather than with the object, so that a failed start can be
        // reported with its reason; Qt then skips the tests.
        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
    }
    void cleanupTestCase() { m_pg.reset(); }

    void twoStationsEditOneChannel_data()
    {
        QTest::addColumn<QString>("aUtc");
        QTest::addColumn<QString>("bUtc");
        QTest::addColumn<bool>("aFirst"); // station A reaches the server first
        QTest::addColumn<QString>("winner");
        // The winner is written as the first two fields of localRow(), name and station.
        QTest::newRow("the later edit sent last") << "2026-01-03T07:00:00.000Z" << "2026-01-03T07:05:00.000Z" << true
                                                  << "Bravo|OH2BBB";
        // B's 07:05 is already on the server when A's 07:00 arrives, so arriving last must not be
        // enough to win.
        QTest::newRow("the later edit sent first") << "2026-01-03T07:00:00.000Z" << "2026-01-03T07:05:00.000Z" << false
                                                   << "Bravo|OH2BBB";
        // A's 07:10 beats B's 07:05 here. Without this row, B would win in each case, and a rule
        // that simply preferred B would pass.
        QTest::newRow("the earlier station's edit is the later")
            << "2026-01-03T07:10:00.000Z" << "2026-01-03T07:05:00.000Z" << false << "Alpha|OH2AAA";
        // With equal times the result must not depend on who arrives first, or the two stations
        // could end up with different names. This row and the next one differ only in aFirst and
        // expect the same winner.
        QTest::newRow("same instant: the name that sorts last")
            << "2026-01-03T07:00:00.000Z" << "2026-01-03T07:00:00.000Z" << true << "Bravo|OH2BBB";
        QTest::newRow("same instant, sent the other way")
            << "2026-01-03T07:00:00.000Z" << "2026-01-03T07:00:00.000Z" << false << "Bravo|OH2BBB";
    }
    void twoStationsEditOneChannel()
    {
        QFETCH(QString, aUtc);
        QFETCH(QString, bUtc);
        QFETCH(bool, aFirst);
        QFETCH(QString, winner);
        // The function runs once for each data row, and PostgreSQL refuses to create a database
        // whose name exists, so the counter gives edit0, edit1 and so on.
        const QString db = QStringLiteral("edit%1").arg(m_serial++);
        // The statement is run from the database "postgres", since a connection needs a database
        // that already exists.
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.db")), b = dir.filePath(QStringLiteral("b.db"));
        QVERIFY(makeJournal(a) && makeJournal(b));
        // A channel both have, and the edit of one name at each.
        QVERIFY(save(a, named(kHz + 10'000, QStringLiteral("Other")), aUtc, QStringLiteral("OH2AAA")));
        // A now has two unsent rows and B will have one. The check on the second station's count
        // below relies on these numbers.
        QVERIFY(save(a, named(kHz, QStringLiteral("Alpha")), aUtc, QStringLiteral("OH2AAA")));
        QVERIFY(save(b, named(kHz, QStringLiteral("Bravo")), bUtc, QStringLiteral("OH2BBB")));

        // Each sync passes as it starts: the second starts once the first
        // has sent its row.
        const auto started = [&](const QString &file, const QString &station) {
            auto sync = std::make_unique<JournalSync>(file, m_pg->uri(db), station);
            // The spy is kept in the member, as one local to the lambda would be gone at its
            // return, before a failure could be counted.
            m_failed.emplace_back(std::make_unique<QSignalSpy>(sync.get(), &JournalSync::failed));
            return sync;
        };
        // Despite its name this counts the rows still waiting to be sent, so 0 means that
        // everything has gone out.
        const auto sent = [](const QString &file) {
            return JournalReader(file).scalar(QStringLiteral("SELECT count(*) FROM channels WHERE sent = 0")).toInt();
        };
        // Drops the spies of the previous data row, so that the loop at the end looks at this
        // row's two syncs only.
        m_failed.clear();
        std::unique_ptr<JournalSync> first = started(aFirst ? a : b, aFirst ? QStringLiteral("OH2AAA") : QStringLiteral("OH2BBB"));
        QTRY_COMPARE_WITH_TIMEOUT(sent(aFirst ? a : b), 0, kGenerousMs);
        // The other station still has all its rows unsent, one at B or two at A. This proves that
        // the server was reached in the order the data row asks for.
        QCOMPARE(sent(aFirst ? b : a), aFirst ? 1 : 2);
        std::unique_ptr<JournalSync> second = started(aFirst ? b : a, aFirst ? QStringLiteral("OH2BBB") : QStringLiteral("OH2AAA"));
        QTRY_COMPARE_WITH_TIMEOUT(sent(aFirst ? b : a), 0, kGenerousMs);
        // From here on the stations are named by file, not by order, so the checks read the same
        // for both values of aFirst.
        JournalSync &syncA = aFirst ? *first : *second;
        JournalSync &syncB = aFirst ? *second : *first;
        // The station that started first made its pass before the other's row was on the server,
        // so it needs another pass to learn the result.
        syncA.wake();
        // Each takes what the server holds then.
        QTRY_COMPARE_WITH_TIMEOUT(localRow(a, kHz).section(u'|', 0, 1), winner, kGenerousMs);
        syncB.wake();
        QTRY_COMPARE_WITH_TIMEOUT(localRow(b, kHz).section(u'|', 0, 1), winner, kGenerousMs);
        // This channel was saved only at A. At B it must keep A's call sign and count as sent, so
        // B does not pass it off as its own change.
        QTRY_COMPARE_WITH_TIMEOUT(localRow(b, kHz + 10'000), QStringLiteral("Other|OH2AAA|0|1"), kGenerousMs);
        // The server must hold the winner too, or a third station would be given the losing name.
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT name || '|' || changed_by FROM channels WHERE frequency_hz = %1")
                                      .arg(kHz))
                     .toString(),
                 winner);
        // Checked in full once both have settled: not deleted, and nothing left to send, even at
        // the station whose edit lost.
        QCOMPARE(localRow(a, kHz), winner + QStringLiteral("|0|1"));
        QCOMPARE(localRow(b, kHz), winner + QStringLiteral("|0|1"));
        for (const auto &failed : m_failed)
            QCOMPARE(failed->count(), 0);
    }

    // A channel deleted at one station goes at the other too, as a row
    // marked deleted; imported again later, it is back at both.
    void deletionTravels()
    {
        const QString db = QStringLiteral("deletion");
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.db")), b = dir.filePath(QStringLiteral("b.db"));
        QVERIFY(makeJournal(a) && makeJournal(b));
        QVERIFY(save(a, named(kHz, QStringLiteral("Alpha")), QStringLiteral("2026-01-03T07:00:00.000Z"),
                     QStringLiteral("OH2AAA")));
        JournalSync syncA(a, m_pg->uri(db), QStringLiteral("OH2AAA"));
        JournalSync syncB(b, m_pg->uri(db), QStringLiteral("OH2BBB"));
        // Each step waits for the writing station's row to show sent = 1 before the other is
        // woken, so that the other's pass finds the change on the server.
        syncA.wake();
        QTRY_COMPARE_WITH_TIMEOUT(localRow(a, kHz), QStringLiteral("Alpha|OH2AAA|0|1"), kGenerousMs);
        syncB.wake();
        QTRY_COMPARE_WITH_TIMEOUT(localRow(b, kHz), QStringLiteral("Alpha|OH2AAA|0|1"), kGenerousMs);
        {
            JournalWriterConnection connection(a);
            QString error;
            // One hour after the save at 07:00, so the deletion is the later change and stands.
            QVERIFY2(channels::deleteChannels(connection.db(), {kHz},
                                              journal::fromIsoUtc(QStringLiteral("2026-01-03T08:00:00.000Z")),
                                              QStringLiteral("OH2AAA"), &error),
                     qPrintable(error));
        }
        syncA.wake();
        // Only the deleted field differs from before: the row stays with its name, which is what
        // lets the deletion reach the other station.
        QTRY_COMPARE_WITH_TIMEOUT(localRow(a, kHz), QStringLiteral("Alpha|OH2AAA|1|1"), kGenerousMs);
        syncB.wake();
        QTRY_COMPARE_WITH_TIMEOUT(localRow(b, kHz), QStringLiteral("Alpha|OH2AAA|1|1"), kGenerousMs);
        {
            JournalReader reader(b);
            QString error;
            // The row is still in B's table, as localRow() has just shown, but readChannels()
            // leaves out those marked deleted.
            QCOMPARE(channels::readChannels(reader.db(), &error)->size(), std::size_t(0));
        }
        // Saved at the station that did not delete it, and at 09:00, later than the deletion at
        // 08:00. The same row comes back to life with a new name and station.
        QVERIFY(save(b, named(kHz, QStringLiteral("Back")), QStringLiteral("2026-01-03T09:00:00.000Z"),
                     QStringLiteral("OH2BBB")));
        syncB.wake();
        QTRY_COMPARE_WITH_TIMEOUT(localRow(b, kHz), QStringLiteral("Back|OH2BBB|0|1"), kGenerousMs);
        syncA.wake();
        QTRY_COMPARE_WITH_TIMEOUT(localRow(a, kHz), QStringLiteral("Back|OH2BBB|0|1"), kGenerousMs);
    }

    // A server as version 2 left it: brought to 3 by the first station of
    // this version, its rows kept, both versions on record.
    void versionTwoServerUpgraded()
    {
        const QString db = QStringLiteral("upgraded");
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        {
            // The present schema is made first and then cut back to version 2 by the statements
            // below. The block makes sure that both copies of the connection are gone before
            // removeDatabase(), which Qt requires.
            const journal::OpenedServer opened = journal::openServer(m_pg->uri(db), QStringLiteral("maker"));
            QVERIFY2(opened.error.isEmpty(), qPrintable(opened.error));
            QSqlDatabase server = opened.db;
            QCOMPARE(journal::prepareServerSchema(server).kind, journal::ServerSchemaOutcome::Ready);
            server.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("maker"));
        // The order matters: the table goes before its sequence, as PostgreSQL would refuse to
        // drop a sequence that a column default still used. The row in periods stands for data
        // recorded before the upgrade.
        for (const char *statement :
             {"DROP TABLE channels", "DROP SEQUENCE channels_revision", "ALTER TABLE kelvara_schema DROP COLUMN readable_by",
              "UPDATE kelvara_schema SET version = 2",
              "INSERT INTO periods (id, station, station_seq, start_utc, end_utc, duration_ms, frequency_hz,"
              " frequency_text, status_byte, level, logged, why_not, log_line) VALUES ('old-1', 'OH2OLD', 1,"
              " '2026-01-02T07:00:00.000Z', '2026-01-02T07:00:10.000Z', 10000, 145200000, '145.200.00 MHz', 12, 17,"
              " 1, NULL, 'old line')"})
            QVERIFY2(m_pg->exec(db, QLatin1String(statement)), statement);

        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a.db"));
        QVERIFY(makeJournal(a));
        QVERIFY(save(a, named(kHz, QStringLiteral("Alpha")), QStringLiteral("2026-01-03T07:00:00.000Z"),
                     QStringLiteral("OH2AAA")));
        JournalSync sync(a, m_pg->uri(db), QStringLiteral("OH2AAA"));
        QSignalSpy failed(&sync, &JournalSync::failed);
        sync.wake();
        // The channels table was dropped above, so a row marked sent means that the station has
        // first brought the schema up to date.
        QTRY_COMPARE_WITH_TIMEOUT(localRow(a, kHz), QStringLiteral("Alpha|OH2AAA|0|1"), kGenerousMs);
        QCOMPARE(failed.count(), 0);
        // Without coalesce the missing stamp of version 2 would make its whole text NULL, and
        // string_agg leaves NULLs out. With it the old row reads 2/0, and the new one 3/2: version
        // 3, readable by 2.
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT string_agg(version || '/' || coalesce(readable_by, 0), ','"
                                                 " ORDER BY version) FROM kelvara_schema"))
                     .toString(),
                 QStringLiteral("2/0,3/2"));
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT log_line FROM periods WHERE id = 'old-1'")).toString(),
                 QStringLiteral("old line"));
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT name FROM channels")).toString(), QStringLiteral("Alpha"));
    }

    void newerServerReadWhereStamped_data()
    {
        QTest::addColumn<int>("readableBy"); // -1: no such column
        QTest::addColumn<bool>("readable");
        // A stamp up to this version's own number may be read. At version 3, stamps 3 and 2 pass
        // and 4 does not; a server without the column is refused.
        QTest::newRow("readable by this version") << journal::kServerSchemaVersion << true;
        QTest::newRow("readable by 2") << 2 << true;
        QTest::newRow("readable by the newer only") << journal::kServerSchemaVersion + 1 << false;
        QTest::newRow("no stamp") << -1 << false;
    }
    void newerServerReadWhereStamped()
    {
        QFETCH(int, readableBy);
        QFETCH(bool, readable);
        const QString db = QStringLiteral("newer%1").arg(m_serial++);
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        const int newer = journal::kServerSchemaVersion + 1;
        // The version table alone is enough for this test, as the outcome is decided from it
        // before any other table is needed.
        QVERIFY(m_pg->exec(db, readableBy < 0 ? QStringLiteral("CREATE TABLE kelvara_schema (version integer)")
                                              : QStringLiteral("CREATE TABLE kelvara_schema (version integer,"
                                                               " readable_by integer)")));
        QVERIFY(m_pg->exec(db, readableBy < 0 ? QStringLiteral("INSERT INTO kelvara_schema VALUES (%1)").arg(newer)
                                              : QStringLiteral("INSERT INTO kelvara_schema VALUES (%1, %2)")
                                                    .arg(newer)
                                                    .arg(readableBy)));
        {
            const journal::ServerReading reading = journal::openServerForReading(m_pg->uri(db), QStringLiteral("r"));
            QCOMPARE(reading.kind, readable ? journal::ServerReading::Ready : journal::ServerReading::Newer);
            // The false keeps Qt from opening the connection again just to close it. The handle is
            // a temporary, so none is left when the connection is removed.
            QSqlDatabase::database(QStringLiteral("r"), false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("r"));
        // A station still sends nothing to it.
        {
            const journal::OpenedServer opened = journal::openServer(m_pg->uri(db), QStringLiteral("w"));
            QSqlDatabase server = opened.db;
            // Newer is expected for each data row, also where reading is allowed: the stamp opens
            // the server to readers, not to writers.
            QCOMPARE(journal::prepareServerSchema(server).kind, journal::ServerSchemaOutcome::Newer);
            server.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("w"));
    }

private:
    std::unique_ptr<PgServer> m_pg;
    // A QSignalSpy can be neither copied nor moved, so the vector holds pointers.
    std::vector<std::unique_ptr<QSignalSpy>> m_failed;
    // Shared by both data-driven tests and never set back, so database names do not repeat within
    // a run.
    int m_serial = 0;
};

QTEST_GUILESS_MAIN(TestChannelSync)
#include "tst_channelsync.moc"
