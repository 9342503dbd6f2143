// What a watcher of the journal server sees of each station as it happens:
// the live row (station_now) kept by the window and by kelvarad on the
// simulated radio, the notifications on kelvara_journal that a web view
// listens for, a server made before these existed, and the read-only role
// such a view runs as. A real PostgreSQL of the test's own.
#include <QtTest>

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <csignal>

#include "journal/journalsync.h"
#include "journal/serverschema.h"
#include "journal/stationlive.h"
#include "settings/stationconf.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/pgserver.h"
#include "support/station.h"

namespace {

constexpr uint8_t kBusy = 0x0C, kQuiet = 0x80;
const QString kChannel = QStringLiteral("kelvara_journal");

QString quoted(const QString &text)
{
    QString q = text;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// "open|/dev/x|cat on|closed|439.125.50 MHz|439125500", or "none".
QString liveOf(const PgServer &pg, const QString &db, const QString &station)
{
    const QList<QSqlRecord> rows = pg.records(
        db, QStringLiteral("SELECT port, device, cat_on, squelch_open, open_since_utc, frequency_text, frequency_hz"
                           " FROM station_now WHERE station = %1")
                .arg(quoted(station)));
    if (rows.isEmpty())
        return QStringLiteral("none");
    const QSqlRecord &r = rows.first();
    QString squelch = r.value(3).toBool() ? QStringLiteral("open") : QStringLiteral("closed");
    // A start is named while open, and only then.
    if (r.value(3).toBool() != !r.value(4).isNull())
        squelch += QStringLiteral(" (start: ") + r.value(4).toString() + u')';
    return QStringList{r.value(0).toString(), r.value(1).toString(),
                       r.value(2).toBool() ? QStringLiteral("cat on") : QStringLiteral("cat off"), squelch,
                       r.value(5).toString(), r.value(6).isNull() ? QStringLiteral("-") : r.value(6).toString()}
        .join(u'|');
}

// A connection LISTENing on kelvara_journal, as the web view does, as the
// role given; each notification's payload in order.
class Listener {
public:
    Listener(const PgServer &pg, const QString &db, const QString &role)
        : m_name(QStringLiteral("listener-%1").arg(++serial()))
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        c.setHostName(pg.socketFolder());
        c.setDatabaseName(db);
        c.setUserName(role);
        if (!c.open()) {
            m_error = c.lastError().text();
            return;
        }
        QObject::connect(c.driver(), &QSqlDriver::notification, c.driver(),
                         [this](const QString &name, QSqlDriver::NotificationSource, const QVariant &payload) {
                             if (name == kChannel)
                                 payloads.append(payload.toString());
                         });
        if (!c.driver()->subscribeToNotification(kChannel))
            m_error = c.driver()->lastError().text();
    }
    ~Listener()
    {
        {
            QSqlDatabase c = QSqlDatabase::database(m_name, false);
            c.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    QStringList payloads;

private:
    static int &serial()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
    QString m_error;
};

// The payloads a statement's commit sends: those before a sentinel
// notified after it (notifications come in the order of the commits).
QStringList notifiedBy(const PgServer &pg, const QString &db, Listener &listener, const QString &sql, bool *ran)
{
    listener.payloads.clear();
    *ran = pg.exec(db, sql);
    pg.exec(db, QStringLiteral("NOTIFY kelvara_journal, 'sentinel'"));
    if (!QTest::qWaitFor([&] { return listener.payloads.contains(QStringLiteral("sentinel")); }, kGenerousMs))
        return {QStringLiteral("no sentinel")};
    QStringList out = listener.payloads.mid(0, listener.payloads.indexOf(QStringLiteral("sentinel")));
    out.sort();
    return out;
}

// The server's schema as stations prepare it at connect, on a connection
// of the test's own.
bool prepared(const PgServer &pg, const QString &db, QString *liveError = nullptr,
              const QString &user = QStringLiteral("kelvara"))
{
    static int serial = 0;
    const QString name = QStringLiteral("preparer-%1").arg(++serial);
    bool ok = false;
    {
        journal::OpenedServer opened = journal::openServer(pg.uri(db, user), name);
        if (opened.error.isEmpty()) {
            const journal::ServerSchemaOutcome outcome = journal::prepareServerSchema(opened.db);
            ok = outcome.kind == journal::ServerSchemaOutcome::Ready;
            if (liveError)
                *liveError = outcome.liveError.text();
            opened.db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// One period as a station of any version writes it.
QString periodInsert(const QString &id, const QString &station)
{
    return QStringLiteral("INSERT INTO periods (station_seq, id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                          " frequency_text, status_byte, level, logged) VALUES (1, %1, %2,"
                          " '2026-12-17T20:00:00.000Z', '2026-12-17T20:00:03.000Z', 3000, 145200000,"
                          " '145.200.00 MHz', 12, 12, 1)")
        .arg(quoted(id), quoted(station));
}

// The additions' catalogue rows with their row versions: equal text, nothing
// was written.
QString additionsSnapshot(const PgServer &pg, const QString &db)
{
    return pg.scalar(db, QStringLiteral(
                             "SELECT coalesce((SELECT string_agg(tgname || ':' || oid::text || ':' || xmin::text, ','"
                             " ORDER BY tgname) FROM pg_trigger WHERE tgname LIKE 'kelvara%'), 'no triggers')"
                             " || ' | ' || coalesce((SELECT oid::text || ':' || xmin::text FROM pg_proc"
                             " WHERE proname = 'kelvara_journal_notify'), 'no function')"
                             " || ' | ' || coalesce((SELECT oid::text || ':' || xmin::text FROM pg_class"
                             " WHERE relname = 'station_now'), 'no table')"
                             " || ' | versions ' || (SELECT string_agg(version::text, ',') FROM kelvara_schema)"))
        .toString();
}

// kelvarad in a station's folder, as a service runs it.
void startKelvarad(QProcess &process, const QString &folder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "WATCHDOG_USEC",
                             "WATCHDOG_PID"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(KELVARAD_BINARY), {QStringLiteral("--dir"), folder});
}

} // namespace

class TestStationNow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        for (const char *db : {"bywindow", "bykelvarad", "triggers", "before", "readonly", "adminmade"})
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
    }
    void cleanupTestCase() { m_pg.reset(); }

    // The row follows the radio as the station hears it: the port open,
    // the squelch open with its frequency, closed with the frequency kept,
    // the port lost when the radio hangs up, and not open at the end. A
    // listener of the read-only role hears of each change.
    void liveRowFollowsTheStation_data()
    {
        QTest::addColumn<bool>("window"); // else kelvarad
        QTest::newRow("window") << true;
        QTest::newRow("kelvarad") << false;
    }
    void liveRowFollowsTheStation()
    {
        QFETCH(bool, window);
        const QString db = window ? QStringLiteral("bywindow") : QStringLiteral("bykelvarad");
        const QString name = window ? QStringLiteral("OH2WIN <b>") : QStringLiteral("OH2HEADLESS");
        // Before any table is there: its rights reach the tables made later.
        QVERIFY(m_pg->addReader(db, QStringLiteral("watcher_") + db));
        Listener listener(*m_pg, db, QStringLiteral("watcher_") + db);
        QVERIFY2(listener.error().isEmpty(), qPrintable(listener.error()));

        ModalCloser closer;
        QProcess daemon;
        QString device;
        {
            Station s;
            device = s.link();
            s.radio().setStatusOverride(kQuiet);
            s.writeIni({.port = device, .skipSeconds = "-1"});
            QCOMPARE(saveJournalServer(s.path(QStringLiteral("kelvara.conf")), m_pg->uri(db), name), QString());
            TPaaformi *w = nullptr;
            if (window)
                w = &s.start().Paaformi;
            else
                startKelvarad(daemon, s.path(QStringLiteral(".")));

            QTRY_COMPARE_WITH_TIMEOUT(liveOf(*m_pg, db, name), "open|" + device + "|cat on|closed||-", kGenerousMs);
            QTRY_VERIFY_WITH_TIMEOUT(listener.payloads.contains(name), kGenerousMs);

            listener.payloads.clear();
            s.radio().setFrequencyReply("43912550");
            s.radio().setStatusOverride(kBusy);
            QTRY_COMPARE_WITH_TIMEOUT(liveOf(*m_pg, db, name),
                                      "open|" + device + "|cat on|open|439.125.50 MHz|439125500", kGenerousMs);
            QTRY_VERIFY_WITH_TIMEOUT(listener.payloads.contains(name), kGenerousMs);
            const QString since = m_pg->scalar(db, QStringLiteral("SELECT open_since_utc FROM station_now")).toString();

            listener.payloads.clear();
            s.radio().setStatusOverride(kQuiet);
            QTRY_COMPARE_WITH_TIMEOUT(liveOf(*m_pg, db, name),
                                      "open|" + device + "|cat on|closed|439.125.50 MHz|439125500", kGenerousMs);
            QTRY_VERIFY_WITH_TIMEOUT(listener.payloads.contains(name), kGenerousMs);
            // The start the row showed is the period's.
            QTRY_COMPARE_WITH_TIMEOUT(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM periods")).toInt(), 1,
                                      kGenerousMs);
            QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT start_utc FROM periods")).toString(), since);
            QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT station FROM periods")).toString(), name);

            listener.payloads.clear();
            s.radio().hangUp();
            QTRY_COMPARE_WITH_TIMEOUT(liveOf(*m_pg, db, name),
                                      "lost|" + device + "|cat on|closed|439.125.50 MHz|439125500", kGenerousMs);
            QTRY_VERIFY_WITH_TIMEOUT(listener.payloads.contains(name), kGenerousMs);

            listener.payloads.clear();
            if (window) {
                w->Exit1Click();
            } else {
                daemon.terminate();
                QVERIFY(daemon.waitForFinished(kGenerousMs));
            }
        }
        // The last state goes as the program ends.
        QTRY_COMPARE_WITH_TIMEOUT(liveOf(*m_pg, db, name),
                                  "not open|" + device + "|cat off|closed|439.125.50 MHz|439125500", kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(listener.payloads.contains(name), kGenerousMs);
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM station_now")).toInt(), 1);
        // The window says the hang-up once, as it always has; nothing of the server.
        for (const QString &text : closer.texts())
            QVERIFY2(text == "Read error (Error: 5) " || text == "Write error (Error: 5) ", qPrintable(text));
        QVERIFY(closer.boxes.size() <= 1);
    }

    // Each change of a station's rows names it once on kelvara_journal,
    // whoever wrote them: a station of the previous version writes periods
    // and port events as this one does.
    void notifiesEachChange_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("payloads"); // sorted
        QTest::newRow("a period") << periodInsert(QStringLiteral("p-1"), QStringLiteral("OH2OLD")) << QStringList{"OH2OLD"};
        QTest::newRow("a period sent again is no change")
            << periodInsert(QStringLiteral("p-1"), QStringLiteral("OH2OLD")) + QStringLiteral(" ON CONFLICT (id) DO NOTHING")
            << QStringList{};
        QTest::newRow("a note on a period's clip")
            << "UPDATE periods SET clip_state = 'deleted' WHERE id = 'p-1'" << QStringList{"OH2OLD"};
        QTest::newRow("a note that finds no period")
            << "UPDATE periods SET clip_state = 'deleted' WHERE id = 'nosuch'" << QStringList{};
        QTest::newRow("a port event")
            << "INSERT INTO port_events (station_seq, id, station, at_utc, kind, device, reason) VALUES"
               " (1, 'e-1', 'OH2PORT', '2026-12-17T20:00:00.000Z', 'lost', '/dev/ttyUSB0', 'Read error')"
            << QStringList{"OH2PORT"};
        QTest::newRow("a live row made")
            << "INSERT INTO station_now VALUES ('OH2LIVE', 'open', '/dev/a', true, false, NULL, NULL, '',"
               " '2026-12-17T20:00:00.000Z', '2026-12-17T20:00:00.000Z')"
            << QStringList{"OH2LIVE"};
        QTest::newRow("a live row replaced")
            << "INSERT INTO station_now VALUES ('OH2LIVE', 'lost', '/dev/a', true, false, NULL, NULL, '',"
               " '2026-12-17T20:00:01.000Z', '2026-12-17T20:00:01.000Z') ON CONFLICT (station) DO UPDATE SET"
               " port = excluded.port"
            << QStringList{"OH2LIVE"};
        QTest::newRow("a live row seen again")
            << "UPDATE station_now SET seen_utc = '2026-12-17T20:00:31.000Z' WHERE station = 'OH2LIVE'"
            << QStringList{"OH2LIVE"};
        QTest::newRow("a batch of 500 rows of two stations: once each")
            << "INSERT INTO periods (station_seq, id, station, start_utc, end_utc, duration_ms, frequency_text,"
               " status_byte, level, logged) SELECT g, 'b-' || g, CASE WHEN g % 2 = 0 THEN 'OH2EVEN' ELSE 'OH2ODD'"
               " END, '2026-12-17T20:00:00.000Z', '2026-12-17T20:00:01.000Z', 1000, '145.200.00 MHz', 12, 12, 1"
               " FROM generate_series(1, 500) g"
            << QStringList{"OH2EVEN", "OH2ODD"};
        QTest::newRow("statements of one transaction: once")
            << "BEGIN; " + periodInsert(QStringLiteral("t-1"), QStringLiteral("OH2TX")) + "; "
                   + periodInsert(QStringLiteral("t-2"), QStringLiteral("OH2TX"))
                   + "; UPDATE periods SET clip_state = 'kept' WHERE station = 'OH2TX'; COMMIT"
            << QStringList{"OH2TX"};
        QTest::newRow("a transaction rolled back says nothing")
            << "BEGIN; " + periodInsert(QStringLiteral("r-1"), QStringLiteral("OH2ROLL")) + "; ROLLBACK"
            << QStringList{};
    }
    void notifiesEachChange()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, payloads);
        if (!m_triggersReady) {
            QVERIFY(prepared(*m_pg, QStringLiteral("triggers")));
            m_triggersReady = true;
        }
        Listener listener(*m_pg, QStringLiteral("triggers"), QStringLiteral("kelvara"));
        QVERIFY2(listener.error().isEmpty(), qPrintable(listener.error()));
        bool ran = false;
        QCOMPARE(notifiedBy(*m_pg, QStringLiteral("triggers"), listener, sql, &ran), payloads);
        QVERIFY(ran);
    }

