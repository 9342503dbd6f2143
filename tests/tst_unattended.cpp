// An unattended night: frequency replies split by the adapter or lost on
// the way, and an adapter pulled out and put back. Every period the radio
// played is checked against the simulator's ground truth.
#include <QtTest>

#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QSqlRecord>

#include <csignal>
#include <sys/mount.h>
#include <unistd.h>

#include "machine/catframes.h"
#include "app/panelwidgets.h"
#include "platform/lineview.h"
#include "journal/journal.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/smalldisk.h"
#include "support/station.h"

namespace {

constexpr uint8_t kBusy = 0x0C;
constexpr uint8_t kQuiet = 0x80;
constexpr uint8_t kFmNarrow = 0x88; // a mode byte with bit 7 set

QString truthOf(const sim::Signal &s)
{
    return QString::fromStdString(s.frequencyText()) + "/" + QString::number(s.level);
}

// True when every item of part occurs in whole, in the same order.
bool isSubsequence(const QStringList &part, const QStringList &whole)
{
    qsizetype at = 0;
    for (const QString &p : part) {
        while (at < whole.size() && whole[at] != p)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}


// The periods of a journal file: frequency text, level, logged, log line.
struct JournalledPeriod {
    QString frequency;
    int level;
    bool logged;
    QString whyNot;
    QString logLine;
};

QList<JournalledPeriod> periodsIn(const QString &path)
{
    QList<JournalledPeriod> out;
    JournalReader reader(path);
    if (!reader.opened())
        return out;
    for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
        out.append({r.value("frequency_text").toString(), r.value("level").toInt(), r.value("logged").toBool(),
                    r.value("why_not").toString(), r.value("log_line").toString()});
    return out;
}

} // namespace

class TestUnattended : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    void splitFrequencyReply_data()
    {
        QTest::addColumn<int>("splitAt");
        QTest::newRow("1+4") << 1;
        QTest::newRow("2+3") << 2;
        QTest::newRow("3+2") << 3;
        QTest::newRow("4+1") << 4; // the narrow-mode byte alone in the second read
    }
    void splitFrequencyReply()
    {
        QFETCH(int, splitAt);
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.radio().setFrequencyReply("43912550", kFmNarrow);
        // The halves stay apart even on a loaded machine.
        s.radio().setFaults({.splitReplies = true, .splitGapMs = 300, .splitAt = splitAt});
        s.writeIni({});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        s.radio().setStatusOverride(kBusy);
        QTRY_VERIFY(w.Machine.inSignal);
        // Polling resumes only once the whole reply is in.
        QTRY_VERIFY(w.Timer1->isActive());
        QCOMPARE(w.Machine.freqText, QStringLiteral("439.125.50 MHz"));
        QCOMPARE(w.StaticText1->text(), QStringLiteral("439.125.50 MHz"));
        // Polls go on; the mode byte ended nothing, so no second period began.
        const qsizetype polls = s.received().count(catframes::readStatus);
        QTRY_VERIFY(s.received().count(catframes::readStatus) >= polls + 3);
        QVERIFY(w.Machine.inSignal);
        w.clock().step(3000);
        s.radio().setStatusOverride(kQuiet);
        QTRY_VERIFY(!w.Machine.inSignal);
        QCOMPARE(s.received().count(catframes::readFrequency), 1);
        QCOMPARE(w.Memo1->count(), 1);
        QVERIFY2(w.Memo1->line(0).contains("   439.125.50 MHz   signal: 12  dur:  0.00.03 3"),
                 qPrintable(w.Memo1->line(0)));
        QVERIFY(closer.boxes.isEmpty());
    }

