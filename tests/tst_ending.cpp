// The program's end when it comes from outside (SIGTERM, SIGINT, SIGHUP)
// and while its workers hang: a rigctld that accepts and never answers, a
// journal server that does the same, a journal held by another program.
// The real program in its own process on the simulated radio, as a user
// runs it; History's worker in the window itself.
#include <QtTest>

#include <QProcess>
#include <QSqlRecord>

#include <csignal>

#include "history/historywindow.h"
#include "machine/catframes.h"
#include "settings/stationconf.h"
#include "support/journalfiles.h"
#include "support/silentlistener.h"
#include "support/station.h"

namespace {

// The window's program, in a station folder, with no display.
void startProgram(QProcess &program, Station &s)
{
    program.setWorkingDirectory(s.path(QStringLiteral(".")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), s.path(QStringLiteral("state")));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(KELVARA_BINARY), {});
}

} // namespace

class TestEnding : public QObject {
    Q_OBJECT
private slots:
    // From outside, the end Exit makes: the period in hand journalled as
    // ended with the program, the CAT-off frame last, exit status 0.
    void endedFromOutside_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP, the terminal gone") << int(SIGHUP);
    }
    void endedFromOutside()
    {
        QFETCH(int, signal);
        Station s;
        s.radio().setScenario({{500, 600'000, "14520000", 21, false}});
        s.writeIni({.skipSeconds = "0"});
        QProcess program;
        startProgram(program, s);
        QVERIFY(program.waitForStarted());
        // In the period: its frequency asked for.
        QTRY_VERIFY_WITH_TIMEOUT(s.received().contains(catframes::readFrequency), kGenerousMs);
        ::kill(pid_t(program.processId()), signal);
        QVERIFY(program.waitForFinished(kGenerousMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(s.received().endsWith(catframes::catOff));
        JournalReader reader(s.path(QStringLiteral("kelvara.db")));
        const QList<QSqlRecord> periods = reader.records(QStringLiteral("periods"));
        QCOMPARE(periods.size(), 1);
        QCOMPARE(periods[0].value(QStringLiteral("frequency_text")).toString(), QStringLiteral("145.200.00 MHz"));
        QCOMPARE(periods[0].value(QStringLiteral("why_not")).toString(), QStringLiteral("program ended"));
    }

    // Hamlib, the sync and the journal all stuck at once: the program still
    // ends, long before any of them would have let it (the Hamlib call alone
    // takes 19 s, the connect 10 s; the bench measures the true figure).
    void endsWhileEverythingHangs()
    {
        Station s;
        s.writeIni({});
        SilentListener rigctld, server;
        QVERIFY(rigctld.port() > 0 && server.port() > 0);
        const QString conf = s.path(QStringLiteral("kelvara.conf"));
        put(conf, QStringLiteral("[radio]\nlink=hamlib\nmodel=2\ndevice=127.0.0.1:%1\n"
                                 "[journal]\nstation=OH2TEST\nserver=postgresql://kelvara@127.0.0.1:%2/kelvara\n")
                      .arg(rigctld.port())
                      .arg(server.port())
                      .toUtf8());
        const QString file = s.path(QStringLiteral("kelvara.db"));
        {
            Journal made(confFor(file), s.path(QStringLiteral(".")));
            recordPeriods(made, 0, 1);
        }
        JournalWriterConnection holder(file);
        QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        QProcess program;
        startProgram(program, s);
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(rigctld.connected() && server.connected(), kGenerousMs);
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(kGenerousMs));
        QVERIFY2(ending.elapsed() < 9000, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // History reading a server that never answers: its worker is told and
    // left behind at the deadline, and the window goes without waiting.
    void historyLeftBehindAtTheEnd()
    {
        QTemporaryDir dir;
        SilentListener server;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        QCOMPARE(saveJournalServer(conf, QStringLiteral("postgresql://kelvara@127.0.0.1:%1/kelvara").arg(server.port()),
                                   QStringLiteral("OH2TEST")),
                 QString());
        auto window = std::make_unique<HistoryWindow>(dir.filePath(QStringLiteral("kelvara.db")), conf, nullptr,
                                                      [](const QString &) {});
        QTRY_VERIFY_WITH_TIMEOUT(server.connected(), kGenerousMs);
        window->beginEnd();
        QVERIFY(!window->endBy(QDeadlineTimer(100)));
        QElapsedTimer gone;
        gone.start();
        window.reset();
        QVERIFY2(gone.elapsed() < 5000, qPrintable(QString::number(gone.elapsed())));
        // The worker ends on its own once its connect gives up.
        QTRY_VERIFY_WITH_TIMEOUT(server.allClosed(), kGenerousMs);
        QTest::qWait(500);
    }
};

QTEST_MAIN(TestEnding)
#include "tst_ending.moc"
