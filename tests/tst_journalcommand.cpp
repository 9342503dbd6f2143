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

// What one run of the program left behind. A status of -1 stands for a run that gave no exit code:
// a crash, a failed start or a timeout. No test expects -1, so such a run fails at its status
// check wherever one is made.
struct Run {
    int status = -1;
    QByteArray out, err;
};

// intoFile: standard output goes there rather than to the test.
Run journalCommand(const QStringList &arguments, const QString &folder, const QString &intoFile = {})
{
    // The process object is local, so it is destroyed on each way out; QProcess kills a child that
    // is still running then, and a hung command does not outlive its test.
    QProcess p;
    // With the output sent to a file QProcess captures none of it, so Run::out is empty for these
    // runs and only status and err say anything.
    if (!intoFile.isEmpty())
        p.setStandardOutputFile(intoFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TZ is set for the child alone. The test process keeps its own zone, so the expected local
    // times are written out as text rather than worked out here.
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Helsinki"));
    // Without DISPLAY the command has to work where there is no X display, as over ssh or from
    // cron.
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    // The working folder is an input of its own: without --db, --server or --conf the command
    // looks there for kelvara.db and kelvara.conf, and relative names such as list.csv are
    // resolved against it.
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral(KELVARA_JOURNAL_BINARY), arguments);
    // False means either that the time ran out or that the program never started; both give the
    // default Run with status -1 and empty texts.
    if (!p.waitForFinished(kGenerousMs))
        return {};
    // exitCode() means something only after a normal exit, so a crash is turned into -1 here
    // instead of passing for a real status.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// A file that cannot be opened gives "(none)", which keeps a missing file apart from an empty one.
// fullDisk() relies on this to tell that nothing was left under the target's name.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// The 14 columns of the periods export, with the CRLF line end that each row has as well. An
// export that matches no period still writes this line, so the rows without matches expect exactly
// these bytes.
constexpr char kHeader[] =
    "id,station,start_utc,start_local,end_utc,end_local,duration_s,frequency_hz,frequency_text,level,logged,why_not,clip,"
    "name\r\n";

} // namespace

