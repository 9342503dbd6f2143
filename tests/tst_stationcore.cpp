// The station core with no face on the simulated radio: a scripted night,
// the faults of the line, the port's return, and each failure told once an
// episode. What the faces make of each event is tested with the faces.
#include <QtTest>

#include <QSqlRecord>

#include "journal/journal.h"
#include "machine/catframes.h"
#include "platform/catlink.h"
#include "support/corestation.h"
#include "support/journalfiles.h"

namespace {

// Busy at level 12: the high bit is clear and the rest is the level.
constexpr uint8_t kBusy = 0x0C;
// The high bit set means no signal, so no period starts or a running one ends.
constexpr uint8_t kQuiet = 0x80;

// One period on the radio: busy until its frequency is in, held ms on the
// core's clock, then quiet until the core has closed it.
void period(CoreStation &s, const std::string &digits, uint8_t status, int ms)
{
    StationCore &c = s.core();
    // Set before the status turns busy, since the core asks for the frequency as soon as it sees
    // the signal.
    s.radio().setFrequencyReply(digits);
    s.radio().setStatusOverride(status);
    // Polling pauses while the frequency is being read, so an active timer inside a signal means
    // that the answer is in.
    QTRY_VERIFY_WITH_TIMEOUT(c.Machine.inSignal && c.pollTimer()->isActive(), kGenerousMs);
    // The period gets its length from a step of the core's own clock, not from waiting, so 4000 is
    // 4 s in the log whatever the test really took.
    c.clock().step(ms);
    s.radio().setStatusOverride(kQuiet);
    // The period must be closed before the caller goes on, or the next one would run into it.
    QTRY_VERIFY_WITH_TIMEOUT(!c.Machine.inSignal, kGenerousMs);
}

// Each frame as its opcode, a run of polls as E7*.
QStringList script(sim::Ft847 &radio)
{
    // How many polls fit in depends on real time, so a run counts as one entry: 00 E7 E7 03 E7
    // becomes 00 E7* 03 E7*.
    QStringList out;
    for (const sim::ReceivedFrame &f : radio.frames()) {
        const QString op = QString::number(f.opcode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        if (op == QLatin1String("E7") && !out.isEmpty() && out.last() == QLatin1String("E7*"))
            continue;
        out.append(op == QLatin1String("E7") ? QStringLiteral("E7*") : op);
    }
    return out;
}

QStringList portEventKinds(StationCore &c)
{
    // The reader opens the journal by its path, so what is still queued must be written first. If
    // that takes too long, the text returned matches no expected list.
    if (!c.journal()->flush(std::chrono::milliseconds(kGenerousMs)))
        return {QStringLiteral("journal not flushed")};
    JournalReader reader(c.journal()->path());
    QStringList kinds;
    for (const QSqlRecord &r : reader.portEventsButGaps())
        kinds << r.value("kind").toString() + QStringLiteral(" ") + r.value("reason").toString();
    return kinds;
}

// Rows name the fault instead of holding its settings, because faultsOfTheLine applies the faults
// at different moments.
enum class Fault { SplitReply, LateReplies, DroppedFrequencyReplies, GarbageBursts };

} // namespace

class TestStationCore : public QObject {
    Q_OBJECT
private slots:
    // The expected log lines have Finnish dates and times, such as 16.12.2026 and 2.14.00, so the
    // locale is fixed here and not taken from the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    void aScriptedNight()
    {
        CoreStation s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        StationCore &c = s.start();
        // Moves the wall clock by the difference between now and 2.14.00 on the chosen date, so
        // the log lines can be compared word for word.
        c.clock().stepWall(c.clock().localNow().msecsTo(QDateTime(QDate(2026, 12, 16), QTime(2, 14, 0))));
        QTRY_VERIFY(c.pollTimer()->isActive());

        // The four periods run with split replies, then with late ones, then twice with no fault;
        // the log must not show the difference.
        s.radio().setFaults({.splitReplies = true, .splitAt = 2});
        period(s, "14520000", 0x0C, 4000);
        // A minute between periods: the first ends at 2.14.04, so the second starts at 2.15.04.
        c.clock().step(60000);
        s.radio().setFaults({.replyDelayMs = 120});
        // Status 0x11 is level 17, the figure in the second log line.
        period(s, "43912550", 0x11, 3000);
        c.clock().step(60000);
        s.radio().setFaults({});
        period(s, "43350000", 0x0A, 5000);
        // Too short to log, and on the journal all the same.
        period(s, "14580000", 0x0A, 500);

        // With CAT off a stray byte is dropped: no frame follows CAT off.
        c.catOff();
        // A busy status that nobody asked for: were it heard, it would start a period.
        s.radio().inject({kBusy});
        QTRY_VERIFY(s.received().endsWith(catframes::catOff));
        // Gives a wrongly sent frame time to arrive before the ending is checked again.
        QTest::qWait(300);
        QVERIFY(s.received().endsWith(catframes::catOff));
        QVERIFY(!c.pollTimer()->isActive());
        s.stop();

        // The half-second period has no line here, though it is told and put in the journal below.
        QCOMPARE(s.loggedLines(),
                 (QStringList{"16.12.2026  2.14.00 - 2.14.04   145.200.00 MHz   signal: 12  dur:  0.00.04 4",
                              "16.12.2026  2.15.04 - 2.15.07   439.125.50 MHz   signal: 17  dur:  0.00.03 3",
                              "16.12.2026  2.16.07 - 2.16.12   433.500.00 MHz   signal: 10  dur:  0.00.05 5"}));
        QCOMPARE(s.toldOf(QStringLiteral("periodClosed")),
                 (QStringList{"periodClosed 145.200.00 MHz logged", "periodClosed 439.125.50 MHz logged",
                              "periodClosed 433.500.00 MHz logged", "periodClosed 145.800.00 MHz not logged"}));
        // The last period told is the one of 500 ms.
        QCOMPARE(s.periods.last().whyNot, WhyNot::TooShort);
        // Nothing failed, so nothing was told but what was heard.
        QCOMPARE(s.toldOf(QStringLiteral("linkFailed")) + s.toldOf(QStringLiteral("writeFailed"))
                     + s.toldOf(QStringLiteral("workerFailed")) + s.toldOf(QStringLiteral("readFailed")),
                 QStringList());
        // CAT on, polls, a frequency read a period; CAT off at the switch and at the end.
        QCOMPARE(script(s.radio()), (QStringList{"00", "E7*", "03", "E7*", "03", "E7*", "03", "E7*", "03", "E7*",
                                                 "80", "80"}));
        JournalReader reader(c.journal()->path());
        QCOMPARE(reader.scalar("SELECT count(*) FROM periods").toInt(), 4);
        QCOMPARE(reader.scalar("SELECT count(*) FROM periods WHERE logged = 1").toInt(), 3);
    }

