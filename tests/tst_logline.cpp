// The log line, the whole seconds of a period, the logging decision and the
// date and time texts under several regional settings.
#include <QtTest>

#include "machine/logline.h"

namespace {

// Checks the functions that turn times, dates and readings into log text, and the rule that
// decides whether a period is logged. They take what they need as arguments, so the tests keep no
// state between them and run in any order. This helper builds regional settings by hand, which
// keeps the expected texts independent of the computer's own locale; only regionalFromLocale asks
// Qt for real ones. The hms helper gives the times in milliseconds, and logLineLayout puts the
// pieces together into a whole line.
RegionalSettings settings(bool twelveHour, bool markerInFront, bool leadingZero, const QString &separator,
                          const QString &am = QStringLiteral("AM"), const QString &pm = QStringLiteral("PM"))
{
    RegionalSettings r;
    r.twelveHour = twelveHour;
    r.markerInFront = markerInFront;
    r.leadingZero = leadingZero;
    r.timeSeparator = separator;
    r.amText = am;
    r.pmText = pm;
    return r;
}

// Milliseconds since midnight, with no range check, so 25 hours is allowed and gives 90,000,000.
// The LL makes the sum 64-bit from the first step. Example: hms(18, 12, 16) is 1092 minutes, then
// 65,536 seconds, then 65,536,000.
constexpr qint64 hms(int h, int m, int s, int ms = 0)
{
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

} // namespace

// Lets the type travel through a test column and QFETCH, which store values as QVariant. It has to
// stand outside the class and before the first use.
Q_DECLARE_METATYPE(RegionalSettings)

class TestLogLine : public QObject {
    Q_OBJECT
private slots:
    void timeText_data()
    {
        QTest::addColumn<RegionalSettings>("regional");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        const auto h24 = settings(false, false, false, ":");
        const auto h24zero = settings(false, false, true, ":");
        const auto h12behind = settings(true, false, false, ":");
        const auto h12front = settings(true, true, false, ":");
        const auto finnish = settings(false, false, false, ".");
        QTest::newRow("24 h") << h24 << hms(9, 41, 7) << "9:41:07";
        QTest::newRow("24 h leading zero") << h24zero << hms(9, 41, 7) << "09:41:07";
        QTest::newRow("milliseconds dropped, not rounded") << h24 << hms(9, 41, 7, 999) << "9:41:07";
        QTest::newRow("twelve seconds as a duration") << h24 << hms(0, 0, 12) << "0:00:12";
        // A duration goes through the same clock format as a time of day, so with a 12-hour clock
        // the hour 0 is written as 12 and twelve seconds read 12:00:12 AM.
        QTest::newRow("12 h marker behind, duration") << h12behind << hms(0, 0, 12) << "12:00:12 AM";
        QTest::newRow("12 h marker behind, afternoon") << h12behind << hms(13, 5, 0) << "1:05:00 PM";
        QTest::newRow("12 h noon") << h12behind << hms(12, 0, 0) << "12:00:00 PM";
        QTest::newRow("12 h marker in front") << h12front << hms(23, 59, 59) << "PM 11:59:59";
        QTest::newRow("12 h without marker texts")
            << settings(true, false, false, ":", "", "") << hms(1, 2, 3) << "1:02:03 am";
        QTest::newRow("separator from the locale") << finnish << hms(9, 41, 7) << "9.41.07";
        // Only the time within the day is kept: 25 hours less 24 leaves 1:00:00.
        QTest::newRow("whole days dropped: 25 h") << h24 << hms(25, 0, 0) << "1:00:00";
        QTest::newRow("negative gives its magnitude") << h24 << -hms(0, 0, 15) << "0:00:15";
    }
    void timeText()
    {
        QFETCH(RegionalSettings, regional);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // The leading :: is needed because the slot has the same name and would otherwise hide the
        // function under test.
        QCOMPARE(::timeText(ms, regional), text);
    }

