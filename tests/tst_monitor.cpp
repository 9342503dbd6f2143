// Busy periods through the real window and the simulated radio: the state
// table, the logging decision, the log line and the statistics, and what the
// receive path shows on the way. The clock is held and stepped, so no test
// waits for the seconds it logs and a slow machine adds none to them.
#include <QtTest>

#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include "machine/catframes.h"
#include "app/panelwidgets.h"
#include "platform/comm.h"
#include "platform/lineview.h"
#include "settings/updown.h"
#include "support/modalcloser.h"
#include "support/station.h"

namespace {

constexpr uint8_t kBusy12 = 0x0C;
constexpr uint8_t kQuiet = 0x80;

// A log line in the Finnish layout: d.M.yyyy and H.mm.ss.
QRegularExpression lineFor(const QString &freq, int signal, const QString &duration, int seconds)
{
    return QRegularExpression(QStringLiteral("^\\d{1,2}\\.\\d{1,2}\\.\\d{4}  \\d{1,2}\\.\\d\\d\\.\\d\\d - "
                                             "\\d{1,2}\\.\\d\\d\\.\\d\\d   %1   signal: %2  dur:  %3 %4$")
                                  .arg(QRegularExpression::escape(freq))
                                  .arg(signal)
                                  .arg(QRegularExpression::escape(duration))
                                  .arg(seconds));
}

// The program shown, its clock held: only the test's steps move it.
TPaaformi &startHeld(Station &s)
{
    TPaaformi &w = s.start().Paaformi;
    w.clock().hold();
    return w;
}

// Every width the meter bar takes, in order.
class BarWidths : public QObject {
public:
    explicit BarWidths(QWidget *bar) { bar->installEventFilter(this); }
    QList<int> widths;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            widths << static_cast<QResizeEvent *>(event)->size().width();
        return false;
    }
};

} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland)); }

    // Opens a busy period on the radio and waits until its frequency is shown.
    void openPeriod(Station &s, TPaaformi &w, const std::string &digits = "14520000")
    {
        s.radio().setFrequencyReply(digits);
        s.radio().setStatusOverride(kBusy12);
        QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
        QVERIFY(w.Image2->isVisibleTo(&w));
    }
    void closePeriod(Station &s, TPaaformi &w)
    {
        s.radio().setStatusOverride(kQuiet);
        QTRY_VERIFY(!w.Machine.inSignal);
        QVERIFY(!w.Image2->isVisibleTo(&w));
        QVERIFY(!w.StaticText2->isVisibleTo(&w));
    }

    void aPeriodIsLoggedWithItsStatistics()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.skipSeconds = "1"});
        TPaaformi &w = startHeld(s);
        openPeriod(s, w);
        QCOMPARE(w.StaticText1->text(), QStringLiteral("145.200.00 MHz"));
        QCOMPARE(w.Machine.signalByte, 12);
        w.clock().step(5000);
        closePeriod(s, w);
        QCOMPARE(w.Memo1->count(), 1);
        QVERIFY2(lineFor("145.200.00 MHz", 12, "0.00.05", 5).match(w.Memo1->line(0)).hasMatch(),
                 qPrintable(w.Memo1->line(0)));
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 0.00.05"));
        QCOMPARE(w.Label5->text(), QStringLiteral("0.00.05"));
        QCOMPARE(w.Label7->text(), QStringLiteral("1"));
        // The read-frequency frame followed the busy status byte right away,
        // and polling went on after the reply.
        const QByteArray got = s.received();
        const qsizetype at = got.indexOf(catframes::readFrequency);
        QVERIFY(at > 0);
        QVERIFY(got.mid(at + 5).startsWith(catframes::readStatus));
        QCOMPARE(got.count(catframes::readFrequency), 1);
    }

    void loggingDecision_data()
    {
        QTest::addColumn<QString>("skipSeconds");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<QStringList>("reject");
        QTest::addColumn<bool>("skipLit");
        QTest::addColumn<bool>("logged");
        const QStringList none;
        QTest::newRow("shorter than the skip seconds") << "2" << 1400 << none << false << false;
        QTest::newRow("1.9 s is one whole second, not above 1") << "1" << 1900 << none << false << false;
        QTest::newRow("longer than the skip seconds") << "1" << 2000 << none << false << true;
        QTest::newRow("skip 0, under a second") << "0" << 999 << none << false << false;
        QTest::newRow("negative skip logs under a second") << "-5" << 0 << none << false << true;
        QTest::newRow("skipped frequency") << "0" << 5000 << QStringList{"145.200.00 MHz"} << true << false;
        QTest::newRow("another frequency on the skip list")
            << "0" << 5000 << QStringList{"433.500.00 MHz"} << false << true;
        QTest::newRow("part of the frequency on the skip list") << "0" << 5000 << QStringList{"145.200"} << false
                                                                << true;
    }
    void loggingDecision()
    {
        QFETCH(QString, skipSeconds);
        QFETCH(int, stepMs);
        QFETCH(QStringList, reject);
        QFETCH(bool, skipLit);
        QFETCH(bool, logged);
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.skipSeconds = skipSeconds, .reject = reject});
        TPaaformi &w = startHeld(s);
        openPeriod(s, w);
        QCOMPARE(w.StaticText2->isVisibleTo(&w), skipLit); // SKIP lit from the reply on
        w.clock().step(stepMs);
        closePeriod(s, w);
        QCOMPARE(w.Memo1->count(), logged ? 1 : 0);
        QCOMPARE(w.Label7->text(), logged ? QStringLiteral("1") : QStringLiteral("0"));
        if (!logged)
            QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 00:00:00"));
    }

    void bytesWhileCatIsOffAreDropped()
    {
        // Two status bytes in one event with CAT off: read and dropped. They
        // start no period and no polling behind a menu that shows Off, and
        // nothing goes to the radio.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.catOn = false});
        TPaaformi &w = startHeld(s);
        s.radio().inject({kBusy12, kBusy12});
        QTest::qWait(300); // longer than three poll intervals
        QVERIFY(!w.Machine.inSignal);
        QVERIFY(!w.Timer1->isActive());
        QCOMPARE(w.StaticText1->text(), QStringLiteral("MHz"));
        QVERIFY(w.Off1->isChecked());
        QVERIFY(!w.Image2->isVisibleTo(&w));
        QCOMPARE(s.received(), QByteArray());
    }

    void statusBytesReadTogetherAtAPeriodStart()
    {
        // Two status bytes in one read with CAT on (a stalled moment): the
        // first starts the period; the second answered an earlier poll and
        // is no part of the frequency, which comes from the radio's reply.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.radio().setFrequencyReply("43912550");
        s.radio().setFaults({.dropStatusReplies = true});
        s.writeIni({});
        TPaaformi &w = startHeld(s);
        QTRY_VERIFY(w.Timer1->isActive());
        s.radio().inject({kBusy12, kBusy12});
        QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
        QCOMPARE(w.Machine.freqText, QStringLiteral("439.125.50 MHz"));
        QCOMPARE(w.Machine.signalByte, 12);
        QCOMPARE(s.received().count(catframes::readFrequency), 1);
    }

    void clearDataDuringAPeriod()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        TPaaformi &w = startHeld(s);
        openPeriod(s, w);
        w.clock().step(4000);
        closePeriod(s, w);
        openPeriod(s, w, "43350000");
        w.Cleardata1->trigger();
        QCOMPARE(w.Memo1->count(), 0);
        QCOMPARE(w.StaticText1->text(), QStringLiteral("MHz"));
        QCOMPARE(w.Machine.freqText, QStringLiteral("433.500.00 MHz")); // the field stays
        QVERIFY(w.Machine.inSignal);
        w.Cleardata1->trigger(); // twice is the same as once
        w.clock().step(3000);
        closePeriod(s, w);
        QCOMPARE(w.Memo1->count(), 1);
        QCOMPARE(w.Label7->text(), QStringLiteral("1"));
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 0.00.03"));
        QCOMPARE(w.Label5->text(), QStringLiteral("0.00.03"));
    }

    void emptyReadRunsNoPassAndTypedLinesCount()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.catOn = false});
        TPaaformi &w = startHeld(s);
        // Announced bytes that are not there: no line, no pass (a pass would
        // have turned polling on).
        w.Comm1RxChar(w.Comm1, 3);
        QCOMPARE(w.Memo1->count(), 0);
        QVERIFY(!w.Timer1->isActive());
        QVERIFY(!w.Machine.inSignal);
        // A line typed into the view counts in the statistics.
        w.Memo1->setFocus();
        QTest::keyClicks(w.Memo1, QStringLiteral("a note"));
        QCOMPARE(w.Memo1->count(), 1);
        w.On1->trigger();
        openPeriod(s, w);
        w.clock().step(4000);
        closePeriod(s, w);
        QCOMPARE(w.Label7->text(), QStringLiteral("2"));
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 0.00.04"));
        QCOMPARE(w.Label5->text(), QStringLiteral("0.00.02"));
    }

    void noFrequencyReplyIsAskedAgainUntilCatOn()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        sim::Faults f;
        f.dropFrequencyReplies = true;
        s.radio().setFaults(f);
        s.writeIni({.skipSeconds = "0"});
        TPaaformi &w = startHeld(s);
        s.radio().setStatusOverride(kBusy12);
        QTRY_VERIFY(w.Machine.inSignal);
        QVERIFY(!w.Timer1->isActive()); // awaiting the frequency
        // Only the read-frequency frame goes out meanwhile, again each second.
        QTRY_VERIFY_WITH_TIMEOUT(s.received().count(catframes::readFrequency) >= 2, 10000);
        QVERIFY(s.received().endsWith(catframes::readFrequency + catframes::readFrequency));
        w.On1->trigger();
        QVERIFY(w.Timer1->isActive());
        w.clock().step(2000);
        closePeriod(s, w);
        QVERIFY2(w.Memo1->line(0).contains(" - ") && w.Memo1->line(0).contains("      signal: 12"),
                 qPrintable(w.Memo1->line(0)));
    }

    void meterBarFollowsTheStatusByte_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("width");
        QTest::newRow("0C: level 12") << 0x0C << 48;
        QTest::newRow("1F: level 31") << 0x1F << 124;
        QTest::newRow("2C: busy, level 0") << 0x2C << 0;
        QTest::newRow("8C: quiet, level 0") << 0x8C << 0;
    }
    void meterBarFollowsTheStatusByte()
    {
        QFETCH(int, status);
        QFETCH(int, width);
        Station s;
        s.radio().setStatusOverride(0x0A); // busy, level 10: a bar of 40 to start from
        s.writeIni({});
        TPaaformi &w = startHeld(s);
        QTRY_COMPARE(w.Shape2->width(), 40);
        s.radio().setStatusOverride(uint8_t(status));
        QTRY_COMPARE(w.Shape2->width(), width);
        QCOMPARE(w.Shape2->geometry().topLeft(), QPoint(336, 50));
        QCOMPARE(w.Shape2->height(), 4);
    }

    void fiveByteReplyInOneEvent()
    {
        // The first pass takes the frequency; every later pass looks at the
        // first byte again, so the mode byte is never a status byte: narrow FM
        // (88, bit 7 set) does not end the period. Until the next status
        // byte the bar shows the first frequency byte, 14: level 20, 80 pixels.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.skipSeconds = "-1"}); // a period that ended would be logged
        TPaaformi &w = startHeld(s);
        BarWidths bar(w.Shape2);
        QTRY_COMPARE(w.Shape2->width(), 0);
        s.radio().setFrequencyReply("14520000", 0x88);
        s.radio().setStatusOverride(kBusy12);
        QTRY_COMPARE(bar.widths, (QList<int>{0, 48, 80, 48}));
        const int polls = int(s.received().count(catframes::readStatus));
        QTRY_VERIFY(s.received().count(catframes::readStatus) >= polls + 3);
        QCOMPARE(bar.widths, (QList<int>{0, 48, 80, 48}));
        QCOMPARE(w.Machine.freqText, QStringLiteral("145.200.00 MHz"));
        QVERIFY(w.Machine.inSignal);
        QCOMPARE(s.received().count(catframes::readFrequency), 1);
        QCOMPARE(w.Memo1->count(), 0);
    }

    void aPeriodAcrossMidnightCarriesTheEndDaysDate()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        TPaaformi &w = startHeld(s);
        // The date and time alone go to 23:59:50 on New Year's Eve.
        w.clock().stepWall(w.clock().localNow().msecsTo(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 50))));
        openPeriod(s, w);
        w.clock().step(15000);
        closePeriod(s, w);
        QCOMPARE(w.Memo1->lines(),
                 QStringList{"1.1.2027  23.59.50 - 0.00.05   145.200.00 MHz   signal: 12  dur:  0.00.15 15"});
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 0.00.15"));
    }

    void skipSecondsChangedInTheOpenDialogCountAtTheNextPeriod()
    {
        // The settings dialog is open the whole time; the logging decision
        // reads its up-down control, not the file.
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.skipSeconds = "5"});
        ModalCloser closer;
        Program &p = s.start();
        TPaaformi &w = p.Paaformi;
        w.clock().hold();
        QList<int> lines;
        closer.onDialog = [&](QWidget *d) {
            if (d != &p.Settings)
                return;
            auto *up = p.Settings.UpDown1->findChild<QToolButton *>("up");
            auto *down = p.Settings.UpDown1->findChild<QToolButton *>("down");
            for (int i = 0; i < 3; ++i)
                QTest::mouseClick(down, Qt::LeftButton); // 2 seconds
            openPeriod(s, w);
            w.clock().step(3000);
            closePeriod(s, w);
            lines << w.Memo1->count();
            for (int i = 0; i < 2; ++i)
                QTest::mouseClick(up, Qt::LeftButton); // 4 seconds
            openPeriod(s, w);
            w.clock().step(3000);
            closePeriod(s, w);
            lines << w.Memo1->count();
            p.Settings.close();
        };
        p.Paaformi.Settings1->trigger();
        QCOMPARE(lines, (QList<int>{1, 1}));
        QVERIFY(s.iniBytes().contains("[SkipS]4\r\n"));
        QVERIFY(closer.boxes.isEmpty());
    }

    void localeChangeIsFollowed()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        TPaaformi &w = startHeld(s);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QEvent change(QEvent::LocaleChange);
        QCoreApplication::sendEvent(&w, &change);
        openPeriod(s, w);
        w.clock().step(12000);
        closePeriod(s, w);
        QLocale::setDefault(QLocale(QLocale::Finnish, QLocale::Finland));
        const QString line = w.Memo1->line(0);
        QVERIFY2(QRegularExpression("^\\d{1,2}/\\d{1,2}/\\d\\d  \\d{1,2}:\\d\\d:\\d\\d [AP]M - ").match(line).hasMatch(),
                 qPrintable(line));
        QVERIFY2(line.endsWith("dur:  12:00:12 AM 12"), qPrintable(line));
    }

    // One night, scripted on the held clock: a period whose reply comes in
    // two writes, one whose busy byte is followed by a late status byte, one
    // whose first frequency reply is lost, then a byte with CAT off. What
    // the radio received and the log are compared whole.
    void aScriptedNight()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({});
        TPaaformi &w = startHeld(s);
        w.clock().stepWall(w.clock().localNow().msecsTo(QDateTime(QDate(2026, 12, 16), QTime(2, 14, 0))));
        const auto period = [&](const std::string &digits, uint8_t status, int ms) {
            s.radio().setFrequencyReply(digits);
            s.radio().setStatusOverride(status);
            QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
            w.clock().step(ms);
            s.radio().setStatusOverride(kQuiet);
            QTRY_VERIFY(!w.Machine.inSignal);
        };

        s.radio().setFaults({.splitReplies = true, .splitAt = 2});
        period("14520000", 0x0C, 4000);

        // Every reply 120 ms late: the poll after the busy one is still
        // unanswered when the read-frequency frame goes out.
        w.clock().step(60000);
        s.radio().setFaults({.replyDelayMs = 120});
        period("43912550", 0x11, 3000);

        // The first read-frequency frame gets nothing back; it is sent again.
        w.clock().step(60000);
        s.radio().setFaults({.dropFrequencyReplies = true});
        s.radio().setFrequencyReply("43350000");
        s.radio().setStatusOverride(0x0A);
        QTRY_COMPARE(s.received().count(catframes::readFrequency), 3);
        s.radio().setFaults({});
        QTRY_VERIFY(w.Machine.inSignal && w.Timer1->isActive());
        w.clock().step(5000);
        s.radio().setStatusOverride(kQuiet);
        QTRY_VERIFY(!w.Machine.inSignal);

        // With CAT off a stray byte is dropped: no frame follows CAT off.
        w.Off1->trigger();
        s.radio().inject({kQuiet});
        QTRY_VERIFY(s.received().endsWith(catframes::catOff)); // the radio's thread may lag
        QTest::qWait(300);
        QVERIFY(s.received().endsWith(catframes::catOff));
        QCOMPARE(w.StaticText1->text(), QStringLiteral("433.500.00 MHz"));
        QVERIFY(w.Off1->isChecked());
        w.Exit1->trigger();
        QTRY_COMPARE(s.received().count(catframes::catOff), 2); // the radio has read it

        QCOMPARE(w.Memo1->lines(),
                 (QStringList{"16.12.2026  2.14.00 - 2.14.04   145.200.00 MHz   signal: 12  dur:  0.00.04 4",
                              "16.12.2026  2.15.04 - 2.15.07   439.125.50 MHz   signal: 17  dur:  0.00.03 3",
                              "16.12.2026  2.16.07 - 2.16.12   433.500.00 MHz   signal: 10  dur:  0.00.05 5"}));
        QCOMPARE(w.Label2->text(), QStringLiteral("Duration: 0.00.12"));
        QCOMPARE(w.Label7->text(), QStringLiteral("3"));
        // Each frame whole, with its four 01 bytes; a run of polls as E7*.
        QStringList script;
        for (const sim::ReceivedFrame &f : s.radio().frames()) {
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(f.bytes), 4), QByteArray("\x01\x01\x01\x01"));
            const QString op = QString::number(f.opcode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
            if (op == QLatin1String("E7") && !script.isEmpty() && script.last() == QLatin1String("E7*"))
                continue;
            script << (op == QLatin1String("E7") ? QStringLiteral("E7*") : op);
        }
        QCOMPARE(script.join(QLatin1Char(' ')), QStringLiteral("00 E7* 03 E7* 03 E7* 03 03 E7* 80 80"));
    }

    void hangUpInAPeriodIsReportedOnceAndKeepsTheLog()
    {
        Station s;
        s.radio().setStatusOverride(kQuiet);
        s.writeIni({.port = s.link()});
        ModalCloser closer;
        TPaaformi &w = startHeld(s);
        openPeriod(s, w);
        w.clock().step(3000);
        closePeriod(s, w);
        openPeriod(s, w);
        s.radio().hangUp();
        QTRY_VERIFY(!closer.boxes.isEmpty());
        QTest::qWait(500); // ticks go on failing meanwhile: the port's failure is reported once
        // Whichever met the dead line first: the receive event's read or a poll's write.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.texts().first() == "Read error (Error: 5) " || closer.texts().first() == "Write error (Error: 5) ",
                 qPrintable(closer.texts().first()));
        QCOMPARE(w.Memo1->count(), 1);
    }
};

QTEST_MAIN(TestMonitor)
#include "tst_monitor.moc"
