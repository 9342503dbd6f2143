// kelvara-journal run as a user runs it, in Europe/Helsinki, on a small
// journal of known periods, local and on a real PostgreSQL journal server
// (two stations there): the table's text, the exported bytes, and one line
// with a non-zero status for each journal it cannot read and for output that
// cannot be written (/dev/full, a full tmpfs).
#include <QtTest>

#include <QProcess>

#include "support/historyjournal.h"
#include "support/journalfiles.h"
#include "support/pgserver.h"
#include "support/smalldisk.h"
#include "settings/stationconf.h"

namespace {

struct Run {
    int status = -1;
    QByteArray out, err;
};

// intoFile: standard output goes there rather than to the test.
Run journalCommand(const QStringList &arguments, const QString &folder, const QString &intoFile = {})
{
    QProcess p;
    if (!intoFile.isEmpty())
        p.setStandardOutputFile(intoFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Helsinki"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral(KELVARA_JOURNAL_BINARY), arguments);
    if (!p.waitForFinished(kGenerousMs))
        return {};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

constexpr char kHeader[] =
    "id,station,start_utc,start_local,end_utc,end_local,duration_s,frequency_hz,frequency_text,level,logged,why_not,clip\r\n";

} // namespace

class TestJournalCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeHistoryJournal(m_dir.filePath(QStringLiteral("kelvara.db"))));
        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        for (const char *db : {"history", "newer"})
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("history"))));
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("CREATE TABLE kelvara_schema (version integer)")));
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("INSERT INTO kelvara_schema VALUES (3)")));
    }
    void cleanupTestCase() { m_pg.reset(); }

    void statsTable()
    {
        // The journal found as the program finds it: kelvara.db in the folder.
        const Run run = journalCommand({QStringLiteral("stats")}, m_dir.path());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out,
                 QByteArray("frequency           hits      total   longest  first heard          last heard          level\n"
                            "145.200.00 MHz         4    0:00:56   0:00:25  2026-01-03 09:00:00  2026-01-04 00:00:10    12\n"
                            "no frequency           2    0:00:07   0:00:04  2026-01-03 12:00:00  2026-01-03 13:00:04     9\n"
                            "439.125.50 MHz         1    0:00:10   0:00:10  2026-03-29 02:59:55  2026-03-29 04:00:05    20\n"));
        const Run inUtc = journalCommand({QStringLiteral("stats"), QStringLiteral("--utc"), QStringLiteral("--since"),
                                          QStringLiteral("2026-03-01")},
                                         m_dir.path());
        QCOMPARE(inUtc.status, 0);
        QCOMPARE(inUtc.out.split('\n').value(1),
                 QByteArray("439.125.50 MHz         1    0:00:10   0:00:10  2026-03-29 00:59:55  2026-03-29 01:00:05    20"));
    }

    void exportBytes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a range, logged")
            << QStringList{"--since", "2026-01-03T08:00Z", "--until", "2026-01-03T11:00Z"}
            << QByteArray(kHeader)
                   + "p2,OH2TEST,2026-01-03T08:30:00.000Z,2026-01-03T10:30:00.000+02:00,2026-01-03T08:30:25.500Z,"
                     "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,,\r\n"
                     "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                     "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,,\r\n";
        QTest::newRow("not logged too, local range")
            << QStringList{"--not-logged", "--since", "2026-01-03 09:00:01", "--until", "2026-01-03 14:00"}
            << QByteArray(kHeader)
                   + "p5,OH2TEST,2026-01-03T07:00:01.000Z,2026-01-03T09:00:01.000+02:00,2026-01-03T07:00:02.000Z,"
                     "2026-01-03T09:00:02.000+02:00,1.000,439125500,439.125.50 MHz,30,0,too short,\r\n"
                     "p2,OH2TEST,2026-01-03T08:30:00.000Z,2026-01-03T10:30:00.000+02:00,2026-01-03T08:30:25.500Z,"
                     "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,,\r\n"
                     "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                     "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,,\r\n"
                     "p7,OH2TEST,2026-01-03T11:00:00.000Z,2026-01-03T13:00:00.000+02:00,2026-01-03T11:00:04.000Z,"
                     "2026-01-03T13:00:04.000+02:00,4.000,,,9,1,,\r\n";
        QTest::newRow("no rows") << QStringList{"--since", "2027-01-01"} << QByteArray(kHeader);
        // 03:30 on 29 March is skipped in Helsinki: it reads as 04:00 EEST.
        QTest::newRow("until a skipped time")
            << QStringList{"--since", "2026-03-29 02:59", "--until", "2026-03-29T03:30"}
            << QByteArray(kHeader)
                   + "p4,OH2TEST,2026-03-29T00:59:55.000Z,2026-03-29T02:59:55.000+02:00,2026-03-29T01:00:05.000Z,"
                     "2026-03-29T04:00:05.000+03:00,10.000,439125500,439.125.50 MHz,20,1,,\r\n";
        QTest::newRow("since a skipped time") << QStringList{"--since", "2026-03-29T03:30", "--until", "2026-03-30"}
                                              << QByteArray(kHeader);
        QTest::newRow("other station")
            << QStringList{"--station", "OTHER"}
            << QByteArray(kHeader)
                   + "p9,OTHER,2026-01-03T13:00:00.000Z,2026-01-03T15:00:00.000+02:00,2026-01-03T13:00:01.000Z,"
                     "2026-01-03T15:00:01.000+02:00,1.000,145200000,145.200.00 MHz,1,1,,\r\n";
    }
    void exportBytes() { checkExport({QStringLiteral("--db"), m_dir.filePath(QStringLiteral("kelvara.db"))}); }
    // The server holds the same periods: the same bytes.
    void serverExportBytes_data() { exportBytes_data(); }
    void serverExportBytes() { checkExport({QStringLiteral("--server"), m_pg->uri(QStringLiteral("history"))}); }
    void checkExport(const QStringList &source)
    {
        QFETCH(QStringList, arguments);
        const QString out = m_dir.filePath(QStringLiteral("out.csv"));
        QFile::remove(out);
        const Run run = journalCommand(source + QStringList{"export", "--csv", out} + arguments, m_dir.path());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.status, 0);
        QTEST(fileBytes(out), "bytes");
    }

    // The server's stats say whose periods they are; one station's, not.
    // The server found through kelvara.conf as through --server; --local
    // reads the file beside it.
    void serverStats()
    {
        const QByteArray header =
            "frequency           hits      total   longest  first heard          last heard          level\n";
        const QByteArray bothStations =
            "station " + header
            + "OH2TEST 145.200.00 MHz         3    0:00:55   0:00:25  2026-01-03 09:00:00  2026-01-04 00:00:10    12\n"
              "OH2TEST no frequency           2    0:00:07   0:00:04  2026-01-03 12:00:00  2026-01-03 13:00:04     9\n"
              "OH2TEST 439.125.50 MHz         1    0:00:10   0:00:10  2026-03-29 02:59:55  2026-03-29 04:00:05    20\n"
              "OTHER   145.200.00 MHz         1    0:00:01   0:00:01  2026-01-03 15:00:00  2026-01-03 15:00:01     1\n";
        const QString uri = m_pg->uri(QStringLiteral("history"));
        const Run direct = journalCommand({QStringLiteral("--server"), uri, QStringLiteral("stats")}, m_dir.path());
        QCOMPARE(direct.err, QByteArray());
        QCOMPARE(direct.status, 0);
        QCOMPARE(direct.out, bothStations);

        QTemporaryDir folder;
        QVERIFY(writeHistoryJournal(folder.filePath(QStringLiteral("kelvara.db"))));
        QCOMPARE(saveJournalServer(folder.filePath(QStringLiteral("kelvara.conf")), uri, QStringLiteral("OH2TEST")),
                 QString());
        const Run viaConf = journalCommand({QStringLiteral("stats")}, folder.path());
        QCOMPARE(viaConf.err, QByteArray());
        QCOMPARE(viaConf.out, bothStations);
        const QString elsewhere = m_dir.filePath(QStringLiteral("sub"));
        QVERIFY(QDir().mkpath(elsewhere));
        const Run namedConf = journalCommand(
            {QStringLiteral("--conf"), folder.filePath(QStringLiteral("kelvara.conf")), QStringLiteral("stats")},
            elsewhere);
        QCOMPARE(namedConf.out, bothStations);

        const Run other = journalCommand({QStringLiteral("stats"), QStringLiteral("--station"), QStringLiteral("OTHER")},
                                         folder.path());
        QCOMPARE(other.status, 0);
        QCOMPARE(other.out, header
                                + "145.200.00 MHz         1    0:00:01   0:00:01  2026-01-03 15:00:00  "
                                  "2026-01-03 15:00:01     1\n");
        // The local file: every station together, as before.
        const Run local = journalCommand({QStringLiteral("--local"), QStringLiteral("stats")}, folder.path());
        QCOMPARE(local.status, 0);
        QVERIFY2(local.out.startsWith(header + "145.200.00 MHz         4 "), local.out.constData());
    }

    // One line and status 1, never the password, for a server not reached
    // and for one a newer program set up; nothing on standard output.
    void serverUnreadable_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("says");
        QTest::newRow("not reached") << "postgresql://kelvara:secret-word@/history?host=%1/none"
                                     << "not reached";
        QTest::newRow("newer") << "postgresql://kelvara:secret-word@/newer?host=%1"
                               << "newer Kelvara-847 (server schema 3";
    }
    void serverUnreadable()
    {
        QFETCH(QString, uri);
        QFETCH(QString, says);
        const QString server = uri.arg(m_pg->socketFolder());
        QTemporaryDir folder;
        QCOMPARE(saveJournalServer(folder.filePath(QStringLiteral("kelvara.conf")), server, QString()), QString());
        QVERIFY(writeHistoryJournal(folder.filePath(QStringLiteral("kelvara.db"))));
        for (const QStringList &arguments :
             {QStringList{"--server", server, "stats"}, QStringList{"--server", server, "export", "--csv", "-"},
              QStringList{"stats"}}) {
            const Run run = journalCommand(arguments, folder.path());
            QCOMPARE(run.status, 1);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.err.count('\n'), 1);
            QVERIFY2(run.err.startsWith("kelvara-journal: ") && run.err.contains(says.toUtf8())
                         && !run.err.contains("secret-word"),
                     run.err.constData());
        }
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("version");         // set on a real journal when content is "journal"
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << QByteArray() << 0 << "no journal there";
        QTest::newRow("not a database") << QByteArray(4096, 'x') << 0 << "not a readable journal";
        QTest::newRow("newer") << QByteArray("journal") << 3 << "newer Kelvara-847 (journal version 3";
    }
    void unreadable()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, version);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        if (content == "journal") {
            QVERIFY(writeHistoryJournal(db));
            QVERIFY(setJournalVersion(db, version));
        } else if (!content.isNull()) {
            put(db, content);
        }
        for (const QStringList &command : {QStringList{"stats"}, QStringList{"export", "--csv", "-"}}) {
            const Run run = journalCommand(command, dir.path());
            QCOMPARE(run.status, 1);
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.err.count('\n'), 1);
            QVERIFY2(run.err.startsWith("kelvara-journal: ") && run.err.contains(says.toUtf8()),
                     run.err.constData());
        }
        if (content == "journal")
            QCOMPARE(JournalReader(db).scalar(QStringLiteral("PRAGMA user_version")).toInt(), version);
    }

    void wrongArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("since after until") << QStringList{"stats", "--since", "2026-02-01", "--until", "2026-01-01"};
        QTest::newRow("no date") << QStringList{"stats", "--since", "yesterday"};
        QTest::newRow("export without a file") << QStringList{"export"};
        QTest::newRow("unknown option") << QStringList{"stats", "--fast"};
        QTest::newRow("server and local") << QStringList{"--server", "postgresql:///x", "--local", "stats"};
    }
    void wrongArguments()
    {
        QFETCH(QStringList, arguments);
        const Run run = journalCommand(arguments, m_dir.path());
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err.count('\n'), 1);
    }

    // Standard output that takes nothing: status 1 and one line saying so,
    // also when a long export's first megabyte is what fails.
    void outputRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("export") << QStringList{"export", "--csv", "-"};
        QTest::newRow("long export") << QStringList{"--db", "long.db", "export", "--csv", "-"};
        QTest::newRow("stats") << QStringList{"stats"};
        QTest::newRow("stats as CSV") << QStringList{"stats", "--csv", "-"};
        QTest::newRow("help") << QStringList{"--help"};
        QTest::newRow("version") << QStringList{"--version"};
    }
    void outputRefused()
    {
        QFETCH(QStringList, arguments);
        const QString longJournal = m_dir.filePath(QStringLiteral("long.db"));
        if (arguments.contains(QStringLiteral("long.db")) && !QFile::exists(longJournal)) {
            // About 2 MB of CSV: more than the export holds before it writes.
            QVERIFY(writeHistoryJournal(longJournal));
            QVERIFY(JournalWriterConnection(longJournal)
                        .exec(QStringLiteral(
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
                            " INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                            " frequency_text, status_byte, level, logged, log_line)"
                            " SELECT 'long' || i, 'OH2TEST', '2026-02-01T07:00:00.000Z', '2026-02-01T07:00:10.000Z',"
                            " 10000, 145200000, '145.200.00 MHz', 5, 5, 1, 'line' FROM n")));
        }
        const Run run = journalCommand(arguments, m_dir.path(), QStringLiteral("/dev/full"));
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, QByteArray("kelvara-journal: standard output: No space left on device\n"));
    }

    // A file on a full disk: status 1, one line naming it, and nothing
    // under its name (an earlier file stays as it was).
    void fullDisk_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("earlier"); // null: none
        QTest::newRow("export, new file") << QStringList{"export", "--csv"} << QByteArray();
        QTest::newRow("export over a file") << QStringList{"export", "--csv"} << QByteArray("earlier\n");
        QTest::newRow("stats as CSV") << QStringList{"stats", "--csv"} << QByteArray();
    }
    void fullDisk()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, earlier);
        SmallDisk disk;
        if (!disk.mounted())
            QSKIP("a tmpfs of the test's own needs root");
        const QString target = disk.path(QStringLiteral("out.csv"));
        if (!earlier.isNull())
            put(target, earlier);
        disk.fill();
        const Run run = journalCommand(
            QStringList{"--db", m_dir.filePath(QStringLiteral("kelvara.db"))} + arguments + QStringList{target},
            m_dir.path());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, "kelvara-journal: " + target.toUtf8() + ": No space left on device\n");
        QCOMPARE(fileBytes(target), earlier.isNull() ? QByteArray("(none)") : earlier);
        const QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, earlier.isNull() ? QStringList{"filler"} : (QStringList{"filler", "out.csv"}));
    }

    void versionAndHelp()
    {
        const Run version = journalCommand({QStringLiteral("--version")}, m_dir.path());
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QByteArray("kelvara-journal (Kelvara-847) " KELVARA_VERSION "\n"));
        const Run help = journalCommand({QStringLiteral("--help")}, m_dir.path());
        QCOMPARE(help.status, 0);
        QVERIFY(help.out.startsWith("Usage: kelvara-journal"));
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
};

QTEST_GUILESS_MAIN(TestJournalCommand)
#include "tst_journalcommand.moc"
