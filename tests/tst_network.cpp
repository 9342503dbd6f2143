// A network of stations on one journal server: a real PostgreSQL of the
// test's own on a Unix socket. The server away for half a minute in the
// middle of a scan, one that cannot be reached at all (wrong password,
// missing database, refused connection), two stations into one server, and
// the program killed between the server's commit and the local mark. A
// distant server behind a loopback proxy whose link goes silent: noticed
// within a minute, and nothing lost once it speaks again.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <chrono>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "journal/historyquery.h"
#include "journal/journalsync.h"
#include "journal/serverschema.h"
#include "journal/serversource.h"
#include "journal/setaside.h"
#include "journal/syncworker.h"
#include "platform/lineview.h"
#include "station/serverwindow.h"
#include "settings/stationconf.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/pgserver.h"
#include "support/station.h"
#include "support/tcpproxy.h"
#include "support/threads.h"

namespace {

constexpr uint8_t kQuiet = 0x80;

// A silent server is noticed within a minute; half as long again for a
// loaded machine.
constexpr int kSilentBoundMs = 90'000;

// count signals, each lengthMs long, one every periodMs: fast enough to
// give a few hundred periods in a minute, slow enough for every poll.
std::vector<sim::Signal> beat(int count, int64_t lengthMs, int64_t periodMs)
{
    static const char *const digits[] = {"14520000", "43335000", "43912550", "01420000", "14550000"};
    std::vector<sim::Signal> list;
    for (int i = 0; i < count; ++i)
        list.push_back({1000 + i * periodMs, lengthMs, digits[i % 5], 5 + i % 20, false});
    return list;
}

void writeConf(Station &s, const QString &server, const QString &station)
{
    QCOMPARE(saveJournalServer(s.path(QStringLiteral("kelvara.conf")), server, station), QString());
}

QStringList serverIds(const PgServer &pg, const QString &db, const QString &table, const QString &station)
{
    QString quoted = station;
    quoted.replace(u'\'', QStringLiteral("''"));
    QStringList ids;
    for (const QSqlRecord &r : pg.records(db, QStringLiteral("SELECT id FROM %1 WHERE station = '%2' ORDER BY seq")
                                                  .arg(table, quoted)))
        ids.append(r.value(0).toString());
    return ids;
}

int unsentRows(const QString &journalPath)
{
    JournalReader reader(journalPath);
    return reader.scalar(QStringLiteral("SELECT (SELECT count(*) FROM periods WHERE sent = 0)"
                                        " + (SELECT count(*) FROM port_events WHERE sent = 0)"
                                        " + (SELECT count(*) FROM clip_notes WHERE sent = 0)"))
        .toInt();
}

} // namespace