    // A server of this version made before the live row and the
    // notifications gains them at the first connect of a station, its rows
    // and its version kept (stations made before them still write to it);
    // the next connect writes nothing to the catalogue.
    void olderServerGainsTheAdditions()
    {
        const QString db = QStringLiteral("before");
        QVERIFY(prepared(*m_pg, db));
        // As a station made before the additions left it.
        QVERIFY(m_pg->exec(db, QStringLiteral("DROP TABLE station_now")));
        QVERIFY(m_pg->exec(db, QStringLiteral("SET client_min_messages = warning;"
                                              " DROP FUNCTION kelvara_journal_notify() CASCADE")));
        QCOMPARE(additionsSnapshot(*m_pg, db), QStringLiteral("no triggers | no function | no table | versions 3"));
        QVERIFY(m_pg->exec(db, periodInsert(QStringLiteral("old-1"), QStringLiteral("OH2OLD"))));
        const QString before = m_pg->records(db, QStringLiteral("SELECT * FROM periods")).first().value("log_line").toString();

        Listener listener(*m_pg, db, QStringLiteral("kelvara"));
        QVERIFY2(listener.error().isEmpty(), qPrintable(listener.error()));
        QTemporaryDir dir;
        StationLive live;
        live.port = StationLive::Port::Open;
        live.device = QStringLiteral("/dev/ttyUSB0");
        live.changedUtc = QDateTime::currentDateTimeUtc();
        {
            // Its journal not written yet: the live row goes all the same.
            JournalSync sync(dir.filePath(QStringLiteral("kelvara.db")), m_pg->uri(db), QStringLiteral("OH2NEW"));
            QSignalSpy failed(&sync, &JournalSync::failed);
            sync.setLive(live);
            QTRY_VERIFY_WITH_TIMEOUT(failed.size() > 0 || liveOf(*m_pg, db, QStringLiteral("OH2NEW")) != "none",
                                     kGenerousMs);
            QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
            QTRY_COMPARE_WITH_TIMEOUT(liveOf(*m_pg, db, QStringLiteral("OH2NEW")),
                                      QStringLiteral("open|/dev/ttyUSB0|cat off|closed||-"), kGenerousMs);
            QTRY_VERIFY_WITH_TIMEOUT(listener.payloads.contains(QStringLiteral("OH2NEW")), kGenerousMs);
        }
        const QString gained = additionsSnapshot(*m_pg, db);
        QVERIFY2(gained.count(QStringLiteral("kelvara_")) == 5 && !gained.contains(QStringLiteral("no ")),
                 qPrintable(gained));
        QVERIFY(gained.endsWith(QStringLiteral("| versions 3")));
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM periods")).toInt(), 1);
        QCOMPARE(m_pg->records(db, QStringLiteral("SELECT * FROM periods")).first().value("log_line").toString(), before);
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT station FROM periods")).toString(), QStringLiteral("OH2OLD"));

        // A station of the previous version's period now notifies.
        bool ran = false;
        QCOMPARE(notifiedBy(*m_pg, db, listener, periodInsert(QStringLiteral("old-2"), QStringLiteral("OH2OLD")), &ran),
                 QStringList{QStringLiteral("OH2OLD")});
        QVERIFY(ran);

        // The next connect: the row is seen again, nothing else is written.
        const QString seen = m_pg->scalar(db, QStringLiteral("SELECT seen_utc FROM station_now")).toString();
        QTest::qWait(5); // seen_utc has milliseconds
        {
            JournalSync sync(dir.filePath(QStringLiteral("kelvara.db")), m_pg->uri(db), QStringLiteral("OH2NEW"));
            sync.setLive(live);
            QTRY_VERIFY_WITH_TIMEOUT(
                m_pg->scalar(db, QStringLiteral("SELECT seen_utc FROM station_now")).toString() != seen, kGenerousMs);
        }
        QCOMPARE(additionsSnapshot(*m_pg, db), gained);
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM station_now")).toInt(), 1);
    }