    // The second column counts requests for the frequency. Two dropped replies make three, as the
    // third is the first that may be answered; the other faults must not cause a repeat.
    void faultsOfTheLine_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("frequencyFrames"); // read-frequency frames for the one period
        QTest::newRow("reply split 1+4") << Fault::SplitReply << 1;
        QTest::newRow("every reply 120 ms late") << Fault::LateReplies << 1;
        QTest::newRow("frequency replies dropped twice") << Fault::DroppedFrequencyReplies << 3;
        QTest::newRow("garbage bursts between replies") << Fault::GarbageBursts << 1;
    }
    void faultsOfTheLine()
    {
        QFETCH(Fault, fault);
        QFETCH(int, frequencyFrames);
        CoreStation s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        StationCore &c = s.start();
        QTRY_VERIFY(c.pollTimer()->isActive());
        s.radio().setFrequencyReply("43912550", 0x82);
        switch (fault) {
        case Fault::SplitReply:
            // One byte, then a pause of 300 ms, then the other four: the core must join them and
            // not ask again.
            s.radio().setFaults({.splitReplies = true, .splitGapMs = 300, .splitAt = 1});
            break;
        case Fault::LateReplies:
            s.radio().setFaults({.replyDelayMs = 120});
            break;
        case Fault::DroppedFrequencyReplies:
            s.radio().setFaults({.dropFrequencyReplies = true});
            break;
        // Nothing is set yet: the garbage is sent after the period has closed, so this row's own
        // period runs undisturbed.
        case Fault::GarbageBursts:
            break;
        }
        s.radio().setStatusOverride(kBusy);
        if (fault == Fault::DroppedFrequencyReplies) {
            // Asked again once a second while polling waits.
            QTRY_VERIFY_WITH_TIMEOUT(s.received().count(catframes::readFrequency) == 3, kGenerousMs);
            // Lifted only once the third request has arrived, so the first two are sure to have
            // gone unanswered.
            s.radio().setFaults({});
        }
        QTRY_VERIFY_WITH_TIMEOUT(c.Machine.inSignal && c.pollTimer()->isActive(), kGenerousMs);
        // Reached in every row, so a split, late or repeated reply must still give the complete
        // frequency.
        QCOMPARE(c.Machine.freqText, QStringLiteral("439.125.50 MHz"));
        c.clock().step(3000);
        s.radio().setStatusOverride(kQuiet);
        QTRY_VERIFY_WITH_TIMEOUT(!c.Machine.inSignal, kGenerousMs);
        // A reply dropped as the fault was lifted is asked for once more.
        if (fault == Fault::DroppedFrequencyReplies)
            QVERIFY(s.received().count(catframes::readFrequency) >= frequencyFrames);
        else
            QCOMPARE(s.received().count(catframes::readFrequency), frequencyFrames);
        QCOMPARE(s.toldOf(QStringLiteral("periodClosed")), QStringList{"periodClosed 439.125.50 MHz logged"});
        if (fault == Fault::GarbageBursts) {
            // Bytes with no poll behind them start no period.
            s.radio().setFaults({.garbageEveryMs = 100, .garbageBytes = 7});
            QTest::qWait(800);
            s.radio().setFaults({});
            QTest::qWait(300);
        }
        // For every row: trouble on the line is not a failed link. The whole list of events is
        // printed if the check fails.
        QVERIFY2(s.toldOf(QStringLiteral("linkFailed")).isEmpty(), qPrintable(s.told.join('\n')));
        QVERIFY(c.portOpen());
    }

