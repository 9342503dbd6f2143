// kelvara-journal run as a user runs it, in Europe/Helsinki, on a small
// journal of known periods: the table's text, the exported bytes, and one
// line with a non-zero status for each journal it cannot read.
#include <QtTest>

#include <QProcess>

#include "support/historyjournal.h"
#include "support/journalfiles.h"

namespace {

struct Run {
    int status = -1;
    QByteArray out, err;
};

Run journalCommand(const QStringList &arguments, const QString &folder)
{
    QProcess p;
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
    "id,station,start_utc,start_local,end_utc,end_local,duration_s,frequency_hz,frequency_text,level,logged,why_not\r\n";

} // namespace

class TestJournalCommand : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(writeHistoryJournal(m_dir.filePath(QStringLiteral("kelvara.db"))));
    }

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
                     "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,\r\n"
                     "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                     "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,\r\n";
        QTest::newRow("not logged too, local range")
            << QStringList{"--not-logged", "--since", "2026-01-03 09:00:01", "--until", "2026-01-03 14:00"}
            << QByteArray(kHeader)
                   + "p5,OH2TEST,2026-01-03T07:00:01.000Z,2026-01-03T09:00:01.000+02:00,2026-01-03T07:00:02.000Z,"
                     "2026-01-03T09:00:02.000+02:00,1.000,439125500,439.125.50 MHz,30,0,too short\r\n"
                     "p2,OH2TEST,2026-01-03T08:30:00.000Z,2026-01-03T10:30:00.000+02:00,2026-01-03T08:30:25.500Z,"
                     "2026-01-03T10:30:25.500+02:00,25.500,145200000,145.200.00 MHz,12,1,\r\n"
                     "p6,OH2TEST,2026-01-03T10:00:00.000Z,2026-01-03T12:00:00.000+02:00,2026-01-03T10:00:03.000Z,"
                     "2026-01-03T12:00:03.000+02:00,3.000,,1AB.CDE.F0 MHz,3,1,\r\n"
                     "p7,OH2TEST,2026-01-03T11:00:00.000Z,2026-01-03T13:00:00.000+02:00,2026-01-03T11:00:04.000Z,"
                     "2026-01-03T13:00:04.000+02:00,4.000,,,9,1,\r\n";
        QTest::newRow("no rows") << QStringList{"--since", "2027-01-01"} << QByteArray(kHeader);
        QTest::newRow("other station")
            << QStringList{"--station", "OTHER"}
            << QByteArray(kHeader)
                   + "p9,OTHER,2026-01-03T13:00:00.000Z,2026-01-03T15:00:00.000+02:00,2026-01-03T13:00:01.000Z,"
                     "2026-01-03T15:00:01.000+02:00,1.000,145200000,145.200.00 MHz,1,1,\r\n";
    }
    void exportBytes()
    {
        QFETCH(QStringList, arguments);
        const QString out = m_dir.filePath(QStringLiteral("out.csv"));
        QFile::remove(out);
        const Run run = journalCommand(QStringList{"--db", m_dir.filePath("kelvara.db"), "export", "--csv", out}
                                           + arguments,
                                       m_dir.path());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.status, 0);
        QTEST(fileBytes(out), "bytes");
    }

    void unreadable_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<int>("version");         // set on a real journal when content is "journal"
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << QByteArray() << 0 << "no journal there";
        QTest::newRow("not a database") << QByteArray(4096, 'x') << 0 << "not a readable journal";
        QTest::newRow("newer") << QByteArray("journal") << 2 << "newer Kelvara-847 (journal version 2";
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
    }
    void wrongArguments()
    {
        QFETCH(QStringList, arguments);
        const Run run = journalCommand(arguments, m_dir.path());
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err.count('\n'), 1);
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
};

QTEST_GUILESS_MAIN(TestJournalCommand)
#include "tst_journalcommand.moc"