class TestNetwork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        for (const char *db : {"outage", "pair", "killed", "guarded", "windowed", "newer", "aside", "silent", "drained", "stranded", "inflight", "clips", "upgraded"})
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        // As a later version of the program would leave it.
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("CREATE TABLE kelvara_schema (version integer)")));
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("INSERT INTO kelvara_schema VALUES (4)")));
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("GRANT ALL ON DATABASE guarded TO guarded")));
        QVERIFY(m_pg->exec(QStringLiteral("guarded"), QStringLiteral("GRANT ALL ON SCHEMA public TO guarded")));
    }
    void cleanupTestCase() { m_pg.reset(); }

    void serverAwayHalfAMinuteMidScan()
    {
        // 250 signals in a minute; the server stops once rows are on it and
        // starts again 30 s later. Every row lands once, in the station's
        // order; the window counts the rows waiting meanwhile; one report.
        Station s;
        s.radio().setScenario(beat(250, 120, 240));
        s.writeIni({.skipSeconds = "-1"});
        const QString station = QStringLiteral("OH2OUT");
        writeConf(s, m_pg->uri(QStringLiteral("outage")), station);
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QVERIFY(w.journalSync());
        QTRY_VERIFY_WITH_TIMEOUT(
            m_pg->scalar(QStringLiteral("outage"), QStringLiteral("SELECT count(*) FROM periods")).toInt() >= 20,
            kGenerousMs);
        w.journal()->record(PortEventRow{w.clock().utcNow(), PortEventKind::Lost, QStringLiteral("/dev/a"),
                                         QStringLiteral("Read error (Error: 5) "), {}});
        QVERIFY(m_pg->stop());
        w.journal()->record(PortEventRow{w.clock().utcNow(), PortEventKind::Back, QStringLiteral("/dev/a"), {}, {}});

        w.JournalServer1->trigger();
        ServerWindow *window = w.serverWindow();
        QVERIFY(window && window->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(window->reachedLabel->text().startsWith("Server not reached: "), kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(window->waitingLabel->text().startsWith("Rows waiting: ")
                                     && window->waitingLabel->text().mid(14).toInt() >= 10,
                                 kGenerousMs);
        const int linesBefore = w.Memo1->count();
        QTest::qWait(30000); // the outage
        QVERIFY(w.Memo1->count() > linesBefore); // logging went on
        QVERIFY(m_pg->start());

        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), 120000);
        QTRY_VERIFY(!w.Machine.inSignal);
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        const QString path = w.journal()->path();
        QTRY_COMPARE_WITH_TIMEOUT(unsentRows(path), 0, kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(window->reachedLabel->text(), QStringLiteral("Server reached."), kGenerousMs);
        QCOMPARE(window->waitingLabel->text(), QStringLiteral("Rows waiting: 0"));

        JournalReader reader(path);
        const QStringList local = reader.ids(QStringLiteral("periods"));
        QVERIFY2(local.size() >= 150, qPrintable(QString::number(local.size())));
        QCOMPARE(serverIds(*m_pg, QStringLiteral("outage"), QStringLiteral("periods"), station), local);
        QCOMPARE(serverIds(*m_pg, QStringLiteral("outage"), QStringLiteral("port_events"), station),
                 reader.ids(QStringLiteral("port_events")));
        QCOMPARE(reader.portEventsButGaps().size(), 2);
        // The log lines themselves, as the view showed them.
        QStringList serverLines;
        for (const QSqlRecord &r : m_pg->records(QStringLiteral("outage"),
                                                 QStringLiteral("SELECT log_line FROM periods ORDER BY seq")))
            serverLines.append(r.value(0).toString());
        QCOMPARE(serverLines, w.Memo1->lines());

        QCOMPARE(closer.boxes.size(), 1);
        const QString report = closer.texts().first();
        QVERIFY2(report.startsWith("Journal server " + m_pg->uri(QStringLiteral("outage")) + " cannot be reached ("),
                 qPrintable(report));
    }

    void unreachableServerReportedOnce_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // libpq's words
        QTest::newRow("wrong password from the password file")
            << "wrong password" << "password authentication failed for user \"guarded\"";
        QTest::newRow("wrong password in the URI")
            << "password in URI" << "password authentication failed for user \"guarded\"";
        QTest::newRow("missing database") << "missing database" << "database \"nosuch\" does not exist";
        QTest::newRow("refused connection") << "refused" << "Connection refused";
        QTest::newRow("schema of a newer program") << "newer" << "(schema 4, this one knows 3)";
        QTest::newRow("right password: no report") << "right password" << "";
    }
    void unreachableServerReportedOnce()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir elsewhere;
        const QString passFile = elsewhere.filePath(QStringLiteral("pgpass"));
        put(passFile, fault == "right password" ? "*:*:*:guarded:right-one\n" : "*:*:*:guarded:wrong-one\n");
        QVERIFY(setMode(passFile, 0600));
        qputenv("PGPASSFILE", QFile::encodeName(passFile));
        auto restore = qScopeGuard([] { qunsetenv("PGPASSFILE"); });

        QString uri;
        if (fault == "wrong password" || fault == "right password") {
            uri = m_pg->uri(QStringLiteral("guarded"), QStringLiteral("guarded"));
        } else if (fault == "password in URI") {
            uri = QStringLiteral("postgresql://guarded:wrong-one@/guarded?host=") + m_pg->socketFolder();
        } else if (fault == "missing database") {
            uri = m_pg->uri(QStringLiteral("nosuch"));
        } else if (fault == "newer") {
            uri = m_pg->uri(QStringLiteral("newer"));
        } else {
            // A socket left behind by a server that is gone: connect() is refused.
            const QByteArray socketPath = QFile::encodeName(elsewhere.filePath(QStringLiteral(".s.PGSQL.5432")));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            qstrncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path);
            QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
            ::close(fd);
            uri = QStringLiteral("postgresql:///kelvara?host=") + elsewhere.path();
        }

        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        writeConf(s, uri, QStringLiteral("OH2ERR"));
        QVERIFY(!contentOf(s.path(QStringLiteral("kelvara.conf"))).contains("wrong-one"));
        if (fault == "password in URI") {
            // Written by hand: the program uses it, and shows it nowhere.
            QFile conf(s.path(QStringLiteral("kelvara.conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            conf.write("[journal]\nserver=" + uri.toUtf8() + "\n");
        }
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.clock().hold();
        twoLoggedPeriods(s, w);
        QCOMPARE(w.Memo1->count(), 2);
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        JournalReader reader(w.journal()->path());
        QCOMPARE(reader.ids(QStringLiteral("periods")).size(), 2);

        if (reason.isEmpty()) {
            QTRY_COMPARE_WITH_TIMEOUT(unsentRows(w.journal()->path()), 0, kGenerousMs);
            QCOMPARE(m_pg->scalar(QStringLiteral("guarded"), QStringLiteral("SELECT count(*) FROM periods")).toInt(),
                     2);
            QVERIFY(closer.boxes.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, kGenerousMs);
        const QString report = closer.texts().first();
        QVERIFY2(report.startsWith("Journal server postgresql://"), qPrintable(report));
        QVERIFY2(report.contains(reason), qPrintable(report));
        QVERIFY2(report.endsWith(fault == "newer" ? "nothing is sent to it, and the rows are kept in kelvara.db."
                                                  : "the rows are kept in kelvara.db and sent when it answers again."),
                 qPrintable(report));
        QVERIFY2(!report.contains("wrong-one"), qPrintable(report));
        // Tried again at 1 s and 2 s after: still the one report.
        QTest::qWait(3500);
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(w.journalSync()->state().reached, false);
        QCOMPARE(w.journalSync()->state().waiting, 2);
        QVERIFY(!w.journalSync()->state().problem.contains("wrong-one"));
        // The window never shows the password either.
        w.JournalServer1->trigger();
        QVERIFY(!w.serverWindow()->serverEdit->text().contains("wrong-one"));
        QVERIFY(!w.serverWindow()->reachedLabel->text().contains("wrong-one"));
        QCOMPARE(unsentRows(w.journal()->path()), 2);
        QCOMPARE(w.Memo1->count(), 2);
        if (fault == "newer") // left as it was
            QVERIFY(m_pg->scalar(QStringLiteral("newer"), QStringLiteral("SELECT to_regclass('periods') IS NULL")).toBool());
    }

    void windowSetsTheServerAndTestsIt()
    {
        // No server at first; the window tests one, saves it without the
        // password typed into it, and the sync starts at once.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.clock().hold();
        QVERIFY(!w.journalSync());
        w.JournalServer1->trigger();
        ServerWindow *window = w.serverWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->reachedLabel->text(), QStringLiteral("No journal server: the rows stay in kelvara.db."));

        QSignalSpy tested(window, &ServerWindow::testFinished);
        window->serverEdit->setText(m_pg->uri(QStringLiteral("nosuch")));
        window->testButton->click();
        QVERIFY(!window->testButton->isEnabled()); // running elsewhere; the window goes on
        QTRY_COMPARE_WITH_TIMEOUT(tested.size(), 1, kGenerousMs);
        QCOMPARE(tested.at(0).at(0).toBool(), false);
        QVERIFY2(window->testResult->text().startsWith("Not connected: ")
                     && window->testResult->text().contains("database \"nosuch\" does not exist"),
                 qPrintable(window->testResult->text()));

        // Trust lets any password in; it must still stay out of the file.
        const QString typed = QStringLiteral("postgresql://kelvara:typed-secret@/windowed?host=") + m_pg->socketFolder();
        window->serverEdit->setText(typed);
        window->stationEdit->setText(QStringLiteral("OH2WIN"));
        window->testButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(tested.size(), 2, kGenerousMs);
        QCOMPARE(tested.at(1).at(0).toBool(), true);
        QCOMPARE(window->testResult->text(), QStringLiteral("Connected; the journal tables are made with the first rows."));
        QList<JournalSync *> announced;
        const QMetaObject::Connection watching = connect(&w, &TPaaformi::journalSyncChanged, this,
                                                         [&announced](JournalSync *sync) { announced.append(sync); });
        auto unwatch = qScopeGuard([watching] { disconnect(watching); });
        window->saveButton->click();
        // Written off the GUI thread: the window says so once it is done.
        QTRY_COMPARE_WITH_TIMEOUT(window->saveResult->text(),
                                  "Saved: the journal goes to database windowed on the socket in " + m_pg->socketFolder()
                                      + " as kelvara. The password was left out; put it in ~/.pgpass.",
                                  kGenerousMs);
        const QString kept = QStringLiteral("postgresql://kelvara@/windowed?host=") + m_pg->socketFolder();
        QCOMPARE(window->serverEdit->text(), kept);
        QVERIFY(!contentOf(s.path(QStringLiteral("kelvara.conf"))).contains("typed-secret"));
        QCOMPARE(loadStationConf(s.path(QStringLiteral("kelvara.conf"))).journal.server, kept);
        QVERIFY(w.journalSync());
        QCOMPARE(announced, QList<JournalSync *>{w.journalSync()});

        twoLoggedPeriods(s, w);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_pg->scalar(QStringLiteral("windowed"), QStringLiteral("SELECT count(*) FROM periods")).toInt(), 2,
            kGenerousMs);
        QTRY_COMPARE(window->reachedLabel->text(), QStringLiteral("Server reached."));
        QTRY_COMPARE(window->waitingLabel->text(), QStringLiteral("Rows waiting: 0"));
        QVERIFY(closer.boxes.isEmpty());
    }

    void twoStationsIntoOneServer()
    {
        // Two programs, two radios; one station's name is made to break
        // any SQL built from text. Both sets complete, none mixed up.
        const QStringList names{QStringLiteral("OH2AAA"),
                                QStringLiteral("O'Hara \"North\"; DROP TABLE periods; -- \\")};
        ModalCloser closer;
        std::vector<std::unique_ptr<Station>> stations;
        for (int n = 0; n < 2; ++n) {
            stations.push_back(std::make_unique<Station>());
            Station &s = *stations.back();
            s.radio().setScenario(beat(60 + 10 * n, 120, 240));
            s.writeIni({.skipSeconds = "-1"});
            writeConf(s, m_pg->uri(QStringLiteral("pair")), names[n]);
            s.start();
        }
        for (auto &s : stations)
            QTRY_VERIFY_WITH_TIMEOUT(s->radio().scenarioFinished(), 120000);
        for (int n = 0; n < 2; ++n) {
            TPaaformi &w = stations[size_t(n)]->program().Paaformi;
            QTRY_VERIFY(!w.Machine.inSignal);
            QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
            QTRY_COMPARE_WITH_TIMEOUT(unsentRows(w.journal()->path()), 0, kGenerousMs);
            JournalReader reader(w.journal()->path());
            const QStringList local = reader.ids(QStringLiteral("periods"));
            QVERIFY(local.size() >= 40);
            QCOMPARE(serverIds(*m_pg, QStringLiteral("pair"), QStringLiteral("periods"), names[n]), local);
        }
        QStringList seen;
        for (const QSqlRecord &r : m_pg->records(QStringLiteral("pair"),
                                                 QStringLiteral("SELECT DISTINCT station FROM periods ORDER BY 1")))
            seen.append(r.value(0).toString());
        QStringList expected = names;
        expected.sort(); // code points, as the server's C collation
        QCOMPARE(seen, expected);
        QVERIFY(closer.boxes.isEmpty());
        while (!stations.empty())
            stations.pop_back();
    }

    void killedBetweenCommitAndMark()
    {
        // The real program in its own process kills itself right after the
        // server's first commit, before kelvara.db says so. Started again,
        // it sends those rows again: each lands once, and the rest follows.
        Station s;
        s.radio().setScenario(beat(40, 120, 240));
        s.writeIni({.skipSeconds = "-1"});
        writeConf(s, m_pg->uri(QStringLiteral("killed")), QStringLiteral("OH2KIL"));
        const auto run = [&](QProcess &program, bool killAfterSend) {
            program.setWorkingDirectory(s.path(QStringLiteral(".")));
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            program.setProcessEnvironment(env);
            program.start(killAfterSend ? QStringLiteral(KELVARA_KILLED_AFTER_SEND_BINARY) : QStringLiteral(KELVARA_BINARY), {});
            return program.waitForStarted();
        };
        const QString path = s.path(QStringLiteral("kelvara.db"));
        {
            QProcess first;
            QVERIFY(run(first, true));
            QVERIFY(first.waitForFinished(kGenerousMs));
            QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        }
        const QStringList committed = serverIds(*m_pg, QStringLiteral("killed"), QStringLiteral("periods"),
                                                QStringLiteral("OH2KIL"));
        QVERIFY(!committed.isEmpty());
        {
            JournalReader reader(path);
            QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM periods WHERE sent = 1")).toInt(), 0);
            QCOMPARE(reader.ids(QStringLiteral("periods")).mid(0, committed.size()), committed);
        }

        QProcess second;
        QVERIFY(run(second, false));
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(JournalReader(path).ids(QStringLiteral("periods")).size() >= 30, kGenerousMs);
        // Everything in kelvara.db on the server, once, in order.
        const auto onServer = [&] {
            return serverIds(*m_pg, QStringLiteral("killed"), QStringLiteral("periods"), QStringLiteral("OH2KIL"));
        };
        const bool arrived = QTest::qWaitFor(
            [&] { return unsentRows(path) == 0 && onServer() == JournalReader(path).ids(QStringLiteral("periods")); },
            2 * kGenerousMs);
        if (!arrived) {
            // What the program said, and where the rows are.
            const QStringList local = JournalReader(path).ids(QStringLiteral("periods"));
            const QStringList server = onServer();
            QFAIL(qPrintable(QStringLiteral("program %1 (exit %2); %3 rows unsent; %4 local, %5 on the server, "
                                            "first difference at %6; its last words: %7")
                                 .arg(second.state() == QProcess::Running ? "running" : "ended")
                                 .arg(second.exitCode())
                                 .arg(unsentRows(path))
                                 .arg(local.size())
                                 .arg(server.size())
                                 .arg(std::mismatch(local.begin(), local.end(), server.begin(), server.end()).first
                                      - local.begin())
                                 .arg(QString::fromLocal8Bit(second.readAllStandardError().right(2000)))));
        }
        second.terminate();
        QVERIFY(second.waitForFinished(kGenerousMs));
    }

    void newJournalAtTheNameIsSentToo()
    {
        // A damaged kelvara.db is set aside and a new one started at its
        // name while the sync runs: the new file's rows follow the old's.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        const auto onServer = [this] {
            return serverIds(*m_pg, QStringLiteral("aside"), QStringLiteral("periods"), QStringLiteral("OH2TEST"));
        };
        JournalSync sync(file, m_pg->uri(QStringLiteral("aside")));
        // A long backlog's catch-up gives way to the poll.
        QTRY_COMPARE(threadNiceness(QStringLiteral("journal sync")), std::optional<int>(10));
        QStringList expected;
        {
            Journal damaged(confFor(file), dir.path());
            connect(&damaged, &Journal::written, &sync, &JournalSync::wake);
            expected = recordPeriods(damaged, 0, 20);
            QTRY_COMPARE_WITH_TIMEOUT(onServer(), expected, kGenerousMs);
        }
        QVERIFY(journal::setAside(file, QDateTime::currentDateTimeUtc()).ok);
        Journal fresh(confFor(file), dir.path());
        connect(&fresh, &Journal::written, &sync, &JournalSync::wake);
        expected += recordPeriods(fresh, 100, 20);
        QTRY_COMPARE_WITH_TIMEOUT(onServer(), expected, kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(sync.state().waiting, 0, kGenerousMs);
    }

    // A row written while a batch is on its way to the server was not read
    // into it: the mark after the server's commit leaves it unsent, and it
    // goes with the next batch.
    void aRowWrittenWhileABatchIsInFlight()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        JournalSync sync(file, m_pg->uri(QStringLiteral("inflight")));
        static Journal *lateWriter = nullptr;
        Journal writing(confFor(file), dir.path());
        connect(&writing, &Journal::written, &sync, &JournalSync::wake);
        lateWriter = &writing;
        journal::afterServerCommitForTests = [] {
            journal::afterServerCommitForTests = nullptr; // the first batch only
            lateWriter->record(periodNo(99));
            lateWriter->flush(std::chrono::milliseconds(kGenerousMs));
        };
        const QStringList first = recordPeriods(writing, 0, 5);
        QTRY_COMPARE_WITH_TIMEOUT(
            serverIds(*m_pg, QStringLiteral("inflight"), QStringLiteral("periods"), QStringLiteral("OH2TEST")),
            first + QStringList{periodNo(99).id}, kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(unsentRows(file), 0, kGenerousMs);
        QVERIFY(!journal::afterServerCommitForTests);
    }

    // The clips of periods on the server: each row goes with its clip's
    // columns, and what became of a clip follows as an update of the rows
    // it names, never before them; through an outage, a note written while
    // a batch is in flight, and everything sent a second time.
    void clipsFollowTheirRows()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        const QString x = QStringLiteral("recordings/2026-01-03/090001_145.200.00 MHz.opus");
        const QString y = QStringLiteral("recordings/2026-01-03/090004_145.200.00 MHz.opus");
        const auto onServer = [this] {
            QStringList rows;
            for (const QSqlRecord &r : m_pg->records(
                     QStringLiteral("clips"), QStringLiteral("SELECT id, clip_path, clip_offset_ms, clip_length_ms,"
                                                             " clip_state, clip_overruns FROM periods ORDER BY seq"))) {
                QStringList cells;
                for (int c = 0; c < r.count(); ++c)
                    cells.append(r.isNull(c) ? QStringLiteral("NULL") : r.value(c).toString());
                rows.append(cells.join(u'|'));
            }
            return rows;
        };
        // Woken by hand: what waits unsent is what the test says.
        JournalSync sync(file, m_pg->uri(QStringLiteral("clips")));
        Journal journal(confFor(file), dir.path());
        PeriodRow first = periodNo(1), second = periodNo(2), plain = periodNo(3), third = periodNo(4);
        first.clip = second.clip = third.clip = ClipRef{QString(), 0, 0, ClipState::Recording, 0};
        journal.record(first);
        journal.record(second);
        journal.record(plain);
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        // A row as an older program wrote one whose clip was not kept:
        // '' and 0 where no file is. It reaches the server as no file.
        {
            JournalWriterConnection older(file);
            QVERIFY(older.exec(QStringLiteral(
                "INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz, frequency_text,"
                " status_byte, level, logged, why_not, log_line, clip_path, clip_offset_ms, clip_length_ms,"
                " clip_state, clip_overruns) VALUES ('older', 'OH2TEST', '2026-01-03T07:00:05.000Z',"
                " '2026-01-03T07:00:06.000Z', 1000, 145300000, '145.300.00 MHz', 8, 3, 1, NULL, 'line', '', 0, 0,"
                " 'failed', 0)")));
        }
        sync.wake();
        // No file yet: the state alone.
        QTRY_COMPARE_WITH_TIMEOUT(onServer(),
                                  (QStringList{first.id + "|NULL|NULL|NULL|recording|NULL",
                                               second.id + "|NULL|NULL|NULL|recording|NULL",
                                               plain.id + "|NULL|NULL|NULL|NULL|NULL",
                                               "older|NULL|NULL|NULL|failed|NULL"}),
                                  kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(unsentRows(file), 0, kGenerousMs);

        // Away: the notes wait, and so does a note whose period is not
        // there yet, with the notes behind it.
        QVERIFY(m_pg->stop());
        journal.record(ClipNote{first.id, ClipRef{x, 1000, 20'000, ClipState::Kept, 2}, {}});
        journal.record(ClipNote{second.id, ClipRef{x, 4000, 20'000, ClipState::Kept, 0}, {}});
        journal.record(third);
        journal.record(ClipNote{third.id, ClipRef{y, 1000, 6'000, ClipState::Kept, 0}, {}});
        journal.record(ClipNote{QString(), ClipRef{x, 0, 0, ClipState::Deleted, 0}, {}});
        QVERIFY(journal.flush(std::chrono::milliseconds(kGenerousMs)));
        sync.wake();
        QTRY_COMPARE_WITH_TIMEOUT(sync.state().reached, false, kGenerousMs);
        QCOMPARE(unsentRows(file), 5);
        QVERIFY(m_pg->start());
        // A note on a sent row written while the first batch is in flight
        // is not marked with it, and goes later.
        static Journal *lateWriter = nullptr;
        static QString lateId;
        lateWriter = &journal;
        lateId = plain.id;
        journal::afterServerCommitForTests = [] {
            journal::afterServerCommitForTests = nullptr;
            lateWriter->record(ClipNote{lateId, ClipRef{QString(), 0, 0, ClipState::NoDevice, 0}, {}});
            lateWriter->flush(std::chrono::milliseconds(kGenerousMs));
        };
        sync.wake();
        const QStringList expected{first.id + "|" + x + "|1000|20000|deleted|2",
                                   second.id + "|" + x + "|4000|20000|deleted|0",
                                   plain.id + "|NULL|NULL|NULL|no device|NULL", "older|NULL|NULL|NULL|failed|NULL",
                                   third.id + "|" + y + "|1000|6000|kept|0"};
        QTRY_COMPARE_WITH_TIMEOUT(onServer(), expected, kGenerousMs);
        QTRY_COMPARE_WITH_TIMEOUT(unsentRows(file), 0, kGenerousMs);
        QVERIFY(!journal::afterServerCommitForTests);
        // History reads them from the server.
        {
            const journal::ServerReading reading =
                journal::openServerForReading(m_pg->uri(QStringLiteral("clips")), QStringLiteral("clips-read"));
            QVERIFY2(reading.kind == journal::ServerReading::Ready, qPrintable(reading.message));
            history::HistoryQuery query(QSqlDatabase::database(QStringLiteral("clips-read"), false));
            const auto periods = query.periods({}, history::FrequencyKey{145'200'000});
            QVERIFY2(periods, qPrintable(query.lastError()));
            QCOMPARE(periods->size(), 4);
            QCOMPARE(periods->at(1).clip, (ClipRef{x, 4000, 20'000, ClipState::Deleted, 0}));
            QCOMPARE(periods->at(2).clip, (ClipRef{QString(), 0, 0, ClipState::NoDevice, 0}));
            QSqlDatabase::database(QStringLiteral("clips-read"), false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("clips-read"));

        // Everything sent again (every mark lost): the same rows, once.
        {
            JournalWriterConnection marks(file);
            QVERIFY(marks.exec(QStringLiteral("UPDATE periods SET sent = 0")));
            QVERIFY(marks.exec(QStringLiteral("UPDATE clip_notes SET sent = 0")));
        }
        sync.wake();
        QTRY_COMPARE_WITH_TIMEOUT(unsentRows(file), 0, kGenerousMs);
        QCOMPARE(onServer(), expected);
    }

    // A server set up by version 1 is brought to version 2 in place by the
    // first station that connects, its rows kept.
    void versionOneServerUpgraded()
    {
        const QString db = QStringLiteral("upgraded");
        for (const char *statement : {
                 "CREATE TABLE kelvara_schema (version integer NOT NULL)",
                 "INSERT INTO kelvara_schema (version) VALUES (1)",
                 "CREATE TABLE periods (seq bigserial PRIMARY KEY, id text NOT NULL UNIQUE, station text NOT NULL,"
                 " station_seq bigint NOT NULL, start_utc text NOT NULL, end_utc text NOT NULL,"
                 " duration_ms bigint NOT NULL, frequency_hz bigint, frequency_text text NOT NULL,"
                 " status_byte integer NOT NULL, level integer NOT NULL, logged integer NOT NULL, why_not text,"
                 " log_line text)",
                 "CREATE INDEX periods_start ON periods (start_utc)",
                 "CREATE INDEX periods_frequency ON periods (frequency_hz, start_utc)",
                 "CREATE INDEX periods_station ON periods (station, start_utc)",
                 "CREATE TABLE port_events (seq bigserial PRIMARY KEY, id text NOT NULL UNIQUE,"
                 " station text NOT NULL, station_seq bigint NOT NULL, at_utc text NOT NULL, kind text NOT NULL,"
                 " device text NOT NULL, reason text NOT NULL)",
                 "CREATE INDEX port_events_at ON port_events (at_utc)",
                 "CREATE INDEX port_events_station ON port_events (station, at_utc)",
                 "INSERT INTO periods (id, station, station_seq, start_utc, end_utc, duration_ms, frequency_hz,"
                 " frequency_text, status_byte, level, logged, why_not, log_line) VALUES ('old', 'OTHER', 1,"
                 " '2026-01-02T07:00:00.000Z', '2026-01-02T07:00:10.000Z', 10000, 145200000, '145.200.00 MHz',"
                 " 12, 17, 1, NULL, 'old line')"})
            QVERIFY2(m_pg->exec(db, QLatin1String(statement)), statement);
        // Read by History as it is: the periods, no clips.
        {
            const journal::ServerReading reading = journal::openServerForReading(m_pg->uri(db), QStringLiteral("v1"));
            QVERIFY2(reading.kind == journal::ServerReading::Ready, qPrintable(reading.message));
            history::HistoryQuery query(QSqlDatabase::database(QStringLiteral("v1"), false));
            const auto periods = query.periods({}, history::FrequencyKey{145'200'000});
            QVERIFY2(periods, qPrintable(query.lastError()));
            QCOMPARE(periods->size(), 1);
            QCOMPARE(periods->at(0).id, QStringLiteral("old"));
            QVERIFY(!periods->at(0).clip);
            QSqlDatabase::database(QStringLiteral("v1"), false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("v1"));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        JournalSync sync(file, m_pg->uri(db));
        QSignalSpy failed(&sync, &JournalSync::failed);
        Journal journal(confFor(file), dir.path());
        connect(&journal, &Journal::written, &sync, &JournalSync::wake);
        PeriodRow recorded = periodNo(1);
        recorded.clip = ClipRef{QStringLiteral("recordings/a.opus"), 1000, 5000, ClipState::Kept, 1};
        journal.record(recorded);
        QTRY_COMPARE_WITH_TIMEOUT(
            serverIds(*m_pg, db, QStringLiteral("periods"), QStringLiteral("OH2TEST")), QStringList{recorded.id},
            kGenerousMs);
        QCOMPARE(m_pg->scalar(db, QStringLiteral("SELECT max(version) FROM kelvara_schema")).toInt(), 3);
        const QList<QSqlRecord> rows = m_pg->records(
            db, QStringLiteral("SELECT id, log_line, clip_path, clip_state, clip_overruns FROM periods ORDER BY seq"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value(1).toString(), QStringLiteral("old line"));
        QVERIFY(rows[0].isNull(2) && rows[0].isNull(3));
        QCOMPARE(rows[1].value(2).toString(), QStringLiteral("recordings/a.opus"));
        QCOMPARE(rows[1].value(3).toString(), QStringLiteral("kept"));
        QCOMPARE(rows[1].value(4).toInt(), 1);
        QCOMPARE(failed.count(), 0);
    }

    // The journal is set aside while rows in it are still unsent: the sync
    // still reads that file and sends them, then follows the name. With the
    // server away then, the report says how many stayed behind and where.
    void unsentRowsOfASetAsideFile_data()
    {
        QTest::addColumn<bool>("serverThere");
        QTest::newRow("server reached") << true;
        QTest::newRow("server away") << false;
    }
    void unsentRowsOfASetAsideFile()
    {
        QFETCH(bool, serverThere);
        const QString db = serverThere ? QStringLiteral("drained") : QStringLiteral("stranded");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kelvara.db"));
        const auto onServer = [this, &db] {
            return serverIds(*m_pg, db, QStringLiteral("periods"), QStringLiteral("OH2TEST"));
        };
        // Woken by hand: rows wait unsent exactly when the test says.
        JournalSync sync(file, m_pg->uri(db));
        QSignalSpy failed(&sync, &JournalSync::failed);
        QStringList sent, unsent, fresh;
        {
            Journal first(confFor(file), dir.path());
            sent = recordPeriods(first, 0, 20);
            QVERIFY(first.flush(std::chrono::milliseconds(kGenerousMs)));
            sync.wake();
            QTRY_COMPARE_WITH_TIMEOUT(onServer(), sent, kGenerousMs);
            unsent = recordPeriods(first, 20, 20);
            QVERIFY(first.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        const journal::SetAside aside = journal::setAside(file, QDateTime::currentDateTimeUtc());
        QVERIFY(aside.ok);
        if (!serverThere)
            QVERIFY(m_pg->stop());
        {
            Journal next(confFor(file), dir.path());
            fresh = recordPeriods(next, 100, 20);
            QVERIFY(next.flush(std::chrono::milliseconds(kGenerousMs)));
        }
        sync.wake();
        if (serverThere) {
            QTRY_COMPARE_WITH_TIMEOUT(onServer(), sent + unsent + fresh, kGenerousMs);
            QCOMPARE(failed.count(), 0);
            return;
        }
        const QString report = QStringLiteral("20 rows not yet sent to %1 stay in %2, which is no longer the journal.")
                                   .arg(journal::withoutPassword(m_pg->uri(db)), aside.aside);
        const auto told = [&failed, &report] {
            return std::any_of(failed.begin(), failed.end(),
                               [&report](const QList<QVariant> &args) { return args.at(0).toString() == report; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(told(), kGenerousMs);
        QVERIFY(m_pg->start());
        sync.wake();
        QTRY_COMPARE_WITH_TIMEOUT(onServer(), sent + fresh, kGenerousMs);
    }

    // The link to the server goes silent: the proxy forwards nothing and
    // closes nothing, so no reset, no end and no acknowledgement comes
    // back. The rows the sync sends then are never acknowledged; within a
    // minute the window says the server is not reached, and once the link
    // works again every row is on the server once, in order.
    void silentLinkNoticedAndNothingLost()
    {
        TcpProxy proxy(m_pg->socketFolder() + QStringLiteral("/.s.PGSQL.5432"), std::chrono::milliseconds(30));
        QVERIFY2(proxy.ok(), qPrintable(proxy.error()));
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        const QString station = QStringLiteral("OH2SIL");
        writeConf(s, proxy.uri(QStringLiteral("silent")), station);
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        w.clock().hold();
        QVERIFY(w.journalSync());
        const QString path = w.journal()->path();
        const auto onServer = [&] {
            return serverIds(*m_pg, QStringLiteral("silent"), QStringLiteral("periods"), station);
        };
        QStringList sent = recordPeriods(*w.journal(), 0, 5);
        QTRY_COMPARE_WITH_TIMEOUT(onServer(), sent, kGenerousMs);
        w.JournalServer1->trigger();
        ServerWindow *window = w.serverWindow();
        QVERIFY(window && window->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->reachedLabel->text(), QStringLiteral("Server reached."), kGenerousMs);

        proxy.stopForwarding();
        sent += recordPeriods(*w.journal(), 5, 5);
        // The behaviour's own bound is a minute; the wait is longer for a
        // loaded machine, and a failure says so after it (QTRY would wait
        // three times as long).
        QVERIFY2(QTest::qWaitFor([&] { return window->reachedLabel->text().startsWith("Server not reached: "); },
                                 kSilentBoundMs),
                 qPrintable(window->reachedLabel->text()));
        QTRY_COMPARE_WITH_TIMEOUT(window->waitingLabel->text(), QStringLiteral("Rows waiting: 5"), kGenerousMs);
        QCOMPARE(unsentRows(path), 5);

        proxy.resume();
        QVERIFY2(QTest::qWaitFor([&] { return unsentRows(path) == 0; }, kSilentBoundMs),
                 qPrintable(window->reachedLabel->text()));
        QCOMPARE(onServer(), sent);
        QCOMPARE(JournalReader(path).ids(QStringLiteral("periods")), sent);
        QTRY_COMPARE_WITH_TIMEOUT(window->reachedLabel->text(), QStringLiteral("Server reached."), kGenerousMs);
        QCOMPARE(window->waitingLabel->text(), QStringLiteral("Rows waiting: 0"));
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.texts().first().startsWith("Journal server " + proxy.uri(QStringLiteral("silent"))),
                 qPrintable(closer.texts().first()));
    }

    // A statement whose answer never comes, the link gone silent while the
    // server works on it, ends within a minute with libpq's reason; the
    // connection is the one every part of the program opens.
    void statementOnASilentLinkEnds()
    {
        TcpProxy proxy(m_pg->socketFolder() + QStringLiteral("/.s.PGSQL.5432"), std::chrono::milliseconds(30));
        QVERIFY2(proxy.ok(), qPrintable(proxy.error()));
        const QString uri = proxy.uri(QStringLiteral("silent"));
        constexpr char sleep[] = "SELECT pg_sleep(600)";
        QString outcome;
        QThread *asking = QThread::create([&outcome, uri, sleep] {
            const QString name = QStringLiteral("silent-statement");
            {
                journal::OpenedServer opened = journal::openServer(uri, name);
                QSqlQuery q(opened.db);
                outcome = !opened.error.isEmpty()        ? QStringLiteral("not connected: ") + opened.error
                          : q.exec(QLatin1String(sleep)) ? QStringLiteral("answered")
                                                         : q.lastError().text();
                opened.db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        asking->start();
        auto end = qScopeGuard([&] {
            // Whatever happened, the statement's connection ends here.
            proxy.closeAll();
            asking->wait();
            delete asking;
            m_pg->exec(QStringLiteral("postgres"),
                       QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query = '%1'")
                           .arg(QLatin1String(sleep)));
        });
        QTRY_COMPARE_WITH_TIMEOUT(
            m_pg->scalar(QStringLiteral("postgres"),
                         QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '%1'")
                             .arg(QLatin1String(sleep)))
                .toInt(),
            1, kGenerousMs);
        proxy.stopForwarding();
        QVERIFY2(QTest::qWaitFor([&] { return asking->isFinished(); }, kSilentBoundMs), "no end to the wait");
        QVERIFY2(outcome.contains(QStringLiteral("timed out")), qPrintable(outcome));
    }

private:
    std::unique_ptr<PgServer> m_pg;
};

QTEST_MAIN(TestNetwork)
#include "tst_network.moc"