    // A complete period comes first, so that the test can tell it, logged, from the one cut off by
    // the hang-up, which is closed but not logged.
    void aHangUpInABusyPeriodIsOneLoss()
    {
        CoreStation s;
        s.radio().setStatusOverride(kQuiet);
        const QString device = s.link();
        s.writeIni({.port = device});
        StationCore &c = s.start();
        period(s, "14520000", kBusy, 3000);
        s.radio().setFrequencyReply("43350000");
        s.radio().setStatusOverride(kBusy);
        QTRY_VERIFY_WITH_TIMEOUT(c.Machine.inSignal && c.pollTimer()->isActive(), kGenerousMs);
        s.radio().hangUp();
        QTRY_VERIFY_WITH_TIMEOUT(c.portLost(), kGenerousMs);
        // Reopened every 2 s and failing: the loss was the one report.
        QTest::qWait(2500);
        QCOMPARE(s.toldOf(QStringLiteral("lostPort")).size(), 1);
        QVERIFY2(s.toldOf(QStringLiteral("lostPort")).first().startsWith("lostPort " + device + ": "),
                 qPrintable(s.told.join('\n')));
        // A linkFailed may come with the loss or not, but a second one would be a repeat for the
        // same episode.
        QVERIFY2(s.toldOf(QStringLiteral("linkFailed")).size() <= 1, qPrintable(s.told.join('\n')));
        // That event is for a port that could not be opened in the first place, not for failed
        // attempts after a loss.
        QCOMPARE(s.toldOf(QStringLiteral("portNotOpen")), QStringList());
        // The running period's end was not heard.
        QCOMPARE(s.toldOf(QStringLiteral("periodClosed")),
                 (QStringList{"periodClosed 145.200.00 MHz logged", "periodClosed 433.500.00 MHz not logged"}));
        QCOMPARE(s.periods.last().whyNot, WhyNot::PortLost);
        QCOMPARE(c.live().port, StationLive::Port::Lost);
        // Stopped before the journal is read, since ending the program with the port still lost
        // adds the second event, "unwatched".
        s.stop();
        const QStringList kinds = portEventKinds(c);
        QCOMPARE(kinds.size(), 2);
        QVERIFY2(kinds.first().startsWith("lost "), qPrintable(kinds.join('|')));
        QCOMPARE(kinds.last(), QStringLiteral("unwatched program ended"));
    }

    void thePortComesBack()
    {
        CoreStation s;
        s.radio().setStatusOverride(kQuiet);
        const QString device = s.link();
        // The unplugging is scheduled before the core starts, so the test just waits for each
        // state in turn: lost, then open.
        s.radio().setFaults({.unplugs = {{400, 1500}}});
        s.writeIni({.port = device});
        StationCore &c = s.start();
        QTRY_VERIFY_WITH_TIMEOUT(c.portLost(), kGenerousMs);
        QCOMPARE(c.live().port, StationLive::Port::Lost);
        QTRY_VERIFY_WITH_TIMEOUT(c.portOpen(), kGenerousMs);
        QCOMPARE(s.toldOf(QStringLiteral("lostPort")).size(), 1);
        // The second opening is marked "back", which sets a return apart from a first opening.
        QCOMPARE(s.toldOf(QStringLiteral("portOpened")),
                 (QStringList{"portOpened " + device, "portOpened " + device + " back"}));
        QCOMPARE(s.toldOf(QStringLiteral("portNotOpen")), QStringList());
        QCOMPARE(c.live().port, StationLive::Port::Open);
        // CAT on again at the return, and the station hears.
        QTRY_COMPARE(s.received().count(catframes::catOn), 2);
        period(s, "14520000", kBusy, 3000);
        QCOMPARE(s.loggedLines().size(), 1);
        s.stop();
        // The journal pairs the loss with the return. No "unwatched" follows, because the port was
        // open when the program ended.
        const QStringList kinds = portEventKinds(c);
        QCOMPARE(kinds.size(), 2);
        QVERIFY2(kinds.at(0).startsWith("lost ") && kinds.at(1) == "back ", qPrintable(kinds.join('|')));
    }