    // While the server is away only the latest state matters: the states
    // told meanwhile are not kept, the last one is the row once it is back,
    // and the outage is said once, as the rows' own.
    void latestStateAfterAnOutage()
    {
        PgServer pg;
        QVERIFY2(pg.ok(), qPrintable(pg.error()));
        QVERIFY(pg.exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE away")));
        const QString db = QStringLiteral("away");
        QTemporaryDir dir;
        JournalSync sync(dir.filePath(QStringLiteral("kelvara.db")), pg.uri(db), QStringLiteral("OH2AWAY"));
        QSignalSpy failed(&sync, &JournalSync::failed);
        StationLive live;
        live.port = StationLive::Port::Open;
        live.device = QStringLiteral("/dev/ttyUSB0");
        live.catOn = true;
        sync.setLive(live);
        QTRY_COMPARE_WITH_TIMEOUT(liveOf(pg, db, QStringLiteral("OH2AWAY")),
                                  QStringLiteral("open|/dev/ttyUSB0|cat on|closed||-"), kGenerousMs);

        QVERIFY(pg.stop());
        live.squelchOpen = true;
        live.openSinceUtc = QDateTime::currentDateTimeUtc();
        sync.setLive(live);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kGenerousMs);
        QVERIFY2(failed.first().first().toString().startsWith("Journal server " + pg.uri(db) + " cannot be reached ("),
                 qPrintable(failed.first().first().toString()));
        live.squelchOpen = false;
        live.openSinceUtc = QDateTime();
        live.frequencyText = QStringLiteral("145.200.00 MHz");
        live.frequencyHz = 145200000;
        sync.setLive(live);
        live.port = StationLive::Port::Lost;
        sync.setLive(live);
        QVERIFY(pg.start());
        QTRY_COMPARE_WITH_TIMEOUT(liveOf(pg, db, QStringLiteral("OH2AWAY")),
                                  QStringLiteral("lost|/dev/ttyUSB0|cat on|closed|145.200.00 MHz|145200000"),
                                  kGenerousMs);
        QCOMPARE(failed.size(), 1);
    }