    // The expected texts come from the locale data built into Qt, so they rest on that data as
    // well as on the code. The four rows differ in clock, marker position, leading zero and
    // separator.
    void regionalFromLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("twelveHour");
        QTest::addColumn<bool>("markerInFront");
        QTest::addColumn<bool>("leadingZero");
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("date"); // 3 January 2026
        QTest::newRow("Finnish") << QLocale(QLocale::Finnish, QLocale::Finland) << false << false << false << "."
                                 << "3.1.2026";
        QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << true << false << false
                                    << ":" << "1/3/26";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << false << false << true << ":"
                                << "03.01.26";
        QTest::newRow("Korean, marker in front") << QLocale(QLocale::Korean, QLocale::SouthKorea) << true << true
                                                 << false << ":" << "26. 1. 3.";
    }
    void regionalFromLocale()
    {
        QFETCH(QLocale, locale);
        const RegionalSettings r = RegionalSettings::fromLocale(locale);
        QTEST(r.twelveHour, "twelveHour");
        QTEST(r.markerInFront, "markerInFront");
        QTEST(r.leadingZero, "leadingZero");
        QTEST(r.timeSeparator, "separator");
        QTEST(dateText(QDate(2026, 1, 3), r), "date");
    }

    void elapsedSecondsDoesNotWrap_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("1.9 s") << qint64(1900) << qint64(1);
        QTest::newRow("2.0 s") << qint64(2000) << qint64(2);
        QTest::newRow("under a second") << qint64(999) << qint64(0);
        // 65,536 is the first value that no longer fits in 16 unsigned bits; a counter of that
        // width would give 0 here.
        QTest::newRow("65,536 s") << hms(18, 12, 16) << qint64(65536);
        QTest::newRow("over a day") << hms(25, 0, 0) << qint64(90000);
        // The magnitude is returned, so an end that lies 15 s before its start counts as 15 s.
        QTest::newRow("negative") << qint64(-15000) << qint64(15);
    }
    void elapsedSecondsDoesNotWrap()
    {
        QFETCH(qint64, ms);
        QTEST(elapsedSeconds(ms), "seconds");
    }

    // A period is logged when its whole seconds are strictly more than the skip value, a period is
    // running and its frequency is not skipped. So 2 against 1 is logged and 1 against 1 is not;
    // with -5 even 0 seconds passes.
    void shouldLog_data()
    {
        QTest::addColumn<int>("skipSeconds");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("inSignal");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<bool>("logged");
        QTest::newRow("longer than skip") << 1 << qint64(2) << true << false << true;
        QTest::newRow("equal is not logged (strict)") << 1 << qint64(1) << true << false << false;
        QTest::newRow("skip 0, under a second") << 0 << qint64(0) << true << false << false;
        QTest::newRow("negative skip logs everything") << -5 << qint64(0) << true << false << true;
        QTest::newRow("no period running") << 0 << qint64(10) << false << false << false;
        QTest::newRow("skipped frequency") << 0 << qint64(10) << true << true << false;
        QTest::newRow("a period of 65,536 s is logged") << 59 << qint64(65536) << true << false << true;
    }
    void shouldLog()
    {
        QFETCH(int, skipSeconds);
        QFETCH(qint64, seconds);
        QFETCH(bool, inSignal);
        QFETCH(bool, skipped);
        QTEST(::shouldLog(skipSeconds, seconds, inSignal, skipped), "logged");
    }

    void logLineLayout_data()
    {
        QTest::addColumn<QString>("freq");
        QTest::addColumn<QString>("line");
        QTest::newRow("with frequency")
            << "145.200.00 MHz" << "3.1.2026  9:41:07 - 9:41:19   145.200.00 MHz   signal: 12  dur:  0:00:12 12";
        // Three blanks stand on either side of the frequency, so an empty text leaves the two
        // groups side by side.
        QTest::newRow("no frequency read yet: six blanks")
            << "" << "3.1.2026  9:41:07 - 9:41:19      signal: 12  dur:  0:00:12 12";
    }
    void logLineLayout()
    {
        QFETCH(QString, freq);
        const auto r = settings(false, false, false, ":");
        LogLineParts p;
        p.date = dateText(QDate(2026, 1, 3), r);
        p.start = ::timeText(hms(9, 41, 7), r);
        p.end = ::timeText(hms(9, 41, 19), r);
        p.freqText = freq;
        // The byte is printed in decimal: 0x0C appears as 12.
        p.signalByte = 0x0C;
        // The 300 ms are dropped by timeText. The count of seconds on the next line is a separate
        // value, printed after the duration text.
        p.duration = ::timeText(hms(0, 0, 12, 300), r);
        p.seconds = 12;
        QTEST(logLine(p), "line");
    }
};

// The functions need no application object, so none is created.
QTEST_APPLESS_MAIN(TestLogLine)
#include "tst_logline.moc"