    void aPortNotThereIsToldOnceAndTakenWhenItComes()
    {
        CoreStation s;
        s.radio().setStatusOverride(kQuiet);
        // A name with nothing behind it yet, so the first opening fails with error 2, no such
        // file.
        const QString device = s.path(QStringLiteral("later"));
        s.writeIni({.port = device});
        StationCore &c = s.start();
        QVERIFY(c.portAwaited());
        QCOMPARE(c.live().port, StationLive::Port::NotOpen);
        // Two more tries, still not there: nothing more is told.
        QTest::qWait(4500);
        QCOMPARE(s.toldOf(QStringLiteral("portNotOpen")),
                 QStringList{"portNotOpen " + device + " Error accessing specified device (Error: 2) (2) at start"});
        // Linking the name to the radio's pty is like plugging the adapter in; the next attempt
        // finds it without help.
        QVERIFY(QFile::link(QString::fromStdString(s.radio().devicePath()), device));
        QTRY_VERIFY_WITH_TIMEOUT(c.portOpen(), kGenerousMs);
        // Not marked "back", as the port had never been open, and for the same reason the journal
        // has no port events at the end.
        QCOMPARE(s.toldOf(QStringLiteral("portOpened")), QStringList{"portOpened " + device});
        QVERIFY(!c.portAwaited());
        QTRY_VERIFY(s.received().startsWith(catframes::catOn));
        s.stop();
        QCOMPARE(portEventKinds(c), QStringList());
    }

    void settingsReadWholeThenAppliedWhole_data()
    {
        QTest::addColumn<QByteArray>("skipSeconds");
        QTest::addColumn<bool>("applied");
        QTest::newRow("a good file") << QByteArray("3") << true;
        QTest::newRow("a bad skip seconds below the new port") << QByteArray("3x") << false;
    }
    void settingsReadWholeThenAppliedWhole()
    {
        QFETCH(QByteArray, skipSeconds);
        QFETCH(bool, applied);
        CoreStation s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.reject = {"145.200.00 MHz"}});
        StationCore &c = s.start();
        QTRY_VERIFY(c.pollTimer()->isActive());
        const QString oldDevice = c.link()->DeviceName();
        // A second radio on its own pty, so that each side's traffic shows which port the core
        // uses.
        sim::Ft847 other;
        other.setStatusOverride(kQuiet);
        other.start();
        const QString newDevice = QString::fromStdString(other.devicePath());
        // The file is rewritten with a new port and speed and without the reject list. In the bad
        // row only the skip seconds are wrong, yet the port must not change either.
        s.writeIni({.port = newDevice, .speed = "9600", .skipSeconds = QString::fromLatin1(skipSeconds)});
        try {
            // readSettings finishes before applySettings is called, so a conversion error in it
            // leaves the running settings untouched.
            c.applySettings(c.readSettings(c.values(), false));
            QVERIFY(applied);
        } catch (const EConvertError &) {
            QVERIFY(!applied);
        }
        if (!applied) {
            // After the error all is as before: the old device, the skip time of 1, the old reject
            // text and no CAT off. The new radio has heard nothing, even after a wait.
            QCOMPARE(c.link()->DeviceName(), oldDevice);
            QCOMPARE(c.values().skipSeconds, 1);
            QCOMPARE(c.Machine.skipText, QStringLiteral("145.200.00 MHz"));
            QVERIFY(!s.received().contains(catframes::catOff));
            QTest::qWait(300);
            QVERIFY(other.received().empty());
            return;
        }
        // The old radio hears CAT off; the new one is opened at once at the
        // new speed and hears CAT on and the polls.
        QTRY_VERIFY(s.received().endsWith(catframes::catOff));
        QCOMPARE(c.link()->DeviceName(), newDevice);
        QCOMPARE(c.values().skipSeconds, 3);
        // The new file has no reject list, so the old text must be gone and not carried over.
        QCOMPARE(c.Machine.skipText, QString());
        // Asks the radio anew at each call, so QTRY_VERIFY sees bytes arrive. The result is kept
        // in r while its bytes are copied.
        const auto otherReceived = [&other] {
            const auto r = other.received();
            return QByteArray(reinterpret_cast<const char *>(r.data()), qsizetype(r.size()));
        };
        QTRY_VERIFY(otherReceived().startsWith(catframes::catOn + catframes::readStatus));
        QCOMPARE(other.lineSpeed(), 9600);
        QCOMPARE(s.toldOf(QStringLiteral("portOpened")),
                 (QStringList{"portOpened " + oldDevice, "portOpened " + newDevice}));
        // Stopped here, because other is declared after s and would otherwise be destroyed while
        // the core still had its port open.
        s.stop();
    }
};

QTEST_MAIN(TestStationCore)
#include "tst_stationcore.moc"