    void replyThatStopsHalfWayIsTakenAfterTheReadTimeOut()
    {
        // Two bytes of the five, the rest never: after the read time-out the
        // passes run over what came, the missing bytes as zeros.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.skipSeconds = "0"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY(w.Timer1->isActive());
        s.radio().setFaults({.dropFrequencyReplies = true});
        s.radio().setStatusOverride(kBusy);
        QTRY_VERIFY(w.Machine.inSignal);
        QElapsedTimer sinceHalf;
        s.radio().inject({0x43, 0x91});
        sinceHalf.start();
        QTRY_VERIFY(w.Timer1->isActive());
        QVERIFY2(sinceHalf.elapsed() >= 900, qPrintable(QString::number(sinceHalf.elapsed())));
        QCOMPARE(w.Machine.freqText, QStringLiteral("439.100.00 MHz"));
        QCOMPARE(w.Memo1->count(), 0);
        QVERIFY(closer.boxes.isEmpty());
    }

    void everyFrequencyReplyDroppedOnce()
    {
        // The read-frequency frame goes again after a second of silence, so
        // each period still gets its own frequency.
        std::string error;
        const auto scenario = sim::parseScenario("1000 3500 145.200.00 12\n"
                                                 "6000 3500 439.125.50 31\n"
                                                 "11000 3500 014.200.00 3\n",
                                                 &error);
        QVERIFY(error.empty());
        Station s;
        s.radio().setScenario(scenario);
        s.radio().setFaults({.dropFirstFrequencyReply = true});
        s.writeIni({.skipSeconds = "1"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), 40000);
        QTRY_VERIFY(!w.Machine.inSignal);
        QStringList expected;
        for (const sim::Signal &sig : s.radio().played())
            expected << truthOf(sig);
        QCOMPARE(expected.size(), 3);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()), expected);
        QCOMPARE(s.received().count(catframes::readFrequency), 6); // each asked twice
        QVERIFY(closer.boxes.isEmpty());
    }

    void adapterPulledOutAndPutBackTwice()
    {
        // Signals all through; the adapter is out from 8 s to 13 s and from
        // 22 s to 27 s of the scenario. Each loss is reported once; logging
        // resumes within 3 s of each return.
        std::vector<sim::Signal> scenario;
        const std::vector<std::string> pool{"14520000", "43912550", "01420000", "43350000", "14550000"};
        int n = 0;
        for (int64_t t = 1000; t < 36000; t += 1400, ++n)
            scenario.push_back({t, 700, pool[size_t(n) % pool.size()], (n * 7) % 32, false});
        constexpr int64_t kOut1 = 8000, kOut2 = 22000, kFor = 5000;
        Station s;
        const QString link = s.path(QStringLiteral("by-id-radio"));
        s.radio().setLink(link.toStdString());
        s.radio().setScenario(scenario);
        s.radio().setFaults({.unplugs = {{kOut1, kFor}, {kOut2, kFor}}});
        s.writeIni({.port = link, .skipSeconds = "-1"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        const QString device = link;
        // While it is out, the title says so and the view gets no line.
        QTRY_VERIFY_WITH_TIMEOUT(!s.radio().pluggedIn(), 20000);
        QTRY_VERIFY(w.PortLost());
        QVERIFY2(w.windowTitle().startsWith("Kelvara-847") && w.windowTitle().contains(device),
                 qPrintable(w.windowTitle()));
        const QStringList whileOut = w.Memo1->lines();
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().pluggedIn(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!w.PortLost(), 10000);
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        QVERIFY(w.Memo1->lines().size() >= whileOut.size());
        QCOMPARE(w.Memo1->lines().mid(0, whileOut.size()), whileOut);

        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), 60000);
        QTRY_VERIFY(!w.Machine.inSignal);
        const auto outages = s.radio().outages();
        QCOMPARE(outages.size(), size_t(2));

        // Logged: every signal that ended before a loss, and every signal
        // that began 3 s or more after a return. Nothing else but played ones.
        QStringList must, played;
        for (const sim::Signal &sig : s.radio().played()) {
            played << truthOf(sig);
            bool sure = sig.endMs() + 200 < outages[0].first;
            for (size_t i = 0; i < outages.size(); ++i) {
                const int64_t nextLoss = i + 1 < outages.size() ? outages[i + 1].first : INT64_MAX;
                if (sig.startMs >= outages[i].second + 3000 && sig.endMs() + 200 < nextLoss)
                    sure = true;
            }
            if (sure)
                must << truthOf(sig);
        }
        const QStringList got = frequenciesAndLevels(w.Memo1->lines());
        QVERIFY2(must.size() >= 10, qPrintable(must.join(' ')));
        QVERIFY2(isSubsequence(must, got), qPrintable(must.join(' ') + "\n" + got.join(' ')));
        QVERIFY2(isSubsequence(got, played), qPrintable(got.join(' ') + "\n" + played.join(' ')));
        // Whichever found the loss first, the read or a poll's write.
        QCOMPARE(closer.boxes.size(), 2);
        for (const QString &text : closer.texts())
            QVERIFY2(text == "Read error (Error: 5) " || text == "Write error (Error: 5) ", qPrintable(text));

        // The journal has each loss and return, in order, naming the device.
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        JournalReader reader(w.journal()->path());
        QVERIFY(reader.opened());
        QStringList events;
        for (const QSqlRecord &r : reader.portEventsButGaps()) {
            QCOMPARE(r.value("device").toString(), device);
            events << r.value("kind").toString();
        }
        QCOMPARE(events, (QStringList{"lost", "back", "lost", "back"}));
    }

    void closedWhileThePortIsLost_data()
    {
        QTest::addColumn<bool>("byExit");
        QTest::newRow("close box") << false;
        QTest::newRow("File Exit") << true;
    }

    void closedWhileThePortIsLost()
    {
        // The radio is gone: closing must not try the CAT-off frame on it
        // and refuse with "Write error"; the loss's own report is the only box.
        QFETCH(bool, byExit);
        Station s;
        s.radio().setFaults({.unplugs = {{500, 600000}}});
        s.writeIni({.port = s.link(), .skipSeconds = "-1"});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(w.PortLost(), 20000);
        QTRY_COMPARE(closer.boxes.size(), 1);
        if (byExit) {
            w.Exit1->trigger();
            QVERIFY(w.Terminated());
        } else {
            QVERIFY(w.close());
        }
        QVERIFY(!w.On1->isChecked());
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.texts().first() == "Read error (Error: 5) " || closer.texts().first() == "Write error (Error: 5) ",
                 qPrintable(closer.texts().first()));
        // No return will be heard: the journal ends the loss where the program ended.
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        JournalReader reader(w.journal()->path());
        QStringList events;
        for (const QSqlRecord &r : reader.portEventsButGaps())
            events << r.value("kind").toString();
        QCOMPARE(events, (QStringList{"lost", "unwatched"}));
        QCOMPARE(reader.portEventsButGaps().last().value("reason").toString(), QStringLiteral("program ended"));
    }

    void killedInTheMiddleOfAScenario()
    {
        // The real program in its own process, killed outright half-way:
        // every period that ended a second or more before the kill is in its
        // journal, the logged ones with their log lines.
        QRandomGenerator random(847);
        std::vector<sim::Signal> scenario;
        const std::vector<std::string> pool{"14520000", "43912550", "01420000", "43350000", "14550000"};
        int64_t t = 1000;
        for (int i = 0; i < 200; ++i) {
            // Lengths clear of the whole second that decides logging.
            const int64_t length = random.bounded(2) ? random.bounded(250, 650) : random.bounded(1350, 1700);
            scenario.push_back({t, length, pool[size_t(random.bounded(int(pool.size())))], random.bounded(32), false});
            t += length + random.bounded(300, 450);
        }
        Station s;
        s.radio().setScenario(scenario);
        s.writeIni({.skipSeconds = "0", .reject = {"433.500.00 MHz"}});
        QProcess program;
        program.setWorkingDirectory(s.path(QStringLiteral(".")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(KELVARA_BINARY), {});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioTimeMs() >= 60000, 120000);
        const int64_t killedAt = s.radio().scenarioTimeMs();
        ::kill(pid_t(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        QList<JournalledPeriod> kept = periodsIn(s.path(QStringLiteral("kelvara.db")));
        QVERIFY(!kept.isEmpty());
        static const QRegularExpression line(QStringLiteral(
            "^.*\\S  \\S+ - \\S+   (\\S+ MHz)   signal: (\\d+)  dur:  \\S+ (\\d+)$"));
        qsizetype at = 0;
        int ended = 0;
        for (const sim::Signal &sig : s.radio().played()) {
            if (sig.endMs() + 1000 > killedAt)
                break;
            ++ended;
            const QString freq = QString::fromStdString(sig.frequencyText());
            QVERIFY2(at < kept.size(), qPrintable(QString("period %1 of %2 missing").arg(ended).arg(freq)));
            const JournalledPeriod &p = kept[at++];
            QCOMPARE(p.frequency, freq);
            QCOMPARE(p.level, sig.level);
            const bool skipped = freq == QStringLiteral("433.500.00 MHz");
            const bool logged = sig.lengthMs >= 1000 && !skipped;
            QCOMPARE(p.logged, logged);
            if (logged) {
                const auto m = line.match(p.logLine);
                QVERIFY2(m.hasMatch(), qPrintable(p.logLine));
                QCOMPARE(m.captured(1), freq);
                QCOMPARE(m.captured(2).toInt(), sig.level);
                QCOMPARE(m.captured(3), QStringLiteral("1"));
            } else {
                QCOMPARE(p.whyNot, skipped ? QStringLiteral("skip list") : QStringLiteral("too short"));
                QVERIFY(p.logLine.isEmpty());
            }
        }
        QVERIFY2(ended >= 30, qPrintable(QString::number(ended)));
    }

    void journalFaultsLeaveTheViewAlone_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("full disk, then room again") << "full";
        QTest::newRow("read-only start folder") << "read-only";
        QTest::newRow("damaged journal at start") << "damaged";
    }
    void journalFaultsLeaveTheViewAlone()
    {
        QFETCH(QString, fault);
        SmallDisk disk;
        if (fault != "damaged" && !disk.mounted())
            QSKIP("needs root to mount a small tmpfs");
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        const QString folder = fault == "damaged" ? s.path(QStringLiteral(".")) : disk.path();
        const QString db = QDir(folder).absoluteFilePath(QStringLiteral("kelvara.db"));
        const QByteArray damage = QByteArray("not a journal at all, but a page of something else").repeated(80);
        if (fault == "damaged") {
            put(db, damage);
        } else {
            QFile::copy(s.iniPath(), QDir(folder).filePath(QStringLiteral("kelvara.ini")));
            QDir::setCurrent(folder);
            if (fault == "full")
                disk.fill();
            else
                QVERIFY(disk.makeReadOnly());
        }
        ModalCloser closer;
        Program p;
        TPaaformi &w = p.Paaformi;
        w.show();
        w.clock().hold();
        // One report, naming the file; the log view goes on.
        QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, 10000);
        QVERIFY2(closer.texts().first().contains(db), qPrintable(closer.texts().first()));
        twoLoggedPeriods(s, w);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()), (QStringList{"145.200.00 MHz/12", "439.125.50 MHz/12"}));
        QCOMPARE(closer.boxes.size(), 1);
        if (fault == "read-only") {
            QVERIFY(!QFile::exists(db));
            QCOMPARE(w.journal()->pendingRows(), 2); // kept in memory
        } else {
            if (fault == "full")
                disk.free();
            else // the damaged file was set aside whole
                QVERIFY2(closer.texts().first().contains("set aside"), qPrintable(closer.texts().first()));
            QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
            const QList<JournalledPeriod> kept = periodsIn(db);
            QCOMPARE(kept.size(), 2);
            QCOMPARE(kept[0].logLine, w.Memo1->line(0));
            QCOMPARE(kept[1].logLine, w.Memo1->line(1));
        }
        if (fault == "damaged") {
            const QStringList aside = QDir(folder).entryList({QStringLiteral("kelvara.db.corrupt-*")}, QDir::Files);
            QCOMPARE(aside.size(), 1);
            QCOMPARE(contentOf(QDir(folder).filePath(aside.first())), damage);
        }
        QDir::setCurrent(s.path(QStringLiteral(".")));
    }
};

QTEST_MAIN(TestUnattended)
#include "tst_unattended.moc"