// QtTest runs the private slots without parameters in the order declared, once for each row of the
// _data slot of the same name. The journal in m_dir and the server's "history" database are shared
// and only read by the tests; a test that changes a journal or a channel list makes a folder or
// database of its own.
class TestJournalCommand : public QObject {
    Q_OBJECT
private slots:
    // Runs before the tests, and a failed check here keeps them from running. It makes the shared
    // local journal and two databases: "history" with the known periods, and "newer", which holds
    // nothing but a schema version of 4 for serverUnreadable().
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeHistoryJournal(m_dir.filePath(QStringLiteral("kelvara.db"))));
        m_pg = std::make_unique<PgServer>();
        QVERIFY2(m_pg->ok(), qPrintable(m_pg->error()));
        // CREATE DATABASE has to be sent over a connection to some other database that exists
        // already, hence "postgres".
        for (const char *db : {"history", "newer"})
            QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1").arg(db)));
        QVERIFY(writeHistoryServer(m_pg->uri(QStringLiteral("history"))));
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("CREATE TABLE kelvara_schema (version integer)")));
        QVERIFY(m_pg->exec(QStringLiteral("newer"), QStringLiteral("INSERT INTO kelvara_schema VALUES (4)")));
    }
    // Lets go of the server once the last test is over. It is called after a failed initTestCase()
    // too, where m_pg may still be null; reset() on null does nothing.
    void cleanupTestCase() { m_pg.reset(); }

    // The hits are of logged periods only: p5, one second on 439.125.50 MHz and not logged, is
    // missing from that line, which has 1 hit of 10 seconds. p6 has a frequency text but no
    // frequency in hertz, so it counts under "no frequency" with p7: 3 s + 4 s = 7 s, longest 4 s.
    // The longest period on 145.200.00 MHz lasts 25.5 s and prints as 0:00:25.
    void statsTable()
    {
        // The journal found as the program finds it: kelvara.db in the folder.
        const Run run = journalCommand({QStringLiteral("stats")}, m_dir.path());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.status, 0);
        // The lines come by number of hits, 4, 2, 1, and not by total time, which would put the 10
        // seconds before the 7. The last period began at 02:59:55 and ended at 04:00:05 on the
        // clock, yet is 10 s long, as summer time began in between.
        QCOMPARE(run.out,
                 QByteArray("frequency           hits      total   longest  first heard          last heard          level  name\n"
                            "145.200.00 MHz         4    0:00:56   0:00:25  2026-01-03 09:00:00  2026-01-04 00:00:10    12\n"
                            "no frequency           2    0:00:07   0:00:04  2026-01-03 12:00:00  2026-01-03 13:00:04     9\n"
                            "439.125.50 MHz         1    0:00:10   0:00:10  2026-03-29 02:59:55  2026-03-29 04:00:05    20\n"));
        const Run inUtc = journalCommand({QStringLiteral("stats"), QStringLiteral("--utc"), QStringLiteral("--since"),
                                          QStringLiteral("2026-03-01")},
                                         m_dir.path());
        QCOMPARE(inUtc.status, 0);
        // value(1) is the first line after the header. It gives an empty array if there is none,
        // so a missing line fails the comparison instead of reading past the list. The same period
        // that spans an hour on the Helsinki clock is 00:59:55 to 01:00:05 in UTC.
        QCOMPARE(inUtc.out.split('\n').value(1),
                 QByteArray("439.125.50 MHz         1    0:00:10   0:00:10  2026-03-29 00:59:55  2026-03-29 01:00:05    20"));
    }

    void exportBytes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("bytes");
        // The end of a range is exclusive: p7 starts at 11:00:00Z exactly and is left out. p6
        // shows a period whose text gives no number, with frequency_hz empty and the text kept as
        // it was.
        QTest::newRow("a range, logged")
            << QStringList{"--since", "2026-01-03T08:00Z", "--until", "2026-01-03T11:00Z"}
            << QByteArray(kHeader)
                   + "p2,OH2TEST,2026-01-03T08:30:00.000Z,2026-01-03T10:30:00.000+02:00,2026-01-03T08:30:25.500Z,"
                     "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,,,\r\n"
                     "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                     "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,,,\r\n";
        // The start of a range is inclusive. A time without a zone is local, so 09:00:01 is
        // 07:00:01Z, the very second at which p5 starts, and p5 is in. The until of 14:00 is
        // 12:00Z, which now takes in p7 at 11:00Z. p5 also shows the why_not column filled, with
        // logged 0.
        QTest::newRow("not logged too, local range")
            << QStringList{"--not-logged", "--since", "2026-01-03 09:00:01", "--until", "2026-01-03 14:00"}
            << QByteArray(kHeader)
                   + "p5,OH2TEST,2026-01-03T07:00:01.000Z,2026-01-03T09:00:01.000+02:00,2026-01-03T07:00:02.000Z,"
                     "2026-01-03T09:00:02.000+02:00,1.000,439125500,439.125.50 MHz,30,0,too short,,\r\n"
                     "p2,OH2TEST,2026-01-03T08:30:00.000Z,2026-01-03T10:30:00.000+02:00,2026-01-03T08:30:25.500Z,"
                     "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,,,\r\n"
                     "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                     "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,,,\r\n"
                     "p7,OH2TEST,2026-01-03T11:00:00.000Z,2026-01-03T13:00:00.000+02:00,2026-01-03T11:00:04.000Z,"
                     "2026-01-03T13:00:04.000+02:00,4.000,,,9,1,,,\r\n";
        QTest::newRow("no rows") << QStringList{"--since", "2027-01-01"} << QByteArray(kHeader);
        // 03:30 on 29 March is skipped in Helsinki: it reads as 04:00 EEST.
        QTest::newRow("until a skipped time")
            << QStringList{"--since", "2026-03-29 02:59", "--until", "2026-03-29T03:30"}
            << QByteArray(kHeader)
                   + "p4,OH2TEST,2026-03-29T00:59:55.000Z,2026-03-29T02:59:55.000+02:00,2026-03-29T01:00:05.000Z,"
                     "2026-03-29T04:00:05.000+03:00,10.000,439125500,439.125.50 MHz,20,1,,,\r\n";
        // The same instant as a lower limit: p4 was still going on at 01:00:00Z but started before
        // it, so the export holds only the header. Together with the row above, each period falls
        // on just one side of a limit.
        QTest::newRow("since a skipped time") << QStringList{"--since", "2026-03-29T03:30", "--until", "2026-03-30"}
                                              << QByteArray(kHeader);
        // The only row with a period of the second station; the ranges above all miss p9, which
        // starts at 13:00Z.
        QTest::newRow("other station")
            << QStringList{"--station", "OTHER"}
            << QByteArray(kHeader)
                   + "p9,OTHER,2026-01-03T13:00:00.000Z,2026-01-03T15:00:00.000+02:00,2026-01-03T13:00:01.000Z,"
                     "2026-01-03T15:00:01.000+02:00,1.000,145200000,145.200.00 MHz,1,1,,,\r\n";
    }
    void exportBytes() { checkExport({QStringLiteral("--db"), m_dir.filePath(QStringLiteral("kelvara.db"))}); }
    // The server holds the same periods: the same bytes.
    void serverExportBytes_data() { exportBytes_data(); }
    // Takes the rows of exportBytes_data() unchanged, so a row added there has to hold for both
    // kinds of journal.
    void serverExportBytes() { checkExport({QStringLiteral("--server"), m_pg->uri(QStringLiteral("history"))}); }
    // Not a test in itself although it stands among the slots: QtTest passes over slots that take
    // parameters. QFETCH reads the current row of whichever test called it. Both callers do
    // nothing after it, which matters because a failed QCOMPARE returns from this function only.
    void checkExport(const QStringList &source)
    {
        QFETCH(QStringList, arguments);
        const QString out = m_dir.filePath(QStringLiteral("out.csv"));
        // The rows share one output name. Without this an export that wrote nothing could pass on
        // the file of the row before.
        QFile::remove(out);
        // The source options go before the command word and the row's own options after it.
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
            "frequency           hits      total   longest  first heard          last heard          level  name\n";
        // Grouped by station first and by hits within each. The 3 hits and 55 s of OH2TEST and the
        // 1 hit and 1 s of OTHER on 145.200.00 MHz are what the local journal's table adds up to 4
        // hits and 56 s.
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

        // A local journal lies beside the configuration on purpose: both could answer the plain
        // "stats" below. The station column in the output shows that the server was the one read.
        QTemporaryDir folder;
        QVERIFY(writeHistoryJournal(folder.filePath(QStringLiteral("kelvara.db"))));
        QCOMPARE(saveJournalServer(folder.filePath(QStringLiteral("kelvara.conf")), uri, QStringLiteral("OH2TEST")),
                 QString());
        const Run viaConf = journalCommand({QStringLiteral("stats")}, folder.path());
        QCOMPARE(viaConf.err, QByteArray());
        QCOMPARE(viaConf.out, bothStations);
        // This folder has neither a journal nor a configuration, so only --conf can lead to the
        // server.
        const QString elsewhere = m_dir.filePath(QStringLiteral("sub"));
        QVERIFY(QDir().mkpath(elsewhere));
        const Run namedConf = journalCommand(
            {QStringLiteral("--conf"), folder.filePath(QStringLiteral("kelvara.conf")), QStringLiteral("stats")},
            elsewhere);
        QCOMPARE(namedConf.out, bothStations);

        // With a single station asked for, the table has the plain header and no station column.
        const Run other = journalCommand({QStringLiteral("stats"), QStringLiteral("--station"), QStringLiteral("OTHER")},
                                         folder.path());
        QCOMPARE(other.status, 0);
        QCOMPARE(other.out, header
                                + "145.200.00 MHz         1    0:00:01   0:00:01  2026-01-03 15:00:00  "
                                  "2026-01-03 15:00:01     1\n");
        // The local file: every station together, as before.
        const Run local = journalCommand({QStringLiteral("--local"), QStringLiteral("stats")}, folder.path());
        QCOMPARE(local.status, 0);
        // 4 hits under the plain header can only come from the file, as the server's table would
        // begin with "station" and show 3.
        QVERIFY2(local.out.startsWith(header + "145.200.00 MHz         4 "), local.out.constData());
    }

    // One line and status 1, never the password, for a server not reached
    // and for one a newer program set up; nothing on standard output.
    void serverUnreadable_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("says");
        // A host that begins with a slash is a folder of Unix sockets to libpq. "none" below the
        // server's real socket folder has no socket in it, so connecting fails without any
        // network. The second row uses the real folder and reaches a running server, which is
        // refused for its schema version.
        QTest::newRow("not reached") << "postgresql://kelvara:secret-word@/history?host=%1/none"
                                     << "not reached";
        QTest::newRow("newer") << "postgresql://kelvara:secret-word@/newer?host=%1"
                               << "newer Kelvara-847 (server schema 4";
    }
    // Each row is tried by --server with both commands and then through kelvara.conf. The password
    // is part of the URI in all three, so it must be kept out of messages about an address from
    // the command line and from the file alike.
    void serverUnreadable()
    {
        QFETCH(QString, uri);
        QFETCH(QString, says);
        const QString server = uri.arg(m_pg->socketFolder());
        QTemporaryDir folder;
        QCOMPARE(saveJournalServer(folder.filePath(QStringLiteral("kelvara.conf")), server, QString()), QString());
        // A good local journal is there during all the runs. The plain "stats" must still fail
        // with empty output: a server that cannot be used is not quietly replaced by the file
        // beside the configuration.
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
        // "journal" is a mark for unreadable() to build a real journal, not the bytes of the file.
        QTest::newRow("newer") << QByteArray("journal") << 4 << "newer Kelvara-847 (journal version 4";
    }
    void unreadable()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, version);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        // Three cases: a real journal raised to the row's version, raw bytes written as they are,
        // or no file at all when the content is null. isNull() is used because an empty array
        // would still mean a file.
        if (content == "journal") {
            QVERIFY(writeHistoryJournal(db));
            QVERIFY(setJournalVersion(db, version));
            // A newer program that says only it may read the file.
            QVERIFY(JournalWriterConnection(db).exec(
                QStringLiteral("UPDATE schema_info SET readable_by = %1").arg(version)));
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
        // Refusing to read must not alter the file either: after both commands the version is
        // still the one set above.
        if (content == "journal")
            QCOMPARE(JournalReader(db).scalar(QStringLiteral("PRAGMA user_version")).toInt(), version);
    }

    // A newer journal that says this version may still read it is read, as
    // one of this version is; written it is not.
    void newerButReadable()
    {
        // The counterpart of the "newer" row in unreadable(): the version is 4 in both, but
        // readable_by is 3 here, the version this program writes, where that row has 4. So
        // readable_by decides about reading, and the journal's own version decides about writing.
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("kelvara.db"));
        QVERIFY(writeHistoryJournal(db));
        QVERIFY(setJournalVersion(db, 4));
        QVERIFY(JournalWriterConnection(db).exec(QStringLiteral("UPDATE schema_info SET readable_by = 3")));
        const Run stats = journalCommand({QStringLiteral("stats")}, dir.path());
        QCOMPARE(stats.err, QByteArray());
        QCOMPARE(stats.status, 0);
        QVERIFY2(stats.out.contains("\n145.200.00 MHz         4 "), stats.out.constData());
        put(dir.filePath(QStringLiteral("list.csv")), "frequency_hz,name\r\n145200000,Repeater\r\n");
        // The list is valid, so the refusal can only be due to the journal's version. The count of
        // 0 below shows that the refusal came before any channel was stored.
        const Run import = journalCommand({"channels", "import", "list.csv"}, dir.path());
        QCOMPARE(import.status, 1);
        QVERIFY2(import.err.contains("newer Kelvara-847 (journal version 4, this one writes 3)"), import.err.constData());
        QCOMPARE(JournalReader(db).scalar(QStringLiteral("SELECT count(*) FROM channels")).toInt(), 0);
    }

    // channels import as a user runs it on the journal in the folder: what
    // it says, its status, and the list it leaves.
    void channelsImport_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QByteArray>("list"); // channels list afterwards, without its header
        // Has 18 columns, the number named in the message about the row cut short. Every line of
        // these files ends in CRLF.
        const QByteArray header = "Location,Name,Frequency,Duplex,Offset,Tone,rToneFreq,cToneFreq,DtcsCode,"
                                  "DtcsPolarity,Mode,TStep,Skip,Comment,URCALL,RPT1CALL,RPT2CALL,DVCODE\r\n";
        const QByteArray good = header + "0,Repeater,145.200000,-,0.600000,Tone,103.5,88.5,023,NN,FM,5.00,,Club,,,,\r\n"
                                         "1,UHF,439.125000,,0.000000,,88.5,88.5,023,NN,FM,5.00,S,,,,,\r\n";
        // How CHIRP's columns end up in the list: megahertz become the grouped frequency, Skip "S"
        // a flag, Comment the note. The tone shows only where the Tone column selects one: the UHF
        // row has 88.5 in its tone columns but an empty Tone, so nothing is printed for it. Lines
        // end at their last text, without trailing blanks.
        const QByteArray goodList = "145.200.00 MHz  Repeater                                               Tone 103.5    Club\n"
                                    "439.125.00 MHz  UHF                                   S\n";
        QTest::newRow("CHIRP") << good << QStringList{} << 0
                               << QByteArray("added        145.200.00 MHz  Repeater\n"
                                             "added        439.125.00 MHz  UHF\n"
                                             "CHIRP file: 2 added, 0 changed, 0 left alone\n")
                               << QByteArray() << goodList;
        // The same file as above, so the counts agree with the real import, while the list
        // afterwards is empty.
        QTest::newRow("a dry run") << good << QStringList{"--dry-run"} << 0
                                   << QByteArray("would add    145.200.00 MHz  Repeater\n"
                                                 "would add    439.125.00 MHz  UHF\n"
                                                 "CHIRP file, dry run (nothing written): 2 to add, 0 to change, 0 left "
                                                 "alone\n")
                                   << QByteArray() << QByteArray();
        const QByteArray faulty = header + "0,Repeater,145.200000,-,0.600000,Tone,103.5,88.5,023,NN,FM,5.00,,Club,,,,\r\n"
                                           "1,Bad,14x.5,,0.000000,,88.5,88.5,023,NN,FM,5.00,,,,,,\r\n"
                                           "2,UHF,439.125000,,0.000000,,88.5,88.5,023,NN,FM,5.00,S,,,,,\r\n"
                                           "3,Cut,439.150000\r\n";
        // Status 1 does not mean that nothing was imported: without --strict the two good rows are
        // stored and the faults are still reported.
        QTest::newRow("faults: the good rows taken")
            << faulty << QStringList{} << 1
            << QByteArray("added        145.200.00 MHz  Repeater\n"
                          "added        439.125.00 MHz  UHF\n"
                          "CHIRP file: 2 added, 0 changed, 0 left alone\n")
            << QByteArray("kelvara-journal: list.csv: line 3: frequency \"14x.5\" is not a number of megahertz\n"
                          "kelvara-journal: list.csv: line 5: cut short: 3 of the header's 18 columns\n")
            << goodList;
        // With --strict one fault is enough to hold back the whole file. The list stays empty, and
        // nothing on standard output claims that a row was added.
        QTest::newRow("faults, strict: none taken")
            << faulty << QStringList{"--strict"} << 1 << QByteArray()
            << QByteArray("kelvara-journal: list.csv: line 3: frequency \"14x.5\" is not a number of megahertz\n"
                          "kelvara-journal: list.csv: line 5: cut short: 3 of the header's 18 columns\n"
                          "kelvara-journal: list.csv: nothing imported (--strict, 2 faulty rows)\n")
            << QByteArray();
        QTest::newRow("a wrong header") << QByteArray("Channel;Frequency\n1;145.2\n") << QStringList{} << 1
                                        << QByteArray()
                                        << QByteArray("kelvara-journal: list.csv: line 1: the header is none of CHIRP's "
                                                      "(Location,Name,Frequency,...), Gqrx's (# Tag name; color) or "
                                                      "Kelvara's (frequency_hz,name,...)\n")
                                        << QByteArray();
        // Builds UTF-16 little-endian by hand: the byte order mark FF FE, then each character
        // followed by a zero byte. This is right only because the text is plain ASCII. The length
        // of 2 is given so that the mark is taken as bytes.
        QByteArray utf16("\xFF\xFE", 2);
        for (char c : good) {
            utf16 += c;
            utf16 += '\0';
        }
        QTest::newRow("UTF-16") << utf16 << QStringList{} << 1 << QByteArray()
                                << QByteArray("kelvara-journal: list.csv: the file is UTF-16 or binary, not UTF-8 text; "
                                              "save it as UTF-8 and import it again\n")
                                << QByteArray();
    }
    // The list is read back by a second run of the program, so it shows what was really stored. It
    // is checked for the failing rows too, where a partly done import would show up.
    void channelsImport()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, options);
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        put(dir.filePath(QStringLiteral("list.csv")), file);
        const Run run = journalCommand(QStringList{"channels", "import", "list.csv"} + options, dir.path());
        QTEST(run.err, "err");
        QTEST(run.out, "out");
        QTEST(run.status, "status");
        const Run list = journalCommand({"channels", "list"}, dir.path());
        QCOMPARE(list.status, 0);
        QVERIFY(list.out.startsWith("frequency       name                     tag          flags tolerance  tone"));
        // Cuts off the header, everything up to and including the first line end. An empty list
        // leaves an empty array, which is what the rows that import nothing expect.
        QTEST(list.out.mid(list.out.indexOf('\n') + 1), "list");
    }

    // Text from a file of elsewhere stays one line of plain text on the
    // terminal: line ends and escape characters print as blanks.
    void channelTextOnOneLine()
    {
        QTemporaryDir dir;
        // The name holds an escape character and the note a line end inside quotes, so the row
        // spans two lines of the file but is one channel. Only the control character becomes a
        // blank: the "[31m" after it prints as ordinary text.
        put(dir.filePath(QStringLiteral("list.csv")),
            "frequency_hz,name,tag,note\r\n145200000,Red\x1b[31m,Ham,\"two\nlines\"\r\n");
        const Run import = journalCommand({"channels", "import", "list.csv"}, dir.path());
        QCOMPARE(import.out, QByteArray("added        145.200.00 MHz  Red [31m\n"
                                        "Kelvara file: 1 added, 0 changed, 0 left alone\n"));
        const Run list = journalCommand({"channels", "list"}, dir.path());
        QCOMPARE(list.out.mid(list.out.indexOf('\n') + 1),
                 QByteArray("145.200.00 MHz  Red [31m                 Ham                                         two lines\n"));
        // The file itself keeps them.
        const Run exported = journalCommand({"channels", "export", "--format", "csv"}, dir.path());
        QVERIFY2(exported.out.contains("Red\x1b[31m,Ham,\"two\nlines\""), exported.out.constData());
    }

    // A file that takes nothing leaves the folder as it was; the first good
    // one makes the journal.
    void channelsImportWithoutAJournal()
    {
        // The steps build on each other in one folder: the bad file and then the dry run must each
        // leave it without kelvara.db, so that the last import is the one that makes it.
        QTemporaryDir dir;
        put(dir.filePath(QStringLiteral("bad.csv")), "Channel,Frequency\r\n1,145.2\r\n");
        QCOMPARE(journalCommand({"channels", "import", "bad.csv"}, dir.path()).status, 1);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("kelvara.db"))));
        put(dir.filePath(QStringLiteral("good.csv")), "frequency_hz,name\r\n145200000,Repeater\r\n");
        // A dry run has to work without a journal as well: it compares with an empty list and
        // makes no file to do so.
        const Run dry = journalCommand({"channels", "import", "good.csv", "--dry-run"}, dir.path());
        QCOMPARE(dry.status, 0);
        QCOMPARE(dry.out, QByteArray("would add    145.200.00 MHz  Repeater\n"
                                     "Kelvara file, dry run (nothing written): 1 to add, 0 to change, 0 left alone\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("kelvara.db"))));
        QCOMPARE(journalCommand({"channels", "import", "good.csv"}, dir.path()).status, 0);
        // The new journal has the version this program writes, 3, so the next run can read and
        // change it without further steps.
        QCOMPARE(JournalReader(dir.filePath(QStringLiteral("kelvara.db"))).scalar(QStringLiteral("PRAGMA user_version")).toInt(),
                 3);
        const Run list = journalCommand({"channels", "list"}, dir.path());
        QCOMPARE(list.out.mid(list.out.indexOf('\n') + 1), QByteArray("145.200.00 MHz  Repeater\n"));
    }

    // A second import changes what differs and names it, keeps what its
    // format does not carry, and leaves the rest alone.
    void channelsImportedAgain()
    {
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        put(dir.filePath(QStringLiteral("first.csv")),
            "frequency_hz,name,tag,note,watch,skip,tolerance_hz,tone\r\n"
            "145200000,Repeater,Ham,Club,1,0,2500,Tone 103.5\r\n"
            "439125000,UHF,,,0,1,,\r\n");
        QCOMPARE(journalCommand({"channels", "import", "first.csv"}, dir.path()).status, 0);
        // One row for each outcome: 145200000 differs in name and tag, 439125000 is the same,
        // 446006250 is new. "Untagged" stands for no tag, so the UHF channel, stored with an empty
        // tag, counts as left alone and not as changed.
        put(dir.filePath(QStringLiteral("bookmarks.csv")),
            "# Tag name          ;  color\n"
            "Club                ; #ff0000\n"
            "\n"
            "# Frequency ; Name                     ; Modulation          ;  Bandwidth; Tags\n"
            "   145200000; OH2RAA                   ; Narrow FM           ;      10000; Club\n"
            "   439125000; UHF                      ; Narrow FM           ;      10000; Untagged\n"
            "   446006250; PMR 1                    ; Narrow FM           ;      10000; Untagged\n");
        // Run before the real import on purpose: if the dry run had stored anything, the import
        // after it would find less to add or change and its counts would differ.
        const Run dry = journalCommand({"channels", "import", "bookmarks.csv", "--dry-run"}, dir.path());
        QCOMPARE(dry.err, QByteArray());
        QCOMPARE(dry.out, QByteArray("would add    446.006.25 MHz  PMR 1\n"
                                     "would change 145.200.00 MHz  name \"Repeater\" -> \"OH2RAA\", tag \"Ham\" -> \"Club\"\n"
                                     "Gqrx file, dry run (nothing written): 1 to add, 1 to change, 1 left alone\n"));
        const Run run = journalCommand({"channels", "import", "bookmarks.csv"}, dir.path());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("added        446.006.25 MHz  PMR 1\n"
                                     "changed      145.200.00 MHz  name \"Repeater\" -> \"OH2RAA\", tag \"Ham\" -> \"Club\"\n"
                                     "Gqrx file: 1 added, 1 changed, 1 left alone\n"));
        // The bookmarks have no note, watch, skip, tolerance or tone. The W flag, 2500, Tone 103.5
        // and the note "Club" on the first line, and the S on the second, are therefore those of
        // first.csv; the "Club" in the tag column is the new one.
        const Run list = journalCommand({"channels", "list"}, dir.path());
        QCOMPARE(list.out.mid(list.out.indexOf('\n') + 1),
                 QByteArray("145.200.00 MHz  OH2RAA                   Club         W          2500  Tone 103.5    Club\n"
                            "439.125.00 MHz  UHF                                   S\n"
                            "446.006.25 MHz  PMR 1\n"));
    }

    // Exported by the command and imported again into another journal:
    // the same list, each format with what it carries.
    void channelsExportedAndBack_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("list");
        // The lists differ by what is lost on the way. The program's own format keeps everything,
        // CHIRP's drops tag, watch and tolerance, and Gqrx's keeps only frequency, name and tag.
        // The name has a comma and quotes, so each format must carry both through writing and
        // reading.
        QTest::newRow("ours") << "csv"
                              << QByteArray("145.200.00 MHz  OH2RAA, \"the\" repeater   Ham          W          2500  Tone 103.5    Club\n"
                                            "1296.500.00 MHz Beacon                   Micro        S\n");
        QTest::newRow("CHIRP") << "chirp"
                               << QByteArray("145.200.00 MHz  OH2RAA, \"the\" repeater                                 Tone 103.5    Club\n"
                                             "1296.500.00 MHz Beacon                                S\n");
        QTest::newRow("Gqrx") << "gqrx"
                              << QByteArray("145.200.00 MHz  OH2RAA, \"the\" repeater   Ham\n"
                                            "1296.500.00 MHz Beacon                   Micro\n");
    }
    void channelsExportedAndBack()
    {
        QFETCH(QString, format);
        QTemporaryDir dir;
        // Folder "a" gets a journal and the channels; "b" stays empty, so all that its list shows
        // in the end came through the exported file.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a"))) && QDir().mkpath(dir.filePath(QStringLiteral("b"))));
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("a/kelvara.db"))));
        put(dir.filePath(QStringLiteral("a/first.csv")),
            "frequency_hz,name,tag,note,watch,skip,tolerance_hz,tone\r\n"
            "145200000,\"OH2RAA, \"\"the\"\" repeater\",Ham,Club,1,0,2500,Tone 103.5\r\n"
            "1296500000,Beacon,Micro,,0,1,,\r\n");
        QCOMPARE(journalCommand({"channels", "import", "first.csv"}, dir.filePath(QStringLiteral("a"))).status, 0);
        const QString exported = dir.filePath(QStringLiteral("exported.csv"));
        const Run out = journalCommand({"channels", "export", "--format", format, exported}, dir.filePath(QStringLiteral("a")));
        QCOMPARE(out.err, QByteArray());
        QCOMPARE(out.status, 0);
        // To standard output, the same bytes.
        const Run toOut = journalCommand({"channels", "export", "--format", format}, dir.filePath(QStringLiteral("a")));
        QCOMPARE(toOut.out, fileBytes(exported));
        const Run in = journalCommand({"channels", "import", exported}, dir.filePath(QStringLiteral("b")));
        QCOMPARE(in.err, QByteArray());
        QCOMPARE(in.status, 0);
        const Run list = journalCommand({"channels", "list"}, dir.filePath(QStringLiteral("b")));
        QTEST(list.out.mid(list.out.indexOf('\n') + 1), "list");
    }

    // stats and export end with the name of the channel that names each
    // frequency: within its tolerance, none for no frequency; the same
    // from a server's list.
    void namesInStatsAndExport()
    {
        QTemporaryDir dir;
        QVERIFY(writeHistoryJournal(dir.filePath(QStringLiteral("kelvara.db"))));
        // An empty tolerance is not zero: 145205000 names the periods on 145200000, 5000 Hz away.
        // A given tolerance includes its limit: 439125000 with 500 names 439125500, exactly 500 Hz
        // off. "Near miss" is also 500 Hz off but allows 0, so it names nothing.
        put(dir.filePath(QStringLiteral("list.csv")),
            "frequency_hz,name,tag,note,watch,skip,tolerance_hz,tone\r\n"
            "145205000,Repeater,,,0,0,,\r\n"
            "439125000,\"=UHF, 70 cm\",,,0,0,500,\r\n"
            "439126000,Near miss,,,0,0,0,\r\n");
        QCOMPARE(journalCommand({"channels", "import", "list.csv"}, dir.path()).status, 0);
        const QByteArray statsText =
            "frequency           hits      total   longest  first heard          last heard          level  name\n"
            "145.200.00 MHz         4    0:00:56   0:00:25  2026-01-03 09:00:00  2026-01-04 00:00:10    12  Repeater\n"
            "no frequency           2    0:00:07   0:00:04  2026-01-03 12:00:00  2026-01-03 13:00:04     9\n"
            "439.125.50 MHz         1    0:00:10   0:00:10  2026-03-29 02:59:55  2026-03-29 04:00:05    20  =UHF, 70 cm\n";
        const Run stats = journalCommand({"stats"}, dir.path());
        QCOMPARE(stats.err, QByteArray());
        QCOMPARE(stats.out, statsText);
        const Run table = journalCommand({"stats", "--csv", "-"}, dir.path());
        // The CSV puts an apostrophe before a name that begins with "=", as a spreadsheet would
        // otherwise take it for a formula; the quotes are there for the comma. The text table
        // above prints the name without either.
        QVERIFY2(table.out.endsWith(",\"'=UHF, 70 cm\"\r\n"), table.out.constData());
        QVERIFY2(table.out.split('\n').first().endsWith(",name\r"), table.out.constData());
        const Run exported = journalCommand({"export", "--csv", "-", "--since", "2026-01-03T08:00Z", "--until",
                                             "2026-01-03T11:00Z"},
                                            dir.path());
        // p6 has a frequency text but nothing in hertz to compare with a channel, so its name
        // stays empty.
        QCOMPARE(exported.out,
                 QByteArray(kHeader)
                     + "p2,OH2TEST,2026-01-03T08:30:00.000Z,2026-01-03T10:30:00.000+02:00,2026-01-03T08:30:25.500Z,"
                       "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,,,Repeater\r\n"
                       "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                       "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,,,\r\n");

        // A server's list names the server's periods.
        QVERIFY(m_pg->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE named")));
        const QString uri = m_pg->uri(QStringLiteral("named"));
        QVERIFY(writeHistoryServer(uri));
        // Written with SQL because the command refuses to import to a server (see
        // wrongArguments_data()). The second channel has deleted set to 1: its row exists but must
        // not appear in the list below.
        QVERIFY(m_pg->exec(QStringLiteral("named"),
                           QStringLiteral("INSERT INTO channels (frequency_hz, name, tag, note, watch, skip, deleted,"
                                          " changed_utc, changed_by) VALUES (145200000, 'On the server', '', '', 0, 0,"
                                          " 0, '2026-01-03T07:00:00.000Z', 'OH2X'), (439125500, 'Deleted', '', '', 0,"
                                          " 0, 1, '2026-01-03T07:00:00.000Z', 'OH2X')")));
        // Run in the folder whose local list calls this frequency "Repeater". The name printed is
        // the server's, so the local list is not mixed in.
        const Run server = journalCommand({"--server", uri, "stats", "--station", "OTHER"}, dir.path());
        QCOMPARE(server.err, QByteArray());
        QCOMPARE(server.out,
                 QByteArray("frequency           hits      total   longest  first heard          last heard          "
                            "level  name\n"
                            "145.200.00 MHz         1    0:00:01   0:00:01  2026-01-03 15:00:00  2026-01-03 15:00:01     "
                            "1  On the server\n"));
        const Run serverList = journalCommand({"--server", uri, "channels", "list"}, dir.path());
        QCOMPARE(serverList.out.mid(serverList.out.indexOf('\n') + 1), QByteArray("145.200.00 MHz  On the server\n"));
    }

    // Mistakes in the command line give status 2, apart from the status 1 of journals and files
    // that fail. Some rows use an option that exists but belongs to another command, such as
    // --dry-run with stats. The two server rows are refused for the arguments alone.
    void wrongArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("since after until") << QStringList{"stats", "--since", "2026-02-01", "--until", "2026-01-01"};
        QTest::newRow("no date") << QStringList{"stats", "--since", "yesterday"};
        QTest::newRow("export without a file") << QStringList{"export"};
        QTest::newRow("unknown option") << QStringList{"stats", "--fast"};
        QTest::newRow("server and local") << QStringList{"--server", "postgresql:///x", "--local", "stats"};
        QTest::newRow("channels alone") << QStringList{"channels"};
        QTest::newRow("channels import without a file") << QStringList{"channels", "import"};
        QTest::newRow("channels export without a format") << QStringList{"channels", "export"};
        QTest::newRow("channels export, unknown format") << QStringList{"channels", "export", "--format", "xml"};
        QTest::newRow("a dry run of stats") << QStringList{"stats", "--dry-run"};
        QTest::newRow("strict list") << QStringList{"channels", "list", "--strict"};
        QTest::newRow("import to a server") << QStringList{"--server", "postgresql:///x", "channels", "import", "a.csv"};
    }
    void wrongArguments()
    {
        QFETCH(QStringList, arguments);
        const Run run = journalCommand(arguments, m_dir.path());
        QCOMPARE(run.status, 2);
        // One line only, so the full help text is not printed after a mistake.
        QCOMPARE(run.err.count('\n'), 1);
    }

    // Standard output that takes nothing: status 1 and one line saying so,
    // also when a long export's first megabyte is what fails.
    void outputRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("export") << QStringList{"export", "--csv", "-"};
        // "long.db" is relative and is found in m_dir, the working folder; outputRefused() makes
        // the file when it first meets this name.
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
        // Made once and only for the row that needs it. The periods go into this separate file
        // because the shared kelvara.db must keep its known contents.
        if (arguments.contains(QStringLiteral("long.db")) && !QFile::exists(longJournal)) {
            // About 2 MB of CSV: more than the export holds before it writes.
            QVERIFY(writeHistoryJournal(longJournal));
            // The recursive query counts from 1 to 10000 and inserts one period for each number.
            // The number is part of the id, long1 to long10000, so no two ids are alike; all the
            // rest is the same in each row.
            QVERIFY(JournalWriterConnection(longJournal)
                        .exec(QStringLiteral(
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
                            " INSERT INTO periods (id, station, start_utc, end_utc, duration_ms, frequency_hz,"
                            " frequency_text, status_byte, level, logged, log_line)"
                            " SELECT 'long' || i, 'OH2TEST', '2026-02-01T07:00:00.000Z', '2026-02-01T07:00:10.000Z',"
                            " 10000, 145200000, '145.200.00 MHz', 5, 5, 1, 'line' FROM n")));
        }
        // Opening /dev/full works, but each write to it fails with "no space left", so the error
        // comes up while writing or flushing and not at the start.
        const Run run = journalCommand(arguments, m_dir.path(), QStringLiteral("/dev/full"));
        QCOMPARE(run.status, 1);
        // Compared as a whole: a failure met again at a later write or flush must not add a second
        // line.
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
        // Without the right to mount a file system the row is skipped, not failed; a run without
        // root therefore says nothing about full disks.
        if (!disk.mounted())
            QSKIP("a tmpfs of the test's own needs root");
        const QString target = disk.path(QStringLiteral("out.csv"));
        // The earlier file has to be written before fill(), as there is no room for it afterwards.
        if (!earlier.isNull())
            put(target, earlier);
        disk.fill();
        // The journal is read from m_dir, outside the full disk, so only writing the target can
        // fail.
        const Run run = journalCommand(
            QStringList{"--db", m_dir.filePath(QStringLiteral("kelvara.db"))} + arguments + QStringList{target},
            m_dir.path());
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, "kelvara-journal: " + target.toUtf8() + ": No space left on device\n");
        QCOMPARE(fileBytes(target), earlier.isNull() ? QByteArray("(none)") : earlier);
        // Hidden files are listed too, so a temporary file left behind by the failed export would
        // be found. What remains is "filler", the file that fill() leaves, and the earlier out.csv
        // if there was one; entryList() sorts by name, which fixes their order.
        const QStringList left = QDir(disk.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left, earlier.isNull() ? QStringList{"filler"} : (QStringList{"filler", "out.csv"}));
    }

    // Both texts go to standard output with status 0, as they were asked for. KELVARA_VERSION is a
    // string literal joined to its neighbours at compile time, so test and program have to be
    // built with the same value.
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
    // Besides the shared journal this folder holds out.csv, long.db and the empty "sub". It is
    // declared before m_pg and so outlives it, as members are destroyed in reverse order.
    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_pg;
};

// Makes a main() with a QCoreApplication, enough for QProcess and usable without a display. The
// moc file is included below because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestJournalCommand)
#include "tst_journalcommand.moc"
