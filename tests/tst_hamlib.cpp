// The Hamlib link: any rig through Hamlib answering the window's frames.
// Real Hamlib, real protocol: Hamlib's FT-847 backend on the simulator's
// pseudo-terminal, and rigctld (started here) over the loopback network on
// another simulator. What was played is the ground truth.
#include <QtTest>

#include <QMenuBar>
#include <QProcess>
#include <QRadioButton>
#include <QSettings>
#include <QListWidget>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QComboBox>
#include <QSpinBox>
#include <QLineEdit>

#include "machine/catframes.h"
#include "machine/freqtext.h"
#include "machine/frequency.h"
#include "platform/comm.h"
#include "platform/hamlibport.h"
#include "platform/lineview.h"
#include <QLabel>
#include "platform/hamlibreply.h"
#include "station/radiotab.h"
#include "station/rigmodels.h"
#include "settings/stationconf.h"
#include "station/stationwindow.h"
#include "support/journalfiles.h"
#include "support/modalcloser.h"
#include "support/station.h"

namespace {

// Renders each played signal as "145.200.00 MHz/12", the shape in which frequenciesAndLevels gives
// the log lines. The lists are compared whole, so a missing, extra, split or reordered line fails
// as surely as a wrong level.
QStringList truthOf(const std::vector<sim::Signal> &played)
{
    QStringList out;
    for (const sim::Signal &s : played)
        out << QString::fromStdString(s.frequencyText()) + "/" + QString::number(s.level);
    return out;
}

std::vector<sim::Signal> scenarioOf(const char *text)
{
    // A scenario that does not parse ends the whole test program through qFatal: a mistyped line
    // is an error in the test itself, and going on would compare against the wrong signals.
    std::string error;
    auto scenario = sim::parseScenario(text, &error);
    if (!error.empty())
        qFatal("%s", error.c_str());
    return scenario;
}

// kelvara.conf choosing Hamlib with no delays (the simulator needs none).
void writeConf(Station &s, int model, const QString &device)
{
    // Called before s.start(), because Comm1 is already the chosen link when start returns. The
    // device is a path for model 1001 and a host:port address for model 2.
    QFile file(s.path(QStringLiteral("kelvara.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[radio]\nlink=hamlib\nmodel=%1\ndevice=%2\nwrite_delay=0\npost_write_delay=0\n")
                   .arg(model)
                   .arg(device)
                   .toUtf8());
}

// rigctld on a free loopback port, killed when this goes, also when a check failed.
class Rigctld {
public:
    // Starts rigctld without waiting for it to come up, so a caller must wait for listening()
    // before the program connects.
    explicit Rigctld(const QString &device)
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The number has to be read while the probe still
        // listens, since a closed server reports 0, and the probe must close before rigctld can
        // bind that port.
        probe.listen(QHostAddress::LocalHost, 0);
        m_port = probe.serverPort();
        probe.close();
        m_process.start(QStringLiteral("/usr/bin/rigctld"),
                        {QStringLiteral("-m"), QStringLiteral("1001"), QStringLiteral("-r"), device,
                         QStringLiteral("-T"), QStringLiteral("127.0.0.1"), QStringLiteral("-t"),
                         QString::number(m_port), QStringLiteral("-C"),
                         QStringLiteral("write_delay=0,post_write_delay=0")});
    }
    ~Rigctld()
    {
        // Waiting after the kill lets the process really end before QProcess is destroyed, so it
        // no longer holds the port or the pseudo-terminal.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Tries a real connection for at most 200 ms and drops it again on return, so it can be polled
    // from QTRY_VERIFY without leaving a client behind.
    bool listening()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        return socket.waitForConnected(200);
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// Longest wait for a scenario to play out or a line to appear. The longest scenario waited for
// with it ends at 14.8 s (13000 + 1800 ms); the lost-replies test runs to 44 s and so has its own
// limit.
constexpr int kScenarioMs = 30000;

// The journal's periods and port events, for a failure's message.
QString journalText(TPaaformi &w)
{
    // Gives back a text instead of failing, because it is itself used to build the message of a
    // failing check. The flush comes first so that the newest periods are in the file that gets
    // read.
    if (!w.journal()->flush(std::chrono::milliseconds(kGenerousMs)))
        return QStringLiteral("(journal not flushed)");
    JournalReader reader(w.journal()->path());
    QStringList out;
    for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
        out << r.value("frequency_text").toString() + "/" + r.value("duration_ms").toString() + "/"
                   + r.value("why_not").toString();
    for (const QSqlRecord &r : reader.portEventsButGaps())
        out << r.value("kind").toString();
    return out.join(' ');
}

// A line is start in ms, length in ms, frequency and meter level. The first signal ends at 800 +
// 1800 = 2600 and the next starts at 3400, so 800 ms of quiet separate neighbours and they are
// logged as separate periods. Level 31 is the top of the meter, and 014 checks the leading zero.
const char *const kThreeSignals = "800 1800 145.200.00 12\n"
                                  "3400 1800 439.125.50 31\n"
                                  "6000 1800 014.200.00 3\n";

} // namespace

// The table tests call the conversion functions alone. The tests with a Station set the radio's
// scenario and write the settings files before start(), let the window poll through the chosen
// link, then hold the log, and in places the journal, against what the radio says it played. The
// ModalCloser is made before start() so that boxes shown during start-up are counted too.
class TestHamlib : public QObject {
    Q_OBJECT
private slots:
    void meterLevel_data()
    {
        // Hamlib's reading of the FT-847's own meter, level by level (rigctl
        // -m 1001 get_level STRENGTH against each level), and beyond its ends.
        QTest::addColumn<int>("db");
        // The expected level is the one nearest to the reading. From level 3 (-48 dB) to 19 (0 dB)
        // the rows lie 3 dB a level apart, above that 5 dB; below level 3 the steps are uneven, so
        // one formula does not fit the whole scale.
        QTest::addColumn<int>("level");
        QTest::newRow("below S0") << -80 << 0;
        QTest::newRow("S0") << -54 << 0;
        QTest::newRow("1") << -52 << 1;
        QTest::newRow("3") << -48 << 3;
        QTest::newRow("4") << -45 << 4;
        QTest::newRow("12") << -21 << 12;
        QTest::newRow("18") << -3 << 18;
        // -1 dB is 1 dB from level 19 (0 dB) but 2 dB from level 18 (-3 dB), so it goes up to 19.
        QTest::newRow("between 18 and 19") << -1 << 19;
        QTest::newRow("S9") << 0 << 19;
        QTest::newRow("20") << 5 << 20;
        // 7 dB is 2 dB above level 20 (5 dB) and 3 dB short of the next step at 10 dB, so it stays
        // at 20.
        QTest::newRow("between 20 and 21") << 7 << 20;
        QTest::newRow("30") << 55 << 30;
        QTest::newRow("S9+60") << 60 << 31;
        // Readings past either end are held at 0 and 31, which keeps the level within the five low
        // bits of the status byte.
        QTest::newRow("beyond") << 90 << 31;
    }
    void meterLevel()
    {
        QFETCH(int, db);
        QFETCH(int, level);
        QCOMPARE(hamlibreply::meterLevelFromStrength(db), level);
        // As a status byte: the level with the squelch open, 80 closed.
        QCOMPARE(int(statusByteOf(true, level)), level);
        // With the squelch closed the level is dropped altogether: even level 31 gives plain 0x80,
        // with no meter bits left in it.
        QCOMPARE(int(statusByteOf(false, level)), 0x80);
    }

    // The S-meter squelch of a rig with no DCD: open at the threshold and
    // above, as the Radio tab says ("at -36 dB or more").
    void squelchThreshold_data()
    {
        QTest::addColumn<int>("db");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<bool>("open");
        QTest::newRow("one below") << -37 << -36 << false;
        QTest::newRow("at it") << -36 << -36 << true;
        QTest::newRow("one above") << -35 << -36 << true;
        // Zero is an ordinary threshold, and the comparison includes equality there as well.
        QTest::newRow("at S9") << 0 << 0 << true;
        QTest::newRow("far below") << -54 << 10 << false;
    }
    void squelchThreshold()
    {
        QFETCH(int, db);
        QFETCH(int, threshold);
        QFETCH(bool, open);
        QCOMPARE(hamlibreply::squelchOpenAt(db, threshold), open);
    }

    void frequencyText_data()
    {
        // Hertz as Hamlib reads them; the text grows in its megahertz only.
        QTest::addColumn<double>("hz");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "000.000.00 MHz";
        QTest::newRow("160 m") << 1'830'000.0 << "001.830.00 MHz";
        QTest::newRow("2 m") << 145'200'000.0 << "145.200.00 MHz";
        QTest::newRow("4 Hz down") << 145'200'004.0 << "145.200.00 MHz";
        QTest::newRow("5 Hz up") << 145'200'005.0 << "145.200.01 MHz";
        QTest::newRow("a hair under") << 145'199'999.9999 << "145.200.00 MHz";
        QTest::newRow("70 cm") << 439'125'500.0 << "439.125.50 MHz";
        QTest::newRow("last below 800 MHz") << 799'999'990.0 << "799.999.99 MHz";
        QTest::newRow("rounds to 800 MHz") << 799'999'995.0 << "800.000.00 MHz";
        QTest::newRow("800 MHz") << 800'000'000.0 << "800.000.00 MHz";
        QTest::newRow("999.999.99 MHz") << 999'999'990.0 << "999.999.99 MHz";
        // Rounding has to come before the split into groups, so that the carry runs through all of
        // them: 999,999,996 Hz becomes 1,000,000,000 and the megahertz grow to four digits.
        QTest::newRow("rounds to 1 GHz") << 999'999'996.0 << "1000.000.00 MHz";
        QTest::newRow("23 cm") << 1'296'500'000.0 << "1296.500.00 MHz";
        QTest::newRow("3 cm") << 10'368'100'000.0 << "10368.100.00 MHz";
    }
    void frequencyText()
    {
        QFETCH(double, hz);
        QFETCH(QString, text);
        // The reading is a double, so it is first brought to whole hertz: 145,199,999.9999 becomes
        // 145,200,000 before the text is made.
        QCOMPARE(frequencyTextFromHz(std::llround(hz)), text);
    }

    void highFrequencyTextsKeepTheirHertz()
    {
        // The journal reads the longer text back to the same hertz.
        for (const qint64 hz : {qint64(1'296'500'000), qint64(10'368'100'000), qint64(850'000'000)})
            QCOMPARE(frequencyHz(frequencyTextFromHz(hz)), std::optional<qint64>(hz));
    }

    void ft847BackendOnTheSimulator()
    {
        // Hamlib's FT-847 backend on the simulator's pseudo-terminal: every
        // signal logged with its frequency and level, journalled, heard.
        Station s;
        s.radio().setScenario(scenarioOf(kThreeSignals));
        // Skip seconds at 0 lets periods as short as these 1.8 s ones into the log.
        s.writeIni({.skipSeconds = "0"});
        writeConf(s, 1001, QString::fromStdString(s.radio().devicePath()));
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QVERIFY(qobject_cast<HamlibPort *>(w.Comm1));
        // The native SerialPort exists beside the Hamlib link, so a successful cast is backed by a
        // check that Comm1 points elsewhere. The static_cast brings both pointers to the same base
        // type for the comparison.
        QVERIFY(w.Comm1 != static_cast<CatLink *>(w.SerialPort));
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), kScenarioMs);
        // The radio finishing its scenario does not mean that the window has seen the last signal
        // end. The third line is written only when that period closes, hence the second wait.
        QTRY_VERIFY_WITH_TIMEOUT(!w.Machine.inSignal && w.Memo1->count() == 3, 5000);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()), truthOf(s.radio().played()));
        QCOMPARE(w.Label7->text(), QStringLiteral("3"));
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join('|')));
        // The source is dereferenced, so it must have been settled by now; the test reads it after
        // three periods have gone through the link.
        QCOMPARE(*qobject_cast<HamlibPort *>(w.Comm1)->squelchSource(), SquelchSource::Dcd);

        // Hamlib asked only what the radio answers: CAT on, status, frequency.
        QSet<int> opcodes;
        for (const sim::ReceivedFrame &f : s.radio().frames())
            opcodes.insert(f.opcode());
        // A subset check: a single opcode outside these four fails it. 0x00 and 0x80 are merely
        // allowed, while the next line demands that status and frequency were really asked.
        QVERIFY((QSet<int>{0x00, 0x03, 0xE7, 0x80}).contains(opcodes));
        QVERIFY(opcodes.contains(0xE7) && opcodes.contains(0x03));

        // The journal must be flushed before it is read, or the last period might still be on its
        // way to the file.
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        JournalReader reader(w.journal()->path());
        QStringList journalled;
        for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
            if (r.value("logged").toBool())
                journalled << r.value("frequency_text").toString() + "/" + r.value("level").toString();
        QCOMPARE(journalled, truthOf(s.radio().played()));
    }

    void rigctldOverLoopback()
    {
        // Model 2: rigctld -m 1001 on the simulator, reached over TCP.
        Station s;
        s.radio().setScenario(scenarioOf(kThreeSignals));
        // Declared after the Station, so it is destroyed first: rigctld is gone before the
        // simulator whose pseudo-terminal it holds.
        Rigctld rigctld(QString::fromStdString(s.radio().devicePath()));
        QTRY_VERIFY_WITH_TIMEOUT(rigctld.listening(), 10000);
        s.writeIni({.skipSeconds = "0"});
        writeConf(s, 2, rigctld.address());
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), kScenarioMs);
        QTRY_VERIFY_WITH_TIMEOUT(!w.Machine.inSignal && w.Memo1->count() == 3, 5000);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()), truthOf(s.radio().played()));
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join('|')));
        // For a network rig the address stands in the place of the device path.
        QCOMPARE(w.Comm1->DeviceName(), rigctld.address());
    }

    void from800MegahertzUpTheTrueFrequencyIsLogged()
    {
        // The radio at 850 MHz: each signal logged with its true frequency,
        // beside the ones below, and nothing reported.
        Station s;
        s.radio().setScenario(scenarioOf("800 1500 850.000.00 20\n"
                                         "3000 1500 851.000.00 20\n"
                                         "5200 1800 145.200.00 12\n"));
        s.writeIni({.skipSeconds = "0"});
        writeConf(s, 1001, QString::fromStdString(s.radio().devicePath()));
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), kScenarioMs);
        QTRY_VERIFY_WITH_TIMEOUT(!w.Machine.inSignal && w.Memo1->count() == 3, 5000);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()),
                 (QStringList{"850.000.00 MHz/20", "851.000.00 MHz/20", "145.200.00 MHz/12"}));
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join('|')));
        QVERIFY(w.journal()->flush(std::chrono::milliseconds(kGenerousMs)));
        JournalReader reader(w.journal()->path());
        QStringList periods;
        for (const QSqlRecord &r : reader.records(QStringLiteral("periods")))
            periods << r.value("frequency_hz").toString() + "/" + r.value("why_not").toString();
        // The part after the slash is why_not. An empty one means that nothing kept the period out
        // of the log, so "850000000/" is a logged signal with its full hertz.
        QCOMPARE(periods, (QStringList{"850000000/", "851000000/", "145200000/"}));
    }

    void onePercentOfRepliesLostNativelyAndThroughHamlib()
    {
        // The same signals, the radio losing 1 % of its replies: natively and
        // through Hamlib's FT-847 backend each signal is one line with its
        // frequency, level and length, the 30 s one too, and the port is
        // never taken for lost.
        const char *const scenario = "1000 2500 145.200.00 12\n"
                                     "5000 30000 439.125.50 20\n"
                                     "37000 2600 433.500.00 8\n"
                                     "41000 3000 014.200.00 25\n";
        // One entry a run, native first: the frequencies and levels of the lines, followed by
        // their lengths in seconds.
        QList<QStringList> runs;
        for (const bool hamlib : {false, true}) {
            Station s;
            s.radio().setScenario(scenarioOf(scenario));
            s.radio().setFaults({.dropRate = 0.01, .seed = 847});
            s.writeIni({.skipSeconds = "0"});
            if (hamlib)
                writeConf(s, 1001, QString::fromStdString(s.radio().devicePath()));
            ModalCloser closer;
            TPaaformi &w = s.start().Paaformi;
            QCOMPARE(qobject_cast<HamlibPort *>(w.Comm1) != nullptr, hamlib);
            QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), 60000);
            // At least four, not exactly four: if a lost reply split a signal in two, the wait
            // still ends and the comparison below shows the surplus line instead of a bare
            // timeout.
            QTRY_VERIFY_WITH_TIMEOUT(!w.Machine.inSignal && w.Memo1->count() >= 4, 10000);
            const QStringList lines = w.Memo1->lines();
            QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join('|')));
            QVERIFY(!w.PortLost());
            // Must come before the loop over the lengths: it proves that there are as many lines
            // as played signals, which makes indexing played() by line number valid.
            QCOMPARE(frequenciesAndLevels(lines), truthOf(s.radio().played()));
            QStringList seconds;
            for (int i = 0; i < lines.size(); ++i) {
                // The whole seconds at the line's end, within one of the length played.
                const int got = lines[i].section(QLatin1Char(' '), -1).toInt();
                // Whole seconds, so 2500 ms counts as 2 and a logged 1, 2 or 3 passes: polling
                // sees the start and the end of a signal a little late.
                const int played = int(s.radio().played()[size_t(i)].lengthMs / 1000);
                QVERIFY2(std::abs(got - played) <= 1, qPrintable(lines[i]));
                // The played length is stored, not the logged one. Otherwise a signal logged as 2
                // s in one run and 3 s in the other would pass the tolerance above and still fail
                // the comparison of the runs.
                seconds << QString::number(played);
            }
            runs << frequenciesAndLevels(lines) + seconds;
            if (!w.journal()->flush(std::chrono::milliseconds(kGenerousMs)))
                QFAIL("journal not flushed");
            JournalReader reader(w.journal()->path());
            QVERIFY2(reader.portEventsButGaps().isEmpty(), qPrintable(journalText(w)));
        }
        QCOMPARE(runs.at(1), runs.at(0));
    }

    void aRigThatFallsSilentIsLostAfterItsSilence()
    {
        // Every answer lost from now on: Hamlib's calls time out, each a
        // missed answer, and only about 3 s of them make the rig lost.
        Station s;
        s.writeIni({.skipSeconds = "0"});
        writeConf(s, 1001, QString::fromStdString(s.radio().devicePath()));
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        // Over 40 bytes is more than eight five-byte frames, so the link is open and polling
        // before the replies stop. Otherwise this would test a failed opening instead of a lost
        // rig.
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().received().size() > 40, 20000); // polling
        QElapsedTimer silent;
        // Started just before the faults are set, so the measured time is not shorter than the
        // real silence. The check below allows 2.5 s where about 3 s are expected; the upper bound
        // is the 20 s wait.
        silent.start();
        s.radio().setFaults({.dropFrequencyReplies = true, .dropStatusReplies = true});
        QTRY_VERIFY_WITH_TIMEOUT(w.PortLost(), 20000);
        QVERIFY2(silent.elapsed() >= 2500, qPrintable(QString::number(silent.elapsed())));
        // The report is shown after the tick that found it, not in it.
        QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, kGenerousMs);
        // The text is compared only up to the bracket, since what follows depends on which Hamlib
        // call met the silence.
        QVERIFY2(closer.texts().at(0).startsWith("The radio stopped answering on " + w.Comm1->DeviceName() + " ("),
                 qPrintable(closer.texts().at(0)));
    }

    void failedOpenSaysHamlibsErrorAndTriesAgain()
    {
        Station s;
        s.writeIni({.skipSeconds = "0"});
        const QString missing = s.path(QStringLiteral("no-such-radio"));
        writeConf(s, 1001, missing);
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(w.PortLost(), 20000);
        QCOMPARE(w.windowTitle(), "Kelvara-847 - port lost: " + missing);
        QTRY_COMPARE_WITH_TIMEOUT(closer.texts(),
                                  QStringList{"Error opening " + missing + " through Hamlib: IO error."}, 10000);
        // Once there, the radio is found at the next attempt.
        QVERIFY(QFile::link(QString::fromStdString(s.radio().devicePath()), missing));
        // The signal starts 5 s into the scenario, which leaves the link time to open again before
        // there is something to hear.
        s.radio().setScenario(scenarioOf("5000 1800 439.125.50 31\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!w.PortLost(), 20000);
        QCOMPARE(w.windowTitle(), QStringLiteral("Kelvara-847"));
        QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->count() == 1, kScenarioMs);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()), QStringList{"439.125.50 MHz/31"});
        // Still the one box from the first failure: neither the repeated attempts nor the recovery
        // add another.
        QCOMPARE(closer.boxes.size(), 1);
    }

    void rigThatStopsAnsweringIsReportedOnceAndRetried()
    {
        // The adapter pulled out for 3 s: one report, the lost-port title,
        // and logging again once it is back.
        Station s;
        // The settings name this link and not the pseudo-terminal itself, so the same name can
        // lead to the radio again after the unplugging.
        const QString link = s.path(QStringLiteral("by-id-radio"));
        s.radio().setLink(link.toStdString());
        s.radio().setScenario(scenarioOf("800 1800 145.200.00 12\n"
                                         "13000 1800 439.125.50 31\n"));
        // Unplugged at 3 s for 3 s. The first signal is over at 2.6 s and the second comes at 13
        // s, so the loss falls into quiet and about 7 s remain for finding the radio again.
        s.radio().setFaults({.unplugs = {{3000, 3000}}});
        s.writeIni({.skipSeconds = "0"});
        writeConf(s, 1001, link);
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QTRY_VERIFY_WITH_TIMEOUT(w.PortLost(), 20000);
        QCOMPARE(w.windowTitle(), "Kelvara-847 - port lost: " + link);
        QTRY_VERIFY_WITH_TIMEOUT(!w.PortLost(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(s.radio().scenarioFinished(), kScenarioMs);
        QTRY_VERIFY2_WITH_TIMEOUT(!w.Machine.inSignal && w.Memo1->count() == 2,
                                  qPrintable(w.Memo1->lines().join('|') + closer.texts().join('|') + journalText(w)), 5000);
        QCOMPARE(frequenciesAndLevels(w.Memo1->lines()), truthOf(s.radio().played()));
        QCOMPARE(closer.boxes.size(), 1);
        // The port goes away between signals, when the window is only asking for the squelch, so
        // get_dcd is the call named in the report.
        QVERIFY2(closer.texts().at(0).startsWith("The radio stopped answering on " + link + " (get_dcd: "),
                 qPrintable(closer.texts().at(0)));
    }

    void stationMenuSitsBeforeAbout()
    {
        Station s;
        s.writeIni({.catOn = false});
        ModalCloser closer;
        TPaaformi &w = s.start().Paaformi;
        QStringList titles;
        for (QAction *a : w.menuBar()->actions())
            titles << a->text();
        QCOMPARE(titles, (QStringList{"File", "Cat", "View", "Station", "About"}));
        QVERIFY(w.Station1->actions().contains(w.Stationsettings1));
        QCOMPARE(w.Stationsettings1->text(), QStringLiteral("Station settings..."));
        QCOMPARE(w.Comm1, static_cast<CatLink *>(w.SerialPort)); // no kelvara.conf: the FT-847 link
    }

    void stationSettingsWriteRadioAndKeepTheRest()
    {
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        {
            // The inner block closes the file, and so writes it out, before the window reads it.
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[journal]\nstation=North hut\nenabled=false\n[server]\nhost=db.example\n");
        }
        ModalCloser closer;
        StationWindow window(conf);
        QCOMPARE(window.Tabs->tabText(0), QStringLiteral("Radio"));
        RadioTab &radio = *window.Radio;
        // The file has no [radio] group yet, and without one the native link is the choice.
        QVERIFY(radio.NativeButton->isChecked());
        radio.HamlibButton->setChecked(true);
        // The words are matched one by one and without regard to case: "yaesu 847" is not a
        // connected piece of "Yaesu FT-847 (1001)". Models that do not match are hidden, not
        // removed, so the loop has to skip hidden items.
        radio.Search->setText(QStringLiteral("yaesu 847"));
        QStringList shown;
        for (int i = 0; i < radio.Models->count(); ++i)
            if (!radio.Models->item(i)->isHidden())
                shown << radio.Models->item(i)->text();
        QCOMPARE(shown, (QStringList{"Yaesu FT-847 (1001)", "Yaesu FT-847UNI (1038)"}));
        radio.Models->setCurrentItem(radio.Models->findItems(shown[0], Qt::MatchExactly).at(0));
        QCOMPARE(radio.SquelchSource->text(), QStringLiteral("Squelch: the rig's DCD"));
        radio.Device->setCurrentText(QStringLiteral("/dev/ttyUSB3"));
        radio.Speed->setCurrentText(QStringLiteral("4800"));
        radio.WriteDelay->setValue(0);
        window.accept();
        QTRY_COMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(closer.boxes.isEmpty());

        // Read with plain QSettings first, so that the keys in the file are checked apart from the
        // program's own loader, which follows below.
        QSettings ini(conf, QSettings::IniFormat);
        QCOMPARE(ini.value("journal/station").toString(), QStringLiteral("North hut"));
        QCOMPARE(ini.value("journal/enabled").toString(), QStringLiteral("false"));
        QCOMPARE(ini.value("server/host").toString(), QStringLiteral("db.example"));
        QCOMPARE(ini.value("radio/link").toString(), QStringLiteral("hamlib"));
        QCOMPARE(ini.value("radio/model").toInt(), 1001);
        QCOMPARE(ini.value("radio/device").toString(), QStringLiteral("/dev/ttyUSB3"));
        QCOMPARE(ini.value("radio/speed").toInt(), 4800);
        QCOMPARE(ini.value("radio/write_delay").toInt(), 0);
        QVERIFY(!ini.contains("radio/post_write_delay")); // Hamlib's default
        const RadioConf loaded = loadStationConf(conf).radio;
        QCOMPARE(int(loaded.link), int(RadioConf::Link::Hamlib));
        // A delay of 0 and a delay left alone are different things: the first is written and
        // loaded as 0, the second leaves no key and loads as an empty optional.
        QCOMPARE(loaded.hamlib.writeDelayMs, std::optional<int>(0));
        QCOMPARE(loaded.hamlib.postWriteDelayMs, std::optional<int>());
    }

    void rigWithNeitherDcdNorSmeterIsRefused()
    {
        const QList<RigModel> models = hamlibModels();
        QVERIFY(models.size() > 100);
        // Picks a suitable rig from Hamlib's own list instead of naming one, so the test does not
        // hang on a particular model staying in it.
        const auto deaf = std::find_if(models.begin(), models.end(),
                                       [](const RigModel &m) { return !m.hasDcd && !m.hasStrength; });
        QVERIFY(deaf != models.end());
        QTemporaryDir dir;
        const QString conf = dir.filePath(QStringLiteral("kelvara.conf"));
        ModalCloser closer;
        StationWindow window(conf);
        window.Radio->HamlibButton->setChecked(true);
        // The position in hamlibModels() is used as the row, which holds only while the list
        // widget keeps that order; a sorted list would select another rig.
        window.Radio->Models->setCurrentRow(int(deaf - models.begin()));
        window.Radio->Device->setCurrentText(QStringLiteral("/dev/ttyUSB0"));
        window.accept();
        QTRY_COMPARE(closer.texts(), QStringList{"The " + deaf->label()
                                                 + " tells Hamlib neither its squelch (DCD) nor its S-meter, so "
                                                   "Kelvara-847 cannot hear when a signal comes. Choose another rig."});
        // The refusal comes before anything is saved: the file did not exist when the window
        // opened, and it must not exist now.
        QVERIFY(!QFile::exists(conf));
    }
};

QTEST_MAIN(TestHamlib)
#include "tst_hamlib.moc"
