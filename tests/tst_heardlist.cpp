// Condensing log lines into distinct heard frequencies.
#include <QtTest>

#include "windows/heardlist.h"

// Checks two things: how the frequency is taken out of one line of log text, and how a list of
// frequencies grows without repeats. The first is driven by a table in which each row pairs a line
// with the text expected from it, empty when the line holds no frequency. The second feeds
// frequency texts to a HeardList and reads both the answer of add() and the list from added(),
// which leaves out the lines the object was constructed with.
class TestHeardList : public QObject {
    Q_OBJECT
private slots:
    void extract_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("extract");
        QTest::newRow("25-character prefix, positions 34 to 43")
            << "14.1.2003  12:34:56 - 12:35:10   145.200.00 MHz   signal: 12  dur:  0:00:14 14" << "145.200.00";
        QTest::newRow("short date and times") << "3.1.2026  9:41:07 - 9:41:19   145.200.00 MHz   signal: 12  dur:  0:00:12 12"
                                              << "145.200.00";
        QTest::newRow("C locale date with blanks")
            << "3 Jan 2026  09:41:07 - 09:41:19   439.125.50 MHz   signal: 3  dur:  00:00:12 12" << "439.125.50";
        QTest::newRow("12-hour times with markers")
            << "1/3/26  9:41:07 PM - 9:41:19 PM   014.200.00 MHz   signal: 1  dur:  12:00:12 AM 12" << "014.200.00";
        // The letters A to F count as digits of a frequency, so 1AB.CDE.F0 comes out whole.
        QTest::newRow("hexadecimal letters") << "3.1.2026  9:41:07 - 9:41:19   1AB.CDE.F0 MHz   signal: 1  dur:  0:00:12 12"
                                             << "1AB.CDE.F0";
        QTest::newRow("last below 1 GHz") << "3.1.2026  9:41:07 - 9:41:19   999.999.99 MHz   signal: 5  dur:  0:00:12 12"
                                          << "999.999.99";
        QTest::newRow("23 cm, four megahertz digits")
            << "3.1.2026  9:41:07 - 9:41:19   1296.500.00 MHz   signal: 5  dur:  0:00:12 12" << "1296.500.00";
        QTest::newRow("3 cm, five megahertz digits")
            << "3.1.2026  9:41:07 - 9:41:19   10368.100.00 MHz   signal: 5  dur:  0:00:12 12" << "10368.100.00";
        QTest::newRow("12-hour times before a long frequency")
            << "1/3/26  9:41:07 PM - 9:41:19 PM   1296.500.00 MHz   signal: 1  dur:  12:00:12 AM 12" << "1296.500.00";
        // With a letter right before the digits, the four-digit reading 1145.200.00 is not taken;
        // the last three megahertz digits are, giving 145.200.00. In the 23 cm row a blank stands
        // before the digits and all four are kept.
        QTest::newRow("digits run on from text before it")
            << "note:x1145.200.00 MHz   signal: 5  dur:  0:00:12 12" << "145.200.00";
        QTest::newRow("no frequency read") << "3.1.2026  9:41:07 - 9:42:31      signal: 12  dur:  0:01:24 84" << "";
        QTest::newRow("read error line") << "Error reading incoming data..." << "";
        QTest::newRow("typed text") << "a note typed by the user, long enough to reach column 43" << "";
        QTest::newRow("empty") << "" << "";
    }
    void extract()
    {
        QFETCH(QString, line);
        QTEST(heardExtract(line), "extract");
    }

    void distinctInFirstSeenOrder()
    {
        HeardList heard({});
        // The empty text is what heardExtract() gives for a line with no frequency, and it must
        // leave no entry. The two repeats must neither add an entry nor move one.
        for (const char *f : {"145.200.00", "433.500.00", "145.200.00", "", "014.200.00", "433.500.00"})
            heard.add(QString::fromLatin1(f));
        QCOMPARE(heard.added(), (QStringList{"145.200.00", "433.500.00", "014.200.00"}));
    }

    void existingLinesCount()
    {
        // A frequency already in the list, or inside a line the user typed,
        // is not added again.
        HeardList heard({QStringLiteral("145.200.00"), QStringLiteral("my note 433.500.00 strong")});
        QVERIFY(!heard.add(QStringLiteral("145.200.00")));
        QVERIFY(!heard.add(QStringLiteral("433.500.00")));
        QVERIFY(heard.add(QStringLiteral("144.800.00")));
        // Only the new text is listed; the two lines given at construction stay out.
        QCOMPARE(heard.added(), QStringList{"144.800.00"});
    }

    void longerTextsAreTheirOwnFrequencies()
    {
        // 1296.500.00 holds 296.500.00, yet is another frequency: heard
        // after it, it is added. (The other way round, "occurs in a line"
        // finds the shorter one inside the longer, as for a typed note.)
        HeardList heard({});
        QVERIFY(heard.add(QStringLiteral("296.500.00")));
        QVERIFY(heard.add(QStringLiteral("1296.500.00")));
        QVERIFY(!heard.add(QStringLiteral("1296.500.00")));
        QCOMPARE(heard.added(), (QStringList{"296.500.00", "1296.500.00"}));
    }
};

QTEST_APPLESS_MAIN(TestHeardList)
#include "tst_heardlist.moc"