    // Tables an administrator made, and a station's role that may write
    // rows but not add to them: its rows still go, and it says once that
    // the server keeps no live state of it.
    void stationThatMayNotAddStillSends()
    {
        const QString db = QStringLiteral("adminmade");
        QVERIFY(prepared(*m_pg, db));
        QVERIFY(m_pg->exec(db, QStringLiteral("SET client_min_messages = warning; DROP TABLE station_now;"
                                              " DROP FUNCTION kelvara_journal_notify() CASCADE")));
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE plainstation LOGIN")));
        QVERIFY(m_pg->exec(db, QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC;"
                                              " GRANT USAGE ON SCHEMA public TO plainstation;"
                                              " GRANT SELECT, INSERT, UPDATE ON periods, port_events, kelvara_schema, channels"
                                              " TO plainstation;"
                                              " GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO plainstation")));
        QString liveError;
        QVERIFY(prepared(*m_pg, db, &liveError, QStringLiteral("plainstation")));
        QVERIFY2(liveError.contains(QLatin1String("permission denied")), qPrintable(liveError));
        QCOMPARE(additionsSnapshot(*m_pg, db), QStringLiteral("no triggers | no function | no table | versions 3"));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        const QString uri = m_pg->uri(db, QStringLiteral("plainstation"));
        JournalSync sync(file, uri, QStringLiteral("OH2TEST"));
        QSignalSpy failed(&sync, &JournalSync::failed);
        StationLive live;
        live.port = StationLive::Port::Open;
        sync.setLive(live);
        Journal journal(confFor(file), dir.path());
        connect(&journal, &Journal::written, &sync, &JournalSync::wake);
        const QStringList ids = recordPeriods(journal, 0, 20);
        QTRY_COMPARE_WITH_TIMEOUT(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM periods")).toInt(), 20,
                                  kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(sync.state().waiting, 0, kGenerousMs);
        live.catOn = true;
        sync.setLive(live);
        recordPeriods(journal, 20, 5);
        QTRY_COMPARE_WITH_TIMEOUT(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM periods")).toInt(), 25,
                                  kGenerousMs);
        QCOMPARE(failed.size(), 1);
        const QString report = failed.first().first().toString();
        QVERIFY2(report.startsWith("Journal server " + uri + " does not keep this station's live state (")
                     && report.endsWith("); the rows are sent all the same."),
                 qPrintable(report));
    }

