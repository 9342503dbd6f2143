// Reply bytes to frequency text, meter level and busy flag; the CAT frames.
#include <QtTest>

#include "machine/catframes.h"
#include "machine/freqtext.h"

// Checks the decoding functions on fixed bytes and strings, with no radio, port or event loop. Qt
// Test runs each slot once per row of the _data slot that shares its name, and QFETCH looks
// columns up by name, so the column names and types must agree between the two. catFrames has no
// table and compares the constants directly. The slots share no state, so their order is free.
class TestDecoding : public QObject {
    Q_OBJECT
private slots:
    // Each reply byte gives two hexadecimal digits, high half first: 14 52 00 00 becomes 14520000,
    // then 145.200.00 MHz. The explicit length 4 keeps the zero bytes, which would otherwise end
    // the string.
    void frequencyText_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        QTest::newRow("2 m") << QByteArray("\x14\x52\x00\x00", 4) << "145.200.00 MHz";
        QTest::newRow("70 cm") << QByteArray("\x43\x91\x25\x50", 4) << "439.125.50 MHz";
        QTest::newRow("leading zero kept") << QByteArray("\x01\x42\x00\x00", 4) << "014.200.00 MHz";
        QTest::newRow("one byte read, rest zero") << QByteArray("\x14\x00\x00\x00", 4) << "140.000.00 MHz";
        QTest::newRow("hexadecimal letters upper case") << QByteArray("\x1A\xBC\xDE\xF0", 4) << "1AB.CDE.F0 MHz";
        QTest::newRow("two status bytes 0C 0C") << QByteArray("\x0C\x0C\x00\x00", 4) << "0C0.C00.00 MHz";
        QTest::newRow("all ones") << QByteArray("\xFF\xFF\xFF\xFF", 4) << "FFF.FFF.FF MHz";
    }
    void frequencyText()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        // The leading :: reaches the free function; without it the name would find this slot.
        const QString got = ::frequencyText(reinterpret_cast<const unsigned char *>(reply.constData()));
        QCOMPARE(got, text);
        // Eight digits, two dots and the four characters of " MHz".
        QCOMPARE(got.size(), 14);
    }

    // Busy means the top bit is clear. The level is the whole byte up to 1F and 0 above that, not
    // the low five bits: 2C gives 0, where masking would give 12.
    void statusByte_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("busy");
        QTest::newRow("0C busy level 12") << 0x0C << 12 << true;
        QTest::newRow("2C busy level 0") << 0x2C << 0 << true;
        QTest::newRow("8C quiet level 0") << 0x8C << 0 << false;
        QTest::newRow("00 busy level 0") << 0x00 << 0 << true;
        QTest::newRow("1F busy level 31") << 0x1F << 31 << true;
        QTest::newRow("20 busy level 0") << 0x20 << 0 << true;
        QTest::newRow("7F busy level 0") << 0x7F << 0 << true;
        QTest::newRow("80 quiet") << 0x80 << 0 << false;
        QTest::newRow("FF quiet") << 0xFF << 0 << false;
    }
    void statusByte()
    {
        QFETCH(int, status);
        QFETCH(int, level);
        QFETCH(bool, busy);
        QCOMPARE(meterLevelOf(static_cast<unsigned char>(status)), level);
        QCOMPARE(isBusyStatus(static_cast<unsigned char>(status)), busy);
    }

    void skipTest_data()
    {
        QTest::addColumn<QString>("freq");
        QTest::addColumn<QString>("skipText");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("in the list") << "433.500.00 MHz" << "145.200.00 MHz433.500.00 MHz" << true;
        QTest::newRow("not in the list") << "144.800.00 MHz" << "145.200.00 MHz433.500.00 MHz" << false;
        QTest::newRow("part of a frequency does not skip") << "145.200.00 MHz" << "145.200" << false;
        // A plain substring search finds an empty string in every text, so this case needs its own
        // answer.
        QTest::newRow("empty frequency never skipped") << "" << "145.200.00 MHz" << false;
        QTest::newRow("letter case counts") << "1AB.CDE.F0 MHz" << "1ab.cde.f0 MHz" << false;
        // The list is one run of text without separators, so a match may straddle two entries.
        QTest::newRow("across two joined entries") << "00 MHz433.5" << "145.200.00 MHz433.500.00 MHz" << true;
    }
    void skipTest()
    {
        QFETCH(QString, freq);
        QFETCH(QString, skipText);
        QFETCH(bool, skipped);
        QCOMPARE(isSkipped(freq, skipText), skipped);
    }

    void catFrames()
    {
        // The length is spelled out because this frame ends in a zero byte.
        QCOMPARE(catframes::catOn, QByteArray("\x01\x01\x01\x01\x00", 5));
        QCOMPARE(catframes::catOn.size(), 5);
        QCOMPARE(catframes::catOff, QByteArray("\x01\x01\x01\x01\x80", 5));
        QCOMPARE(catframes::readStatus, QByteArray("\x01\x01\x01\x01\xE7", 5));
        QCOMPARE(catframes::readFrequency, QByteArray("\x01\x01\x01\x01\x03", 5));
    }
};

QTEST_APPLESS_MAIN(TestDecoding)
#include "tst_decoding.moc"