    // The role a web view runs as reads every table, those made after it
    // too, and listens; it can change nothing, even with its read-only
    // default switched off in its own session.
    void readerReadsAndListensOnly_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("insert a period") << periodInsert(QStringLiteral("r-2"), QStringLiteral("OH2RO"));
        QTest::newRow("update the live row") << "UPDATE station_now SET port = 'lost'";
        QTest::newRow("delete periods") << "DELETE FROM periods";
        QTest::newRow("empty port_events") << "TRUNCATE port_events";
        QTest::newRow("create a table") << "CREATE TABLE mine (a integer)";
        QTest::newRow("drop the live row's table") << "DROP TABLE station_now";
        QTest::newRow("replace the notifying function")
            << "CREATE OR REPLACE FUNCTION kelvara_journal_notify() RETURNS trigger LANGUAGE plpgsql AS"
               " $$BEGIN RETURN NULL; END$$";
        QTest::newRow("drop a trigger") << "DROP TRIGGER kelvara_periods_inserted ON periods";
    }
    void readerReadsAndListensOnly()
    {
        QFETCH(QString, sql);
        const QString db = QStringLiteral("readonly");
        if (!m_readerReady) {
            // The role first, the tables after, as on a new server.
            QVERIFY(m_pg->addReader(db, QStringLiteral("viewer")));
            QVERIFY(prepared(*m_pg, db));
            QVERIFY(m_pg->exec(db, periodInsert(QStringLiteral("r-1"), QStringLiteral("OH2RO"))));
            QVERIFY(m_pg->exec(db, QStringLiteral("INSERT INTO station_now VALUES ('OH2RO', 'open', '/dev/a', true,"
                                                  " false, NULL, NULL, '', '2026-12-17T20:00:00.000Z',"
                                                  " '2026-12-17T20:00:00.000Z')")));
            m_readerReady = true;
        }
        Listener reader(*m_pg, db, QStringLiteral("viewer"));
        QVERIFY2(reader.error().isEmpty(), qPrintable(reader.error()));
        QSqlDatabase c = reader.db();
        QSqlQuery q(c);
        for (const char *table : {"periods", "station_now"}) {
            QVERIFY2(q.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))) && q.next(),
                     qPrintable(q.lastError().text()));
            QCOMPARE(q.value(0).toInt(), 1);
        }
        // It hears of a station's change.
        bool ran = false;
        QCOMPARE(notifiedBy(*m_pg, db, reader,
                            QStringLiteral("UPDATE station_now SET seen_utc = '2026-12-17T20:01:00.000Z'"), &ran),
                 QStringList{QStringLiteral("OH2RO")});
        QVERIFY(ran);

        QVERIFY(q.exec(QStringLiteral("SET default_transaction_read_only = off")));
        QVERIFY2(!q.exec(sql), "the reader changed the journal");
        QVERIFY2(q.lastError().databaseText().contains(QLatin1String("permission denied"))
                     || q.lastError().databaseText().contains(QLatin1String("must be owner")),
                 qPrintable(q.lastError().databaseText()));
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM periods")).toInt(), 1);
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT port FROM station_now")).toString(), QStringLiteral("open"));
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'kelvara%'")).toInt(),
                 5);
    }

private:
    std::unique_ptr<PgServer> m_pg;
    bool m_triggersReady = false;
    bool m_readerReady = false;
};

QTEST_MAIN(TestStationNow)
#include "tst_stationnow.moc"
